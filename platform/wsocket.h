#pragma once
// TWSocket: an asynchronous, event-driven TCP socket on non-blocking POSIX sockets whose events
// are delivered on the Qt event loop (QSocketNotifier), so they go on flowing while a modal
// dialog runs its own loop. One object is either a listener, an outgoing connection or an
// accepted connection taken over with Dup. Owns its descriptor, its send queue and its notifiers.
//
// How errors travel:
//  - A failing call raises ESocketException("Error <code> in function <step>\r\n<description>")
//    with the Windows Sockets code of the failure (see wsockerr.h).
//  - Events raised synchronously inside a call (OnDnsLookupDone inside DnsLookup for a dotted
//    address, OnSessionClosed inside Close or inside a failing SendStr) let a handler's exception
//    leave that call.
//  - Events delivered from the event loop catch what their handler throws: after OnDataAvailable
//    the event just ends (the connection stays open), and likewise after OnSessionRefused (the
//    listener goes on); after any other event the socket drops its queued data and a pending
//    lookup and aborts (a listener stops listening), showing nothing; OnSessionClosed follows
//    when a connection was open.

#include <QByteArray>
#include <QObject>
#include <chrono>
#include <cstdint>
#include <functional>
#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

class QSocketNotifier;
class TWSocket;

// OutputBudget: a bound on the bytes queued by many connections together, beyond what their
// kernels hold, so that many peers that do not read cannot take the program past its memory.
// When a send leaves more queued than the bound, the connection with the most queued is dropped
// first (its queue freed at once, OnSessionClosed with WSAEDQUOT from the loop; the sender itself
// inside its SendStr), then the next, until the rest fits. The largest is found by a walk of the
// members only then, so a send within the bound costs nothing more. Points to its members, owns
// none; it must outlive them or be destroyed after they leave it (SetOutputBudget(nullptr)).
// The budgets of several threads may count against one Total (each thread's connections are
// members of that thread's budget): a send on any thread that passes the bound drops the
// largest queue of its own thread; a thread with nothing queued leaves it to the others.
class OutputBudget {
public:
    using Total = std::atomic<qsizetype>;
    explicit OutputBudget(qsizetype limitBytes, std::shared_ptr<Total> total = {})
        : limit_(limitBytes), total_(total ? std::move(total) : std::make_shared<Total>(0)) {}
    ~OutputBudget();
    OutputBudget(const OutputBudget&) = delete;
    OutputBudget& operator=(const OutputBudget&) = delete;
    qsizetype Limit() const { return limit_; } // 0: no bound
    qsizetype Queued() const { return total_->load(std::memory_order_relaxed); }

private:
    friend class TWSocket;
    qsizetype limit_;
    std::shared_ptr<Total> total_;
    std::vector<TWSocket*> members_;
};

class ESocketException : public std::runtime_error {
public:
    ESocketException(const std::string& message, int code = 0)
        : std::runtime_error(message), ErrorCode(code) {}
    int ErrorCode; // the Windows Sockets code, 0 when the message carries none
};

enum TSocketState : int {
    wsInvalidState = 0,
    wsOpened = 1,
    wsBound = 2,
    wsConnecting = 3,
    wsConnected = 4,
    wsAccepting = 5,
    wsListening = 6,
    wsClosed = 7,
    wsDnsLookup = 8,
};

enum TSocketLingerOnOff : int { wsLingerOff, wsLingerOn, wsLingerNoSet };

class TWSocket : public QObject {
    Q_OBJECT
public:
    // Handlers get the socket and an error code (0 for success, else a Windows Sockets code).
    using TNotifyEvent = std::function<void(TWSocket* sender, uint16_t error)>;

    explicit TWSocket(QObject* owner = nullptr);
    // Closes an open connection (shutdown of the sending side, then close) without raising
    // OnSessionClosed.
    ~TWSocket() override;
    TWSocket(const TWSocket&) = delete;
    TWSocket& operator=(const TWSocket&) = delete;

    // Settings for the next Listen / Connect. A different value while the socket is not closed
    // raises "Cannot change Addr if not closed" (likewise Port, Proto). Closing forgets them.
    void SetAddr(const QByteArray& addr);
    void SetPort(const QByteArray& port);
    void SetProto(const QByteArray& proto);
    QByteArray Addr() const { return addr_; }
    QByteArray Port() const { return port_; }
    QByteArray Proto() const { return proto_; }

    // Linger settings applied to the descriptor when the connection is opened.
    TSocketLingerOnOff LingerOnOff = wsLingerOnOff_default();
    int LingerTimeout = 0;

