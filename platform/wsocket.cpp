#include "platform/wsocket.h"

#include "platform/processlimits.h"
#include "platform/wsockerr.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QHostInfo>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <linux/sock_diag.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <string>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace {

// ---- Syscall wrappers: small, retry on EINTR, -1 with errno set on failure. ----

int SysSocket() {
    return ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

int SysAccept(int fd) {
    int r;
    do
        r = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    while (r < 0 && errno == EINTR);
    return r;
}

// A non-blocking connect interrupted by a signal goes on in the background, like EINPROGRESS.
int SysConnect(int fd, const sockaddr_in& to) {
    int r = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (r < 0 && (errno == EINPROGRESS || errno == EINTR)) return 0;
    return r;
}

ssize_t SysSend(int fd, const char* data, size_t len) {
    ssize_t r;
    do
        r = ::send(fd, data, len, MSG_NOSIGNAL | MSG_DONTWAIT);
    while (r < 0 && errno == EINTR);
    return r;
}

ssize_t SysRecv(int fd, void* data, size_t len, int flags) {
    ssize_t r;
    do
        r = ::recv(fd, data, len, flags | MSG_DONTWAIT);
    while (r < 0 && errno == EINTR);
    return r;
}

// close() is not retried: Linux has released the descriptor even when it reports EINTR.
void SysClose(int fd) {
    ::close(fd);
}

int SetIntOption(int fd, int level, int name, int value) {
    return ::setsockopt(fd, level, name, &value, sizeof value);
}

void SetLinger(int fd, bool on, int seconds) {
    linger l{on ? 1 : 0, seconds};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

// The pending error of a socket (SO_ERROR, read once: reading it clears it).
int PendingError(int fd) {
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) return errno;
    return err;
}

int WaitingBytes(int fd) {
    int n = 0;
    return ::ioctl(fd, FIONREAD, &n) < 0 ? 0 : n;
}

// True once the peer has shut down its sending side or the connection has failed, even while
// received bytes still wait to be read.
bool PeerHasClosed(int fd) {
    pollfd p{fd, POLLRDHUP, 0};
    int r;
    do
        r = ::poll(&p, 1, 0);
    while (r < 0 && errno == EINTR);
    return r > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// ---- Errors ----

[[noreturn]] void Raise(int code, const char* step) {
    throw ESocketException(wsockerr::Message(code, step), code);
}

[[noreturn]] void RaiseErrno(const char* step) {
    Raise(wsockerr::CodeFromErrno(errno), step);
}

[[noreturn]] void CloseAndRaise(int fd, const char* step) {
    const int err = errno;
    SysClose(fd);
    Raise(wsockerr::CodeFromErrno(err), step);
}

// accept() failures that concern one vanished connection, not the listener: try again later.
bool IsTransientAcceptError(int err) {
    switch (err) {
    case EAGAIN:
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case EPERM:
        return true;
    default:
        return false;
    }
}

// accept() failures for lack of descriptors or memory: the listener refuses until there is room.
bool IsResourceError(int err) {
    return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}

// ---- Addresses ----

bool ParseDotted(const QByteArray& text, in_addr* out) {
    return !text.contains('\0') && ::inet_pton(AF_INET, text.constData(), out) == 1;
}

QByteArray Dotted(in_addr a) {
    char buf[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a, buf, sizeof buf);
    return QByteArray(buf);
}

void RequireTcp(const QByteArray& proto) {
    if (proto.compare("tcp", Qt::CaseInsensitive) != 0)
        Raise(wsockerr::WSAEPROTONOSUPPORT, "Proto");
}

// Port: decimal 0..65535, or a service name known to getservbyname for the protocol.
uint16_t ResolvePort(const QByteArray& port, const QByteArray& proto) {
    bool ok = false;
    const uint value = port.toUInt(&ok, 10);
    const bool digits =
        !port.isEmpty() && port.size() <= 5 &&
        std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits && ok && value <= 65535) return static_cast<uint16_t>(value);
    if (!digits && !port.isEmpty() && !port.contains('\0')) {
        const QByteArray p = proto.toLower();
        if (const servent* s = ::getservbyname(port.constData(), p.constData()))
            return ntohs(static_cast<uint16_t>(s->s_port));
    }
    Raise(wsockerr::WSAEINVAL, "Port");
}

sockaddr_in ResolveAddr(const QByteArray& addr, uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (!ParseDotted(addr.isEmpty() ? QByteArray("0.0.0.0") : addr, &sa.sin_addr))
        Raise(wsockerr::WSAHOST_NOT_FOUND, "Addr");
    return sa;
}

QByteArray PeerOf(int fd) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&sa), &len) < 0 || sa.sin_family != AF_INET)
        return {};
    return Dotted(sa.sin_addr);
}

constexpr int kAcceptPauseMs = 100; // after an accept that could not take its connection
constexpr int kRefusedPerEvent = 64; // connections refused in one turn of the loop, at most
constexpr int kAcceptsPerEvent = 64; // connections accepted in one turn of the loop, at most
constexpr size_t kKeptQueueCapacity = 128 * 1024; // room an emptied send queue keeps for the next bytes
constexpr qsizetype kUnknownRoom = qsizetype(1) << 40; // no measure of the kernel's room: no cut
constexpr int kDiscardReads = 64; // reads of waiting input a finishing connection throws away
constexpr int kFinishTickMs = 10;  // how often WaitForFinished looks at the deadlines
// SetNoDelayWhileSparse: a pause that ends a stream, the span over which the write rate is
// measured, and how soon a stream must fill a segment for its writes to be merged.
constexpr qint64 kPauseUs = 1000;
constexpr qint64 kRateWindowUs = 2000;
constexpr qint64 kSegmentFillUs = 5000;

// Bytes the kernel takes in one send without cutting them short, as far as can be told: the
// free part of its send buffer, halved since the kernel counts its own bookkeeping of every
// segment against the same buffer. Also the most it could take, with its buffer empty.
struct KernelRoom {
    qsizetype now = kUnknownRoom;
    qsizetype most = kUnknownRoom;
};

KernelRoom AskKernelRoom(int fd) {
    uint32_t info[SK_MEMINFO_VARS] = {};
    socklen_t len = sizeof info;
    if (::getsockopt(fd, SOL_SOCKET, SO_MEMINFO, info, &len) < 0 ||
        len < sizeof(uint32_t) * (SK_MEMINFO_WMEM_QUEUED + 1))
        return {};
    const auto buffer = qsizetype(info[SK_MEMINFO_SNDBUF]);
    const auto used = qsizetype(info[SK_MEMINFO_WMEM_QUEUED]);
    constexpr qsizetype kMargin = 1024;
    return {std::max<qsizetype>(0, (buffer - used) / 2 - kMargin),
            std::max<qsizetype>(0, buffer / 2 - kMargin)};
}

} // namespace

