// relay_loadtool: measures a relay on 127.0.0.1:<port> (the Jaselle node, and `ncat --broker` as
// the yardstick), each started here from its command line as a process of its own.
//
// What is measured, and how:
//  - Capacity, for each N: N receiving clients and one sending client connect; the sender repeats a
//    probe line until every receiver has it (so the subject has accepted everyone), then sends
//    64-byte chat lines (see benchline.h: trial, sequence number and CLOCK_MONOTONIC send time in
//    the text) at a fixed rate on a precise schedule, every due line in one write per tick. Every
//    receiver checks each line byte for byte and counts delivered, lost, duplicated and reordered
//    lines; latency is receive time minus the embedded send time (p50/p99/max over all receivers).
//    A rate passes when every line reaches every receiver exactly once and in order, p99 <= bound
//    (10 ms) and the sender never fell more than the bound behind its schedule (backpressure).
//    The capacity is the highest passing rate, found by doubling from --start-rate and bisecting
//    to --precision, each trial --trial-s long, a failing rate retried --retries times, the search
//    bounded by --max-rate and --budget-s. Each subject is restarted for each N.
//  - Slow consumer: one sender, one healthy receiver and one client (4 KiB receive buffer) that
//    reads the probe and then never reads; the healthy client's p99 must stay under 50 ms at a
//    moderate rate. Prints whether the subject dropped the slow client.
//  - Idle memory: the subject's VmRSS (/proc/<pid>/status, pid of the socket listening on the port)
//    before and after 1,000 idle clients connect, divided by the number of clients.
// Every wait is bounded; subjects get SIGTERM, then SIGKILL, and the port must be free between them.

#include "bench/relay/clients.h"
#include "bench/relay/subject.h"
#include "bench/relay/trial.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Options {
    std::string nodeCmd;
    std::string ncatCmd = "ncat --broker --max-conns 5000 -l 2200";
    std::vector<int> ns{1, 10, 100, 500};
    std::vector<std::string> modes{"capacity", "slow", "idle"};
    int port = 2200;
    int threads = 6;
    double trialSeconds = 3;
    double startRate = 1000;
    double maxRate = 2'000'000;
    double minRate = 10;
    double precision = 0.1;
    int retries = 1;
    double budgetSeconds = 240;
    double boundMs = 10;
    double slowRate = 5000;
    double slowSeconds = 20;
    double slowBoundMs = 50;
    int idleClients = 1000;
    int64_t tickNs = 100'000;
    bool quickAck = false;
    std::string logDir = "/tmp";
};

struct Capacity {
    double rate = 0;       // highest passing rate, 0 if none
    bool atLeast = false;  // the search reached --max-rate or its time budget
    bool failed = false;   // the subject could not be started or measured
    TrialResult best;      // the trial at `rate`
    TrialResult lowest;    // the trial at the lowest rate tried, shown when none passed
};

Capacity notRun()
{
    Capacity c;
    c.failed = true;
    return c;
}

// Results per subject name.
struct Report {
    std::map<std::string, std::map<int, Capacity>> capacity;
    std::map<std::string, SlowConsumerResult> slow;
    std::map<std::string, IdleMemoryResult> idle;
};

[[noreturn]] void usage(const char* why)
{
    std::fprintf(stderr, "relay_loadtool: %s\n"
        "usage: relay_loadtool [--node-cmd CMD] [--ncat-cmd CMD] [--modes capacity,slow,idle]\n"
        "  [--n 1,10,100,500] [--trial-s 3] [--start-rate 1000] [--max-rate 2000000] [--min-rate 10]\n"
        "  [--precision 0.1] [--retries 1] [--budget-s 240] [--bound-ms 10] [--slow-rate 5000] [--slow-s 20]\n"
        "  [--slow-bound-ms 50] [--idle-clients 1000] [--threads 6] [--tick-us 100] [--port 2200]\n"
        "  [--quickack 0] [--log-dir /tmp]\n"
        "  --ncat-cmd '' skips ncat; the node is skipped without --node-cmd. --quickack 1 makes the\n"
        "  receivers ACK at once (Linux clients delay ACKs by default, which stalls relays that use Nagle).\n", why);
    std::exit(2);
}