    // TCP keepalive, applied to the descriptor when the connection is opened (Connect, Dup):
    // after KeepAliveIdleS seconds of silence the kernel probes the peer every
    // KeepAliveIntervalS seconds, and after KeepAliveProbes unanswered probes (about 90 s in all)
    // a peer that vanished (a suspended laptop, a pulled cable) ends the session as a failed
    // connection does: OnSessionClosed with 10060. No byte of the stream changes. Unset, a
    // socket follows the process-wide default (on) in force when its connection opens, so a
    // change of the default reaches sockets made before it, such as a form's own.
    std::optional<bool> KeepAlive;
    static bool DefaultKeepAlive();
    static void SetDefaultKeepAlive(bool on);
    static constexpr int KeepAliveIdleS = 60;
    static constexpr int KeepAliveIntervalS = 10;
    static constexpr int KeepAliveProbes = 3;

    TSocketState State() const { return state_; }

    // Listener: bind Addr:Port (SO_REUSEADDR), listen; OnSessionAvailable once per pending
    // connection, from the loop.
    void Listen();
    // Accepts one pending connection and returns its descriptor (non-blocking, close-on-exec);
    // raises ESocketException ("Accept") when it fails. Inside OnSessionAvailable it hands out
    // the connection that event announced; one the handler does not take is closed after the
    // event. A connection that vanished before it was accepted raises no event.
    // Out of descriptors or memory (or with the program's reserve of descriptors not free, see
    // processlimits.h), the listener raises no OnSessionAvailable and goes on listening: it takes
    // each pending connection, with a spare descriptor kept for that, and closes it at once with
    // a reset, raising OnSessionRefused for the first of a burst; it accepts again with the first
    // connection that finds room. Without even the spare it tries again 100 ms later.
    int Accept();
    // Takes over an accepted descriptor: state wsConnected, events from the loop.
    void Dup(int handle);
    // Takes over a descriptor that already listens (one the service manager passed in): state
    // wsListening, Addr and Port those it is bound to, events as after Listen. One that is not a
    // listening IPv4 TCP socket raises ESocketException ("Listen", 10022) and stays the caller's.
    void AdoptListener(int handle);

    // IPv4 lookup. A dotted address completes inside the call (DnsResult set, OnDnsLookupDone(0)
    // raised before it returns); a host name resolves without blocking the loop. A pending lookup
    // is cancelled and replaced. An empty name raises "DNS lookup: invalid host name.".
    void DnsLookup(const QByteArray& hostName);
    void CancelDnsLookup();
    QByteArray DnsResult() const { return dnsResult_; }

    // Non-blocking connect to Addr:Port; the outcome arrives as OnSessionConnected (0 or the
    // Windows Sockets code, 10061 when refused); after a failure OnSessionClosed follows.
    // On a socket that is not closed it raises "Connect: Socket already in use".
    void Connect();

    // Queues the whole text and sends what the kernel takes now; the rest is flushed in order
    // when the socket is writable. Never raises SIGPIPE. A failed connection (reset 10054,
    // aborted 10053, invalid 10022/10038, not connected 10057, ...) or more than SendQueueLimit
    // bytes left unsent (10055, the peer is reset) ends the session inside the call: the queue is
    // dropped and OnSessionClosed is raised before SendStr returns (its exceptions leave the
    // call). Returns the number of bytes queued or sent, -1 when the text could not be sent (also
    // on a socket that is not connected or is finishing, which does nothing else).
    int SendStr(const QByteArray& text);
    qsizetype BufferedBytes() const;
    // Caps what the kernel holds for a connection that does not read (SO_SNDBUF), so such a
    // connection reaches SendQueueLimit, and is dropped, after a bounded amount of data.
    void SetSendBuffer(int bytes);
    // Turns Nagle's algorithm off (TCP_NODELAY) for a connection whose writes are already
    // gathered, so a write is not held back behind the peer's delayed acknowledgement.
    void SetNoDelay(bool on);
    // TCP_NODELAY while writes are sparse (a chat line is not held back behind the peer's
    // delayed acknowledgement); Nagle's algorithm while they stream fast enough to fill a
    // segment within 5 ms anyway (the kernel merges them and the peer is woken once per segment,
    // not once per write). Decided at each write; the first after a pause of 1 ms goes at once.
    void SetNoDelayWhileSparse();
    static constexpr qsizetype SendQueueLimit = 1024 * 1024;
    // Closes a connection whose sent data the peer has not acknowledged within ms milliseconds
    // (TCP_USER_TIMEOUT), also while data is pending, which keepalive cannot: a peer that
    // vanished with bytes queued for it is otherwise held as long as the kernel retransmits
    // (about 15 minutes). Set on a listener, the connections it accepts inherit it. 0: the
    // kernel's default.
    void SetUserTimeout(int ms);
    // Joins a budget shared with other connections (nullptr: leaves it). See OutputBudget.
    void SetOutputBudget(OutputBudget* budget);

    // Lines stay whole on the wire: the kernel is handed bytes that end at a line feed whenever
    // it is not known to take the whole queue, so what a peer has received ends with a whole
    // line unless a single line is longer than the kernel's buffer or the kernel takes less than
    // it said it would (then the rest of that line goes before anything else).

