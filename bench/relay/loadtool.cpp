// relay_loadtool: measures relays on 127.0.0.1 side by side in one run: the Jaselle hub, the
// desktop node, `ncat --broker` and the bare epoll relay (limit_relay, in both its modes), each
// started here from its command line as a process of its own. A command that contains {port}
// gets a port of its own (--port + 1, + 2, ... in the order above), the others --port; so all
// subjects can run at once, and the capacity sweep takes them in turn at each rate: the load of a
// shared machine drifts over minutes, and a ratio between two subjects measured minutes apart
// measures that drift too.
//
// What is measured, and how:
//  - Capacity, for each N: N receiving clients and one sending client connect; the sender repeats a
//    probe line until every receiver has it (so the subject has accepted everyone), then sends
//    64-byte chat lines (see benchline.h: trial, sequence number and CLOCK_MONOTONIC send time in
//    the text) at a fixed rate on a precise schedule, every due line in one write per tick. Every
//    receiver checks each line byte for byte and counts delivered, lost, duplicated and reordered
//    lines; latency is receive time minus the embedded send time (p50/p99/max over all receivers).
//    A rate passes when every line reaches every receiver exactly once and in order, p99 <= the
//    bound for that N (--bounds) and the sender never fell more than the bound behind its
//    schedule (backpressure). The rates are swept over the whole range, doubling from
//    --start-rate to --max-rate: a relay that batches under load can miss the bound at a low rate
//    and hold it at a higher one, so a failure does not end the sweep; --stop-after failures in a
//    row do (the relay is past its limit). The capacity is the highest passing rate, refined by
//    --refine bisection steps towards the next rate of the sweep. Each trial is --trial-s long,
//    a failing rate is retried --retries times, the subjects are restarted for each N and each
//    one's trials at one N are bounded by --budget-s.
//  - Slow consumer: one sender, one healthy receiver and one client (4 KiB receive buffer) that
//    reads the probe and then never reads; the healthy client's p99 must stay under 50 ms at a
//    moderate rate. Prints whether the subject dropped the slow client.
//  - Idle memory: the subject's VmRSS (/proc/<pid>/status, pid of the socket listening on the port)
//    before and after --idle-clients idle clients connect, divided by the number of clients.
//  - Scale: --scale-clients idle clients (VmRSS per client as above), then as many receivers with
//    one sender at --scale-rate lines/s, p99 within --scale-bound-ms.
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

// The subjects, in the order they are measured and shown. "bare" and "bare-nagle" are the two
// modes of the bare relay; the table shows the better of them as the bare relay's figure.
const std::vector<std::string> kSubjectNames{"hub", "hub1", "node", "ncat", "bare", "bare-nagle"};

struct Options {
    std::map<std::string, std::string> commands; // subject name -> shell command; empty: skipped
    std::vector<int> ns{1, 10, 100, 1000};
    std::vector<std::string> modes{"capacity", "slow", "idle"};
    int port = 2200;
    int threads = 6;
    double trialSeconds = 3;
    double startRate = 125;
    double maxRate = 2'048'000;
    int stopAfter = 3;
    int refine = 2;
    int retries = 0;
    double budgetSeconds = 240;
    double boundMs = 10;             // for an N that --bounds does not name
    std::map<int, double> bounds{{1, 10}, {10, 10}, {100, 50}, {1000, 100}};
    double slowRate = 5000;
    double slowSeconds = 20;
    double slowBoundMs = 50;
    int idleClients = 1000;
    int acceptWave = 4;
    std::vector<std::string> scaleSubjects{"hub"};
    int scaleClients = 10'000;
    double scaleRate = 100;
    double scaleSeconds = 10;
    double scaleBoundMs = 100;
    int scaleWave = 200;
    int64_t tickNs = 100'000;
    bool quickAck = false;
    std::string logDir = "/tmp";
    std::string tableOut;

    double boundFor(int n) const
    {
        const auto it = bounds.find(n);
        return it == bounds.end() ? boundMs : it->second;
    }
};