std::vector<std::string> splitList(const std::string& s)
{
    std::vector<std::string> out;
    std::stringstream in(s);
    for (std::string item; std::getline(in, item, ',');)
        if (!item.empty())
            out.push_back(item);
    return out;
}

double number(const std::string& s)
{
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (s.empty() || *end != '\0' || !(v >= 0))
        usage(("not a number: " + s).c_str());
    return v;
}

void setOption(Options& o, const std::string& key, const std::string& v)
{
    if (key == "--node-cmd") o.nodeCmd = v;
    else if (key == "--ncat-cmd") o.ncatCmd = v;
    else if (key == "--modes") o.modes = splitList(v);
    else if (key == "--n") {
        o.ns.clear();
        for (const auto& n : splitList(v))
            o.ns.push_back(std::max(1, static_cast<int>(number(n))));
    }
    else if (key == "--port") o.port = static_cast<int>(number(v));
    else if (key == "--threads") o.threads = std::max(1, static_cast<int>(number(v)));
    else if (key == "--trial-s") o.trialSeconds = number(v);
    else if (key == "--start-rate") o.startRate = std::max(1.0, number(v));
    else if (key == "--max-rate") o.maxRate = number(v);
    else if (key == "--min-rate") o.minRate = std::max(1.0, number(v));
    else if (key == "--precision") o.precision = std::max(0.01, number(v));
    else if (key == "--retries") o.retries = static_cast<int>(number(v));
    else if (key == "--budget-s") o.budgetSeconds = number(v);
    else if (key == "--bound-ms") o.boundMs = number(v);
    else if (key == "--slow-rate") o.slowRate = std::max(1.0, number(v));
    else if (key == "--slow-s") o.slowSeconds = number(v);
    else if (key == "--slow-bound-ms") o.slowBoundMs = number(v);
    else if (key == "--idle-clients") o.idleClients = std::max(1, static_cast<int>(number(v)));
    else if (key == "--tick-us") o.tickNs = static_cast<int64_t>(number(v) * 1000);
    else if (key == "--quickack") o.quickAck = number(v) != 0;
    else if (key == "--log-dir") o.logDir = v;
    else usage(("unknown option " + key).c_str());
}

Options parseOptions(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; i += 2) {
        if (i + 1 >= argc)
            usage(("missing value for " + std::string(argv[i])).c_str());
        setOption(o, argv[i], argv[i + 1]);
    }
    return o;
}

bool wants(const Options& o, const char* mode)
{
    return std::find(o.modes.begin(), o.modes.end(), mode) != o.modes.end();
}

std::vector<std::pair<std::string, std::string>> subjects(const Options& o)
{
    std::vector<std::pair<std::string, std::string>> out;
    if (!o.nodeCmd.empty())
        out.emplace_back("node", o.nodeCmd);
    if (!o.ncatCmd.empty())
        out.emplace_back("ncat", o.ncatCmd);
    return out;
}

// Starts a subject afresh; null (with a message) when it cannot be started.
std::unique_ptr<Subject> startSubject(const Options& o, const std::string& name, const std::string& cmd)
{
    auto s = std::make_unique<Subject>(name, cmd, o.port, o.logDir + "/relay-loadtool-" + name + ".log");
    std::string error;
    if (!s->start(error)) {
        std::printf("  [%s] cannot start: %s\n", name.c_str(), error.c_str());
        return nullptr;
    }
    return s;
}

void printTrial(const std::string& who, const TrialResult& r)
{
    std::printf("  [%s N=%d] %9.0f lines/s x %.1f s: %s  p50 %.3f  p99 %.3f  max %.3f ms  lag %.2f ms  "
                "subject cpu %3.0f%%  tool cpu %3.0f%%%s%s\n",
        who.c_str(), r.plan.receivers, r.plan.rate, r.plan.seconds, r.passed() ? "pass" : "FAIL", r.p50Ms(),
        r.p99Ms(), r.maxMs(), static_cast<double>(r.send.maxLagNs) / 1e6, r.subjectCpu * 100, r.toolCpu * 100,
        r.passed() ? "" : "  -- ", r.failure.c_str());
    std::fflush(stdout);
}

