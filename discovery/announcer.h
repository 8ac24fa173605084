#pragma once
// Announces this node on the local network (DNS-SD over multicast DNS, through the Avahi
// daemon): one name for all its services, each a type, a port and TXT strings. When another
// machine holds the name, the daemon says so and the services go out again under the next
// name Avahi proposes ("salle" -> "salle #2"); when the daemon restarts, they go out again; with
// no daemon the node runs on and the announcer waits for one.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>

struct AvahiClient;
struct AvahiEntryGroup;
class DaemonLink;

// The chat service of a node.
inline constexpr const char* kJaselleServiceType = "_jaselle._tcp";

class ServiceAnnouncer : public QObject {
    Q_OBJECT
public:
    explicit ServiceAnnouncer(const QString& name, QObject* parent = nullptr);
    ~ServiceAnnouncer() override;

    // Adds a service under the announcer's name (while stopped). txt: "key=value" strings.
    void AddService(const QByteArray& type, uint16_t port, const QList<QByteArray>& txt = {});
    void Start();
    // Withdraws the services (a goodbye goes out).
    void Stop();
    bool Running() const;

    // The name as announced (after any rename).
    QString Name() const { return name_; }
    bool Announced() const { return announced_; }
    // Whether one of its services goes out under this name and port.
    bool Announces(const QString& name, uint16_t port) const;

signals:
    // The daemon has established every service under this name.
    void Established(const QString& name);
    // The name was taken on the network: the services go out under the new one.
    void Renamed(const QString& taken, const QString& name);
    // No daemon (once per change); why, in English, for a log.
    void Unavailable(const QString& why);
    // The daemon refused the services; why, in English.
    void Failed(const QString& why);

private:
    struct Service {
        QByteArray Type;
        uint16_t Port;
        QList<QByteArray> Txt;
    };
    void Publish(AvahiClient* client);
    void Withdraw(bool gone);
    void GroupChanged(AvahiEntryGroup* group, int state);
    void TakeNextName();

    std::unique_ptr<DaemonLink> link_;
    QString name_;
    QList<Service> services_;
    AvahiEntryGroup* group_ = nullptr;
    bool announced_ = false;
};
