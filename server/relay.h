#pragma once
// Relay: one node's relay. Owns its listener SrvWSocket, the accept path with its limits and its
// refusals, and its clients, newest first; relays every client's lines to the others and sends
// the node's own texts to them. It reports what happens to its owner (the window, the hub)
// through RelayObserver. Nothing of it is process-wide: one process may run several relays.
//
// A client is a RelayClient, whatever carries it: TGereClient is the TCP connection of an
// accepted socket; another kind joins with Join and follows the same rules.

#include "platform/tokenbucket.h"
#include "platform/wsocket.h"
#include "protocol/chatline.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <optional>

class Relay;

// What the relay needs of one client. The relay links it in at Join and out when its session
// ends (Leave); the implementation is destroyed after that, never inside the relay's call.
class RelayClient {
public:
    virtual ~RelayClient() = default;
    RelayClient(const RelayClient&) = delete;
    RelayClient& operator=(const RelayClient&) = delete;

    // Queues a run of bytes for this client, held by reference under a TWSocket::SendBatch. A
    // client that cannot take it (its queue bound) may end its session inside the call.
    virtual void Queue(const QByteArray& run) = 0;
    // Ends the session as the peer's close would (the relay then sees it leave).
    virtual void CloseClient() = 0;
    // Still in a conversation (not closing).
    virtual bool IsOpen() const = 0;
    // The end that keeps lines whole: reading stops, what is queued is written within `within`
    // and the connection closes (TWSocket::Finish); DropQueuedLines first keeps only the rest
    // of the line in progress.
    virtual void Finish(std::chrono::milliseconds within) = 0;
    virtual void DropQueuedLines() = 0;

    // The peer's dotted address (the key of the per-address limit; empty when the peer had gone
    // before it was taken) and how a log names it, "address:port" or "(gone)".
    QByteArray Address;
    QByteArray Label;
    // The node's name as last announced to this client: its lines mention the user by it.
    QByteArray LocalName;

protected:
    RelayClient() = default;

private:
    friend class Relay;
    RelayClient* prev_ = nullptr;
    RelayClient* next_ = nullptr;
    bool linked_ = false;
    bool elsewhere_ = false; // handed to the fan-out: its runs go through it
    bool sentShutdownLine_ = false; // reported once
};

// Why connections were refused.
struct RelayRefusal {
    enum class Cause {
        Resources,    // no descriptor or no memory: the listener resets what is pending
        AcceptFailed, // accept itself failed
        TakeOver,     // the accepted connection could not be set up
        TotalLimit,   // MaxClients reached
        AddressLimit, // MaxPerAddress reached for the peer's address
        Gone,         // reset by the peer before it was taken (no peer address any more)
    };
    Cause What;
    int Errno = 0;      // the system's errno behind it, 0 for the limits
    QByteArray Label;   // the peer, for TakeOver and the first of a burst of the limits
    int Count = 0;      // the clients (TotalLimit) or the address's clients (AddressLimit)
    // The limits and Gone come in bursts: the first connection is reported at once (Label its
    // "address:port"); those refused after it for the same cause and address are counted and
    // reported together (More, Times of them, Label the address alone, Seconds from the first
    // to the last counted) once the address has been quiet for a second, or every minute of a
    // long burst.
    bool More = false;
    int Times = 1;
    double Seconds = 0;
};

// What a relay reports to its owner, on the loop's thread, inside the event that caused it.
class RelayObserver {
public:
    virtual ~RelayObserver() = default;
    // A client was linked in (it is the newest).
    virtual void ClientArrived(RelayClient&) {}
    // A client was linked out, with its session's closing code (0, or the Windows Sockets code
    // the socket layer reported); Count() no longer counts it.
    virtual void ClientLeft(RelayClient&, uint16_t) {}
    // One received line, already in the run relayed to the other clients. Answers whether it was
    // shown; may throw (the sound player), which ends that data event.
    virtual bool LineReceived(RelayClient& from, const ChatLineView& line) = 0;
    // Connections were refused. Resources and AcceptFailed come once until a connection is
    // served again (AcceptingAgain); TakeOver once per connection; the limits and Gone once
    // per burst per address, with a count (RelayRefusal::Times).
    virtual void ConnectionsRefused(const RelayRefusal&) {}
    virtual void AcceptingAgain() {}
    // A client sent the server's shutdown line "Termine", which the relay did not pass on
    // (RelayLimits::HoldClientShutdownLine); once per client.
    virtual void ShutdownLineHeld(RelayClient&) {}

protected:
    RelayObserver() = default;
    RelayObserver(const RelayObserver&) = default;
    RelayObserver& operator=(const RelayObserver&) = default;
};