namespace {

// Every socket of a thread is watched through one epoll set, itself watched by one
// QSocketNotifier: a turn of Qt's loop then costs what the ready sockets cost, where one
// notifier per socket would make every turn (and every notifier added or removed) walk all of
// them, and accepting, relaying and leaving slower with each client connected. Level-triggered,
// as a notifier is. A socket that watches nothing is out of the set (an error or hang-up would
// otherwise be reported on it at every turn).
class SocketPoller {
public:
    using Ready = void (*)(void* owner, bool read, bool write);

    // Made with the thread's first socket and kept to the end of the program: its notifier
    // must not outlive the thread's event dispatcher, and a socket may be closed at any time.
    static SocketPoller& ForThread() {
        thread_local SocketPoller* poller = new SocketPoller;
        return *poller;
    }

    void Add(int fd, void* owner, Ready ready) {
        if (fd >= int(table_.size())) table_.resize(size_t(fd) + 64);
        Entry& e = table_[size_t(fd)];
        e.owner = owner;
        e.ready = ready;
        e.events = 0;
        ++e.gen;
    }

    void Watch(int fd, bool read, bool write) {
        Entry& e = table_[size_t(fd)];
        const uint32_t want = (read ? uint32_t(EPOLLIN) : 0u) | (write ? uint32_t(EPOLLOUT) : 0u);
        if (want == e.events) return;
        epoll_event ev{};
        ev.events = want;
        ev.data.u64 = (uint64_t(e.gen) << 32) | uint32_t(fd);
        const int op = e.events == 0 ? EPOLL_CTL_ADD : want == 0 ? EPOLL_CTL_DEL : EPOLL_CTL_MOD;
        if (::epoll_ctl(epfd_, op, fd, &ev) == 0 || (op == EPOLL_CTL_DEL && errno == ENOENT))
            e.events = want;
    }

    void Remove(int fd) {
        if (fd < 0 || fd >= int(table_.size())) return;
        Watch(fd, false, false);
        Entry& e = table_[size_t(fd)];
        e.owner = nullptr;
        ++e.gen; // events already taken for it are dropped
    }

private:
    struct Entry {
        void* owner = nullptr;
        Ready ready = nullptr;
        uint32_t events = 0; // what the set watches for it
        uint32_t gen = 0;
    };

    SocketPoller() : epfd_(::epoll_create1(EPOLL_CLOEXEC)) {
        if (epfd_ < 0) throw ESocketException(wsockerr::Message(wsockerr::CodeFromErrno(errno), "epoll"));
        notifier_ = new QSocketNotifier(epfd_, QSocketNotifier::Read);
        QObject::connect(notifier_, &QSocketNotifier::activated, notifier_, [this] { Dispatch(); });
    }

    // A bounded number of ready sockets per turn; the set stays readable while more are ready.
    // Each is looked up again before its event: an earlier one may have closed it, or its
    // descriptor may now be another socket's.
    void Dispatch() {
        epoll_event events[256];
        int n;
        do
            n = ::epoll_wait(epfd_, events, 256, 0);
        while (n < 0 && errno == EINTR);
        for (int i = 0; i < n; ++i) {
            const auto fd = size_t(events[i].data.u64 & 0xffffffffu);
            const auto gen = uint32_t(events[i].data.u64 >> 32);
            const uint32_t got = events[i].events;
            bool read = (got & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0;
            bool write = (got & (EPOLLOUT | EPOLLERR)) != 0;
            for (int step = 0; step < 2; ++step) {
                if (fd >= table_.size()) break;
                const Entry& e = table_[fd];
                if (e.owner == nullptr || e.gen != gen) break;
                const bool r = step == 0 && read && (e.events & EPOLLIN) != 0;
                const bool w = step == 1 && write && (e.events & EPOLLOUT) != 0;
                if (r || w) e.ready(e.owner, r, w);
            }
        }
    }

    int epfd_;
    QSocketNotifier* notifier_;
    std::vector<Entry> table_; // by descriptor
};

// Set once at the start, read as connections open on any thread.
std::atomic<bool> keepAliveByDefault{true};
// Each thread's own: a socket is used only by the thread it lives in, and so are its batch,
// its finishing and its counts (a program with several loops waits for each one's).
thread_local int sendBatchDepth = 0;
thread_local std::vector<QPointer<TWSocket>> batchedSockets; // sockets with bytes queued by a SendBatch
thread_local std::vector<QPointer<TWSocket>> finishingSockets; // sockets Finish was called on
thread_local TWSocket::FinishCount finishCount; // since the last WaitForFinished
} // namespace

// The socket's machinery: its notifiers, send queue, pending lookup and event bookkeeping.
// Owns the notifiers (children of the socket); points to the socket it serves.
struct TWSocket::Impl {
    enum class CloseMode { Plain, Graceful, Reset };
    using Handler = TNotifyEvent TWSocket::*;

    explicit Impl(TWSocket* s) : self(s) {}

    TWSocket* self;
    bool polled = false; // its descriptor is known to the thread's SocketPoller
    std::string queue; // bytes not yet taken by the kernel start at head; keeps its capacity
    qsizetype head = 0;
    // A batch's text taken by reference while the queue is empty, so that one text sent to many
    // connections is not copied for each: its bytes come before anything queued after it, and
    // what the kernel does not take of it is copied into the queue when the batch ends. Other
    // threads may hold the same bytes: it is let go by assignment, whose release of the shared
    // data is inline and so seen by the thread checker, not by the library's clear().
    QByteArray shared;
    bool readWatched = false, writeWatched = false; // what the notifiers were last set to
    bool sessionOpen = false; // a Connect or Dup whose close has not been reported yet
    int busy = 0;             // handlers of this socket now running
    bool released = false;
    bool acceptPaused = false;
    bool refusing = false; // connections refused since the last one served: the burst is reported
    bool batched = false; // listed in batchedSockets
    bool reading = true;   // SetReading
    bool finishing = false; // Finish: no events, closes once the queue is written
    QDeadlineTimer finishBy;
    bool lineOpen = false;  // the kernel was handed the start of a line but not its line feed
    KernelRoom room{0, kUnknownRoom}; // what the kernel takes whole; asked again when short
    bool noDelayWhileSparse = false; // SetNoDelayWhileSparse
    bool merging = false;            // Nagle's algorithm on for now (a stream)
    int segment = 1460;              // the connection's segment size (TCP_MAXSEG)
    qint64 lastFlushUs = 0;
    qint64 rateSinceUs = 0;          // bytes written since then
    qint64 rateBytes = 0;
    OutputBudget* budget = nullptr;
    qsizetype charged = 0;   // what this socket counts in its budget's total
    size_t budgetIndex = 0;  // its place among the budget's members

