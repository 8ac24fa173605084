/*
 * Keeps an Avahi client in place for as long as the link is open. Make creates the client, and
 * StateChanged turns its states into the owner's calls: OnRunning when things may be made on it,
 * OnReset when they no longer hold, OnUnavailable when the daemon is lost. A failed client is set
 * aside and replaced on a later turn of the event loop, while a client that could not be created
 * is tried again by the timer.
 */
#include "discovery/daemonlink.h"

#include "discovery/qtavahipoll.h"

#include <avahi-client/client.h>
#include <avahi-common/error.h>

namespace {
constexpr int kRetryMs = 5000;
}

DaemonLink::DaemonLink() {
    retry_.setSingleShot(true);
    QObject::connect(&retry_, &QTimer::timeout, &retry_, [this] { Make(); });
}

DaemonLink::~DaemonLink() { Close(); }

void DaemonLink::Open() {
    if (open_)
        return;
    open_ = true;
    Make();
}

void DaemonLink::FreeDying() {
    AvahiClient* client = dying_;
    dying_ = nullptr;
    if (client != nullptr)
        avahi_client_free(client);
}

// open_ goes false first, so a Make still waiting in the loop returns at once. The owner is reset
// while client_ is still set and its objects still exist; the free comes last.
void DaemonLink::Close() {
    open_ = false;
    retry_.stop();
    FreeDying(); // its callbacks point here
    running_ = false;
    if (client_ == nullptr)
        return;
    Reset(true);
    AvahiClient* client = client_;
    client_ = nullptr;
    avahi_client_free(client); // frees what was made on it
}

void DaemonLink::Make() {
    // The timer, Open and the deferred call after a failure can all lead here; this test keeps a
    // second client from being made, or one after Close.
    if (!open_ || client_ != nullptr)
        return;
    int error = 0;
    // The first state comes from inside avahi_client_new, before client_ is set.
    AvahiClient* client = avahi_client_new(
        QtAvahiPoll(), AVAHI_CLIENT_NO_FAIL,
        [](AvahiClient* c, AvahiClientState state, void* self) {
            static_cast<DaemonLink*>(self)->StateChanged(c, state);
        },
        this, &error);
    if (client == nullptr) { // no system bus to wait on
        Report(QStringLiteral("no Avahi daemon (%1)").arg(QString::fromUtf8(avahi_strerror(error))));
        retry_.start(kRetryMs);
        return;
    }
    client_ = client;
    if (running_) // it was already running inside avahi_client_new
        Running(client_);
}

void DaemonLink::StateChanged(AvahiClient* client, int state) {
    switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
        running_ = true;
        told_ = false;
        if (client_ != nullptr)
            Running(client);
        break;
    case AVAHI_CLIENT_S_COLLISION:
    case AVAHI_CLIENT_S_REGISTERING: // the daemon is renaming its host: publish again after
        // running_ stays true through the renaming, and the next running state calls Running
        // again. Before the first running state nothing has been made, so nothing is reset.
        if (running_ && client_ != nullptr)
            Reset(false);
        break;
    case AVAHI_CLIENT_CONNECTING:
        running_ = false;
        Report(QStringLiteral("the Avahi daemon does not run"));
        break;
    case AVAHI_CLIENT_FAILURE:
    default: {
        const int error = avahi_client_errno(client);
        running_ = false;
        if (client_ == client)
            Reset(true);
        Report(error == AVAHI_ERR_DISCONNECTED
                   ? QStringLiteral("the Avahi daemon went away")
                   : QStringLiteral("Avahi failed (%1)").arg(QString::fromUtf8(avahi_strerror(error))));
        // Freed and made anew from the loop, not inside the client's own callback.
        if (client_ == client) {
            // With client_ null, Make accepts to build the next client. dying_ keeps hold of the
            // old one, so that Close can free it if it comes before the deferred call.
            client_ = nullptr;
            dying_ = client;
            QTimer::singleShot(0, &retry_, [this] {
                FreeDying();
                Make();
            });
        }
        break;
    }
    }
}

void DaemonLink::Report(const QString& why) {
    // Only a running daemon clears told_. When the daemon stops, its loss is told, and the new
    // client's connecting state that follows stays silent.
    if (told_)
        return;
    told_ = true;
    if (OnUnavailable)
        OnUnavailable(why);
}
