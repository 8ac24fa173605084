#pragma once
#include "bench/relay/histogram.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

int64_t MonoNs(); // CLOCK_MONOTONIC in nanoseconds
void SleepUntilNs(int64_t monoNs);
// Raises this process's open-file limit to `wanted`, or to its hard limit when that cannot be
// raised (children inherit it); returns the limit.
unsigned long RaiseFileLimit(unsigned long wanted);

// The client sockets of one measurement, all on 127.0.0.1; owns them and closes them with a reset
// (SO_LINGER 0), so that no byte queued in one measurement leaks into the next.
class SocketSet {
public:
    SocketSet() = default;
    ~SocketSet();
    SocketSet(const SocketSet&) = delete;
    SocketSet& operator=(const SocketSet&) = delete;

    // Appends count connected, non-blocking, TCP_NODELAY sockets; rcvbuf > 0 fixes SO_RCVBUF
    // before connecting. Bounded to 20 s.
    bool connect(int count, int port, int rcvbuf, std::string& error);
    int operator[](size_t i) const { return fds_[i]; }
    size_t size() const { return fds_.size(); }
    std::vector<int> range(size_t from, size_t to) const;

private:
    std::vector<int> fds_;
};

// What the receiving sockets of one measurement got, summed over the sockets.
struct ReceiveTally {
    uint64_t delivered = 0;  // distinct counted lines of this trial
    uint64_t duplicated = 0; // a counted line seen again on the same socket
    uint64_t reordered = 0;  // a counted line that came after a later one
    uint64_t corrupt = 0;    // any line not byte-for-byte in the bench format, or out of range
    uint64_t stale = 0;      // well-formed lines of an earlier trial
    uint64_t closed = 0;     // sockets the subject closed or reset
    LatencyHistogram latency; // receive time minus embedded send time, first copy of each line
    void merge(const ReceiveTally& other);
};

// Reads the receiving sockets of one measurement on a few threads, each with an epoll set of its
// own, and checks every line; borrows the sockets, owns the per-socket receive state.
class ReceiverPool {
public:
    // quickAck re-arms TCP_QUICKACK after every read, taking delayed ACKs out of the measurement.
    ReceiverPool(const std::vector<int>& fds, int threads, uint32_t trial, uint64_t expectedLines, bool quickAck);
    ~ReceiverPool();
    ReceiverPool(const ReceiverPool&) = delete;
    ReceiverPool& operator=(const ReceiverPool&) = delete;

    size_t probed() const;      // sockets that got a probe of this trial
    uint64_t delivered() const; // distinct counted lines so far, all sockets
    ReceiveTally finish();      // stops the threads and sums their tallies

private:
    class Worker;
    std::vector<std::unique_ptr<Worker>> workers_;
};

struct SendReport {
    uint64_t sent = 0;
    int64_t maxLagNs = 0; // how far the sender fell behind its schedule (backpressure shows here)
    bool stalled = false; // gave up: the subject stopped taking bytes
    int64_t startNs = 0, endNs = 0;
};

// Sends `total` counted lines at `rate` lines/s on a precise schedule (line i due at
// start + i/rate), every due line in one write per tick, each stamped just before its write.
SendReport SendPaced(int fd, uint32_t trial, double rate, uint64_t total, int64_t tickNs, int64_t giveUpNs);
// Sends one probe line; false when it could not be written within a second.
bool SendProbe(int fd, uint32_t trial);
