/*
 * Keeps a live list of the nodes that offer one service type on the local network. Once the link
 * reports a running client, Browse starts an Avahi browser; each service it reports becomes a
 * sighting with its own resolver, which fills in host, address, port and version. Nodes builds the
 * visible list from the resolved sightings, and NodesChanged tells listeners to read it again.
 * Sightings belong to the current browser, so Clear drops them together with it when the link
 * resets or the browser fails.
 */
#include "discovery/browser.h"

#include "discovery/announcer.h"
#include "discovery/daemonlink.h"

#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>

#include <QMap>

namespace {
// A missing key and a key without a value both give an empty string. Avahi allocates the key and
// value copies, so both are freed here.
QString TxtValue(AvahiStringList* txt, const char* key) {
    AvahiStringList* item = avahi_string_list_find(txt, key);
    char* k = nullptr;
    char* v = nullptr;
    if (item == nullptr || avahi_string_list_get_pair(item, &k, &v, nullptr) != 0)
        return {};
    const QString value = v != nullptr ? QString::fromUtf8(v) : QString();
    avahi_free(k);
    avahi_free(v);
    return value;
}
} // namespace

ServiceBrowser::ServiceBrowser(const QByteArray& type, QObject* parent)
    : QObject(parent), link_(std::make_unique<DaemonLink>()), type_(type) {
    link_->OnRunning = [this](AvahiClient* client) { Browse(client); };
    link_->OnReset = [this](bool gone) { Clear(gone); };
    link_->OnUnavailable = [this](const QString& why) {
        // AvailabilityChanged goes out only on a real change, while the reason is passed on each
        // time.
        if (available_) {
            available_ = false;
            emit AvailabilityChanged(false);
        }
        emit Unavailable(why);
    };
}

ServiceBrowser::~ServiceBrowser() {
    // Closing the link must not call back into an object that is being destroyed, nor emit signals
    // from it.
    link_->OnReset = nullptr;
    link_->OnUnavailable = nullptr;
    link_->Close(); // frees the browser and the resolvers with the client
}

void ServiceBrowser::Start() { link_->Open(); }

void ServiceBrowser::Stop() {
    link_->Close();
    if (available_) {
        available_ = false;
        emit AvailabilityChanged(false);
    }
}

bool ServiceBrowser::Available() const { return available_; }

QList<FoundNode> ServiceBrowser::Nodes() const {
    QMap<QString, FoundNode> byName; // the first resolved sighting of each name
    for (const Sighting& s : sightings_) {
        // A node reached over two network interfaces has two sightings but one entry; when one of
        // them goes, the other keeps the node listed.
        if (!s.Resolved || byName.contains(s.Node.Name))
            continue;
        // Leaves out this node itself. The name alone would not do: another node on this machine
        // may share it on a different port, and the Local flag rules out other machines.
        if (s.Node.Local && own_ && own_->Announces(s.Node.Name, s.Node.Port))
            continue;
        byName.insert(s.Node.Name, s.Node);
    }
    return byName.values();
}

void ServiceBrowser::SetOwnAnnouncer(const ServiceAnnouncer* own) {
    own_ = own;
    // The filter in Nodes depends on the announcer, so the visible list may differ although no
    // sighting changed.
    emit NodesChanged();
}

void ServiceBrowser::Browse(AvahiClient* client) {
    // A browser that still exists is kept; a second one would report the same services again.
    if (browser_ == nullptr) {
        // IPv4 only: the chat connects over IPv4.
        browser_ = avahi_service_browser_new(
            client, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, type_.constData(), nullptr,
            AvahiLookupFlags(0),
            [](AvahiServiceBrowser* b, AvahiIfIndex interface, AvahiProtocol protocol,
               AvahiBrowserEvent event, const char* name, const char*, const char* domain,
               AvahiLookupResultFlags, void* self) {
                static_cast<ServiceBrowser*>(self)->BrowserEvent(b, interface, protocol, event,
                                                                 name, domain);
            },
            this);
        if (browser_ == nullptr)
            return;
    }
    if (!available_) {
        available_ = true;
        emit AvailabilityChanged(true);
    }
}