    // ---- The shared output budget ----

    void Recharge() {
        if (budget == nullptr) return;
        const qsizetype now = Buffered();
        budget->total_->fetch_add(now - charged, std::memory_order_relaxed);
        charged = now;
    }

    void Leave() {
        if (budget == nullptr) return;
        budget->total_->fetch_sub(std::exchange(charged, 0), std::memory_order_relaxed);
        std::vector<TWSocket*>& m = budget->members_;
        m[budgetIndex] = m.back();
        m[budgetIndex]->impl_->budgetIndex = budgetIndex;
        m.pop_back();
        budget = nullptr;
    }

    // Drops the largest queues until the budget holds again; false when this socket was one
    // (its session has ended inside the call).
    bool EnforceBudget() {
        while (budget != nullptr && budget->limit_ > 0 && budget->Queued() > budget->limit_) {
            TWSocket* largest = nullptr;
            for (TWSocket* s : budget->members_)
                if (largest == nullptr || s->impl_->Buffered() > largest->impl_->Buffered())
                    largest = s;
            if (largest == nullptr || largest->impl_->Buffered() == 0) break; // nothing to drop
            if (largest == self) {
                EndInSend(wsockerr::WSAEDQUOT);
                return false;
            }
            largest->impl_->DropForBudget();
        }
        return true;
    }

    // Another connection's send passed the budget: this queue goes now, the session's end is
    // told from the loop, since the sender may be walking a list this socket is in.
    void DropForBudget() {
        CancelLookup();
        if (finishing) {
            finishing = false;
            ++finishCount.Failed;
        }
        CloseDescriptor(CloseMode::Reset);
        Forget();
        if (!sessionOpen) return;
        const quint64 gen = descriptorGen;
        QTimer::singleShot(0, self, [this, gen] {
            if (gen != descriptorGen || !sessionOpen) return;
            sessionOpen = false;
            FromLoop(&TWSocket::OnSessionClosed, wsockerr::WSAEDQUOT, false);
        });
    }
    quint64 descriptorGen = 0; // changes whenever a descriptor is opened or closed
    int preAccepted = -1;      // connection accepted for the running OnSessionAvailable
    int preAcceptError = 0;
    int connectError = 0; // connect() failed at once; the outcome is on its way from the loop
    bool lookupPending = false;
    quint64 lookupGen = 0;
    std::optional<QHostInfo> parkedLookup; // a result that came while a handler ran

    // ---- Notifiers ----

    void OpenNotifiers() {
        readWatched = writeWatched = false;
        SocketPoller::ForThread().Add(self->fd_, this, [](void* owner, bool read, bool write) {
            auto* impl = static_cast<Impl*>(owner);
            if (read) RunSwallowingExceptions([impl] { impl->OnRead(); });
            if (write) RunSwallowingExceptions([impl] { impl->OnWrite(); });
        });
        polled = true;
        Update();
    }

    void DropNotifiers() {
        if (!polled) return;
        SocketPoller::ForThread().Remove(self->fd_);
        polled = false;
        readWatched = writeWatched = false;
    }

    // Watches for what the current state can use; nothing while a handler of this socket runs.
    // The notifiers are touched only on a change: a relay updates every connection per event.
    void Update() {
        if (!polled) return;
        const TSocketState st = self->state_;
        const bool live = self->fd_ >= 0 && busy == 0 && !released;
        const bool wantRead =
            (st == wsConnected && reading && !finishing) || (st == wsListening && !acceptPaused);
        const bool wantWrite =
            (st == wsConnecting && connectError == 0) || (st == wsConnected && head < qsizetype(queue.size()));
        if (readWatched != (live && wantRead) || writeWatched != (live && wantWrite)) {
            readWatched = live && wantRead;
            writeWatched = live && wantWrite;
            SocketPoller::ForThread().Watch(self->fd_, readWatched, writeWatched);
        }
    }

    // Runs a step from Qt's event dispatch, which nothing may unwind into: whatever it throws is
    // dropped here.
    static void RunSwallowingExceptions(const std::function<void()>& step) {
        try {
            step();
        } catch (...) {
        }
    }

    // ---- Delivering events ----

    void Invoke(Handler h, uint16_t code) {
        const TNotifyEvent handler = self->*h; // a handler may replace itself while it runs
        if (handler) handler(self, code);
    }

    // An event from the loop: the socket's notifiers are held off while the handler runs, and
    // what it throws is caught (see the header). Returns false when the object is gone.
    bool FromLoop(Handler h, uint16_t code, bool dataEvent) {
        QPointer<TWSocket> alive(self);
        if (released) return true;
        bool failed = false;
        ++busy;
        Update();
        try {
            Invoke(h, code);
        } catch (...) {
            failed = true;
        }
        if (!alive) return false;
        --busy;
        if (failed && !dataEvent) AbortAfterHandlerError();
        if (!alive) return false;
        Update();
        ScheduleParkedLookup();
        return true;
    }

    // An event raised inside a call: what the handler throws leaves the call.
    void Synchronous(Handler h, uint16_t code) {
        QPointer<TWSocket> alive(self);
        ++busy;
        Update();
        struct Restore {
            Impl* impl;
            QPointer<TWSocket>& alive;
            ~Restore() {
                if (!alive) return;
                --impl->busy;
                impl->Update();
                impl->ScheduleParkedLookup();
            }
        } restore{this, alive};
        Invoke(h, code);
    }

    void AbortAfterHandlerError() {
        CancelLookup();
        EndSession(CloseMode::Reset, 0, Delivery::FromLoop);
    }

    // ---- Closing ----

    void CloseDescriptor(CloseMode mode) {
        std::string().swap(queue);
        head = 0;
        shared = QByteArray();
        Recharge();
        const int fd = self->fd_;
        if (fd < 0) return;
        DropNotifiers();
        const bool connection = self->state_ == wsConnected || self->state_ == wsConnecting;
        if (mode == CloseMode::Graceful && self->state_ == wsConnected) ::shutdown(fd, SHUT_WR);
        if (mode == CloseMode::Reset && connection) SetLinger(fd, true, 0);
        SysClose(fd);
        self->fd_ = -1;
        ++descriptorGen;
        acceptPaused = false;
        refusing = false;
    }

