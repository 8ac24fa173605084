// web_loadtool: jaselle-hub with browsers. Measures, in one run:
//  1. resident memory per idle browser (a joined WebSocket) and per idle TCP client;
//  2. one paced TCP sender (--rate lines/s for --seconds) to --ws WebSocket and --tcp TCP
//     receivers: every line must reach every receiver once, in order; latency p50/p99/max;
//  3. the same sender to --ws + --tcp TCP receivers alone, and the ratio of the two p99s.
// The lines are the relay benchmark's 64-byte bench lines; a browser gets each one decoded in
// JSON, which is turned back into the 64 bytes and checked as strictly.
//   web_loadtool --hub PATH [--ws 1000] [--tcp 1000] [--rate 100] [--seconds 10]
// Standard library and POSIX only. Prints figures; not a test.
#include "bench/relay/benchline.h"
#include "bench/relay/clients.h"
#include "bench/relay/histogram.h"
#include "bench/relay/subject.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The ports have no command-line option, so two runs on one host would collide; Subject::start
// refuses a relay port that is already taken.
struct Options {
    std::string hub;
    int ws = 1000, tcp = 1000, rate = 100, seconds = 10;
    int port = 22300, webPort = 22380;
};

[[noreturn]] void Die(const std::string& why) {
    std::fprintf(stderr, "web_loadtool: %s\n", why.c_str());
    std::exit(1);
}

// Returns a connected loopback socket or ends the program, so callers need no error path.
int Connect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
        Die(std::string("connect: ") + std::strerror(errno));
    // Without TCP_NODELAY the kernel may hold back a small line until the previous one is
    // acknowledged, and that wait would be measured as relay latency.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // The 10 s limit serves the blocking reads of the WebSocket handshake. ReceiveSome and Drain
    // pass MSG_DONTWAIT and are not affected by it.
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

// send may take just part of the bytes, so the loop goes on from `done`. With MSG_NOSIGNAL a
// closed peer gives an error that Die can report, where SIGPIPE would end the program without a
// message.
void SendAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            Die(std::string("send: ") + std::strerror(errno));
        done += static_cast<size_t>(n);
    }
}

// A client's text frame (masked with a zero key, which the protocol allows).
std::string TextFrame(const std::string& payload) {
    // 0x81 marks a final, unfragmented frame of type text.
    std::string f = "\x81";
    // The high bit says a mask key follows; the low seven bits are the length. The payload must
    // stay below 126 bytes, since 126 and 127 announce longer length fields. The hello of browser
    // 7 has 43 bytes, which gives 0x80 | 43 = 0xAB.
    f += static_cast<char>(0x80 | payload.size());
    f += std::string(4, '\0');
    return f + payload;
}

// Opens a WebSocket as the page does and joins; leaves the socket non-blocking.
int OpenBrowser(int webPort, int i) {
    const int fd = Connect(webPort);
    const std::string host = "127.0.0.1:" + std::to_string(webPort);
    SendAll(fd, "GET /ws HTTP/1.1\r\nHost: " + host +
                    "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                    "Origin: http://" + host + "\r\n\r\n");
    std::string head;
    char c = 0;
    // Reading byte by byte stops exactly at the blank line that ends the header. Frames the hub
    // sends right after it stay in the socket for the later reads.
    while (head.find("\r\n\r\n") == std::string::npos) {
        if (::recv(fd, &c, 1, 0) != 1)
            Die("handshake " + std::to_string(i) + ": no answer");
        head += c;
    }
    if (head.rfind("HTTP/1.1 101", 0) != 0)
        Die("handshake " + std::to_string(i) + ": " + head.substr(0, head.find('\r')));
    // The callers count `i` on from the warm-up browsers, so each browser joins under a name of
    // its own: b0, b1 and so on.
    SendAll(fd, TextFrame(R"({"t":"hello","name":"b)" + std::to_string(i) +
                          R"(","color":"#000000"})"));
    return fd;
}