    // Reading on or off. While off, no OnDataAvailable comes (nor an end of the connection that
    // only reading would notice): the kernel holds what arrives and TCP slows the peer down.
    // Turned on again, the bytes waiting are delivered as usual. Sending is not affected.
    void SetReading(bool on);
    bool Reading() const;

    // Finishes a connection: reading stops, no event of this socket comes any more, and once its
    // queue is written the connection closes (input still waiting discarded, so no reset cuts
    // what the kernel still sends; then shutdown of the sending side and close). By the
    // deadline WaitForFinished closes it after the line in progress, dropping the rest. What
    // happens to it is counted (FinishCount). A socket that is not connected is left as it is.
    void Finish(std::chrono::milliseconds within);
    bool Finishing() const;
    // Drops what is queued after the rest of the line the kernel holds the start of; returns
    // the number of bytes dropped.
    qsizetype DropQueuedLines();
    struct FinishCount {
        int Sent = 0;   // the whole queue written, then closed
        int Cut = 0;    // closed at the deadline with lines left unsent
        int Failed = 0; // the connection failed while finishing
    };
    // Runs the event loop until every finishing connection has closed or passed its deadline,
    // and returns what happened to the ones finished since the last call. CutFinishing brings
    // every deadline to now.
    static FinishCount WaitForFinished();
    // Sets up the calling thread's socket machinery (its epoll set) now rather than with its
    // first socket: a thread started to serve connections takes its descriptor at its start,
    // not when descriptors may have run short.
    static void PrepareThread();
    static void CutFinishing();

    // While a SendBatch lives, SendStr only queues and every socket's queued bytes go to the
    // kernel when the outermost batch ends: one write per connection for many texts. A queue
    // that passes SendQueueLimit meanwhile is written at once, and the session ends only if
    // more than the bound is still left unsent. A connection found failed then ends its session
    // at that moment. A text queued on an empty queue is held by reference until then (Qt's
    // shared data), so one text sent to many connections is not copied for each.
    class SendBatch {
    public:
        SendBatch();
        ~SendBatch();
        SendBatch(const SendBatch&) = delete;
        SendBatch& operator=(const SendBatch&) = delete;
    };

    // Copies at most len received bytes; returns their number, 0 when the peer has closed (or
    // len is 0), -1 when nothing is ready or on an error.
    int Receive(char* buffer, int len);

    // Shuts down the sending side, closes, state wsClosed, and raises OnSessionClosed(0) before
    // returning unless already raised for this connection. A listener stops listening; a socket
    // without a connection only becomes wsClosed.
    void Close();
    // Stops everything at once: drops queued data and a pending lookup, closes (a reset for a
    // connection), and raises OnSessionClosed when a connection was open.
    void Abort();
    // A connection just taken over: delivers what is already waiting as the loop would (the
    // data event, then the end if the peer has closed), now rather than in a later turn of the
    // loop, so that its first lines are read before anything is sent to it (a peer that sent
    // and closed resets the connection when data reaches it, and its unread lines are lost).
    void ReadPending();
    // Destroys the object from the event loop, after the current event has returned; until then
    // the object stays valid, and no further event is delivered from the loop.
    void Release();

    // Dotted IPv4 address of the peer of a connected socket. The address is taken when the
    // connection opens, so a peer that has reset the connection since still has its address;
    // empty when the socket never had a connection.
    QByteArray PeerAddr() const;
    int Handle() const { return fd_; }
    // Local port of the open descriptor (the port the kernel chose for Port "0"); 0 when closed.
    uint16_t BoundPort() const;

    // Events. A socket's notifiers are held off while one of its handlers runs, so a handler
    // is never entered again from a nested loop (a modal dialog) it runs. OnDataAvailable comes
    // again after its handler returns while unread bytes wait; once the peer has closed, the
    // remaining bytes are delivered first, then OnSessionClosed (0, or the code of a reset),
    // once per connection. After the peer has closed, a data event that reads nothing ends the
    // session, so a handler that never reads cannot keep the loop busy.
    TNotifyEvent OnSessionAvailable;
    TNotifyEvent OnDnsLookupDone;
    TNotifyEvent OnSessionConnected;
    TNotifyEvent OnDataAvailable;
    TNotifyEvent OnSessionClosed;
    // A listener refused connections for lack of resources: 10024 (descriptors) or 10055
    // (memory). Once per burst: the next comes after a connection has been served. What its
    // handler throws only ends the event; the listener goes on.
    TNotifyEvent OnSessionRefused;

private:
    static constexpr TSocketLingerOnOff wsLingerOnOff_default() { return wsLingerNoSet; }
    // Implementation details are the socket layer's own.
    struct Impl;
    friend struct Impl;
    friend class OutputBudget;
    std::unique_ptr<Impl> impl_;
    int fd_ = -1;
    TSocketState state_ = wsClosed;
    QByteArray addr_{"0.0.0.0"};
    QByteArray port_;
    QByteArray proto_{"tcp"};
    QByteArray dnsResult_;
    QByteArray peerAddr_;
};