    // Closing forgets the settings of the last Listen / Connect.
    void Forget() {
        self->state_ = wsClosed;
        self->addr_ = "0.0.0.0";
        self->port_.clear();
        self->proto_ = "tcp";
    }

    enum class Delivery { FromLoop, Synchronous };

    // Closes the descriptor, forgets the settings, and reports the end of the connection once:
    // OnSessionClosed(code) comes only when a Connect or Dup has not had its close reported yet.
    void EndSession(CloseMode mode, uint16_t code, Delivery delivery) {
        if (finishing) {
            finishing = false;
            ++finishCount.Failed;
        }
        CloseDescriptor(mode);
        Forget();
        if (!sessionOpen) return;
        sessionOpen = false;
        if (delivery == Delivery::FromLoop)
            FromLoop(&TWSocket::OnSessionClosed, code, false);
        else
            Synchronous(&TWSocket::OnSessionClosed, code);
    }

    // The connection has ended while the loop watched it.
    void EndFromLoop(uint16_t code) {
        FlushNow();
        EndSession(CloseMode::Graceful, code, Delivery::FromLoop);
    }

    // A send failed or passed the queue bound: the session ends inside the send.
    void EndInSend(uint16_t code) {
        EndSession(CloseMode::Reset, code, Delivery::Synchronous);
    }

    // ---- Sending ----

    enum class Cut { AtLines, AsTaken };

    // Hands the kernel what it takes now, in pieces that end at a line feed (AtLines, see
    // WholeLines) or as much as it takes (AsTaken); false with *err set when the connection has
    // failed.
    bool Flush(int* err, Cut cut = Cut::AtLines) {
        if (!noDelayWhileSparse || self->fd_ < 0) {
            const bool ok = Write(err, cut);
            Recharge();
            return ok;
        }
        const qint64 now = std::chrono::duration_cast<std::chrono::microseconds>(
                               std::chrono::steady_clock::now().time_since_epoch()).count();
        const qsizetype before = Buffered();
        SegmentsBeforeWrite(now);
        const bool ok = Write(err, cut);
        if (ok) SegmentsAfterWrite(now, before - Buffered());
        Recharge();
        return ok;
    }

    bool Write(int* err, Cut cut) {
        if (!shared.isEmpty()) {
            const qsizetype sent = SendPieces(shared.constData(), shared.size(), cut, err);
            if (sent < 0) return false;
            queue.assign(shared.constData() + sent, size_t(shared.size() - sent)); // the queue was empty
            head = 0;
            shared = QByteArray();
            if (!queue.empty()) return true; // the kernel has taken what it can
        }
        if (head < qsizetype(queue.size())) {
            const qsizetype sent =
                SendPieces(queue.data() + head, qsizetype(queue.size()) - head, cut, err);
            if (sent < 0) return false;
            head += sent;
        }
        Compact();
        return true;
    }

    // SetNoDelayWhileSparse. Nagle's algorithm holds a write while anything sent is
    // unacknowledged, until a full segment is gathered or the acknowledgement comes (which the
    // peer may delay, 40 ms on Linux, 200 ms on Windows). It is on only while this connection's
    // writes would fill a segment within kSegmentFillUs anyway (measured over kRateWindowUs), so
    // merging them costs little latency and saves the peer a wake-up per write; the first write
    // after a pause goes out at once (TCP_NODELAY, which also pushes anything held).
    void SegmentsBeforeWrite(qint64 now) {
        if (now - lastFlushUs >= kPauseUs) {
            rateSinceUs = now;
            rateBytes = 0;
            Merge(false);
        }
        lastFlushUs = now;
    }
    void SegmentsAfterWrite(qint64 now, qsizetype written) {
        rateBytes += written;
        const qint64 span = now - rateSinceUs;
        if (span < kRateWindowUs) return;
        Merge(rateBytes * kSegmentFillUs >= qint64(segment) * span);
        rateSinceUs = now;
        rateBytes = 0;
    }
    void Merge(bool on) {
        if (on == merging) return;
        merging = on;
        SetIntOption(self->fd_, IPPROTO_TCP, TCP_NODELAY, on ? 0 : 1);
    }

    // The bytes written of [p, p + len), -1 with *err set on a failed connection.
    qsizetype SendPieces(const char* p, qsizetype len, Cut cut, int* err) {
        qsizetype done = 0;
        bool asked = false;
        while (done < len) {
            const qsizetype piece =
                cut == Cut::AsTaken ? len - done : WholeLines(p + done, len - done, &asked);
            if (piece == 0) break;
            const ssize_t n = SysSend(self->fd_, p + done, size_t(piece));
            if (n < 0 && errno != EAGAIN) {
                *err = errno;
                return -1;
            }
            if (n <= 0) {
                room.now = 0;
                break;
            }
            done += n;
            room.now = std::max<qsizetype>(0, room.now - n);
            lineOpen = p[done - 1] != '\n';
            if (n < piece) { // the kernel is full
                room.now = 0;
                break;
            }
        }
        return done;
    }

    // How much of the len bytes at p to hand the kernel now: first the rest of a line it holds
    // the start of; then all of them when they fit its room, else up to the last line feed that
    // fits, else nothing (the rest waits for room). A line longer than the kernel could ever
    // take whole goes out as the kernel takes it. The room is asked at most once per flush.
    qsizetype WholeLines(const char* p, qsizetype len, bool* asked) {
        if (lineOpen) {
            const auto* lf = static_cast<const char*>(std::memchr(p, '\n', size_t(len)));
            return lf != nullptr ? lf - p + 1 : len;
        }
        if (len > room.now && !*asked) {
            *asked = true;
            room = AskKernelRoom(self->fd_);
        }
        if (len <= room.now) return len;
        const auto* last = static_cast<const char*>(::memrchr(p, '\n', size_t(room.now)));
        if (last != nullptr) return last - p + 1;
        const auto* first = static_cast<const char*>(std::memchr(p, '\n', size_t(len)));
        const qsizetype line = first != nullptr ? first - p + 1 : len;
        if (line <= room.most) return 0;
        return room.now > 0 ? room.now : len;
    }

    void FlushNow() {
        int err = 0;
        if (self->state_ == wsConnected) Flush(&err);
    }

