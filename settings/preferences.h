#pragma once
// jaselle.conf: this node's own preferences, beyond what jasel.cfg holds for the Windows nodes.
// An INI file through QSettings in the user's configuration folder
// (~/.config/jaselle/jaselle.conf). Every key has a default that leaves the node exactly as
// without the file; an administrator may prepare the file, so the keys are an interface, listed
// once in JASELLE_PREFERENCE_KEYS below: the member, its type, its section and key, its default
// and what the README says of it. Loading, saving, the defaults, the dialog's bindings and the
// README's check all go through that list, so a new key is one line there (and its control in
// the dialog, when it has one).
//
// A value that does not read as its type gives that key's default; unknown keys are kept. A file
// that does not read as INI gives every default; the next write sets it aside as
// jaselle.conf.bad and starts a new file, so an administrator's text is never half rewritten.

#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <span>

enum class NotifyMode { Off, Mentions, All };
// The interface's language: French (the Windows program's, the default) or English. Never taken
// from the system's locale, so with the defaults every caption stays as it is.
enum class InterfaceLanguage { Fr, En };

// X(type, member, section, key, default, README wording)
#define JASELLE_PREFERENCE_KEYS(X)                                                                  \
    X(bool, Reconnect, "upstream", "reconnect", false,                                              \
      "a connection to the server that was lost (a reset, the server's \"Termine\" when it shut "   \
      "down or restarted) is tried again after 2 s, then after twice the last wait up to 60 s "     \
      "(each wait within 10 %), until it connects; not after \"Déconnecter\", and not for your "    \
      "own first try that fails")                                                                   \
    X(bool, KeepAlive, "network", "keepalive", true,                                                \
      "TCP keepalive on every connection (silent for 60 s, then a probe every 10 s, 3 probes): a "  \
      "peer that vanished is noticed in about 90 s; nothing changes on the wire; a change applies " \
      "to the connections opened after it")                                                         \
    X(bool, Announce, "network", "announce", false,                                                 \
      "announce this node on the local network (DNS-SD `_jaselle._tcp` through Avahi, under the "   \
      "host name) while it listens, so that other nodes find it (see [Finding the nodes on the "    \
      "network](#finding-the-nodes-on-the-network))")                                               \
    X(NotifyMode, Notify, "alerts", "notify", NotifyMode::Off,                                      \
      "`off`, `mentions` or `all`: a desktop notification for the lines that mention you, or for "  \
      "every line, while the window is not the active one")                                         \
    X(bool, OnlyWhenInactive, "alerts", "only_when_inactive", false,                                \
      "the sound and visual alerts only while the window is not the active one")                    \
    X(QStringList, HighlightWords, "alerts", "highlight_words", QStringList{},                      \
      "comma-separated words that count as mentions of your name")                                  \
    X(bool, TrayEnabled, "tray", "enabled", false,                                                  \
      "an icon in the tray with the number of lines received since the window was last active")    \
    X(bool, StatusBar, "window", "status_bar", false,                                               \
      "a status bar below the bottom bar (the window grows by its height)")                         \
    X(InterfaceLanguage, Language, "window", "language", InterfaceLanguage::Fr,                     \
      "`fr` or `en`: the language of the window, its dialogs, menus, status bar, status lines and "  \
      "notifications, from the next start; never taken from the system's locale")                  \
    X(bool, Timestamps, "transcript", "timestamps", false,                                          \
      "the time of arrival before each line")                                                       \
    X(bool, ReadableColours, "transcript", "readable_colours", false,                               \
      "sender colours that are hard to read on white are drawn darker, in the same hue")            \
    X(QStringList, Ignored, "transcript", "ignored", QStringList{},                                 \
      "comma-separated sender names whose lines are not shown here (still passed on to your other " \
      "clients); the dialog lists them and \"Retirer\" removes one; \"Ignorer <nom>\" in the "      \
      "transcript's menu adds one and writes the file at once")                                     \
    X(bool, HistoryKeep, "history", "keep", false,                                                  \
      "every line the transcript shows is written to the history (see [History](#history))")       \
    X(int, HistoryDays, "history", "days", 365,                                                     \
      "days of history kept; older days are removed when the program starts (`0` keeps them all)")

struct Preferences {
#define JASELLE_PREFERENCE_MEMBER(type, member, section, key, fallback, readme) type member = fallback;
    JASELLE_PREFERENCE_KEYS(JASELLE_PREFERENCE_MEMBER)
#undef JASELLE_PREFERENCE_MEMBER

    bool operator==(const Preferences&) const = default;
};

// One key of jaselle.conf, as the file, the dialog and the README know it.
struct PreferenceKey {
    const char* Section;   // "upstream"
    const char* Name;      // "reconnect"
    QString DefaultText;   // the default as the file holds it: "false", "off", ""
    QString Readme;        // what the README's table says it does
    // The value as the file holds it, and back: false (nothing changed) when the text does not
    // read as the key's type.
    std::function<QString(const Preferences&)> Write;
    std::function<bool(Preferences&, const QVariant&)> Read;

    QString Path() const; // "upstream/reconnect", QSettings' name for it
};

// Every key, in the order of the file and of the README's table.
std::span<const PreferenceKey> PreferenceKeys();

// The preferences file's path: QStandardPaths::AppConfigLocation + "/jaselle.conf", unless a
// test has named another file.
QString PreferencesPath();
// Points PreferencesPath at another file (tests); an empty path restores the default.
void SetPreferencesPath(const QString& path);

// "fr" or "en".
QString LanguageCode(InterfaceLanguage language);
// Only [window] language as its code, silently ("fr" when the file cannot be read): what the
// program needs before its window, which then reads the whole file.
QString LoadLanguage(const QString& path);

// Reads the file; an absent or malformed file, or a malformed value, gives the defaults.
Preferences LoadPreferences(const QString& path);
// Writes every key (replacing the file whole: a temporary file, then a rename), keeping the keys
// it does not know; creates the missing folders. False when the file cannot be written; the old
// file is then left as it was. A file that does not read as INI is first kept aside as
// path + ".bad".
bool SavePreferences(const QString& path, const Preferences& preferences);

// Whether these bytes read as an INI file: UTF-8 text (a BOM allowed) without control characters
// other than tabs and line ends, each line blank, a comment (";" or "#"), a "[section]" or a
// "key=value". QSettings itself takes nearly anything (UTF-16, JSON, binary) as keys it does not
// know.
bool LooksLikeIni(QByteArrayView bytes);

// "a, b,,c " -> {"a", "b", "c"}; and back as "a,b,c".
QStringList SplitList(const QString& text);
QString JoinList(const QStringList& items);

// The most days of history the preferences dialog offers to keep.
inline constexpr int kMaxHistoryDays = 36500;