// A TCP client sends no hello; connecting is all it does here.
int OpenTcp(int port) { return Connect(port); }

// Does not own `fd`: main copies receivers into the lists `mixed` and `alone`, and closes each
// descriptor once. `buf` holds the bytes after the last complete line or frame until the rest
// arrives.
struct Receiver {
    int fd = -1;
    bool ws = false;
    std::string buf;
    uint64_t next = 0; // the next sequence number expected
};

// `bad` counts lines with an unexpected sequence number and, for WebSocket, bench messages that do
// not parse. Neither kind adds to `delivered` or to the latency.
struct Tally {
    LatencyHistogram latency;
    uint64_t delivered = 0, bad = 0;
};

// One bench line found in a receiver's bytes.
void Count(Receiver& r, const BenchLine& line, uint32_t trial, Tally& t) {
    if (line.trial != trial || line.kind != LineKind::Counted)
        return;
    // After a gap the count resumes behind the line that came. If 5 is expected and 7 arrives,
    // `bad` grows by one, 8 is expected next, and 5 and 6 show up as missing from `delivered`.
    if (line.seq != r.next) {
        ++t.bad;
        r.next = line.seq + 1;
        return;
    }
    ++r.next;
    ++t.delivered;
    t.latency.add(MonoNs() - line.sentNs);
}

// TCP: whole lines. WebSocket: frames whose JSON holds "text":" r..." for each bench line.
void Consume(Receiver& r, uint32_t trial, Tally& t) {
    if (!r.ws) {
        size_t at = 0;
        for (size_t lf; (lf = r.buf.find('\n', at)) != std::string::npos; at = lf + 1) {
            // Lines that do not parse are skipped without being counted as bad, because the hub's
            // other chat lines share this stream.
            if (const auto line = ParseBenchLine(r.buf.data() + at, lf + 1 - at))
                Count(r, *line, trial, t);
        }
        r.buf.erase(0, at);
        return;
    }
    size_t at = 0;
    // Each pass takes one complete frame. A frame cut short by the read breaks the loop and stays
    // in `buf`, with `at` still on its first byte.
    while (r.buf.size() - at >= 2) {
        // The server's frames carry no mask key, so the payload follows the length directly.
        size_t len = static_cast<unsigned char>(r.buf[at + 1]) & 0x7Fu, head = 2;
        if (len == 126) {
            if (r.buf.size() - at < 4)
                break;
            // The 16-bit length is big-endian: bytes 0x01 0x2C give 256 + 44 = 300, and the
            // payload then starts at offset 4.
            len = (static_cast<size_t>(static_cast<unsigned char>(r.buf[at + 2])) << 8) |
                  static_cast<unsigned char>(r.buf[at + 3]);
            head = 4;
        } else if (len == 127) {
            Die("a message over 64 KiB");
        }
        if (r.buf.size() - at < head + len)
            break;
        const std::string payload = r.buf.substr(at + head, len);
        at += head + len;
        // One payload may hold several messages, so the search runs on to its end. It matches the
        // text literally: the hub must write these three fields in this order and without spaces.
        for (size_t p = 0; (p = payload.find(R"("name":"bench","notice":false,"text":")", p)) !=
                           std::string::npos;) {
            // 38 is the length of the searched literal; change both together.
            p += 38;
            const size_t end = payload.find('"', p);
            // Puts back what the JSON leaves out: 14 bytes of colour and name in front and CR LF
            // behind, so a text of 48 bytes makes 64 again. The text must hold no quote, since the
            // first one ends it.
            const std::string line = "0000ff00bench>" + payload.substr(p, end - p) + "\r\n";
            if (const auto parsed = ParseBenchLine(line.data(), line.size()))
                Count(r, *parsed, trial, t);
            else
                ++t.bad;
            p = end;
        }
    }
    r.buf.erase(0, at);
}

// Returns -1 when the process is gone or its status has no VmRSS line. The value there is already
// in KiB, and atol skips the blanks before it.
long RssKib(pid_t pid) {
    FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!f)
        return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmRSS:", 6) == 0)
            kib = std::atol(line + 6);
    std::fclose(f);
    return kib;
}