    // An emptied queue keeps room for the next event's lines, up to a bound: a busy connection
    // allocates nothing per event, an idle one holds little.
    void Compact() {
        if (head == qsizetype(queue.size())) {
            queue.clear();
            head = 0;
            if (queue.capacity() > kKeptQueueCapacity) std::string().swap(queue);
        } else if (head >= 64 * 1024 && head * 2 >= qsizetype(queue.size())) {
            queue.erase(0, size_t(head));
            head = 0;
        }
    }

    qsizetype Buffered() const { return qsizetype(queue.size()) - head + shared.size(); }

    // Queues text behind what is queued, taking it by reference when nothing is (inside a
    // batch, and only text that owns its bytes: raw data may be gone when the batch ends).
    void Enqueue(const QByteArray& text, bool batching) {
        // data_ptr() only reads here; Qt offers no const form of it
        if (batching && Buffered() == 0 && const_cast<QByteArray&>(text).data_ptr().isMutable()) {
            shared = text;
            Recharge();
            return;
        }
        if (!shared.isEmpty()) {
            queue.assign(shared.constData(), size_t(shared.size()));
            head = 0;
            shared = QByteArray();
        }
        queue.append(text.constData(), size_t(text.size()));
        Recharge();
    }

    // ---- Loop events ----

    void OnRead() {
        if (self->state_ == wsListening)
            ListenReadable();
        else if (self->state_ == wsConnected)
            DataReadable();
    }

    void OnWrite() {
        if (self->state_ == wsConnecting)
            ConnectOutcome(PendingError(self->fd_));
        else if (self->state_ == wsConnected)
            Writable();
    }

    // The kernel says it has room: when none of it fits a whole line (a small send buffer),
    // the bytes go as it takes them rather than the loop spinning on the event.
    void Writable() {
        int err = 0;
        const qsizetype before = Buffered();
        bool ok = Flush(&err);
        if (ok && Buffered() == before) ok = Flush(&err, Cut::AsTaken);
        if (!ok) {
            if (finishing) return FinishAs(&FinishCount::Failed, CloseMode::Reset);
            return EndFromLoop(uint16_t(wsockerr::CodeFromErrno(err)));
        }
        if (finishing && Buffered() == 0) return FinishAs(&FinishCount::Sent, CloseMode::Graceful);
        Update();
    }

    // ---- Finishing ----

    // Keeps of the queue only the rest of the line the kernel holds the start of.
    qsizetype DropQueuedLines() {
        if (!shared.isEmpty()) {
            queue.assign(shared.constData(), size_t(shared.size()));
            head = 0;
            shared = QByteArray();
        }
        const qsizetype left = qsizetype(queue.size()) - head;
        qsizetype keep = 0;
        if (lineOpen && left > 0) {
            const char* p = queue.data() + head;
            const auto* lf = static_cast<const char*>(std::memchr(p, '\n', size_t(left)));
            keep = lf != nullptr ? lf - p + 1 : left;
        }
        queue.resize(size_t(head + keep));
        Compact();
        Recharge();
        return left - keep;
    }

    // Input left unread when a descriptor closes makes the kernel reset the connection, which
    // throws away what it still had to send: read it away first, a bounded amount.
    void DiscardInput() {
        if (self->fd_ < 0 || self->state_ != wsConnected) return;
        char sink[64 * 1024];
        for (int i = 0; i < kDiscardReads; ++i)
            if (SysRecv(self->fd_, sink, sizeof sink, 0) <= 0) break;
    }

    void FinishAs(int FinishCount::*outcome, CloseMode mode) {
        finishing = false;
        ++(finishCount.*outcome);
        DiscardInput();
        CloseDescriptor(mode);
        Forget();
    }

    // At the deadline: the line in progress if the kernel takes it now, nothing after it.
    void CutFinishing() {
        DropQueuedLines();
        int err = 0;
        if (!Flush(&err)) return FinishAs(&FinishCount::Failed, CloseMode::Reset);
        FinishAs(&FinishCount::Cut, CloseMode::Graceful);
    }

    void DataReadable() {
        char c;
        const ssize_t n = SysRecv(self->fd_, &c, 1, MSG_PEEK);
        if (n > 0) return DeliverData();
        if (n == 0) return EndFromLoop(0);
        if (errno != EAGAIN) EndFromLoop(uint16_t(wsockerr::CodeFromErrno(errno)));
    }

    // Data first, then the end: once the peer has closed, a data event that reads nothing ends
    // the session, so a handler that never reads cannot keep the loop spinning.
    void DeliverData() {
        const bool peerClosed = PeerHasClosed(self->fd_);
        const int before = WaitingBytes(self->fd_);
        if (!FromLoop(&TWSocket::OnDataAvailable, 0, true)) return;
        if (self->state_ != wsConnected || !peerClosed || WaitingBytes(self->fd_) < before) return;
        EndFromLoop(uint16_t(wsockerr::CodeFromErrno(PendingError(self->fd_))));
    }

    void ConnectOutcome(int err) {
        connectError = 0;
        if (err == 0) {
            self->state_ = wsConnected;
            self->peerAddr_ = PeerOf(self->fd_);
            Update();
            FromLoop(&TWSocket::OnSessionConnected, 0, false);
            return;
        }
        const auto code = uint16_t(wsockerr::CodeFromErrno(err));
        CloseDescriptor(CloseMode::Plain);
        Forget();
        sessionOpen = false; // its close is reported right below, also if a handler reconnects
        if (FromLoop(&TWSocket::OnSessionConnected, code, false))
            FromLoop(&TWSocket::OnSessionClosed, code, false);
    }

    // Accepts before the event, so that the event comes once per connection, a handler that
    // does not accept cannot make the loop spin, and a connection that vanished before it was
    // accepted raises nothing. Connections never take the program's reserve of descriptors: when
    // it cannot be held whole, or accept finds no descriptor or no memory, the listener stays and
    // refuses what is pending. It accepts again with the first connection that finds room.
    // One turn of the loop takes up to kAcceptsPerEvent connections: each turn polls every
    // descriptor of the program, so one accept per turn would make a storm of connections cost
    // more per accept with every client already connected.
    void ListenReadable() {
        for (int i = 0; i < kAcceptsPerEvent; ++i) {
            QPointer<TWSocket> alive(self);
            if (!AcceptOne() || !alive || self->state_ != wsListening) return;
        }
    }