// Where a relay's clients live when they are not on its own thread (RelayThreads): the relay
// keeps the accept path, the limits, the count and the order of the lines, and hands each
// accepted connection and each run to its fan-out instead of queueing to the clients itself.
class RelayFanOut {
public:
    virtual ~RelayFanOut() = default;
    // Takes over an accepted connection within the limits; returns the client the relay links
    // in for it (its Address and Label set).
    virtual RelayClient& Adopt(int handle, QByteArray address, QByteArray label) = 0;
    // Whether it takes the next connection while the relay holds `here` clients of its own
    // (otherwise the relay keeps it, and it is read and written on the relay's own thread).
    virtual bool Takes(int /*here*/) const { return true; }
    // A run to every client it took but `skip` (nullptr: to all), in the order of the calls.
    // The relay queues the run to its other clients (those that joined it on its own thread)
    // itself, at the same point of its order.
    virtual void Broadcast(const QByteArray& run, const RelayClient* skip) = 0;

protected:
    RelayFanOut() = default;
    RelayFanOut(const RelayFanOut&) = default;
    RelayFanOut& operator=(const RelayFanOut&) = default;
};

struct RelayLimits {
    int MaxClients = 0;    // 0: no limit
    int MaxPerAddress = 0; // 0: no limit
    // An accept or a take-over that fails is reported and the next connection is served (an
    // always-on hub); otherwise its exception leaves the handler and the listener stops, as the
    // Windows program's does.
    bool KeepListening = false;
    // A client's exact line "Termine" (no CR) is not relayed: it is what a server says its
    // clients at its stop, and every client of this relay would take it as its server leaving.
    // Off, it is relayed and reported as any line (the desktop node, as the Windows nodes).
    bool HoldClientShutdownLine = false;
    // The output queued for all TCP clients together (OutputBudget): past it the client with
    // the most queued is dropped (WSAEDQUOT). 0: only each client's own bound.
    qsizetype MaxQueuedBytes = 0;
    // Given, the relay's budget counts against this total, shared with relays on other threads
    // (a hub's threads: together they stay within MaxQueuedBytes).
    std::shared_ptr<OutputBudget::Total> QueuedTotal{};
    // Input pacing of each TCP client: lines a second, in bursts of up to LineBurst lines; a
    // client out of tokens is not read until it has one again (TCP slows it). 0: no pacing.
    double MaxLineRate = 0;
    double LineBurst = 0;
};

class Relay {
public:
    explicit Relay(RelayObserver& observer, RelayLimits limits = {});
    // The clients still linked are destroyed without their session-closed handling and without
    // a report.
    ~Relay();
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    TWSocket SrvWSocket;

    // Listens on addr:port ("0" takes a free port); ESocketException when it cannot.
    void Listen(const QByteArray& addr, uint16_t port);
    // Listens on a listening descriptor handed in (systemd's socket activation).
    void AdoptListener(int handle);
    // Stops listening and reports the refusals still counted; the clients stay.
    void StopListening();

    // The accept handler: takes one connection, within the limits, as a TGereClient.
    void SrvWSocketSessionAvailable();
    // Whether one more client from `address` stays within MaxClients and MaxPerAddress. When it
    // does not, the refusal is counted as CountRefusal counts it and its cause returned.
    std::optional<RelayRefusal::Cause> Refuses(const QByteArray& address, const QByteArray& label);
    // A refusal by the limits (or Gone) of a connection of any kind: the first of a burst for
    // that cause and address is reported at once, the next ones counted and reported together.
    void CountRefusal(RelayRefusal::Cause what, const QByteArray& address, const QByteArray& label,
                      int count, int err = 0);
    // Links a client in (newest first) and reports its arrival. The relay does not own it: it
    // is owned by ClientOwner() or by whoever made it, and calls Leave when its session ends.
    void Join(RelayClient& client);
    // Links the client out and reports it; a client not linked changes nothing.
    void Leave(RelayClient& client, uint16_t error);
    // Links out, without a report, a client destroyed while still linked.
    void Forget(RelayClient& client);
    // The QObject that owns the accepted connections.
    QObject& ClientOwner() { return owner_; }

