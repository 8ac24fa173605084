/*
 * Opens loopback connections, sends stamped bench lines over them at a set rate, and reads and
 * checks what comes back. SocketSet owns the descriptors; ReceiverPool deals them out to Workers,
 * each with its own thread, epoll set and tally, so the receive path takes no lock. While the
 * threads run only two atomic counters per Worker are read from outside; the full tallies are
 * merged after the threads are joined. The sockets must therefore outlive the pool that reads
 * them. Send and receive times both come from MonoNs, which is what makes their difference a
 * latency.
 */
#include "bench/relay/clients.h"

#include "bench/relay/benchline.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int64_t kConnectBudgetNs = 20'000'000'000;
constexpr size_t kReadSize = 256 * 1024;           // one read per ready socket per pass
constexpr size_t kCarryMax = 1024;                 // a partial line longer than this is corrupt
constexpr size_t kMaxBatchLines = 1024;            // 64 KiB per write at most
constexpr int kEpollEvents = 128;

sockaddr_in loopback(int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Returns a socket whose connection may still be under way: EINPROGRESS is the normal answer of a
// non-blocking connect, and awaitConnected learns the outcome.
int startConnect(int port, int rcvbuf)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Set before connecting because TCP settles its window scale during the handshake.
    if (rcvbuf > 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    const sockaddr_in a = loopback(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
        close(fd);
        return -1;
    }
    return fd;
}

// Waits until every socket is connected; false on the first failure or at the deadline.
bool awaitConnected(const std::vector<int>& wave, int64_t deadline, std::string& error)
{
    std::vector<pollfd> pending;
    for (int fd : wave)
        pending.push_back({fd, POLLOUT, 0});
    while (!pending.empty()) {
        const int64_t left = deadline - MonoNs();
        // Adding 1 rounds the remaining time up to a whole millisecond; a rest below 1 ms would
        // otherwise become a zero timeout and spin.
        if (left <= 0 || poll(pending.data(), pending.size(), static_cast<int>(left / 1'000'000) + 1) < 0) {
            error = "connect timed out";
            return false;
        }
        for (const pollfd& p : pending) {
            int err = 0;
            socklen_t len = sizeof err;
            // A failed connect also wakes poll, so readiness alone proves nothing; SO_ERROR tells
            // success from refusal.
            if (p.revents && (getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0)) {
                error = std::string("connect: ") + std::strerror(err);
                return false;
            }
        }
        std::erase_if(pending, [](const pollfd& p) { return p.revents != 0; });
    }
    return true;
}

// Carries on after partial writes until all bytes are handed to the kernel. A full send buffer is
// waited out in polls of at most 10 ms, and the deadline is looked at only when a send takes
// nothing. On false, part of the data may already have gone out.
bool writeAll(int fd, const char* data, size_t size, int64_t deadline)
{
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE
        // that would end the process.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        const int64_t left = deadline - MonoNs();
        pollfd p{fd, POLLOUT, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(std::min<int64_t>(left / 1'000'000 + 1, 10))) < 0)
            return false;
    }
    return true;
}

} // namespace

int64_t MonoNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

void SleepUntilNs(int64_t monoNs)
{
    timespec t{static_cast<time_t>(monoNs / 1'000'000'000), static_cast<long>(monoNs % 1'000'000'000)};
    // The wake-up time is absolute, so restarting after a signal does not lengthen the sleep, and
    // a time already past returns at once.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
    }
}

unsigned long RaiseFileLimit(unsigned long wanted)
{
    rlimit r{};
    getrlimit(RLIMIT_NOFILE, &r);
    if (r.rlim_max < wanted) { // root may raise the hard limit too
        const rlimit more{wanted, wanted};
        if (setrlimit(RLIMIT_NOFILE, &more) == 0)
            return static_cast<unsigned long>(wanted);
    }
    // Also reached when the hard limit already covers the wanted value; the soft limit then goes
    // all the way up, and the result can exceed what was asked.
    r.rlim_cur = r.rlim_max;
    setrlimit(RLIMIT_NOFILE, &r);
    return static_cast<unsigned long>(r.rlim_cur);
}

