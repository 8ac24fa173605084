#pragma once
// jaselle.conf: this node's own preferences, beyond what jasel.cfg holds for the Windows nodes.
// An INI file through QSettings in the user's configuration folder
// (~/.config/jaselle/jaselle.conf). Every key has a default that leaves the node exactly as
// without the file; an administrator may prepare the file, so the keys are an interface:
//
//   [upstream]   reconnect=false            retry a lost upstream link (2 s doubling to 60 s)
//   [network]    keepalive=true             TCP keepalive on every connection
//   [alerts]     notify=off                 off | mentions | all: desktop notifications
//                only_when_inactive=false   sound and flash only while the window is inactive
//                highlight_words=           comma-separated extra words that count as mentions
//   [tray]       enabled=false              a tray icon counting unread lines
//   [window]     status_bar=false           a status line below the bottom bar
//   [transcript] timestamps=false           the arrival time before each line
//                readable_colours=false     dark enough sender colours on the white background
//                ignored=                   comma-separated sender names not drawn here
//   [history]    keep=false                 every line shown written to the daily history files
//                days=365                   days of history kept (0: all), older ones removed at start
//
// A value that does not read as its type gives that key's default; unknown keys are kept. A file
// that does not read as INI gives every default; the next write sets it aside as
// jaselle.conf.bad and starts a new file, so an administrator's text is never half rewritten.

#include <QString>
#include <QStringList>

enum class NotifyMode { Off, Mentions, All };

struct Preferences {
    bool Reconnect = false;
    bool KeepAlive = true;
    NotifyMode Notify = NotifyMode::Off;
    bool OnlyWhenInactive = false;
    QStringList HighlightWords;
    bool TrayEnabled = false;
    bool StatusBar = false;
    bool Timestamps = false;
    bool ReadableColours = false;
    QStringList Ignored;
    // [history]
    bool HistoryKeep = false;
    int HistoryDays = 365;

    bool operator==(const Preferences&) const = default;
};

// The preferences file's path: QStandardPaths::AppConfigLocation + "/jaselle.conf", unless a
// test has named another file.
QString PreferencesPath();
// Points PreferencesPath at another file (tests); an empty path restores the default.
void SetPreferencesPath(const QString& path);

// Reads the file; an absent or malformed file, or a malformed value, gives the defaults.
Preferences LoadPreferences(const QString& path);
// Writes every key (replacing the file whole: a temporary file, then a rename), keeping the keys
// it does not know; creates the missing folders. False when the file cannot be written; the old
// file is then left as it was.
bool SavePreferences(const QString& path, const Preferences& preferences);

// "a, b,,c " -> {"a", "b", "c"}; and back as "a,b,c".
QStringList SplitList(const QString& text);
QString JoinList(const QStringList& items);

// The largest [history] days taken; a larger or malformed value gives the default.
inline constexpr int kMaxHistoryDays = 36500;