    // One received line of `from`: appended to `run` as relayed, then reported. Returns whether
    // the owner showed it.
    bool LineReceived(RelayClient& from, QByteArrayView line, QByteArray& run);
    // A client's "Termine" was held back elsewhere (a fan-out's thread): reported once per client.
    void ShutdownLineHeld(RelayClient& from);
    // A run of whole lines received elsewhere (a fan-out's thread) from `from`: each line is
    // reported in order, then the run goes to the other clients.
    void RunReceived(RelayClient& from, const QByteArray& run);

    // Accepted connections and broadcasts go through `fanOut` (nullptr: this relay's own
    // clients, on its thread). Set before the first connection. With `everyRun` the relay's
    // broadcasts go through it alone, also those of the clients that joined here (a worker's
    // relay, whose runs its fan-out orders with everyone's); SendToOwnClients still reaches them.
    void SetFanOut(RelayFanOut* fanOut, bool everyRun = false) {
        fanOut_ = fanOut;
        fanOutEveryRun_ = everyRun;
    }
    // The run to the clients this relay queues to itself (all of them without a fan-out) but
    // `skip`.
    void SendToOwnClients(const QByteArray& text, const RelayClient* skip);

    // The traversals queue one run per client, newest first. A queue can end the session of the
    // client it goes to, which then leaves inside the call; the walk goes on with the next ones,
    // and a client that leaves before its turn is skipped.
    void SendToClients(const QByteArray& text);
    void SendToOtherClients(const QByteArray& text, const RelayClient* skip);
    // "Termine\n" to every client; closes nothing.
    void SendTermineToClients();
    template <class F> void ForEachClient(F&& f) {
        Traversal walk(*this);
        while (RelayClient* c = walk.Next())
            f(*c);
    }

    int Count() const { return count_; }
    // Clients from this address now.
    int CountFrom(const QByteArray& address) const { return perAddress_.value(address); }
    RelayClient* Newest() const { return head_; }
    const RelayLimits& Limits() const { return limits_; }
    // The budget every TCP client joins; nullptr without MaxQueuedBytes.
    OutputBudget* ClientBudget() { return limits_.MaxQueuedBytes > 0 ? &budget_ : nullptr; }
    // A fresh bucket of the relay's input pacing for one client.
    TokenBucket ClientPacing() const { return TokenBucket(limits_.MaxLineRate, limits_.LineBurst); }

private:
    // A walk over the list that a client leaving cannot break: Leave moves every open walk's
    // next client on when it unlinks that one.
    class Traversal {
    public:
        explicit Traversal(Relay& relay);
        ~Traversal();
        RelayClient* Next();

    private:
        friend class Relay;
        Relay& relay_;
        RelayClient* next_;
        Traversal* outer_;
    };
    void Unlink(RelayClient& client);
    void Refused(RelayRefusal::Cause what, int err, const QByteArray& label = {}, int count = 0);
    void Served();
    void ReportBursts(bool all);
    struct Burst {
        int Times = 0;
        int Count = 0;
        qint64 FirstMs = 0, LastMs = 0, ReportedMs = 0;
    };

    RelayObserver& observer_;
    RelayLimits limits_;
    RelayFanOut* fanOut_ = nullptr;
    bool fanOutEveryRun_ = false;
    OutputBudget budget_; // before owner_: the clients leave it as they go
    QObject owner_;
    RelayClient* head_ = nullptr;
    Traversal* walks_ = nullptr;
    int count_ = 0;
    int elsewhereCount_ = 0; // of count_, the clients the fan-out holds
    QHash<QByteArray, int> perAddress_; // kept only under a per-address limit
    bool refusing_ = false; // resources or accept failing: reported once until one is served
    QHash<QByteArray, Burst> bursts_; // key: the cause's number, then the address
    QTimer burstTimer_;               // runs while a burst is counted
};