    // One connection and its event; true when one was served and the next may be tried.
    bool AcceptOne() {
        if (!RestoreReservedDescriptors()) {
            Refuse(wsockerr::WSAEMFILE);
            return false;
        }
        const int fd = SysAccept(self->fd_);
        if (fd < 0 && IsTransientAcceptError(errno)) return false;
        if (fd < 0 && IsResourceError(errno)) {
            const int err = errno;
            if (err == EMFILE || err == ENFILE) ReleaseReservedDescriptors(); // the program's turn
            Refuse(wsockerr::CodeFromErrno(err));
            return false;
        }
        if (fd >= 0) refusing = false;
        preAccepted = fd;
        preAcceptError = fd < 0 ? errno : 0;
        const bool starved = fd < 0;
        const quint64 gen = descriptorGen;
        if (!FromLoop(&TWSocket::OnSessionAvailable, 0, false)) return false;
        const bool taken = preAccepted < 0;
        if (preAccepted >= 0) SysClose(preAccepted); // not taken by the handler
        preAccepted = -1;
        preAcceptError = 0;
        if (starved && gen == descriptorGen) PauseAccepting();
        return !starved && taken;
    }

    // Takes each pending connection and closes it at once with a reset, so that none waits in the
    // backlog, using the spare descriptor when no other is free; the first refusal of a burst is
    // reported. A connection that cannot be taken even so (no spare, no memory) stays pending,
    // and the listener tries again a little later rather than spinning.
    void Refuse(int code) {
        KeepSpareDescriptor();
        for (int i = 0; i < kRefusedPerEvent; ++i) {
            int fd = SysAccept(self->fd_);
            const bool spare = fd < 0 && IsResourceError(errno) && FreeSpareDescriptor();
            if (spare) fd = SysAccept(self->fd_);
            const int err = errno;
            if (fd >= 0) {
                SetLinger(fd, true, 0);
                SysClose(fd);
            }
            if (spare) KeepSpareDescriptor();
            if (fd >= 0 || (err != EAGAIN && IsTransientAcceptError(err))) continue;
            if (err != EAGAIN) PauseAccepting();
            break;
        }
        if (refusing) return;
        refusing = true;
        FromLoop(&TWSocket::OnSessionRefused, uint16_t(code), true);
    }

    // The connection stays pending; try again a little later.
    void PauseAccepting() {
        acceptPaused = true;
        Update();
        const quint64 gen = descriptorGen;
        QTimer::singleShot(kAcceptPauseMs, self, [this, gen] {
            if (gen != descriptorGen) return;
            acceptPaused = false;
            Update();
        });
    }

    int TakeAccepted() {
        if (preAccepted >= 0) return std::exchange(preAccepted, -1);
        if (preAcceptError != 0) {
            errno = std::exchange(preAcceptError, 0);
            RaiseErrno("Accept");
        }
        const int fd = SysAccept(self->fd_);
        if (fd < 0) RaiseErrno("Accept");
        return fd;
    }

    // ---- Name lookup ----

    void StartLookup(const QByteArray& name) {
        const quint64 gen = ++lookupGen;
        lookupPending = true;
        QHostInfo::lookupHost(QString::fromLatin1(name), self, [this, gen](const QHostInfo& info) {
            if (gen == lookupGen && lookupPending)
                RunSwallowingExceptions([this, &info] { LookupDone(info); });
        });
    }

    void LookupDone(const QHostInfo& info) {
        lookupPending = false;
        if (busy > 0) {
            parkedLookup = info;
            return;
        }
        DeliverLookup(info);
    }

    void DeliverLookup(const QHostInfo& info) {
        uint16_t code = info.error() == QHostInfo::HostNotFound ? wsockerr::WSAHOST_NOT_FOUND
                                                                : wsockerr::WSATRY_AGAIN;
        self->dnsResult_.clear();
        for (const QHostAddress& a : info.addresses()) {
            if (a.protocol() == QAbstractSocket::IPv4Protocol) {
                self->dnsResult_ = a.toString().toLatin1();
                code = 0;
                break;
            }
        }
        if (code != 0 && info.error() == QHostInfo::NoError)
            code = wsockerr::WSAHOST_NOT_FOUND; // a name with IPv6 addresses only
        FromLoop(&TWSocket::OnDnsLookupDone, code, false);
    }

    void ScheduleParkedLookup() {
        if (!parkedLookup || busy > 0) return;
        const quint64 gen = lookupGen;
        QTimer::singleShot(0, self, [this, gen] {
            if (gen != lookupGen || !parkedLookup || busy > 0) return;
            const QHostInfo info = *parkedLookup;
            parkedLookup.reset();
            RunSwallowingExceptions([this, &info] { DeliverLookup(info); });
        });
    }

    // The result of a cancelled lookup is dropped when it comes (by its generation); it is not
    // aborted, since QHostInfo::abortHostLookup leaks the callback of the aborted lookup.
    void CancelLookup() {
        lookupPending = false;
        ++lookupGen;
        parkedLookup.reset();
    }

    void ApplyLinger(int fd) const {
        if (self->LingerOnOff != wsLingerNoSet)
            SetLinger(fd, self->LingerOnOff == wsLingerOn, self->LingerTimeout);
    }

    // Best effort: a descriptor that takes no keepalive (not TCP) keeps its connection.
    void ApplyKeepAlive(int fd) const {
        const bool on = self->KeepAlive.value_or(keepAliveByDefault.load());
        SetIntOption(fd, SOL_SOCKET, SO_KEEPALIVE, on ? 1 : 0);
        if (!on) return;
        SetIntOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, KeepAliveIdleS);
        SetIntOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, KeepAliveIntervalS);
        SetIntOption(fd, IPPROTO_TCP, TCP_KEEPCNT, KeepAliveProbes);
    }
};

// ---- TWSocket ----

TWSocket::TWSocket(QObject* owner) : QObject(owner), impl_(std::make_unique<Impl>(this)) {}

bool TWSocket::DefaultKeepAlive() {
    return keepAliveByDefault;
}

void TWSocket::SetDefaultKeepAlive(bool on) {
    keepAliveByDefault = on;
}

// A connection still open keeps its lines whole: the line in progress goes if the kernel takes
// it now, and nothing after it.
TWSocket::~TWSocket() {
    impl_->CancelLookup();
    if (impl_->preAccepted >= 0) SysClose(impl_->preAccepted);
    if (state_ == wsConnected) {
        const bool finishing = impl_->finishing;
        const bool dropped = impl_->DropQueuedLines() > 0;
        impl_->FlushNow();
        if (finishing)
            ++(finishCount.*(dropped || impl_->Buffered() > 0 ? &FinishCount::Cut : &FinishCount::Sent));
        impl_->finishing = false;
        impl_->DiscardInput();
    }
    impl_->CloseDescriptor(Impl::CloseMode::Graceful);
    impl_->Leave();
}

