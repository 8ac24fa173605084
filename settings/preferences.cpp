#include "settings/preferences.h"

#include <QSettings>
#include <QStandardPaths>

namespace {

bool ReadBool(const QSettings& s, const char* key, bool fallback) {
    const QString text = s.value(QLatin1String(key)).toString().trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("1"))
        return true;
    if (text == QLatin1String("false") || text == QLatin1String("0"))
        return false;
    return fallback;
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

} // namespace

QString PreferencesPath() {
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) +
           QStringLiteral("/jaselle.conf");
}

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
    const QSettings s(path, QSettings::IniFormat);
    if (s.status() != QSettings::NoError)
        return p;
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
    return p;
}

// QSettings writes an INI file through a temporary file and a rename, so a failed write leaves
// the old file whole.
bool SavePreferences(const QString& path, const Preferences& p) {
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
    s.sync();
    return s.status() == QSettings::NoError;
}
