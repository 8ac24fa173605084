#include "settings/preferences.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QUtf8StringView>

#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

namespace {

// How each type of key reads and writes its text. Booleans read true/false or 1/0, any case.
template <class T> struct Codec;

template <> struct Codec<bool> {
    static QString Write(bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); }
    static bool Read(const QVariant& value, bool& out) {
        const QString text = value.toString().trimmed().toLower();
        if (text == QLatin1String("true") || text == QLatin1String("1"))
            out = true;
        else if (text == QLatin1String("false") || text == QLatin1String("0"))
            out = false;
        else
            return false;
        return true;
    }
};

template <> struct Codec<NotifyMode> {
    static constexpr std::pair<NotifyMode, const char*> kNames[] = {
        {NotifyMode::Off, "off"}, {NotifyMode::Mentions, "mentions"}, {NotifyMode::All, "all"}};
    static QString Write(NotifyMode mode) {
        for (const auto& [m, name] : kNames)
            if (m == mode)
                return QLatin1String(name);
        return QStringLiteral("off");
    }
    static bool Read(const QVariant& value, NotifyMode& out) {
        const QString text = value.toString().trimmed().toLower();
        for (const auto& [m, name] : kNames)
            if (text == QLatin1String(name)) {
                out = m;
                return true;
            }
        return false;
    }
};

template <> struct Codec<InterfaceLanguage> {
    static QString Write(InterfaceLanguage language) { return LanguageCode(language); }
    static bool Read(const QVariant& value, InterfaceLanguage& out) {
        const QString text = value.toString().trimmed().toLower();
        if (text == QLatin1String("en"))
            out = InterfaceLanguage::En;
        else if (text == QLatin1String("fr"))
            out = InterfaceLanguage::Fr;
        else
            return false;
        return true;
    }
};

// A list is stored as one comma-separated text; QSettings would otherwise quote or split it.
template <> struct Codec<QStringList> {
    static QString Write(const QStringList& items) { return JoinList(items); }
    static bool Read(const QVariant& value, QStringList& out) {
        out = value.typeId() == QMetaType::QStringList
                  ? SplitList(value.toStringList().join(QLatin1Char(',')))
                  : SplitList(value.toString());
        return true;
    }
};

template <> struct Codec<QString> {
    static QString Write(const QString& text) { return text; }
    static bool Read(const QVariant& value, QString& out) {
        out = value.typeId() == QMetaType::QStringList ? value.toStringList().join(QLatin1Char(','))
                                                       : value.toString();
        return true;
    }
};

template <> struct Codec<int> {
    static QString Write(int n) { return QString::number(n); }
    static bool Read(const QVariant& value, int& out) {
        bool ok = false;
        const int n = value.toString().trimmed().toInt(&ok);
        if (ok && n >= 0) // the numbers kept here are counts
            out = n;
        return ok && n >= 0;
    }
};

template <class T>
PreferenceKey MakeKey(const char* section, const char* name, T Preferences::*member,
                      const char* readme) {
    return PreferenceKey{section,
                         name,
                         Codec<T>::Write(Preferences{}.*member),
                         QString::fromUtf8(readme),
                         [member](const Preferences& p) { return Codec<T>::Write(p.*member); },
                         [member](Preferences& p, const QVariant& value) {
                             return Codec<T>::Read(value, p.*member);
                         }};
}

const std::vector<PreferenceKey>& Keys() {
    static const std::vector<PreferenceKey> keys = {
#define JASELLE_PREFERENCE_ROW(type, member, section, key, fallback, readme)                       \
    MakeKey<type>(section, key, &Preferences::member, readme),
        JASELLE_PREFERENCE_KEYS(JASELLE_PREFERENCE_ROW)
#undef JASELLE_PREFERENCE_ROW
    };
    return keys;
}

QString& PathOverride() {
    static QString path;
    return path;
}

void Warn(const QString& text) { std::fprintf(stderr, "jaselle: %s\n", qPrintable(text)); }

// Far above every key at full length; a larger file is not read.
constexpr qint64 kMaxPreferencesBytes = 256 * 1024;