// ---- SocketSet ----

SocketSet::~SocketSet()
{
    // Linger on with a time of zero makes close drop unsent data and send a reset.
    const linger reset{1, 0};
    for (int fd : fds_) {
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        close(fd);
    }
}

bool SocketSet::connect(int count, int port, int rcvbuf, std::string& error)
{
    std::vector<int> fresh;
    for (int i = 0; i < count; ++i) {
        const int fd = startConnect(port, rcvbuf);
        if (fd < 0) {
            error = std::string("socket/connect: ") + std::strerror(errno);
            return false;
        }
        fresh.push_back(fd);
        // Stored before the connection is confirmed, so the destructor closes it even when this
        // call fails.
        fds_.push_back(fd);
    }
    return awaitConnected(fresh, MonoNs() + kConnectBudgetNs, error);
}

// Half-open: from is included, to is not. The descriptors are copied, their ownership stays here.
std::vector<int> SocketSet::range(size_t from, size_t to) const
{
    return {fds_.begin() + static_cast<long>(from), fds_.begin() + static_cast<long>(to)};
}

// ---- ReceiveTally ----

void ReceiveTally::merge(const ReceiveTally& o)
{
    delivered += o.delivered;
    duplicated += o.duplicated;
    reordered += o.reordered;
    corrupt += o.corrupt;
    stale += o.stale;
    closed += o.closed;
    latency.merge(o.latency);
}

// ---- ReceiverPool::Worker: one thread, one epoll set, a share of the sockets ----

class ReceiverPool::Worker {
public:
    Worker(std::vector<int> fds, uint32_t trial, uint64_t expected, bool quickAck)
        : trial_(trial), expected_(expected), quickAck_(quickAck), epoll_(epoll_create1(EPOLL_CLOEXEC))
    {
        // The bitmap is rounded up to whole words: 100 expected lines take 2 words. The highest
        // number starts at -1, below any real sequence number.
        for (int fd : fds)
            conns_.push_back(Conn{fd, {}, std::vector<uint64_t>((expected + 63) / 64), -1, false, false});
        for (size_t i = 0; i < conns_.size(); ++i) {
            epoll_event ev{};
            ev.events = EPOLLIN | EPOLLRDHUP;
            // Events carry the index into conns_, so that vector must keep its order and size once
            // the thread runs.
            ev.data.u64 = i;
            epoll_ctl(epoll_, EPOLL_CTL_ADD, conns_[i].fd, &ev);
        }
        thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    }
    ~Worker()
    {
        // After finish() the thread is no longer joinable. Otherwise it has to end before the
        // epoll descriptor it waits on is closed.
        if (thread_.joinable()) {
            thread_.request_stop();
            thread_.join();
        }
        close(epoll_);
    }

    // Joining first makes the plain, unsynchronised tally_ readable here. Call it once: a second
    // join would throw.
    ReceiveTally finish()
    {
        thread_.request_stop();
        thread_.join();
        return tally_;
    }
    size_t probed() const { return probed_.load(std::memory_order_relaxed); }
    uint64_t delivered() const { return delivered_.load(std::memory_order_relaxed); }

private:
    struct Conn {
        int fd;
        std::string carry; // the partial line at the end of the last read
        std::vector<uint64_t> seen; // one bit per sequence number
        int64_t highest;
        bool probed, closed;
    };

    void run(const std::stop_token& stop)
    {
        // Room for the longest carried piece plus one full read, so readOnce cannot overrun it.
        std::vector<char> buf(kCarryMax + kReadSize);
        epoll_event events[kEpollEvents];
        while (!stop.stop_requested()) {
            // The 10 ms timeout bounds how long a stop request goes unnoticed on idle sockets.
            const int n = epoll_wait(epoll_, events, kEpollEvents, 10);
            for (int i = 0; i < n; ++i)
                readOnce(conns_[events[i].data.u64], buf.data());
            delivered_.store(tally_.delivered, std::memory_order_relaxed);
        }
    }

