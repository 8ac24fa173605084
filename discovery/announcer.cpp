/*
 * Publishes a list of services under one shared name through the Avahi daemon. Services are queued
 * first; once the link reports a running client, Publish puts them all into one entry group and
 * commits it, and the outcome comes back later through GroupChanged. A name collision, whether
 * found at once or later, takes the next name and publishes the whole list again. When the link
 * resets, Withdraw empties or forgets the group, so that the next running client fills it anew.
 */
#include "discovery/announcer.h"

#include "discovery/daemonlink.h"

#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>

namespace {
// Renames in a row before giving up (each is a name another machine holds).
constexpr int kMaxRenames = 50;

// The client keeps only its latest error, so this must be read before another Avahi call on it.
QString Why(AvahiClient* client) {
    return QString::fromUtf8(avahi_strerror(avahi_client_errno(client)));
}
} // namespace

ServiceAnnouncer::ServiceAnnouncer(const QString& name, QObject* parent)
    : QObject(parent), link_(std::make_unique<DaemonLink>()), name_(name) {
    link_->OnRunning = [this](AvahiClient* client) { Publish(client); };
    link_->OnReset = [this](bool gone) { Withdraw(gone); };
    link_->OnUnavailable = [this](const QString& why) { emit Unavailable(why); };
}

ServiceAnnouncer::~ServiceAnnouncer() { Stop(); }

void ServiceAnnouncer::AddService(const QByteArray& type, uint16_t port,
                                  const QList<QByteArray>& txt) {
    // Only the list grows here. Publish leaves a filled group alone, so a service added after that
    // waits until the group is emptied.
    services_.append({type, port, txt});
}

void ServiceAnnouncer::Start() { link_->Open(); }

void ServiceAnnouncer::Stop() {
    link_->Close(); // freeing the client frees the group, which says goodbye on the network
}

bool ServiceAnnouncer::Running() const { return link_->IsOpen(); }

bool ServiceAnnouncer::Announces(const QString& name, uint16_t port) const {
    // Compares with the current name, after any rename, and does not look at announced_: the
    // answer can be true while nothing is out yet.
    if (name != name_)
        return false;
    for (const Service& s : services_)
        if (s.Port == port)
            return true;
    return false;
}

void ServiceAnnouncer::Withdraw(bool gone) {
    // A reset withdraws the services but keeps the group for Publish to refill.
    if (group_ != nullptr && !gone)
        avahi_entry_group_reset(group_);
    if (gone)
        group_ = nullptr; // freed with its client
    announced_ = false;
}

void ServiceAnnouncer::Publish(AvahiClient* client) {
    if (services_.isEmpty())
        return;
    if (group_ == nullptr) {
        group_ = avahi_entry_group_new(
            client,
            [](AvahiEntryGroup* g, AvahiEntryGroupState state, void* self) {
                static_cast<ServiceAnnouncer*>(self)->GroupChanged(g, state);
            },
            this);
        if (group_ == nullptr) {
            emit Failed(Why(client));
            return;
        }
    }
    // A group that still holds its services is already published or on its way; adding them again
    // would collide with itself.
    if (!avahi_entry_group_is_empty(group_))
        return;
    for (int renames = 0; renames <= kMaxRenames; ++renames) {
        int error = AVAHI_OK;
        const QByteArray name = name_.toUtf8();
        for (const Service& s : services_) {
            AvahiStringList* txt = nullptr;
            for (const QByteArray& item : s.Txt)
                txt = avahi_string_list_add_arbitrary(
                    txt, reinterpret_cast<const uint8_t*>(item.constData()), size_t(item.size()));
            // Avahi adds each string at the head of the list, so it is reversed to restore the
            // order given to AddService.
            txt = avahi_string_list_reverse(txt);
            error = avahi_entry_group_add_service_strlst(
                group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), name.constData(),
                s.Type.constData(), nullptr, nullptr, s.Port, txt);
            avahi_string_list_free(txt);
            if (error != AVAHI_OK)
                break;
        }
        if (error == AVAHI_ERR_COLLISION) { // held by another program on this machine
            // Services added before the collision are dropped too, so that all of them go out
            // under the same new name.
            avahi_entry_group_reset(group_);
            TakeNextName();
            continue;
        }
        // The commit only hands the group over; announced_ waits for the established state in
        // GroupChanged.
        if (error == AVAHI_OK)
            error = avahi_entry_group_commit(group_);
        if (error != AVAHI_OK) {
            avahi_entry_group_reset(group_);
            emit Failed(QString::fromUtf8(avahi_strerror(error)));
        }
        return;
    }
    emit Failed(QStringLiteral("no free name after %1 renames").arg(kMaxRenames));
}

void ServiceAnnouncer::TakeNextName() {
    const QString taken = name_;
    // Avahi allocates the proposed name, which has to be released with avahi_free once copied.
    char* next = avahi_alternative_service_name(taken.toUtf8().constData());
    name_ = QString::fromUtf8(next);
    avahi_free(next);
    emit Renamed(taken, name_);
}

void ServiceAnnouncer::GroupChanged(AvahiEntryGroup* group, int state) {
    switch (state) {
    case AVAHI_ENTRY_GROUP_ESTABLISHED:
        announced_ = true;
        emit Established(name_);
        break;
    case AVAHI_ENTRY_GROUP_COLLISION: // another machine holds the name
        announced_ = false;
        TakeNextName();
        // Without this reset Publish would find the group filled and return without announcing the
        // new name.
        avahi_entry_group_reset(group);
        Publish(avahi_entry_group_get_client(group));
        break;
    case AVAHI_ENTRY_GROUP_FAILURE:
        announced_ = false;
        emit Failed(Why(avahi_entry_group_get_client(group)));
        break;
    default:
        break;
    }
}