OutputBudget::~OutputBudget() {
    for (TWSocket* s : members_) {
        s->impl_->budget = nullptr;
        total_->fetch_sub(std::exchange(s->impl_->charged, 0), std::memory_order_relaxed);
    }
}

void TWSocket::SetOutputBudget(OutputBudget* budget) {
    if (budget == impl_->budget) return;
    impl_->Leave();
    if (budget == nullptr) return;
    impl_->budget = budget;
    impl_->budgetIndex = budget->members_.size();
    budget->members_.push_back(this);
    impl_->Recharge();
}

void TWSocket::SetAddr(const QByteArray& addr) {
    if (addr == addr_) return;
    if (state_ != wsClosed) throw ESocketException("Cannot change Addr if not closed");
    addr_ = addr;
}

void TWSocket::SetPort(const QByteArray& port) {
    if (port == port_) return;
    if (state_ != wsClosed) throw ESocketException("Cannot change Port if not closed");
    port_ = port;
}

void TWSocket::SetProto(const QByteArray& proto) {
    if (proto == proto_) return;
    if (state_ != wsClosed) throw ESocketException("Cannot change Proto if not closed");
    proto_ = proto;
}

void TWSocket::Listen() {
    if (state_ != wsClosed) throw ESocketException("Listen: Socket already in use");
    RequireTcp(proto_);
    const sockaddr_in sa = ResolveAddr(addr_, ResolvePort(port_, proto_));
    const int fd = SysSocket();
    if (fd < 0) RaiseErrno("Socket");
    // A restart is not blocked by connections in TIME_WAIT; Linux still refuses a second
    // listener on the same address and port.
    if (SetIntOption(fd, SOL_SOCKET, SO_REUSEADDR, 1) < 0) CloseAndRaise(fd, "SetSockOpt");
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) < 0)
        CloseAndRaise(fd, "Bind");
    if (::listen(fd, SOMAXCONN) < 0) CloseAndRaise(fd, "Listen");
    KeepSpareDescriptor(); // opened while there is room: refusing a connection needs it later
    fd_ = fd;
    state_ = wsListening;
    ++impl_->descriptorGen;
    impl_->OpenNotifiers();
}

int TWSocket::Accept() {
    if (state_ != wsListening) Raise(wsockerr::WSAEINVAL, "Accept");
    return impl_->TakeAccepted();
}

void TWSocket::Dup(int handle) {
    if (state_ != wsClosed) throw ESocketException("Dup: Socket already in use");
    int type = 0;
    socklen_t len = sizeof type;
    if (::getsockopt(handle, SOL_SOCKET, SO_TYPE, &type, &len) < 0) RaiseErrno("Dup");
    if (type != SOCK_STREAM) Raise(wsockerr::WSAEINVAL, "Dup");
    const int flags = ::fcntl(handle, F_GETFL);
    if (flags < 0 || ::fcntl(handle, F_SETFL, flags | O_NONBLOCK) < 0 ||
        ::fcntl(handle, F_SETFD, FD_CLOEXEC) < 0)
        RaiseErrno("Dup");
    impl_->ApplyLinger(handle);
    impl_->ApplyKeepAlive(handle);
    fd_ = handle;
    state_ = wsConnected;
    peerAddr_ = PeerOf(handle);
    impl_->sessionOpen = true;
    ++impl_->descriptorGen;
    impl_->OpenNotifiers();
}

void TWSocket::AdoptListener(int handle) {
    if (state_ != wsClosed) throw ESocketException("Listen: Socket already in use");
    const auto option = [handle](int name) {
        int value = 0;
        socklen_t len = sizeof value;
        if (::getsockopt(handle, SOL_SOCKET, name, &value, &len) < 0) RaiseErrno("Listen");
        return value;
    };
    if (option(SO_TYPE) != SOCK_STREAM || option(SO_ACCEPTCONN) == 0 ||
        option(SO_DOMAIN) != AF_INET)
        Raise(wsockerr::WSAEINVAL, "Listen");
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    const int flags = ::fcntl(handle, F_GETFL);
    if (::getsockname(handle, reinterpret_cast<sockaddr*>(&sa), &len) < 0 || flags < 0 ||
        ::fcntl(handle, F_SETFL, flags | O_NONBLOCK) < 0 ||
        ::fcntl(handle, F_SETFD, FD_CLOEXEC) < 0)
        RaiseErrno("Listen");
    addr_ = Dotted(sa.sin_addr);
    port_ = QByteArray::number(ntohs(sa.sin_port));
    KeepSpareDescriptor(); // as Listen does
    fd_ = handle;
    state_ = wsListening;
    ++impl_->descriptorGen;
    impl_->OpenNotifiers();
}

void TWSocket::DnsLookup(const QByteArray& hostName) {
    if (hostName.isEmpty()) throw ESocketException("DNS lookup: invalid host name.");
    impl_->CancelLookup();
    in_addr a{};
    if (!ParseDotted(hostName, &a)) return impl_->StartLookup(hostName);
    dnsResult_ = Dotted(a);
    impl_->Synchronous(&TWSocket::OnDnsLookupDone, 0);
}

void TWSocket::CancelDnsLookup() {
    impl_->CancelLookup();
}

void TWSocket::Connect() {
    if (state_ != wsClosed) throw ESocketException("Connect: Socket already in use");
    RequireTcp(proto_);
    const sockaddr_in sa = ResolveAddr(addr_, ResolvePort(port_, proto_));
    const int fd = SysSocket();
    if (fd < 0) RaiseErrno("Socket");
    impl_->ApplyLinger(fd);
    impl_->ApplyKeepAlive(fd);
    const int err = SysConnect(fd, sa) < 0 ? errno : 0;
    fd_ = fd;
    state_ = wsConnecting;
    peerAddr_.clear();
    impl_->sessionOpen = true;
    impl_->connectError = err;
    const quint64 gen = ++impl_->descriptorGen;
    impl_->OpenNotifiers();
    if (err == 0) return; // the outcome comes with writability
    // Failed at once: the outcome still comes from the loop, as for any connection.
    QTimer::singleShot(0, this, [this, gen, err] {
        if (gen == impl_->descriptorGen && state_ == wsConnecting)
            impl_->RunSwallowingExceptions([this, err] { impl_->ConnectOutcome(err); });
    });
}

