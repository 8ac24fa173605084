#pragma once
// The link to the Avahi daemon that an announcer or a browser keeps: a client made with
// AVAHI_CLIENT_NO_FAIL, so that it waits for a daemon that does not run yet and, once the daemon
// serves, tells its owner to (re)make what it publishes or browses; when the daemon goes away
// (restarted, stopped) the client is made anew and waits again. With no system bus at all it
// tries again every few seconds. Unavailability is told once per change, never per try.

#include <QString>
#include <QTimer>
#include <functional>

struct AvahiClient;

class DaemonLink {
public:
    DaemonLink();
    ~DaemonLink();
    DaemonLink(const DaemonLink&) = delete;
    DaemonLink& operator=(const DaemonLink&) = delete;

    void Open();
    void Close();
    bool IsOpen() const { return open_; }
    // The daemon serves this link now.
    bool Available() const { return running_; }
    AvahiClient* Client() const { return client_; }

    // The daemon serves: what depends on it may be made on the client.
    std::function<void(AvahiClient* client)> OnRunning;
    // What was made on the client no longer holds: the daemon renames its host (gone false: it
    // is to be reset and made again at the next Running), or the client goes (gone true: what
    // was made on it is freed with it, right after this call).
    std::function<void(bool gone)> OnReset;
    // The daemon is not there (once per change); why, in English, for a log.
    std::function<void(const QString& why)> OnUnavailable;

private:
    void Running(AvahiClient* client) { if (OnRunning) OnRunning(client); }
    void Reset(bool gone) { if (OnReset) OnReset(gone); }
    void Make();
    void StateChanged(AvahiClient* client, int state);
    void Report(const QString& why);

    void FreeDying();

    AvahiClient* client_ = nullptr;
    AvahiClient* dying_ = nullptr; // lost, freed from the loop (or by Close, whichever first)
    QTimer retry_;
    bool open_ = false;
    bool running_ = false;
    bool told_ = false; // the current unavailability has been told
};
