#pragma once
// Hub: a node with no window. Its Relay accepts clients within the limits, each a TGereClient of
// server/ exactly as in the desktop node, and relays their lines; the hub observes it: it draws
// nothing and raises no alert, it counts what is relayed and logs it. It never connects
// upstream. With --web, browsers join the same relay through its web port (WebServer), within
// the same limits. Owns the relay and the web port; writes to the log it is given.

#include "hub/huboptions.h"
#include "server/relay.h"
#include "server/relaythreads.h"
#include "web/webserver.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <cstdint>
#include <memory>

class History;
class HubLog;

class Hub : public RelayObserver, public WebRelay {
public:
    Hub(const HubOptions& options, HubLog& log);
    ~Hub() override;
    Hub(const Hub&) = delete;
    Hub& operator=(const Hub&) = delete;

    // Listens on the descriptor the service manager passed in (>= 0), or else on the options'
    // address and port; logs the start. Raises ESocketException when it cannot listen.
    void Start(int passedListener = -1);
    // Closes the listener, stops reading, queues "Termine" to every client and lets each one
    // finish within --stop-timeout; logs the stop and its cause.
    void Stop(QByteArrayView cause);
    // Runs the loop until every client has taken its end or passed the deadline, on every
    // thread that holds clients (TWSocket::WaitForFinished), and returns what happened to them.
    TWSocket::FinishCount WaitForFinished();
    // A second stop: every deadline is now.
    void CutFinishing();
    // Logs how the clients took the end (WaitForFinished after Stop).
    void Stopped(const TWSocket::FinishCount& count);
    // The threads that read and write the clients (1: the listener's own).
    int Threads() const { return threads_ ? threads_->Threads() : 1; }
    // A client that leaves data unacknowledged this long is closed (TCP_USER_TIMEOUT), also
    // while bytes wait for it, which keepalive alone does not do.
    static constexpr int kClientUserTimeoutMs = 120 * 1000;

    // What the hub asks of its relay: the client limits, the shared output budget
    // (--max-queued-mib), the input pacing (--max-line-rate, bursts of kHubLineBurstSeconds of
    // it), and a client's "Termine" held back.
    static RelayLimits RelayLimitsOf(const HubOptions& options);
    // One line: clients now, lines and bytes relayed, drops by reason.
    QByteArray Summary() const;
    // With --web, serves the page and the browsers' WebSockets and logs where; raises
    // ESocketException when it cannot listen there.
    void StartWeb();
    // Where it listens, "address:port", and the port alone.
    QByteArray Endpoint() const;
    uint16_t ListeningPort() const;
    // The web port (--web), or null when it is off.
    WebServer* Web() const { return web_.get(); }

    TWSocket& SrvWSocket() { return relay_.SrvWSocket; }

private:
    // RelayObserver
    void ClientArrived(RelayClient& client) override;
    void ClientLeft(RelayClient& client, uint16_t error) override;
    bool LineReceived(RelayClient& from, const ChatLineView& line) override;
    void ConnectionsRefused(const RelayRefusal& refusal) override;
    void AcceptingAgain() override;
    void ShutdownLineHeld(RelayClient& client) override;

    // WebRelay: a browser is one more client of the relay, within the same limits.
    QByteArray Admit(const QByteArray& address, const QByteArray& label) override;
    void Joined(BrowserClient& client) override;
    void Left(BrowserClient& client, uint16_t error) override;
    void Forget(BrowserClient& client) override;
    void LineFromBrowser(BrowserClient& from, const QByteArray& line) override;
    void WebEvent(QByteArrayView text) override { Event(text); }

    void Event(QByteArrayView text) const;
    QByteArray ClientCount() const;

    HubOptions options_;
    HubLog& log_;
    Relay relay_;
    std::unique_ptr<RelayThreads> threads_; // after the relay: its clients leave it first
    std::unique_ptr<WebServer> web_; // after the relay: its browsers leave it when destroyed
    QElapsedTimer stopping_;
    std::unique_ptr<History> history_; // --history
    uint64_t lines_ = 0;
    uint64_t bytesIn_ = 0;
    uint64_t bytesOut_ = 0;
    uint64_t dropsReset_ = 0;
    uint64_t dropsQueue_ = 0;
    uint64_t dropsBudget_ = 0;
    uint64_t dropsLimit_ = 0;
    uint64_t dropsGone_ = 0;
};
