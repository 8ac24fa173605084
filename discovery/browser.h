#pragma once
// Browses the nodes that announce themselves on the local network (DNS-SD over multicast DNS,
// through the Avahi daemon): each service found is resolved to its IPv4 address and port, and
// the list follows the network live, a node leaving when its goodbye comes or its record
// expires. Browsing only asks the local daemon, which answers from what it hears.

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <memory>
#include <list>

struct AvahiClient;
struct AvahiServiceBrowser;
struct AvahiServiceResolver;
class DaemonLink;
class ServiceAnnouncer;

struct FoundNode {
    QString Name;     // the service's name ("salle", "salle #2")
    QString HostName; // the announcing machine ("serveur.local")
    QString Address;  // its IPv4 address, dotted
    uint16_t Port = 0;
    QDateTime Since;  // when it was first seen in this run of the browser
    QString Version;  // the TXT record's "version", when given
    bool Local = false; // announced from this machine

    bool operator==(const FoundNode&) const = default;
};

class ServiceBrowser : public QObject {
    Q_OBJECT
public:
    explicit ServiceBrowser(const QByteArray& type, QObject* parent = nullptr);
    ~ServiceBrowser() override;

    void Start();
    void Stop();
    // False while the daemon does not serve this browser (none, or not yet).
    bool Available() const;
    // The nodes found and resolved, one per name, sorted by name; not this program's own
    // announcement (see SetOwnAnnouncer).
    QList<FoundNode> Nodes() const;
    // What this program announces itself, left out of Nodes() (null: none).
    void SetOwnAnnouncer(const ServiceAnnouncer* own);

signals:
    void NodesChanged();
    void AvailabilityChanged(bool available);
    // Why it is unavailable, in English (once per change).
    void Unavailable(const QString& why);

private:
    // One service as seen on one interface.
    struct Sighting {
        ServiceBrowser* Owner;
        int Interface;
        int Protocol;
        QByteArray Name;
        QByteArray Domain;
        AvahiServiceResolver* Resolver = nullptr;
        bool Resolved = false;
        FoundNode Node;
    };
    void Browse(AvahiClient* client);
    void Clear(bool gone);
    void BrowserEvent(AvahiServiceBrowser* browser, int interface, int protocol, int event,
                      const char* name, const char* domain);
    static void ResolverEvent(AvahiServiceResolver* resolver, int event, const char* hostName,
                              const char* address, uint16_t port, const QString& version,
                              bool local, Sighting* sighting);

    std::unique_ptr<DaemonLink> link_;
    QByteArray type_;
    AvahiServiceBrowser* browser_ = nullptr;
    std::list<Sighting> sightings_; // stable addresses: each is its resolver's userdata
    bool available_ = false;
    QPointer<const ServiceAnnouncer> own_;
};
