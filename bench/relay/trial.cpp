#include "bench/relay/trial.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

namespace {

constexpr int64_t kMs = 1'000'000;
constexpr int64_t kProbeEveryMaxNs = 100 * kMs; // probes go out after 1, 2, 4 ... ms, then every 100 ms
constexpr int64_t kProbeBudgetNs = 20'000 * kMs; // the subject must accept everyone within 20 s,
constexpr int64_t kProbeBudgetPerClientNs = 5 * kMs; // plus 5 ms per client
constexpr int64_t kFanOutPerClientNs = 20'000; // about what a relay takes to send a line to one more client
constexpr int64_t kDrainNs = 1'000 * kMs;        // lines later than this after the last send are lost
constexpr int kSlowRcvBuf = 4096;

uint64_t probesSent = 0; // probe lines written, all measurements

uint32_t nextTrialId()
{
    static uint32_t id = static_cast<uint32_t>(MonoNs() / kMs) % 10000;
    return id = (id + 1) % 10000;
}

double processCpuSeconds()
{
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    const auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return secs(r.ru_utime) + secs(r.ru_stime);
}

// Sends probes, ever less often, until every receiver has one or giveUpNs passes; returns how many do.
// The first gap is about the time the subject takes to relay one probe to everyone connected, so
// that thousands of clients are not sent probe after probe while the first is still going out.
size_t probeUntilAccepted(int sender, const std::vector<int>& receivers, int threads, uint32_t trial, int64_t giveUpNs,
                          size_t connected)
{
    ReceiverPool pool(receivers, threads, trial, 0, false);
    int64_t gap = std::max(kMs, static_cast<int64_t>(connected) * kFanOutPerClientNs);
    const int64_t maxGap = std::max(kProbeEveryMaxNs, gap);
    for (int64_t nextProbe = MonoNs() + kMs; pool.probed() < receivers.size() && MonoNs() < giveUpNs;) {
        if (MonoNs() >= nextProbe) {
            if (!SendProbe(sender, trial))
                break;
            ++probesSent;
            nextProbe = MonoNs() + gap; // the subject may read a probe before it accepts the newest clients
            gap = std::min(2 * gap, maxGap);
        }
        SleepUntilNs(MonoNs() + kMs / 2);
    }
    return pool.probed();
}

// Adds `receivers` clients to the set (after a sender, when the set is empty) a few at a time, each
// wave probed until the subject relays to it: a burst of connects would overflow the subject's
// listen backlog, and a connection whose handshake the kernel dropped there may never be accepted.
// Returns the number of receivers the subject relays to.
// `acceptWave` must stay below the subject's listen backlog (ncat's is 10).
size_t connectAccepted(SocketSet& s, int receivers, int rcvbuf, int port, uint32_t trial, int acceptWave,
                       std::string& error)
{
    if (s.size() == 0 && !s.connect(1, port, 0, error))
        return 0;
    const int64_t giveUp = MonoNs() + kProbeBudgetNs + kProbeBudgetPerClientNs * receivers;
    size_t accepted = 0;
    for (int done = 0; done < receivers;) {
        const int wave = std::min(std::max(acceptWave, 1), receivers - done);
        const size_t first = s.size();
        if (!s.connect(wave, port, rcvbuf, error))
            break;
        const size_t got = probeUntilAccepted(s[0], s.range(first, s.size()), 1, trial, giveUp, s.size());
        accepted += got;
        done += wave;
        if (got < static_cast<size_t>(wave))
            break;
    }
    return accepted;
}

void waitDrained(const ReceiverPool& pool, uint64_t expected, int64_t lastSendNs)
{
    while (pool.delivered() < expected && MonoNs() < lastSendNs + kDrainNs)
        SleepUntilNs(MonoNs() + kMs);
}

std::string fmt(const char* f, double a, double b = 0)
{
    char buf[128];
    std::snprintf(buf, sizeof buf, f, a, b);
    return buf;
}

std::string judge(const TrialResult& r)
{
    std::string why;
    const auto add = [&why](const std::string& s) { why += (why.empty() ? "" : "; ") + s; };
    const double bound = r.plan.boundMs;
    if (r.accepted < static_cast<size_t>(r.plan.receivers))
        return fmt("only %.0f of %.0f receivers were relayed to in time", static_cast<double>(r.accepted), r.plan.receivers);
    if (r.send.stalled)
        add("sender blocked: the subject stopped reading");
    if (r.lost())
        add(fmt("%.0f lost", static_cast<double>(r.lost())));
    if (r.got.duplicated)
        add(fmt("%.0f duplicated", static_cast<double>(r.got.duplicated)));
    if (r.got.reordered)
        add(fmt("%.0f reordered", static_cast<double>(r.got.reordered)));
    if (r.got.corrupt)
        add(fmt("%.0f corrupt", static_cast<double>(r.got.corrupt)));
    if (r.got.closed)
        add(fmt("%.0f receivers closed by the subject", static_cast<double>(r.got.closed)));
    if (static_cast<double>(r.send.maxLagNs) / 1e6 > bound)
        add(fmt("sender fell %.1f ms behind schedule (> %.0f ms)", static_cast<double>(r.send.maxLagNs) / 1e6, bound));
    if (r.p99Ms() > bound)
        add(fmt("p99 %.2f ms > %.0f ms", r.p99Ms(), bound));
    return why;
}

// Sends at the plan's rate from `sender` and counts at `receivers`, which already got a probe.
void measure(int sender, const std::vector<int>& receivers, uint32_t trial, Subject& subject, TrialResult& r)
{
    const TrialPlan& s = r.plan;
    const auto total = static_cast<uint64_t>(std::llround(s.rate * s.seconds));
    ReceiverPool pool(receivers, s.threads, trial, total, s.quickAck);
    const double tool0 = processCpuSeconds(), subject0 = subject.cpuSeconds();
    const int64_t giveUp = MonoNs() + static_cast<int64_t>(s.seconds * 1e9) + 2'000 * kMs;
    r.expected = total * receivers.size(); // lines the sender could not write count as lost too
    r.send = SendPaced(sender, trial, s.rate, total, s.tickNs, giveUp);
    waitDrained(pool, r.send.sent * receivers.size(), r.send.endNs);
    r.got = pool.finish();
    const double wall = static_cast<double>(MonoNs() - r.send.startNs) / 1e9;
    r.toolCpu = (processCpuSeconds() - tool0) / wall;
    r.subjectCpu = (subject.cpuSeconds() - subject0) / wall;
    r.failure = judge(r);
}

bool peerClosed(int fd)
{
    pollfd p{fd, POLLRDHUP, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

} // namespace

TrialResult RunTrial(const TrialPlan& plan, Subject& subject)
{
    TrialResult r;
    r.plan = plan;
    SocketSet sockets;
    std::string error;
    const uint32_t trial = nextTrialId();
    r.accepted = connectAccepted(sockets, plan.receivers, 0, plan.port, trial, plan.acceptWave, error);
    if (r.accepted < static_cast<size_t>(plan.receivers)) {
        r.failure = error.empty() ? judge(r) : error;
        return r;
    }
    measure(sockets[0], sockets.range(1, sockets.size()), trial, subject, r);
    return r;
}

SlowConsumerResult RunSlowConsumer(const TrialPlan& plan, Subject& subject)
{
    SlowConsumerResult s;
    s.healthy.plan = plan;
    s.healthy.plan.receivers = 1;
    SocketSet sockets; // sender, healthy receiver, slow client
    std::string error;
    const uint32_t trial = nextTrialId();
    s.healthy.accepted = connectAccepted(sockets, 1, 0, plan.port, trial, 1, error);
    if (s.healthy.accepted != 1 || connectAccepted(sockets, 1, kSlowRcvBuf, plan.port, trial, 1, error) != 1) {
        s.healthy.failure = "the subject did not relay to both clients within 20 s " + error;
        return s;
    }
    s.rssBeforeKib = subject.rssKib();
    measure(sockets[0], sockets.range(1, 2), trial, subject, s.healthy);
    s.rssAfterKib = subject.rssKib();
    s.slowDropped = peerClosed(sockets[2]);
    return s;
}

double IdleMemoryResult::kibPerClient() const
{
    return clients > 0 ? static_cast<double>(rssAfterKib - rssBeforeKib) / clients : 0;
}

IdleMemoryResult RunIdleMemory(int clients, int wave, int port, Subject& subject)
{
    IdleMemoryResult m;
    m.clients = clients;
    std::string error;
    {
        SocketSet warmUp;
        if (connectAccepted(warmUp, 1, 0, port, nextTrialId(), 1, error) != 1) {
            m.failure = "warm-up failed " + error;
            return m;
        }
    }
    SleepUntilNs(MonoNs() + 500 * kMs);
    m.rssBeforeKib = subject.rssKib();
    SocketSet sockets; // the first also sends the probes; all of them count as idle clients
    const uint64_t probes0 = probesSent;
    m.accepted = 1 + connectAccepted(sockets, clients - 1, 0, port, nextTrialId(), wave, error);
    m.probeLines = probesSent - probes0;
    SleepUntilNs(MonoNs() + 1'000 * kMs); // let the subject settle after the last accept
    m.rssAfterKib = subject.rssKib();
    if (m.accepted < static_cast<size_t>(clients))
        m.failure = "only " + std::to_string(m.accepted) + " clients were relayed to " + error;
    return m;
}
