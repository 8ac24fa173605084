#pragma once
// The hub's announcement on the local network: the chat service _jaselle._tcp on the port it
// listens on, named by --name (the host name by default), with TXT "version" and "name", and,
// when it serves the browser page (--web), _http._tcp on that port with TXT "path=/". What
// happens to it goes to the hub's log, one record each: announced, renamed on a conflict, not
// possible (no Avahi daemon: the hub serves all the same, and announces when a daemon comes).

#include "hub/huboptions.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>

class HubLog;
class ServiceAnnouncer;

class HubAnnouncement {
public:
    // webPort 0: no page to announce.
    HubAnnouncement(const HubOptions& options, uint16_t port, uint16_t webPort, HubLog& log);
    ~HubAnnouncement();
    HubAnnouncement(const HubAnnouncement&) = delete;
    HubAnnouncement& operator=(const HubAnnouncement&) = delete;

    void Start();
    // Withdraws the announcement (the daemon says goodbye on the network).
    void Stop();

    // --name, or the host name.
    static QString NameFor(const HubOptions& options);

private:
    void Event(const QString& text) const;

    HubLogLevel level_;
    HubLog& log_;
    std::unique_ptr<ServiceAnnouncer> announcer_;
};
