#pragma once
// Desktop notifications through the freedesktop notification service
// (org.freedesktop.Notifications on the session bus). One notification per sender: a sender's
// next line replaces its previous notification. A click on a notification (its default action)
// is reported by Activated. Nothing talks to the bus before the first Notify.

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

class QDBusPendingCallWatcher;

class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    // bus: how to reach the session bus, asked at the first Notify (by default the user's own).
    explicit DesktopNotifier(QObject* parent = nullptr,
                             std::function<QDBusConnection()> bus = &QDBusConnection::sessionBus);
    ~DesktopNotifier() override;

    // Shows (or replaces) the notification of this sender. body is plain text: it is escaped
    // here, as notification servers read a subset of HTML; control characters of both texts
    // are made visible (Printable). Returns at once; with no service on
    // the bus nothing happens, and the first failure is reported once on standard error.
    void Notify(const QString& sender, const QString& summary, const QString& body);

    // The text with <, > and & written as entities.
    static QString EscapeBody(const QString& text);
    // The text with control characters other than tab and line feed as U+FFFD.
    static QString Printable(const QString& text);

signals:
    // The user clicked one of our notifications. token: the Wayland activation token the
    // server gave with the click (empty when none), for the window to take the focus with.
    void Activated(const QString& token);

private slots:
    void OnActionInvoked(uint id, const QString& action);
    void OnActivationToken(uint id, const QString& token);

private:
    struct Pending {
        QString summary;
        QString body;
    };
    struct SenderState {
        uint id = 0;            // the server's id of the sender's notification shown; 0: none
        bool inFlight = false;  // a Notify call is waiting for its reply
        std::optional<Pending> next; // the newest line that came while the call was out
    };

    bool Connect();
    void Send(const QString& sender, const Pending& content);
    void OnReply(QDBusPendingCallWatcher* watcher, const QString& sender);
    void ReportOnce(const QString& what);
    bool IsOurs(uint id) const;

    static constexpr qsizetype kMaxSenders = 256; // senders whose notification id is kept
    static constexpr int kMaxInFlight = 32;        // Notify calls waiting for their reply
    std::function<QDBusConnection()> busFactory_;
    std::optional<QDBusConnection> bus_;
    bool connectFailed_ = false;
    bool reported_ = false;
    int inFlight_ = 0;
    QHash<QString, SenderState> senders_;
    QString lastToken_;
};
