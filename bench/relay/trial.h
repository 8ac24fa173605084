#pragma once
#include "bench/relay/clients.h"
#include "bench/relay/subject.h"

#include <limits>
#include <string>

// How to run one measurement against a subject that is already listening.
struct TrialPlan {
    int receivers = 1;         // N: clients that only read; one more client sends
    double rate = 1000;        // counted lines per second from the sender
    double seconds = 3;        // how long the sender sends
    int threads = 4;           // receiving threads of the tool
    int port = 2200;
    int64_t tickNs = 100'000;  // pacing granularity at high rates
    double boundMs = 10;       // latency bound: p99 and the sender's lag must stay within it
    bool quickAck = false;     // receivers ACK at once instead of delaying ACKs as clients do
    int acceptWave = 4;        // clients that connect at once, each wave probed before the next
};

struct TrialResult {
    TrialPlan plan;
    size_t accepted = 0;     // receivers that got the probe before the measurement
    SendReport send;
    ReceiveTally got;
    uint64_t expected = 0;   // sent lines x receivers
    double toolCpu = 0;      // cores the tool used during the measurement
    double subjectCpu = 0;   // cores the subject used during the measurement
    std::string failure;     // empty when every line arrived once, in order, within the bound

    bool passed() const { return failure.empty(); }
    uint64_t lost() const { return expected > got.delivered ? expected - got.delivered : 0; }
    // Over every expected delivery: a lost line counts as infinitely late.
    double p50Ms() const { return quantileMs(0.50); }
    double p99Ms() const { return quantileMs(0.99); }
    double maxMs() const { return lost() ? std::numeric_limits<double>::infinity() : static_cast<double>(got.latency.max()) / 1e6; }

private:
    double quantileMs(double p) const
    {
        const int64_t ns = got.latency.percentileOf(p, expected);
        return ns < 0 ? std::numeric_limits<double>::infinity() : static_cast<double>(ns) / 1e6;
    }
};

// Connects N receivers and a sender, waits until the subject relays to every receiver, then sends
// at the plan's rate and checks every line at every receiver.
TrialResult RunTrial(const TrialPlan& plan, Subject& subject);

struct SlowConsumerResult {
    TrialResult healthy;      // the one healthy receiver, bound 50 ms
    bool slowDropped = false; // the subject closed or reset the client that never reads
    long rssBeforeKib = -1, rssAfterKib = -1;
};

// One sender, one healthy receiver and one client with a 4 KiB receive buffer that reads the probe
// and then never reads again.
SlowConsumerResult RunSlowConsumer(const TrialPlan& plan, Subject& subject);

struct IdleMemoryResult {
    int clients = 0;
    size_t accepted = 0;
    long rssBeforeKib = -1, rssAfterKib = -1;
    uint64_t probeLines = 0; // lines the subject relayed (and a node drew) while they connected
    std::string failure;
    double kibPerClient() const;
};

// VmRSS of the subject before and after `clients` idle clients connect (after a warm-up line,
// so first-use allocations of the subject are not charged to the clients). They connect `wave`
// at a time, each wave checked with a probe line from the first client.
IdleMemoryResult RunIdleMemory(int clients, int wave, int port, Subject& subject);