struct Capacity {
    double rate = 0;       // highest passing rate, 0 if none
    bool atLeast = false;  // the sweep passed at --max-rate or ran out of its time budget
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

struct ScaleResult {
    IdleMemoryResult idle;
    TrialResult fanout;
    bool ran = false;
};

// Results per subject name.
struct Report {
    std::map<std::string, std::map<int, Capacity>> capacity;
    std::map<std::string, SlowConsumerResult> slow;
    std::map<std::string, IdleMemoryResult> idle;
    std::map<std::string, ScaleResult> scale;
};

[[noreturn]] void usage(const char* why)
{
    std::fprintf(stderr, "relay_loadtool: %s\n"
        "usage: relay_loadtool [--hub-cmd CMD] [--node-cmd CMD] [--ncat-cmd CMD] [--bare-cmd CMD]\n"
        "  [--bare-nagle-cmd CMD] [--modes capacity,slow,idle,scale] [--n 1,10,100,1000]\n"
        "  [--bounds 1:10,10:10,100:50,1000:100] [--bound-ms 10] [--trial-s 3] [--start-rate 125]\n"
        "  [--max-rate 2048000] [--stop-after 3] [--refine 2] [--retries 0] [--budget-s 240]\n"
        "  [--slow-rate 5000] [--slow-s 20] [--slow-bound-ms 50] [--idle-clients 1000] [--accept-wave 4]\n"
        "  [--scale-subjects hub] [--scale-clients 10000] [--scale-rate 100] [--scale-s 10]\n"
        "  [--scale-bound-ms 100] [--scale-wave 200] [--threads 6] [--tick-us 100] [--port 2200]\n"
        "  [--quickack 0] [--log-dir /tmp] [--table-out FILE]\n"
        "  A subject without a command is skipped; {port} in a command is replaced by the subject's own\n"
        "  port. --bounds gives the p99 bound in ms per N (--bound-ms\n"
        "  for the others). --table-out writes the capacities as tab-separated N, subject, lines/s\n"
        "  (0: none passed), at-least flag. --quickack 1 makes the receivers ACK at once (Linux\n"
        "  clients delay ACKs by default, which stalls relays that use Nagle).\n", why);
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

std::map<int, double> parseBounds(const std::string& s)
{
    std::map<int, double> out;
    for (const auto& item : splitList(s)) {
        const auto colon = item.find(':');
        if (colon == std::string::npos)
            usage(("a bound is N:MS, not " + item).c_str());
        out[std::max(1, static_cast<int>(number(item.substr(0, colon))))] = number(item.substr(colon + 1));
    }
    return out;
}

void setOption(Options& o, const std::string& key, const std::string& v)
{
    for (const auto& name : kSubjectNames)
        if (key == "--" + name + "-cmd") {
            o.commands[name] = v;
            return;
        }
    if (key == "--modes") o.modes = splitList(v);
    else if (key == "--n") {
        o.ns.clear();
        for (const auto& n : splitList(v))
            o.ns.push_back(std::max(1, static_cast<int>(number(n))));
    }
    else if (key == "--bounds") o.bounds = parseBounds(v);
    else if (key == "--port") o.port = static_cast<int>(number(v));
    else if (key == "--threads") o.threads = std::max(1, static_cast<int>(number(v)));
    else if (key == "--trial-s") o.trialSeconds = number(v);
    else if (key == "--start-rate") o.startRate = std::max(1.0, number(v));
    else if (key == "--max-rate") o.maxRate = number(v);
    else if (key == "--stop-after") o.stopAfter = std::max(1, static_cast<int>(number(v)));
    else if (key == "--refine") o.refine = static_cast<int>(number(v));
    else if (key == "--retries") o.retries = static_cast<int>(number(v));
    else if (key == "--budget-s") o.budgetSeconds = number(v);
    else if (key == "--bound-ms") o.boundMs = number(v);
    else if (key == "--slow-rate") o.slowRate = std::max(1.0, number(v));
    else if (key == "--slow-s") o.slowSeconds = number(v);
    else if (key == "--slow-bound-ms") o.slowBoundMs = number(v);
    else if (key == "--idle-clients") o.idleClients = std::max(1, static_cast<int>(number(v)));
    else if (key == "--accept-wave") o.acceptWave = std::max(1, static_cast<int>(number(v)));
    else if (key == "--scale-subjects") o.scaleSubjects = splitList(v);
    else if (key == "--scale-clients") o.scaleClients = std::max(1, static_cast<int>(number(v)));
    else if (key == "--scale-rate") o.scaleRate = std::max(1.0, number(v));
    else if (key == "--scale-s") o.scaleSeconds = number(v);
    else if (key == "--scale-bound-ms") o.scaleBoundMs = number(v);
    else if (key == "--scale-wave") o.scaleWave = std::max(1, static_cast<int>(number(v)));
    else if (key == "--tick-us") o.tickNs = static_cast<int64_t>(number(v) * 1000);
    else if (key == "--quickack") o.quickAck = number(v) != 0;
    else if (key == "--log-dir") o.logDir = v;
    else if (key == "--table-out") o.tableOut = v;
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
    for (const auto& name : kSubjectNames) {
        const auto it = o.commands.find(name);
        if (it != o.commands.end() && !it->second.empty())
            out.emplace_back(name, it->second);
    }
    return out;
}

// The port of each subject: its own when its command takes {port}, else the common one.
std::map<std::string, int> subjectPorts(const Options& o)
{
    std::map<std::string, int> ports;
    std::map<int, std::string> holder;
    for (size_t i = 0; i < kSubjectNames.size(); ++i) {
        const std::string& name = kSubjectNames[i];
        const auto it = o.commands.find(name);
        if (it == o.commands.end() || it->second.empty())
            continue;
        const int port = it->second.find("{port}") != std::string::npos ? o.port + 1 + static_cast<int>(i) : o.port;
        if (holder.count(port))
            usage(("'" + name + "' and '" + holder[port] + "' would both listen on port " + std::to_string(port)
                   + ": give one of them {port}").c_str());
        holder[port] = name;
        ports[name] = port;
    }
    return ports;
}

std::string withPort(std::string cmd, int port)
{
    for (size_t at; (at = cmd.find("{port}")) != std::string::npos;)
        cmd.replace(at, 6, std::to_string(port));
    return cmd;
}

// Starts a subject afresh; null (with a message) when it cannot be started.
std::unique_ptr<Subject> startSubject(const Options& o, const std::string& name, const std::string& cmd)
{
    const int port = subjectPorts(o).at(name);
    auto s = std::make_unique<Subject>(name, withPort(cmd, port), port, o.logDir + "/relay-loadtool-" + name + ".log");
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

// One subject's search at one N, a trial at a time, so that the subjects can take turns: the
// sweep over the whole range of rates (doubling), then bisection above the highest pass.
class CapacitySearch {
public:
    CapacitySearch(const Options& o, Subject& s, int n) : o_(o), subject_(s), n_(n), rate_(o.startRate) {}

    bool done() const { return phase_ == Phase::Done; }

    void step()
    {
        if (phase_ == Phase::Sweep) {
            top_ = rate_;
            failuresInRow_ = passes(rate_) ? 0 : failuresInRow_ + 1;
            rate_ *= 2;
            if (rate_ > o_.maxRate || failuresInRow_ >= o_.stopAfter || !subject_.running() || !inBudget()) {
                phase_ = Phase::Refine;
                lo_ = cap_.rate;
                hi_ = lo_ * 2;
            }
        } else if (phase_ == Phase::Refine) {
            const double mid = std::round((lo_ + hi_) / 2);
            (passes(mid) ? lo_ : hi_) = mid;
            ++refined_;
        }
        if (phase_ == Phase::Refine && !canRefine())
            phase_ = Phase::Done;
    }

    Capacity result()
    {
        cap_.atLeast = cap_.rate > 0 && (cap_.rate >= top_ || !inBudget());
        return cap_;
    }

private:
    enum class Phase { Sweep, Refine, Done };

    bool inBudget() const { return spentNs_ < static_cast<int64_t>(o_.budgetSeconds * 1e9); }
    // Bisection between the highest pass and the failed rate the sweep tried above it.
    bool canRefine() { return lo_ > 0 && hi_ <= top_ && refined_ < o_.refine && inBudget() && subject_.running(); }

    bool passes(double rate)
    {
        const int64_t t0 = MonoNs();
        const bool ok = tryRate(rate);
        spentNs_ += MonoNs() - t0;
        return ok;
    }

    bool tryRate(double rate)
    {
        for (int attempt = 0; attempt <= o_.retries; ++attempt) {
            TrialPlan plan{n_, rate, o_.trialSeconds, o_.threads, subject_.port(), o_.tickNs, o_.boundFor(n_),
                           o_.quickAck, o_.acceptWave};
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
    Phase phase_ = Phase::Sweep;
    double rate_;
    double top_ = 0; // the highest rate the sweep tried
    int failuresInRow_ = 0;
    double lo_ = 0, hi_ = 0;
    int refined_ = 0;
    int64_t spentNs_ = 0;
    Capacity cap_;
};

// For each N every subject is started afresh, and they take turns, one trial each.
void runCapacity(const Options& o, Report& rep)
{
    for (int n : o.ns) {
        std::vector<std::unique_ptr<Subject>> running;
        std::vector<CapacitySearch> searches;
        for (const auto& [name, cmd] : subjects(o)) {
            auto s = startSubject(o, name, cmd);
            if (!s) {
                rep.capacity[name][n] = notRun();
                continue;
            }
            running.push_back(std::move(s));
        }
        for (auto& s : running)
            searches.emplace_back(o, *s, n);
        for (bool any = true; any;) {
            any = false;
            for (auto& search : searches)
                if (!search.done()) {
                    search.step();
                    any = true;
                }
        }
        for (size_t i = 0; i < running.size(); ++i)
            rep.capacity[running[i]->name()][n] = searches[i].result();
    }
}

void runSlow(const Options& o, Report& rep)
{
    for (const auto& [name, cmd] : subjects(o)) {
        auto s = startSubject(o, name, cmd);
        if (!s)
            continue;
        TrialPlan plan{1, o.slowRate, o.slowSeconds, 1, s->port(), o.tickNs, o.slowBoundMs, o.quickAck, 1};
        rep.slow[name] = RunSlowConsumer(plan, *s);
        printTrial(name + " slow-consumer", rep.slow[name].healthy);
    }
}

void printIdle(const std::string& name, const IdleMemoryResult& m)
{
    std::printf("  [%s idle] %d clients: VmRSS %ld -> %ld KiB%s%s\n", name.c_str(), m.clients, m.rssBeforeKib,
        m.rssAfterKib, m.failure.empty() ? "" : "  -- ", m.failure.c_str());
    std::fflush(stdout);
}

void runIdle(const Options& o, Report& rep)
{
    for (const auto& [name, cmd] : subjects(o)) {
        auto s = startSubject(o, name, cmd);
        if (!s)
            continue;
        rep.idle[name] = RunIdleMemory(o.idleClients, o.acceptWave, s->port(), *s);
        printIdle(name, rep.idle.at(name));
    }
}

// Many clients on one subject: their memory when idle, then all of them receiving one sender.
void runScale(const Options& o, Report& rep)
{
    for (const auto& [name, cmd] : subjects(o)) {
        if (std::find(o.scaleSubjects.begin(), o.scaleSubjects.end(), name) == o.scaleSubjects.end())
            continue;
        ScaleResult& r = rep.scale[name];
        r.ran = true;
        if (auto s = startSubject(o, name, cmd)) {
            r.idle = RunIdleMemory(o.scaleClients, o.scaleWave, s->port(), *s);
            printIdle(name, r.idle);
        }
        if (auto s = startSubject(o, name, cmd)) {
            TrialPlan plan{o.scaleClients, o.scaleRate, o.scaleSeconds, o.threads, s->port(), o.tickNs, o.scaleBoundMs,
                           o.quickAck, o.scaleWave};
            r.fanout = RunTrial(plan, *s);
            printTrial(name + " scale", r.fanout);
        }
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
    if (c.failed || r.got.latency.count() == 0)
        return "-";
    std::snprintf(buf, sizeof buf, c.rate > 0 ? "%.2f/%.2f" : "(%.2f/%.2f @%.0f/s)", r.p50Ms(), r.p99Ms(), r.plan.rate);
    return buf;
}

std::string ratioCell(const Capacity& a, const Capacity& b)
{
    char buf[32] = "-";
    if (a.rate > 0 && b.rate > 0)
        std::snprintf(buf, sizeof buf, "%s%.2f", a.atLeast && !b.atLeast ? ">=" : "", a.rate / b.rate);
    return buf;
}

Capacity capacityOf(const Report& rep, const std::string& who, int n)
{
    const auto it = rep.capacity.find(who);
    if (it == rep.capacity.end() || !it->second.count(n))
        return notRun();
    return it->second.at(n);
}

// The bare relay's figure: the better of its two modes; the mode is named.
Capacity bareOf(const Report& rep, int n, std::string& mode)
{
    const Capacity plain = capacityOf(rep, "bare", n), nagle = capacityOf(rep, "bare-nagle", n);
    const bool useNagle = nagle.rate > plain.rate || plain.failed;
    mode = plain.failed && nagle.failed ? "" : useNagle ? "-n" : "";
    return useNagle ? nagle : plain;
}

void printCapacityTable(const Options& o, const Report& rep)
{
    std::printf("\nCapacity: the highest rate (lines/s from the one sending client) at which every 64-byte line\n"
                "reached every receiver once, in order, with p99 within the bound for N. N = number of\n"
                "receiving clients; one more client sends, so a subject relays N lines per line sent.\n"
                "bare = the better of limit_relay and limit_relay -n (Nagle on), marked n.\n\n");
    std::printf("hub = jaselle-hub with its threads (--threads auto), hub1 = jaselle-hub --threads 1.\n\n");
    std::printf("%5s %6s %12s %12s %12s %12s %13s %9s %9s %9s %9s   %s\n", "N", "bound", "hub", "hub1", "node",
        "ncat", "bare", "hub/bare", "hub/hub1", "node/bare", "node/ncat",
        "p50/p99 ms at capacity: hub; hub1; node; ncat; bare");
    for (int n : o.ns) {
        std::string mode;
        const Capacity hub = capacityOf(rep, "hub", n), hub1 = capacityOf(rep, "hub1", n),
                       node = capacityOf(rep, "node", n), ncat = capacityOf(rep, "ncat", n),
                       bare = bareOf(rep, n, mode);
        char bound[16];
        std::snprintf(bound, sizeof bound, "%.0fms", o.boundFor(n));
        const std::string bareCell = capacityCell(bare) + (mode.empty() ? "" : " n");
        std::printf("%5d %6s %12s %12s %12s %12s %13s %9s %9s %9s %9s   %s; %s; %s; %s; %s\n", n, bound,
            capacityCell(hub).c_str(), capacityCell(hub1).c_str(), capacityCell(node).c_str(),
            capacityCell(ncat).c_str(), bareCell.c_str(), ratioCell(hub, bare).c_str(), ratioCell(hub, hub1).c_str(),
            ratioCell(node, bare).c_str(), ratioCell(node, ncat).c_str(), latencyCell(hub).c_str(),
            latencyCell(hub1).c_str(), latencyCell(node).c_str(), latencyCell(ncat).c_str(),
            latencyCell(bare).c_str());
    }
    std::fflush(stdout);
}

// One row per N and subject, the bare relay's better mode as "bare": what the chart is drawn from.
void writeTable(const Options& o, const Report& rep)
{
    FILE* f = std::fopen(o.tableOut.c_str(), "w");
    if (!f) {
        std::printf("cannot write %s\n", o.tableOut.c_str());
        return;
    }
    std::fprintf(f, "# N\tsubject\tlines_per_s\tat_least\tbound_ms\n");
    for (int n : o.ns) {
        std::string mode;
        for (const char* who : {"hub", "hub1", "node", "ncat", "bare"}) {
            const Capacity c = std::string(who) == "bare" ? bareOf(rep, n, mode) : capacityOf(rep, who, n);
            if (!c.failed)
                std::fprintf(f, "%d\t%s\t%.0f\t%d\t%.0f\n", n, who, c.rate, c.atLeast ? 1 : 0, o.boundFor(n));
        }
    }
    std::fclose(f);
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

void printIdleLine(const std::string& name, const IdleMemoryResult& m)
{
    std::printf("  %s: %d clients, %ld -> %ld KiB: %.2f KiB per client (including %llu probe lines relayed)%s%s\n",
        name.c_str(), m.clients, m.rssBeforeKib, m.rssAfterKib, m.kibPerClient(),
        static_cast<unsigned long long>(m.probeLines), m.failure.empty() ? "" : "  -- ", m.failure.c_str());
}

void printIdleSummary(const Options& o, const Report& rep)
{
    std::printf("\nIdle memory: VmRSS growth per connected idle client\n");
    for (const auto& [name, cmd] : subjects(o))
        if (rep.idle.count(name))
            printIdleLine(name, rep.idle.at(name));
}

void printScaleSummary(const Options& o, const Report& rep)
{
    std::printf("\nScale: %d idle clients (VmRSS per client), then %d receivers and one sender at %.0f lines/s\n"
                "for %.0f s, p99 within %.0f ms\n", o.scaleClients, o.scaleClients, o.scaleRate, o.scaleSeconds,
        o.scaleBoundMs);
    for (const auto& [name, r] : rep.scale) {
        if (!r.ran)
            continue;
        printIdleLine(name, r.idle);
        const TrialResult& f = r.fanout;
        std::printf("  %s: %zu of %d receivers, %llu of %llu deliveries, p50 %.3f p99 %.3f max %.3f ms -> %s%s%s\n",
            name.c_str(), f.accepted, o.scaleClients, static_cast<unsigned long long>(f.got.delivered),
            static_cast<unsigned long long>(f.expected), f.p50Ms(), f.p99Ms(), f.maxMs(),
            f.passed() ? "pass" : "FAIL", f.passed() ? "" : "  -- ", f.failure.c_str());
    }
}

} // namespace

int main(int argc, char** argv)
{
    const Options o = parseOptions(argc, argv);
    std::signal(SIGPIPE, SIG_IGN);
    StopSubjectsOnSignals();
    setenv("QT_QPA_PLATFORM", "offscreen", 0); // the node under test draws off screen
    const int most = std::max({o.idleClients, o.scaleClients, *std::max_element(o.ns.begin(), o.ns.end())});
    const unsigned long files = RaiseFileLimit(static_cast<unsigned long>(2 * most + 1024));
    std::printf("relay_loadtool: port %d, open-file limit %lu, %d receiving threads, logs in %s/relay-loadtool-*.log\n",
        o.port, files, o.threads, o.logDir.c_str());
    const auto ports = subjectPorts(o);
    for (const auto& [name, cmd] : subjects(o))
        std::printf("  %s: %s\n", name.c_str(), withPort(cmd, ports.at(name)).c_str());
    if (subjects(o).empty())
        usage("nothing to measure: give at least one of --hub-cmd, --node-cmd, --ncat-cmd, --bare-cmd, --bare-nagle-cmd");
    Report rep;
    if (wants(o, "capacity"))
        runCapacity(o, rep);
    if (wants(o, "slow"))
        runSlow(o, rep);
    if (wants(o, "idle"))
        runIdle(o, rep);
    if (wants(o, "scale"))
        runScale(o, rep);
    if (wants(o, "capacity"))
        printCapacityTable(o, rep);
    if (wants(o, "capacity") && !o.tableOut.empty())
        writeTable(o, rep);
    if (wants(o, "slow"))
        printSlowSummary(o, rep);
    if (wants(o, "idle"))
        printIdleSummary(o, rep);
    if (wants(o, "scale"))
        printScaleSummary(o, rep);
    return 0;
}