// Doubling from the start rate, then bisection; a failing rate gets --retries more runs.
class CapacitySearch {
public:
    CapacitySearch(const Options& o, Subject& s, int n) : o_(o), subject_(s), n_(n),
        endNs_(MonoNs() + static_cast<int64_t>(o.budgetSeconds * 1e9)) {}

    Capacity run()
    {
        double lo = 0, hi = 0;
        for (double r = o_.startRate; r <= o_.maxRate && hi == 0 && inBudget(); r *= 2)
            (passes(r) ? lo : hi) = r;
        for (double r = std::floor(hi / 2); lo == 0 && r >= o_.minRate && inBudget(); r = std::floor(r / 2))
            (passes(r) ? lo : hi) = r;
        while (lo > 0 && hi > 0 && hi / lo > 1 + o_.precision && inBudget()) {
            const double mid = std::round((lo + hi) / 2);
            (passes(mid) ? lo : hi) = mid;
        }
        cap_.atLeast = lo > 0 && (hi == 0 || !inBudget());
        return cap_;
    }

private:
    bool inBudget() const { return MonoNs() < endNs_; }

    bool passes(double rate)
    {
        for (int attempt = 0; attempt <= o_.retries; ++attempt) {
            TrialPlan plan{n_, rate, o_.trialSeconds, o_.threads, o_.port, o_.tickNs, o_.boundMs, o_.quickAck};
            TrialResult r = RunTrial(plan, subject_);
            printTrial(subject_.name(), r);
            if (cap_.lowest.plan.rate == 0 || rate <= cap_.lowest.plan.rate)
                cap_.lowest = r;
            if (r.passed()) {
                if (rate > cap_.rate) {
                    cap_.rate = rate;
                    cap_.best = r;
                }
                return true;
            }
            if (!subject_.running() || r.accepted < static_cast<size_t>(n_))
                break; // retrying cannot help
        }
        return false;
    }

    const Options& o_;
    Subject& subject_;
    int n_;
    int64_t endNs_;
    Capacity cap_;
};

void runCapacity(const Options& o, Report& rep)
{
    for (int n : o.ns) {
        for (const auto& [name, cmd] : subjects(o)) {
            auto s = startSubject(o, name, cmd);
            rep.capacity[name][n] = s ? CapacitySearch(o, *s, n).run() : notRun();
        }
    }
}

void runSlow(const Options& o, Report& rep)
{
    for (const auto& [name, cmd] : subjects(o)) {
        auto s = startSubject(o, name, cmd);
        if (!s)
            continue;
        TrialPlan plan{1, o.slowRate, o.slowSeconds, 1, o.port, o.tickNs, o.slowBoundMs, o.quickAck};
        rep.slow[name] = RunSlowConsumer(plan, *s);
        printTrial(name + " slow-consumer", rep.slow[name].healthy);
    }
}

void runIdle(const Options& o, Report& rep)
{
    for (const auto& [name, cmd] : subjects(o)) {
        auto s = startSubject(o, name, cmd);
        if (!s)
            continue;
        rep.idle[name] = RunIdleMemory(o.idleClients, o.port, *s);
        const IdleMemoryResult& m = rep.idle.at(name);
        std::printf("  [%s idle] %d clients: VmRSS %ld -> %ld KiB%s%s\n", name.c_str(), m.clients, m.rssBeforeKib,
            m.rssAfterKib, m.failure.empty() ? "" : "  -- ", m.failure.c_str());
    }
}

std::string capacityCell(const Capacity& c)
{
    char buf[48];
    if (c.failed)
        return "not run";
    if (c.rate == 0)
        return "none";
    std::snprintf(buf, sizeof buf, "%s%.0f", c.atLeast ? ">=" : "", c.rate);
    return buf;
}

// p50/p99 at capacity; when no rate passed, those of the lowest rate tried, in brackets.
std::string latencyCell(const Capacity& c)
{
    char buf[64];
    const TrialResult& r = c.rate > 0 ? c.best : c.lowest;
    if (r.got.latency.count() == 0)
        return "-";
    std::snprintf(buf, sizeof buf, c.rate > 0 ? "%.3f/%.3f" : "(%.3f/%.3f @%.0f/s)", r.p50Ms(), r.p99Ms(), r.plan.rate);
    return buf;
}