// Reads its receivers until each has all `lines` lines or the deadline passes; one epoll set.
void ReceiveSome(std::vector<Receiver*> rs, uint32_t trial, uint64_t lines, int64_t deadlineNs,
                 Tally* tcp, Tally* ws) {
    const int ep = ::epoll_create1(EPOLL_CLOEXEC);
    for (size_t i = 0; i < rs.size(); ++i) {
        // Each trial numbers its lines from 0, while the TCP receivers serve in two trials.
        rs[i]->next = 0;
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = i;
        ::epoll_ctl(ep, EPOLL_CTL_ADD, rs[i]->fd, &ev);
    }
    std::vector<epoll_event> events(256);
    std::vector<char> chunk(65536);
    // The target covers both kinds of receiver in this thread's share. A missing or bad line keeps
    // the sum below it, so the loop then runs until the deadline.
    const uint64_t want = lines * rs.size();
    while (tcp->delivered + ws->delivered < want && MonoNs() < deadlineNs) {
        // The 50 ms timeout lets the loop check the deadline even when nothing arrives.
        const int n = ::epoll_wait(ep, events.data(), static_cast<int>(events.size()), 50);
        for (int k = 0; k < n; ++k) {
            Receiver& r = *rs[events[static_cast<size_t>(k)].data.u64];
            // One read per event is enough: epoll is level-triggered here and reports the socket
            // again while bytes remain.
            const ssize_t got = ::recv(r.fd, chunk.data(), chunk.size(), MSG_DONTWAIT);
            if (got <= 0)
                continue;
            r.buf.append(chunk.data(), static_cast<size_t>(got));
            Consume(r, trial, r.ws ? *ws : *tcp);
        }
    }
    ::close(ep);
}

constexpr int kReceiverThreads = 4;

// Every receiver, on a few threads; the TCP and the WebSocket receivers' figures apart.
void Receive(std::vector<Receiver>& rs, uint32_t trial, uint64_t lines, int64_t deadlineNs,
             Tally* tcp, Tally* ws) {
    std::vector<std::vector<Receiver*>> parts(kReceiverThreads);
    // Dealing the receivers out in turn gives each thread a like share of both kinds: 1000
    // browsers followed by 1000 TCP clients make 250 of each per thread.
    for (size_t i = 0; i < rs.size(); ++i)
        parts[i % kReceiverThreads].push_back(&rs[i]);
    // Each thread writes to tallies of its own, so no lock is needed; they are merged after the
    // joins.
    std::vector<Tally> tcps(kReceiverThreads), wss(kReceiverThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kReceiverThreads; ++t)
        threads.emplace_back([&, t] {
            ReceiveSome(parts[static_cast<size_t>(t)], trial, lines, deadlineNs,
                        &tcps[static_cast<size_t>(t)], &wss[static_cast<size_t>(t)]);
        });
    for (std::thread& t : threads)
        t.join();
    for (int t = 0; t < kReceiverThreads; ++t) {
        for (auto [from, to] : {std::pair{&tcps[static_cast<size_t>(t)], tcp},
                                std::pair{&wss[static_cast<size_t>(t)], ws}}) {
            to->delivered += from->delivered;
            to->bad += from->bad;
            to->latency.merge(from->latency);
        }
    }
}

