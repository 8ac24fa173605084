#pragma once
// A private session bus and a fake notification service on it, for the tests of the desktop
// notifications. The bus is a dbus-daemon of the test's own (no service files: nothing is
// started on demand); the fake answers Notify as a notification server does and can send the
// signals of a click.
#include <QDBusConnection>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>
#include <vector>

class PrivateBus {
public:
    PrivateBus();  // starts the daemon (bounded wait for its address)
    ~PrivateBus(); // stops it
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
    QString Address; // empty when the daemon did not start
    // The names on the bus (org.freedesktop.DBus.ListNames), the bus's own left out.
    QStringList Names() const;

private:
    QTemporaryDir dir_;
    QProcess daemon_;
};

// Collects what the program writes on standard error while it lives.
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    QByteArray Text() const;

private:
    QTemporaryDir dir_;
    int saved_ = -1;
    int file_ = -1;
};

struct NotifyCall {
    QString AppName;
    uint ReplacesId = 0;
    QString AppIcon;
    QString Summary;
    QString Body;
    QStringList Actions;
    QVariantMap Hints;
    int ExpireTimeout = 0;
    uint Id = 0; // what the fake answered
};

class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    explicit FakeNotificationServer(const QString& busAddress);
    ~FakeNotificationServer() override;
    // Takes the name org.freedesktop.Notifications and serves /org/freedesktop/Notifications.
    bool Register();
    // A click on notification id: an activation token, then the action.
    void Click(uint id, const QString& action = QStringLiteral("default"),
               const QString& token = QString());
    std::vector<NotifyCall> Calls;

public slots:
    Q_SCRIPTABLE uint Notify(const QString& appName, uint replacesId, const QString& appIcon,
                             const QString& summary, const QString& body,
                             const QStringList& actions, const QVariantMap& hints,
                             int expireTimeout);
    Q_SCRIPTABLE QStringList GetCapabilities();

private:
    QString connectionName_;
    QDBusConnection bus_;
    uint nextId_ = 0;
};
