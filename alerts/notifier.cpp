#include "alerts/notifier.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>
#include <cstdio>

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kDefaultAction = QStringLiteral("default");
} // namespace

DesktopNotifier::DesktopNotifier(QObject* parent, std::function<QDBusConnection()> bus)
    : QObject(parent), busFactory_(std::move(bus)) {}

DesktopNotifier::~DesktopNotifier() = default;

QString DesktopNotifier::EscapeBody(const QString& text) {
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('&'))
            escaped += QLatin1String("&amp;");
        else if (c == QLatin1Char('<'))
            escaped += QLatin1String("&lt;");
        else if (c == QLatin1Char('>'))
            escaped += QLatin1String("&gt;");
        else
            escaped += c;
    }
    return escaped;
}

// D-Bus strings end at a NUL and servers draw other control characters as they please: all
// but tab and line feed show as the replacement character, so nothing of the text is lost.
QString DesktopNotifier::Printable(const QString& text) {
    QString shown = text;
    for (QChar& c : shown)
        if (c.unicode() < 0x20 && c != QLatin1Char('\t') && c != QLatin1Char('\n'))
            c = QChar::ReplacementCharacter;
    return shown;
}

void DesktopNotifier::ReportOnce(const QString& what) {
    if (reported_)
        return;
    reported_ = true;
    std::fprintf(stderr, "jaselle: no desktop notifications: %s\n",
                 what.toLocal8Bit().constData());
}

// The bus is reached at the first notification only, and its signals are watched from then on.
bool DesktopNotifier::Connect() {
    if (bus_)
        return true;
    if (connectFailed_)
        return false;
    QDBusConnection bus = busFactory_();
    if (!bus.isConnected()) {
        connectFailed_ = true;
        ReportOnce(QStringLiteral("no session bus (%1)").arg(bus.lastError().message()));
        return false;
    }
    bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                SLOT(OnActionInvoked(uint, QString)));
    bus.connect(kService, kPath, kInterface, QStringLiteral("ActivationToken"), this,
                SLOT(OnActivationToken(uint, QString)));
    bus_ = bus;
    return true;
}

void DesktopNotifier::Notify(const QString& sender, const QString& summary, const QString& body) {
    if (!Connect())
        return;
    const Pending content{Printable(summary), EscapeBody(Printable(body))};
    const auto known = senders_.find(sender);
    if (known != senders_.end() && known->inFlight) {
        // The id to replace is not known yet: the newest line goes out when the reply comes.
        known->next = content;
        return;
    }
    // Bounded: so many calls at once are a flood (the bus itself limits a connection's pending
    // calls), and their lines are not shown; the senders whose calls have been answered are
    // forgotten when the table is full (their next line makes a new notification).
    if (inFlight_ >= kMaxInFlight)
        return;
    if (known == senders_.end() && senders_.size() >= kMaxSenders)
        senders_.removeIf([](const auto& entry) { return !entry.value().inFlight; });
    Send(sender, content);
}

void DesktopNotifier::Send(const QString& sender, const Pending& content) {
    SenderState& state = senders_[sender];
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                       QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("jaselle"));
    call << QStringLiteral("Jaselle") << state.id << QStringLiteral("jaselle") << content.summary
         << content.body << QStringList{kDefaultAction, QCoreApplication::translate("DesktopNotifier", "Ouvrir Jaselle")} << hints
         << qint32(-1);
    state.inFlight = true;
    ++inFlight_;
    auto* watcher = new QDBusPendingCallWatcher(bus_->asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, sender](QDBusPendingCallWatcher* w) { OnReply(w, sender); });
}

void DesktopNotifier::OnReply(QDBusPendingCallWatcher* watcher, const QString& sender) {
    watcher->deleteLater();
    const QDBusPendingReply<uint> reply = *watcher;
    SenderState& state = senders_[sender];
    state.inFlight = false;
    --inFlight_;
    if (reply.isError()) {
        const QDBusError error = reply.error();
        ReportOnce(error.name() + QStringLiteral(": ") + error.message());
    } else {
        state.id = reply.value();
    }
    if (state.next) {
        const Pending next = *state.next;
        state.next.reset();
        Send(sender, next);
    }
}

bool DesktopNotifier::IsOurs(uint id) const {
    if (id == 0)
        return false;
    for (const SenderState& state : senders_)
        if (state.id == id)
            return true;
    return false;
}

void DesktopNotifier::OnActivationToken(uint id, const QString& token) {
    if (IsOurs(id))
        lastToken_ = token;
}

void DesktopNotifier::OnActionInvoked(uint id, const QString& action) {
    if (!IsOurs(id) || action != kDefaultAction)
        return;
    const QString token = lastToken_;
    lastToken_.clear();
    emit Activated(token);
}