    // Puts the partial line of the last read in front of the new bytes, then splits the whole. One
    // read per event is enough: epoll is level-triggered here and reports a socket again while
    // data remains, which also keeps a busy socket from starving the others.
    void readOnce(Conn& c, char* buf)
    {
        const size_t carried = c.carry.size();
        std::memcpy(buf, c.carry.data(), carried);
        const ssize_t n = read(c.fd, buf + carried, kReadSize);
        // The kernel can leave quick-ACK mode by itself, hence the renewal after each read.
        if (quickAck_) {
            const int one = 1;
            setsockopt(c.fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
        }
        if (n > 0)
            splitLines(c, buf, carried + static_cast<size_t>(n), MonoNs());
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
            markClosed(c);
    }

    void markClosed(Conn& c)
    {
        // Without removal, the end of the stream would be reported on every pass and the loop
        // would spin. The descriptor stays open for its owner to close.
        epoll_ctl(epoll_, EPOLL_CTL_DEL, c.fd, nullptr);
        c.closed = true;
        ++tally_.closed;
    }

    // All lines completed by one read share its receive time. Whatever follows the last LF is
    // carried over to the next read.
    void splitLines(Conn& c, const char* p, size_t size, int64_t nowNs)
    {
        const char* end = p + size;
        while (const void* lf = std::memchr(p, '\n', static_cast<size_t>(end - p))) {
            const char* next = static_cast<const char*>(lf) + 1;
            onLine(c, p, static_cast<size_t>(next - p), nowNs);
            p = next;
        }
        const auto rest = static_cast<size_t>(end - p);
        if (rest > kCarryMax)
            ++tally_.corrupt; // dropped; its tail will count as one more corrupt line
        c.carry.assign(p, rest > kCarryMax ? 0 : rest);
    }

    // The order of the tests matters: the trial comes first so that an old probe cannot mark a
    // socket ready, and the range check comes before count, which uses the number as a bitmap
    // index.
    void onLine(Conn& c, const char* p, size_t size, int64_t nowNs)
    {
        const auto line = ParseBenchLine(p, size);
        if (!line)
            ++tally_.corrupt;
        else if (line->trial != trial_ % 10000)
            ++tally_.stale;
        else if (line->kind == LineKind::Probe)
            markProbed(c);
        else if (line->seq >= expected_)
            ++tally_.corrupt;
        else
            count(c, line->seq, nowNs - line->sentNs);
    }

    void markProbed(Conn& c)
    {
        if (!c.probed) {
            c.probed = true;
            probed_.fetch_add(1, std::memory_order_relaxed);
        }
    }

    // Arrivals 0, 2, 1, 2 give three delivered, one reordered (the 1, below highest 2) and one
    // duplicated. The repeat returns early, so it adds no latency sample.
    void count(Conn& c, uint64_t seq, int64_t latencyNs)
    {
        uint64_t& word = c.seen[seq / 64];
        const uint64_t bit = uint64_t{1} << (seq % 64);
        if (word & bit) {
            ++tally_.duplicated;
            return;
        }
        word |= bit;
        ++tally_.delivered;
        if (static_cast<int64_t>(seq) < c.highest)
            ++tally_.reordered;
        c.highest = std::max(c.highest, static_cast<int64_t>(seq));
        tally_.latency.add(latencyNs);
    }

    uint32_t trial_;
    uint64_t expected_;
    bool quickAck_;
    int epoll_;
    std::vector<Conn> conns_;
    ReceiveTally tally_;
    std::atomic<size_t> probed_{0};
    std::atomic<uint64_t> delivered_{0};
    std::jthread thread_; // last: starts once everything above exists
};

// ---- ReceiverPool ----

ReceiverPool::ReceiverPool(const std::vector<int>& fds, int threads, uint32_t trial, uint64_t expectedLines, bool quickAck)
{
    // At least one worker, even without sockets, and otherwise no more workers than sockets.
    const size_t k = std::clamp<size_t>(static_cast<size_t>(threads), 1, std::max<size_t>(fds.size(), 1));
    std::vector<std::vector<int>> shares(k);
    for (size_t i = 0; i < fds.size(); ++i)
        shares[i % k].push_back(fds[i]);
    for (auto& share : shares)
        workers_.push_back(std::make_unique<Worker>(std::move(share), trial, expectedLines, quickAck));
}

ReceiverPool::~ReceiverPool()
{
    finish();
}

size_t ReceiverPool::probed() const
{
    size_t sum = 0;
    for (const auto& w : workers_)
        sum += w->probed();
    return sum;
}

uint64_t ReceiverPool::delivered() const
{
    uint64_t sum = 0;
    for (const auto& w : workers_)
        sum += w->delivered();
    return sum;
}

// Dropping the workers makes a repeated call, such as the destructor's, return an empty tally;
// probed() and delivered() read 0 from then on.
ReceiveTally ReceiverPool::finish()
{
    ReceiveTally all;
    for (const auto& w : workers_)
        all.merge(w->finish());
    workers_.clear();
    return all;
}

// ---- Sending ----

bool SendProbe(int fd, uint32_t trial)
{
    char line[kBenchLineSize];
    // Receivers ignore a probe's sequence number, so 0 will do.
    FormatBenchLine(BenchLine{trial, LineKind::Probe, 0, MonoNs()}, line);
    return writeAll(fd, line, sizeof line, MonoNs() + 1'000'000'000);
}

SendReport SendPaced(int fd, uint32_t trial, double rate, uint64_t total, int64_t tickNs, int64_t giveUpNs)
{
    SendReport rep;
    rep.startNs = MonoNs() + 1'000'000;
    // Computed from the line's index, not by adding intervals, so rounding errors and late
    // wake-ups do not build up. The rate must be above zero.
    const auto due = [&](uint64_t i) { return rep.startNs + static_cast<int64_t>(static_cast<double>(i) * 1e9 / rate); };
    std::vector<char> batch(kMaxBatchLines * kBenchLineSize);
    int64_t wake = rep.startNs;
    while (rep.sent < total) {
        // Waits for the next line's due time and for the tick since the last batch, whichever is
        // later.
        SleepUntilNs(std::max(due(rep.sent), wake));
        const int64_t now = MonoNs();
        const auto dueBy = static_cast<uint64_t>(std::floor(static_cast<double>(now - rep.startNs) * rate / 1e9)) + 1;
        // A sender that fell behind catches up in batches of at most 1024 lines. The lower bound
        // of one line guarantees progress if rounding finds none due.
        const uint64_t end = std::max(std::min({total, dueBy, rep.sent + kMaxBatchLines}), rep.sent + 1);
        // Measured on the oldest unsent line. Stamps carry the write time, so lateness against the
        // schedule shows here and not in the latencies.
        rep.maxLagNs = std::max(rep.maxLagNs, now - due(rep.sent));
        for (uint64_t i = rep.sent; i < end; ++i)
            FormatBenchLine(BenchLine{trial, LineKind::Counted, i, now}, &batch[(i - rep.sent) * kBenchLineSize]);
        if (now > giveUpNs || !writeAll(fd, batch.data(), (end - rep.sent) * kBenchLineSize, giveUpNs)) {
            // The failed batch is left out of sent, though some of its bytes may have gone out.
            rep.stalled = true;
            break;
        }
        rep.sent = end;
        wake = now + tickNs;
    }
    rep.endNs = MonoNs();
    return rep;
}
