#include "settings/preferences.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <cstdio>
#include <functional>

namespace {

bool ReadBool(const QSettings& s, const char* key, bool fallback) {
    const QString text = s.value(QLatin1String(key)).toString().trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("1"))
        return true;
    if (text == QLatin1String("false") || text == QLatin1String("0"))
        return false;
    return fallback;
}

int ReadDays(const QSettings& s, const char* key, int fallback) {
    bool ok = false;
    const int days = s.value(QLatin1String(key)).toString().trimmed().toInt(&ok);
    return ok && days >= 0 && days <= kMaxHistoryDays ? days : fallback;
}

NotifyMode ReadNotify(const QSettings& s) {
    const QString text = s.value(QStringLiteral("alerts/notify")).toString().trimmed().toLower();
    if (text == QLatin1String("mentions"))
        return NotifyMode::Mentions;
    if (text == QLatin1String("all"))
        return NotifyMode::All;
    return NotifyMode::Off;
}

QString NotifyText(NotifyMode mode) {
    switch (mode) {
    case NotifyMode::Mentions:
        return QStringLiteral("mentions");
    case NotifyMode::All:
        return QStringLiteral("all");
    case NotifyMode::Off:
        break;
    }
    return QStringLiteral("off");
}

// A list is stored as one comma-separated text; QSettings would otherwise quote or split it.
QStringList ReadList(const QSettings& s, const char* key) {
    const QVariant value = s.value(QLatin1String(key));
    if (value.typeId() == QMetaType::QStringList)
        return SplitList(value.toStringList().join(QLatin1Char(',')));
    return SplitList(value.toString());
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
    if (bytes.size() > kMaxPreferencesBytes)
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

Preferences LoadPreferences(const QString& path) {
    Preferences p;
    const QSettings::Status status = ReadIni(path, [&p](const QSettings& s) {
        p.Reconnect = ReadBool(s, "upstream/reconnect", p.Reconnect);
        p.KeepAlive = ReadBool(s, "network/keepalive", p.KeepAlive);
        p.Notify = ReadNotify(s);
        p.OnlyWhenInactive = ReadBool(s, "alerts/only_when_inactive", p.OnlyWhenInactive);
        p.HighlightWords = ReadList(s, "alerts/highlight_words");
        p.TrayEnabled = ReadBool(s, "tray/enabled", p.TrayEnabled);
        p.StatusBar = ReadBool(s, "window/status_bar", p.StatusBar);
        p.Timestamps = ReadBool(s, "transcript/timestamps", p.Timestamps);
        p.ReadableColours = ReadBool(s, "transcript/readable_colours", p.ReadableColours);
        p.Ignored = ReadList(s, "transcript/ignored");
        p.HistoryKeep = ReadBool(s, "history/keep", p.HistoryKeep);
        p.HistoryDays = ReadDays(s, "history/days", p.HistoryDays);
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
    const auto text = [](bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); };
    s.setValue(QStringLiteral("upstream/reconnect"), text(p.Reconnect));
    s.setValue(QStringLiteral("network/keepalive"), text(p.KeepAlive));
    s.setValue(QStringLiteral("alerts/notify"), NotifyText(p.Notify));
    s.setValue(QStringLiteral("alerts/only_when_inactive"), text(p.OnlyWhenInactive));
    s.setValue(QStringLiteral("alerts/highlight_words"), JoinList(p.HighlightWords));
    s.setValue(QStringLiteral("tray/enabled"), text(p.TrayEnabled));
    s.setValue(QStringLiteral("window/status_bar"), text(p.StatusBar));
    s.setValue(QStringLiteral("transcript/timestamps"), text(p.Timestamps));
    s.setValue(QStringLiteral("transcript/readable_colours"), text(p.ReadableColours));
    s.setValue(QStringLiteral("transcript/ignored"), JoinList(p.Ignored));
    s.setValue(QStringLiteral("history/keep"), text(p.HistoryKeep));
    s.setValue(QStringLiteral("history/days"), QString::number(p.HistoryDays));
    s.sync();
    return s.status() == QSettings::NoError;
}