// Throws away what is waiting, past each receiver's `buf`, so call it between trials and not
// during one. Anything read in a round starts the quiet count again: traffic in round 7 means the
// end comes after round 17 at the earliest.
void Drain(std::vector<Receiver>& rs) {
    char chunk[65536];
    int quiet = 0; // rounds of 100 ms with nothing to read: 10 in a row end it (at most 120 s)
    for (int round = 0; round < 1200 && quiet < 10; ++round) {
        bool any = false;
        for (Receiver& r : rs)
            while (::recv(r.fd, chunk, sizeof chunk, MSG_DONTWAIT) > 0)
                any = true;
        quiet = any ? 0 : quiet + 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// One paced sender; the receivers read on this thread meanwhile.
void Trial(const Options& o, int sender, std::vector<Receiver>& rs, uint32_t trial, Tally* tcp,
           Tally* ws) {
    const uint64_t lines = static_cast<uint64_t>(o.rate) * static_cast<uint64_t>(o.seconds);
    std::thread send([&] {
        // The 100 ms head start gives the receiving threads time to set up their epoll sets before
        // the first line.
        const int64_t start = MonoNs() + 100'000'000;
        for (uint64_t i = 0; i < lines; ++i) {
            SleepUntilNs(start + static_cast<int64_t>(i) * 1'000'000'000 / o.rate);
            char line[kBenchLineSize];
            // The time stamp is taken after the sleep, so a late wake-up of this thread is not
            // charged to the hub.
            FormatBenchLine(BenchLine{trial, LineKind::Counted, i, MonoNs()}, line);
            SendAll(sender, std::string(line, kBenchLineSize));
        }
    });
    // Allows 20 s beyond the sending time for the last lines to arrive.
    Receive(rs, trial, lines, MonoNs() + (o.seconds + 20) * 1'000'000'000ll, tcp, ws);
    send.join();
}

double Ms(int64_t ns) { return static_cast<double>(ns) / 1e6; }

// `population` is the number of expected deliveries, lines times receivers. The p99 is ranked
// against it, so missing lines weigh on it: 1000 lines to 2000 receivers make 2,000,000.
void Print(const char* what, const Tally& t, uint64_t population) {
    std::printf("  %-28s %8llu of %8llu delivered, %llu out of order; p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
                what, static_cast<unsigned long long>(t.delivered),
                static_cast<unsigned long long>(population), static_cast<unsigned long long>(t.bad),
                Ms(t.latency.percentile(0.5)), Ms(t.latency.percentileOf(0.99, population)),
                Ms(t.latency.max()));
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    // Options come in pairs of name and value. A lone --hub is not read, which leaves the path
    // empty and leads to the usage message.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i], v = argv[i + 1];
        if (k == "--hub") o.hub = v;
        else if (k == "--ws") o.ws = std::atoi(v.c_str());
        else if (k == "--tcp") o.tcp = std::atoi(v.c_str());
        else if (k == "--rate") o.rate = std::atoi(v.c_str());
        else if (k == "--seconds") o.seconds = std::atoi(v.c_str());
        else Die("unknown option " + k);
    }
    if (o.hub.empty())
        Die("usage: web_loadtool --hub PATH [--ws N] [--tcp N] [--rate N] [--seconds N]");
    // Comes before the hub starts, because a child process inherits its parent's resource limits
    // and the hub needs a descriptor per client too.
    RaiseFileLimit(static_cast<unsigned long>(o.ws + o.tcp) * 2 + 1000);
    const int total = o.ws + o.tcp + 10;
    Subject hub("hub", o.hub + " --listen 127.0.0.1 --port " + std::to_string(o.port) +
                           " --web 127.0.0.1:" + std::to_string(o.webPort) + " --max-clients " +
                           std::to_string(total * 2) + " --max-per-address " +
                           std::to_string(total * 2) + " --web-backlog 0 --log none",
                o.port, "/tmp/web_loadtool-hub.log");
    std::string error;
    if (!hub.start(error))
        Die(error);
    // start waits for the relay port alone; the pause gives the web port time to open as well.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const uint64_t lines = static_cast<uint64_t>(o.rate) * static_cast<uint64_t>(o.seconds);

    std::printf("jaselle-hub with %d WebSocket and %d TCP clients, a sender at %d lines/s for %d s\n",
                o.ws, o.tcp, o.rate, o.seconds);
    // The first few of each kind warm up what is made once (the TLS backend Qt probes, the
    // relay's buffers); the figures are for the others, each joined and then idle.
    constexpr int kWarm = 10;
    std::vector<Receiver> browsers, tcps;
    for (int i = 0; i < kWarm; ++i) {
        browsers.push_back({OpenBrowser(o.webPort, i), true, {}, 0});
        tcps.push_back({OpenTcp(o.port), false, {}, 0});
    }
    Drain(browsers);
    // Three readings separate the two kinds: rss1 - rss0 is the growth from the browsers and rss2
    // - rss1 that from the TCP clients. The sockets are drained before each later reading, so
    // unread traffic is not left waiting.
    const long rss0 = RssKib(hub.pid());
    for (int i = kWarm; i < o.ws; ++i)
        browsers.push_back({OpenBrowser(o.webPort, i), true, {}, 0});
    Drain(browsers);
    Drain(tcps);
    const long rss1 = RssKib(hub.pid());
    for (int i = kWarm; i < o.tcp; ++i)
        tcps.push_back({OpenTcp(o.port), false, {}, 0});
    Drain(browsers);
    Drain(tcps);
    const long rss2 = RssKib(hub.pid());
    std::printf("  memory: VmRSS %ld KiB; +%d idle browsers %ld KiB (%.2f KiB each); +%d idle TCP %ld KiB (%.2f KiB each)\n",
                rss0, o.ws - kWarm, rss1, static_cast<double>(rss1 - rss0) / (o.ws - kWarm),
                o.tcp - kWarm, rss2, static_cast<double>(rss2 - rss1) / (o.tcp - kWarm));

    // Opened after the last memory reading and kept out of the receiver lists, so it counts in
    // neither the memory figures nor the expected deliveries.
    const int sender = OpenTcp(o.port);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<Receiver> mixed = browsers;
    mixed.insert(mixed.end(), tcps.begin(), tcps.end());
    Drain(mixed);
    Tally wsTally, tcpTally;
    // The trials carry different numbers, 1 and 2, so Count ignores a late line of the first
    // during the second.
    Trial(o, sender, mixed, 1, &tcpTally, &wsTally);
    Tally mixAll = tcpTally;
    mixAll.latency.merge(wsTally.latency);
    mixAll.delivered += wsTally.delivered;
    mixAll.bad += wsTally.bad;
    Print("mixed, all receivers", mixAll, lines * mixed.size());
    Print("mixed, WebSocket receivers", wsTally, lines * browsers.size());
    Print("mixed, TCP receivers", tcpTally, lines * tcps.size());

    for (Receiver& b : browsers)
        ::close(b.fd);
    Drain(tcps); // the browsers' departures, relayed to every TCP client
    // New TCP clients take the browsers' places, so both trials have the same number of receivers
    // and their p99s can be compared.
    std::vector<Receiver> alone = tcps;
    for (int i = 0; i < o.ws; ++i)
        alone.push_back({OpenTcp(o.port), false, {}, 0});
    Drain(alone);
    // `none` stays empty, as no receiver in `alone` is a WebSocket; Receive needs a tally for both
    // kinds.
    Tally none, tcpAlone;
    Trial(o, sender, alone, 2, &tcpAlone, &none);
    Print("TCP alone", tcpAlone, lines * alone.size());
    const double p99Mixed = Ms(mixAll.latency.percentileOf(0.99, lines * mixed.size()));
    const double p99Alone = Ms(tcpAlone.latency.percentileOf(0.99, lines * alone.size()));
    std::printf("  p99 mixed / p99 TCP alone: %.2f (bound 2)\n", p99Mixed / p99Alone);
    ::close(sender);
    // `alone` includes the descriptors in `tcps`, and the browsers' were closed before the second
    // trial, so none is closed twice.
    for (Receiver& r : alone)
        ::close(r.fd);
    hub.stop();
    return 0;
}
