#include "tests/support/fakenotifications.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QFile>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {
QString NextConnectionName() {
    static int count = 0;
    return QStringLiteral("fake-notifications-%1").arg(++count);
}
} // namespace

PrivateBus::PrivateBus() {
    if (!dir_.isValid())
        return;
    const QString config = dir_.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(QStringLiteral(
                   "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                   " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig>\n"
                   "  <type>session</type>\n"
                   "  <listen>unix:dir=%1</listen>\n"
                   "  <auth>EXTERNAL</auth>\n"
                   "  <policy context=\"default\">\n"
                   "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                   "    <allow eavesdrop=\"true\"/>\n"
                   "    <allow own=\"*\"/>\n"
                   "  </policy>\n"
                   "</busconfig>\n")
                   .arg(dir_.path())
                   .toUtf8());
    file.close();
    daemon_.setProgram(QStringLiteral("dbus-daemon"));
    daemon_.setArguments({QStringLiteral("--config-file=") + config, QStringLiteral("--print-address=1"),
                          QStringLiteral("--nofork"), QStringLiteral("--nopidfile")});
    daemon_.start();
    if (!daemon_.waitForStarted(5000))
        return;
    QByteArray out;
    QElapsedTimer clock;
    clock.start();
    while (!out.contains('\n') && clock.elapsed() < 5000 && daemon_.state() == QProcess::Running) {
        daemon_.waitForReadyRead(100);
        out += daemon_.readAllStandardOutput();
    }
    if (out.contains('\n'))
        Address = QString::fromUtf8(out.left(out.indexOf('\n')).trimmed());
}

PrivateBus::~PrivateBus() {
    if (daemon_.state() != QProcess::NotRunning) {
        daemon_.terminate();
        if (!daemon_.waitForFinished(2000)) {
            daemon_.kill();
            daemon_.waitForFinished(2000);
        }
    }
}

QStringList PrivateBus::Names() const {
    const QString name = QStringLiteral("private-bus-names");
    QStringList names;
    {
        QDBusConnection bus = QDBusConnection::connectToBus(Address, name);
        const QString self = bus.baseService();
        QDBusReply<QStringList> reply = bus.interface()->registeredServiceNames();
        for (const QString& n : reply.value())
            if (n != QLatin1String("org.freedesktop.DBus") && n != self)
                names << n;
    }
    QDBusConnection::disconnectFromBus(name);
    return names;
}

StderrCapture::StderrCapture() {
    std::fflush(stderr);
    file_ = ::open(dir_.filePath(QStringLiteral("stderr")).toLocal8Bit().constData(),
                   O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    saved_ = ::dup(2);
    if (file_ >= 0 && saved_ >= 0)
        ::dup2(file_, 2);
}

StderrCapture::~StderrCapture() {
    std::fflush(stderr);
    if (saved_ >= 0) {
        ::dup2(saved_, 2);
        ::close(saved_);
    }
    if (file_ >= 0)
        ::close(file_);
}

QByteArray StderrCapture::Text() const {
    std::fflush(stderr);
    QFile file(dir_.filePath(QStringLiteral("stderr")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

FakeNotificationServer::FakeNotificationServer(const QString& busAddress)
    : connectionName_(NextConnectionName()),
      bus_(QDBusConnection::connectToBus(busAddress, connectionName_)) {}

FakeNotificationServer::~FakeNotificationServer() {
    bus_.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    bus_.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    QDBusConnection::disconnectFromBus(connectionName_);
}

bool FakeNotificationServer::Register() {
    return bus_.isConnected() &&
           bus_.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                               QDBusConnection::ExportScriptableSlots) &&
           bus_.registerService(QStringLiteral("org.freedesktop.Notifications"));
}

uint FakeNotificationServer::Notify(const QString& appName, uint replacesId, const QString& appIcon,
                                    const QString& summary, const QString& body,
                                    const QStringList& actions, const QVariantMap& hints,
                                    int expireTimeout) {
    const uint id = replacesId != 0 ? replacesId : ++nextId_;
    Calls.push_back({appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout, id});
    return id;
}

QStringList FakeNotificationServer::GetCapabilities() {
    return {QStringLiteral("actions"), QStringLiteral("body"), QStringLiteral("body-markup")};
}

void FakeNotificationServer::Click(uint id, const QString& action, const QString& token) {
    const QString path = QStringLiteral("/org/freedesktop/Notifications");
    const QString iface = QStringLiteral("org.freedesktop.Notifications");
    if (!token.isEmpty()) {
        QDBusMessage signal = QDBusMessage::createSignal(path, iface, QStringLiteral("ActivationToken"));
        signal << id << token;
        bus_.send(signal);
    }
    QDBusMessage signal = QDBusMessage::createSignal(path, iface, QStringLiteral("ActionInvoked"));
    signal << id << action;
    bus_.send(signal);
}