int TWSocket::SendStr(const QByteArray& text) {
    if (state_ != wsConnected || impl_->finishing) return -1;
    if (text.isEmpty()) return 0;
    // Inside a batch the write waits for the batch's end, unless the queue passes the bound:
    // then the kernel gets what it takes now, so a peer that reads is not reset because a batch
    // queued more than the bound. A peer that leaves more than the bound unsent is reset.
    const bool batching = sendBatchDepth > 0;
    impl_->Enqueue(text, batching);
    if (!batching || impl_->Buffered() > SendQueueLimit) {
        int err = 0;
        if (!impl_->Flush(&err)) {
            impl_->EndInSend(uint16_t(wsockerr::CodeFromErrno(err)));
            return -1;
        }
        if (impl_->Buffered() > SendQueueLimit) {
            impl_->EndInSend(wsockerr::WSAENOBUFS); // the peer does not read: reset it
            return -1;
        }
    }
    if (!impl_->EnforceBudget()) return -1;
    if (!batching) {
        impl_->Update();
    } else if (!impl_->batched) {
        impl_->batched = true;
        batchedSockets.emplace_back(this);
    }
    return int(std::min<qsizetype>(text.size(), INT_MAX));
}

TWSocket::SendBatch::SendBatch() { ++sendBatchDepth; }

TWSocket::SendBatch::~SendBatch() {
    if (--sendBatchDepth > 0)
        return;
    std::vector<QPointer<TWSocket>> sockets;
    sockets.swap(batchedSockets);
    for (const QPointer<TWSocket>& socket : sockets) {
        if (!socket)
            continue;
        Impl& impl = *socket->impl_;
        impl.batched = false;
        if (socket->state_ != wsConnected)
            continue;
        int err = 0;
        if (impl.Flush(&err)) {
            impl.Update();
            continue;
        }
        // what the session-closed handling throws has nowhere to go from here
        Impl::RunSwallowingExceptions(
            [&] { impl.EndInSend(uint16_t(wsockerr::CodeFromErrno(err))); });
    }
}

void TWSocket::ReadPending() {
    if (state_ == wsConnected && fd_ >= 0 && !impl_->released) impl_->DataReadable();
}

void TWSocket::SetSendBuffer(int bytes) {
    if (fd_ >= 0)
        SetIntOption(fd_, SOL_SOCKET, SO_SNDBUF, bytes);
}

void TWSocket::SetUserTimeout(int ms) {
    if (fd_ >= 0)
        SetIntOption(fd_, IPPROTO_TCP, TCP_USER_TIMEOUT, ms);
}

void TWSocket::SetReading(bool on) {
    impl_->reading = on;
    impl_->Update();
}

bool TWSocket::Reading() const {
    return impl_->reading;
}

void TWSocket::Finish(std::chrono::milliseconds within) {
    if (state_ != wsConnected || impl_->finishing) return;
    impl_->finishing = true;
    impl_->sessionOpen = false; // its end is no event any more
    impl_->finishBy = QDeadlineTimer(within);
    finishingSockets.emplace_back(this);
    impl_->Update();
    int err = 0;
    if (!impl_->Flush(&err))
        return impl_->FinishAs(&FinishCount::Failed, Impl::CloseMode::Reset);
    if (impl_->Buffered() == 0) return impl_->FinishAs(&FinishCount::Sent, Impl::CloseMode::Graceful);
    impl_->Update();
}

bool TWSocket::Finishing() const {
    return impl_->finishing;
}

qsizetype TWSocket::DropQueuedLines() {
    const qsizetype dropped = impl_->DropQueuedLines();
    impl_->Update();
    return dropped;
}

TWSocket::FinishCount TWSocket::WaitForFinished() {
    QEventLoop loop;
    const auto look = [&loop] {
        bool left = false;
        for (const QPointer<TWSocket>& socket : finishingSockets) {
            if (!socket || !socket->impl_->finishing) continue;
            if (socket->impl_->finishBy.hasExpired())
                socket->impl_->CutFinishing();
            else
                left = true;
        }
        if (!left) loop.quit();
        return left;
    };
    if (look()) {
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, &loop, look);
        tick.start(kFinishTickMs);
        loop.exec();
    }
    finishingSockets.clear();
    return std::exchange(finishCount, FinishCount{});
}

void TWSocket::PrepareThread() {
    SocketPoller::ForThread();
}

void TWSocket::CutFinishing() {
    for (const QPointer<TWSocket>& socket : finishingSockets)
        if (socket) socket->impl_->finishBy = QDeadlineTimer(0);
}

void TWSocket::SetNoDelay(bool on) {
    if (fd_ >= 0)
        SetIntOption(fd_, IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0);
}

void TWSocket::SetNoDelayWhileSparse() {
    SetNoDelay(true);
    impl_->noDelayWhileSparse = fd_ >= 0;
    impl_->merging = false;
    int mss = 0;
    socklen_t len = sizeof mss;
    if (fd_ >= 0 && ::getsockopt(fd_, IPPROTO_TCP, TCP_MAXSEG, &mss, &len) == 0 && mss > 0)
        impl_->segment = mss;
}

qsizetype TWSocket::BufferedBytes() const {
    return impl_->Buffered();
}

int TWSocket::Receive(char* buffer, int len) {
    if (fd_ < 0 || state_ != wsConnected || len < 0) return -1;
    if (len == 0) return 0;
    const ssize_t n = SysRecv(fd_, buffer, size_t(len), 0);
    return n < 0 ? -1 : int(n);
}

void TWSocket::Close() {
    impl_->CancelLookup();
    const bool connection = state_ == wsConnected || state_ == wsConnecting;
    if (connection) impl_->FlushNow();
    impl_->EndSession(connection ? Impl::CloseMode::Graceful : Impl::CloseMode::Plain, 0,
                      Impl::Delivery::Synchronous);
}

void TWSocket::Abort() {
    impl_->CancelLookup();
    impl_->EndSession(Impl::CloseMode::Reset, 0, Impl::Delivery::Synchronous);
}

void TWSocket::Release() {
    if (impl_->released) return;
    impl_->released = true;
    impl_->CancelLookup();
    impl_->Update();
    deleteLater();
}

QByteArray TWSocket::PeerAddr() const {
    if (fd_ >= 0 && state_ == wsConnected) {
        const QByteArray now = PeerOf(fd_);
        if (!now.isEmpty()) return now;
    }
    return peerAddr_;
}

uint16_t TWSocket::BoundPort() const {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) < 0) return 0;
    return ntohs(sa.sin_port);
}