// QSettings keeps what it parsed of a file for the rest of the process and reports a parse error
// only when it parses, so a second look at an unchanged damaged file would see the part it
// understood and no error. A file is therefore judged and read from a copy of its bytes under a
// name never used before. An absent file reads as empty.
QSettings::Status ReadIni(const QString& path, const std::function<void(const QSettings&)>& read) {
    QFile source(path);
    if (!source.exists())
        return QSettings::NoError;
    if (!source.open(QIODevice::ReadOnly))
        return QSettings::AccessError;
    const QByteArray bytes = source.read(kMaxPreferencesBytes + 1);
    if (bytes.size() > kMaxPreferencesBytes || !LooksLikeIni(bytes))
        return QSettings::FormatError;
    QTemporaryFile copy(QDir::tempPath() + QStringLiteral("/jaselle-conf-XXXXXX"));
    const bool copied = copy.open() && copy.write(bytes) == bytes.size() && copy.flush();
    const QSettings s(copied ? copy.fileName() : path, QSettings::IniFormat);
    if (s.status() != QSettings::NoError)
        return s.status();
    read(s);
    return QSettings::NoError;
}

} // namespace

std::span<const PreferenceKey> PreferenceKeys() { return Keys(); }

QString PreferenceKey::Path() const {
    return QLatin1String(Section) + QLatin1Char('/') + QLatin1String(Name);
}

bool LooksLikeIni(QByteArrayView bytes) {
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes = bytes.sliced(3);
    if (!QUtf8StringView(bytes).isValidUtf8())
        return false;
    qsizetype from = 0;
    while (from <= bytes.size()) {
        qsizetype to = bytes.indexOf('\n', from);
        if (to < 0)
            to = bytes.size();
        const QByteArrayView line = bytes.sliced(from, to - from).trimmed();
        from = to + 1;
        for (const char c : line)
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r') || c == 0x7f)
                return false;
        if (line.isEmpty() || line.startsWith(';') || line.startsWith('#'))
            continue;
        if (line.startsWith('[')) {
            if (!line.endsWith(']'))
                return false;
            continue;
        }
        if (!line.contains('='))
            return false;
    }
    return true;
}

QString PreferencesPath() {
    if (!PathOverride().isEmpty())
        return PathOverride();
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) +
           QStringLiteral("/jaselle.conf");
}

void SetPreferencesPath(const QString& path) { PathOverride() = path; }

QStringList SplitList(const QString& text) {
    QStringList items;
    for (const QString& part : text.split(QLatin1Char(','))) {
        const QString item = part.trimmed();
        if (!item.isEmpty() && !items.contains(item))
            items.append(item);
    }
    return items;
}

QString JoinList(const QStringList& items) { return items.join(QLatin1Char(',')); }

QString LanguageCode(InterfaceLanguage language) {
    return language == InterfaceLanguage::En ? QStringLiteral("en") : QStringLiteral("fr");
}

QString LoadLanguage(const QString& path) {
    InterfaceLanguage language = Preferences{}.Language;
    ReadIni(path, [&language](const QSettings& s) {
        Codec<InterfaceLanguage>::Read(s.value(QStringLiteral("window/language")), language);
    });
    return LanguageCode(language);
}

Preferences LoadPreferences(const QString& path) {
    Preferences p;
    const QSettings::Status status = ReadIni(path, [&p](const QSettings& s) {
        for (const PreferenceKey& key : PreferenceKeys())
            key.Read(p, s.value(key.Path())); // a value of another type keeps the default
    });
    if (status == QSettings::NoError)
        return p;
    Warn(status == QSettings::FormatError
             ? QStringLiteral("%1 is not an INI file; the default preferences apply").arg(path)
             : QStringLiteral("%1 cannot be read; the default preferences apply").arg(path));
    return Preferences{};
}

// QSettings writes an INI file through a temporary file and a rename, so a failed write leaves
// the old file whole. It would rewrite a file it could not parse with only the part it
// understood: such a file is moved aside first.
bool SavePreferences(const QString& path, const Preferences& p) {
    if (ReadIni(path, [](const QSettings&) {}) == QSettings::FormatError) {
        const QString aside = path + QStringLiteral(".bad");
        QFile::remove(aside);
        if (!QFile::rename(path, aside))
            return false;
        Warn(QStringLiteral("%1 could not be read; kept as %2, a new file is written")
                 .arg(path, aside));
    }
    QSettings s(path, QSettings::IniFormat);
    for (const PreferenceKey& key : PreferenceKeys())
        s.setValue(key.Path(), key.Write(p));
    s.sync();
    return s.status() == QSettings::NoError;
}