void printCapacityTable(const Options& o, const Report& rep)
{
    std::printf("\nCapacity: the highest rate (lines/s from the one sending client) at which every 64-byte line\n"
                "reached every receiver once, in order, with p99 <= %.0f ms. N = number of receiving clients;\n"
                "one more client sends, so the subject relays N lines per line sent (N+1 connections).\n\n",
        o.boundMs);
    std::printf("%5s %14s %14s %10s %22s %22s\n", "N", "node lines/s", "ncat lines/s", "node/ncat",
        "node p50/p99 ms", "ncat p50/p99 ms");
    for (int n : o.ns) {
        const auto get = [&](const char* who) {
            auto it = rep.capacity.find(who);
            return it == rep.capacity.end() ? notRun() : it->second.at(n);
        };
        const Capacity node = get("node"), ncat = get("ncat");
        char ratio[32] = "-";
        if (node.rate > 0 && ncat.rate > 0)
            std::snprintf(ratio, sizeof ratio, "%.2f", node.rate / ncat.rate);
        std::printf("%5d %14s %14s %10s %22s %22s\n", n, capacityCell(node).c_str(), capacityCell(ncat).c_str(),
            ratio, latencyCell(node).c_str(), latencyCell(ncat).c_str());
    }
}

void printSlowSummary(const Options& o, const Report& rep)
{
    std::printf("\nSlow consumer: %.0f lines/s for %.0f s to 1 healthy receiver + 1 client that never reads\n",
        o.slowRate, o.slowSeconds);
    for (const auto& [name, cmd] : subjects(o)) {
        if (!rep.slow.count(name))
            continue;
        const SlowConsumerResult& s = rep.slow.at(name);
        const TrialResult& h = s.healthy;
        std::printf("  %s: healthy p50 %.3f p99 %.3f max %.3f ms, lost %llu -> %s (p99 < %.0f ms);"
                    " slow client dropped: %s; VmRSS %ld -> %ld KiB\n",
            name.c_str(), h.p50Ms(), h.p99Ms(), h.maxMs(), static_cast<unsigned long long>(h.lost()),
            h.passed() ? "pass" : "FAIL", o.slowBoundMs, s.slowDropped ? "yes" : "no", s.rssBeforeKib,
            s.rssAfterKib);
    }
}

void printIdleSummary(const Options& o, const Report& rep)
{
    std::printf("\nIdle memory: VmRSS growth per connected idle client\n");
    for (const auto& [name, cmd] : subjects(o)) {
        if (!rep.idle.count(name))
            continue;
        const IdleMemoryResult& m = rep.idle.at(name);
        std::printf("  %s: %d clients, %ld -> %ld KiB: %.2f KiB per client (including %llu probe lines relayed)%s%s\n",
            name.c_str(), m.clients, m.rssBeforeKib, m.rssAfterKib, m.kibPerClient(),
            static_cast<unsigned long long>(m.probeLines), m.failure.empty() ? "" : "  -- ", m.failure.c_str());
    }
}

} // namespace

int main(int argc, char** argv)
{
    const Options o = parseOptions(argc, argv);
    std::signal(SIGPIPE, SIG_IGN);
    StopSubjectsOnSignals();
    setenv("QT_QPA_PLATFORM", "offscreen", 0); // the node under test draws off screen
    const unsigned long files = RaiseFileLimit();
    std::printf("relay_loadtool: port %d, open-file limit %lu, %d receiving threads, logs in %s/relay-loadtool-*.log\n",
        o.port, files, o.threads, o.logDir.c_str());
    for (const auto& [name, cmd] : subjects(o))
        std::printf("  %s: %s\n", name.c_str(), cmd.c_str());
    if (subjects(o).empty())
        usage("nothing to measure: give --node-cmd and/or --ncat-cmd");
    Report rep;
    if (wants(o, "capacity"))
        runCapacity(o, rep);
    if (wants(o, "slow"))
        runSlow(o, rep);
    if (wants(o, "idle"))
        runIdle(o, rep);
    if (wants(o, "capacity"))
        printCapacityTable(o, rep);
    if (wants(o, "slow"))
        printSlowSummary(o, rep);
    if (wants(o, "idle"))
        printIdleSummary(o, rep);
    return 0;
}