// The browser and the resolvers are freed with the client when it goes; otherwise here.
void ServiceBrowser::Clear(bool gone) {
    const bool had = !sightings_.empty();
    // Resolvers hold pointers to their sightings, so they are freed before the list is cleared.
    // With the client gone they are freed already, and freeing them here would be a second time.
    for (Sighting& s : sightings_)
        if (s.Resolver != nullptr && !gone)
            avahi_service_resolver_free(s.Resolver);
    sightings_.clear();
    if (browser_ != nullptr && !gone)
        avahi_service_browser_free(browser_);
    browser_ = nullptr;
    if (had)
        emit NodesChanged();
}

void ServiceBrowser::BrowserEvent(AvahiServiceBrowser* browser, int interface, int protocol,
                                  int event, const char* name, const char* domain) {
    // The same name on another interface, protocol or domain is a separate sighting, because the
    // daemon reports its arrival and removal separately.
    const auto same = [&](const Sighting& s) {
        return s.Interface == interface && s.Protocol == protocol && s.Name == name &&
               s.Domain == domain;
    };
    switch (event) {
    case AVAHI_BROWSER_NEW: {
        for (const Sighting& s : sightings_)
            if (same(s))
                return;
        // The resolver keeps the address of this element until it answers, so sightings_ must be a
        // container whose elements stay in place while others are added or erased.
        Sighting& s = sightings_.emplace_back(Sighting{this, interface, protocol, name, domain, nullptr, false, {}});
        // Counted from the first sighting, not from the moment the resolver answers.
        s.Node.Since = QDateTime::currentDateTime();
        s.Resolver = avahi_service_resolver_new(
            avahi_service_browser_get_client(browser), interface, protocol, name, type_.constData(),
            domain, AVAHI_PROTO_INET, AvahiLookupFlags(0),
            [](AvahiServiceResolver* r, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent e,
               const char*, const char*, const char*, const char* host, const AvahiAddress* a,
               uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags flags, void* sighting) {
                // On a failed lookup the address stays empty and the TXT list is not read.
                char text[AVAHI_ADDRESS_STR_MAX] = {};
                if (e == AVAHI_RESOLVER_FOUND && a != nullptr)
                    avahi_address_snprint(text, sizeof text, a);
                ResolverEvent(r, e, host, text, port,
                              e == AVAHI_RESOLVER_FOUND ? TxtValue(txt, "version") : QString(),
                              (flags & AVAHI_LOOKUP_RESULT_LOCAL) != 0,
                              static_cast<Sighting*>(sighting));
            },
            &s);
        // The new sighting is still the last element, so this removes exactly that one.
        if (s.Resolver == nullptr)
            sightings_.pop_back();
        break;
    }
    case AVAHI_BROWSER_REMOVE:
        for (auto it = sightings_.begin(); it != sightings_.end(); ++it) {
            if (!same(*it))
                continue;
            // Read before the erase destroys the sighting. One that was never resolved was never
            // listed, so its removal changes nothing for listeners.
            const bool shown = it->Resolved;
            // A resolver still waiting for its answer would otherwise call back with a pointer to
            // the erased sighting.
            if (it->Resolver != nullptr)
                avahi_service_resolver_free(it->Resolver);
            sightings_.erase(it);
            if (shown)
                emit NodesChanged();
            return;
        }
        break;
    case AVAHI_BROWSER_FAILURE: // the daemon's browser broke: browse anew
        Clear(false);
        // Clear has just freed the browser that raised this event, so the client is taken from the
        // link and not from the parameter.
        if (link_->Client() != nullptr)
            Browse(link_->Client());
        break;
    default: // all for now, cache exhausted
        break;
    }
}

// A sighting is listed once resolved. The resolver is one-shot: a node that moves to another
// address is seen leaving and coming back.
void ServiceBrowser::ResolverEvent(AvahiServiceResolver* resolver, int event, const char* hostName,
                                   const char* address, uint16_t port, const QString& version,
                                   bool local, Sighting* s) {
    avahi_service_resolver_free(resolver);
    // Marks the resolver as freed, so that a later removal or Clear does not free it again.
    s->Resolver = nullptr;
    // The unresolved sighting stays in the list, so a repeated arrival of the same service is
    // ignored until its removal has been reported.
    if (event != AVAHI_RESOLVER_FOUND)
        return; // not answering: not listed, until seen again
    s->Resolved = true;
    s->Node.Name = QString::fromUtf8(s->Name);
    s->Node.HostName = QString::fromUtf8(hostName);
    s->Node.Address = QString::fromLatin1(address);
    s->Node.Port = port;
    s->Node.Version = version;
    s->Node.Local = local;
    emit s->Owner->NodesChanged();
}
