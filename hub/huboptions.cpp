/*
 * Turns the program's arguments into a HubCommandLine, and holds the texts of --help and
 * --version. ParseHubCommandLine first looks for those two words, then walks the arguments once:
 * it finds the option, takes its value, has the helpers above check it and stores it in
 * result.Options, where what was not given keeps its default. The first error ends the walk, so
 * Options may then be half filled and What has to be read before it. The checks look at the text
 * alone: no address is bound, no folder opened and no name looked up here.
 */
#include "hub/huboptions.h"

#include <QString>
#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>

namespace {

// A value as the user typed it, quoted, with control bytes shown as \xHH so that the error
// stays one line.
std::string Quoted(const std::string& value) {
    // Bytes from 0x80 up pass as they are, so a UTF-8 value stays readable in the message.
    std::string out = "\"";
    for (const char ch : value) {
        // Where plain char is signed, a UTF-8 byte would be negative and pass the test for < 0x20;
        // the cast prevents that.
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) {
            // Room for the backslash, the x, two digits and the closing zero.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

// Decimal digits only (no sign, no space), within [low, high].
bool ParseNumber(const std::string& text, long low, long high, long* out) {
    // Seven digits give at most 9,999,999, which fits a 32-bit long, so the sum below cannot
    // overflow. Leading zeros count as digits: 0002200 is 2200, while 00002200 is refused. A bound
    // above 9,999,999 would need a higher limit here.
    if (text.empty() || text.size() > 7)
        return false;
    long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    // On failure *out keeps its old value.
    if (value < low || value > high)
        return false;
    *out = value;
    return true;
}

// What a DNS-SD instance name may be: one label of UTF-8 text; no control character, so the log
// and the lists that show it stay one line.
bool IsServiceName(const std::string& value) {
    // The bound counts bytes, not characters: 31 letters é are 62 bytes and pass, 32 are 64 and do
    // not.
    if (value.empty() || value.size() > size_t(kHubNameBound))
        return false;
    const QByteArray bytes = QByteArray::fromStdString(value);
    const QString text = QString::fromUtf8(bytes);
    // fromUtf8 puts U+FFFD in place of malformed bytes, so the text no longer converts back to the
    // same bytes. The second test also refuses a U+FFFD that was typed as such.
    if (text.toUtf8() != bytes || text.contains(QChar::ReplacementCharacter))
        return false;
    // This category covers C0, 0x7F and C1, so a line feed or an escape character is refused,
    // while spaces and accented letters pass.
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control)
            return false;
    return true;
}

// One row of the parser's table. The name is the key that arguments are matched with, given is set
// when the option is met, and repeatable lifts the limit of one use.
struct Option {
    const char* name;
    bool given = false;
    bool repeatable = false;
};

// A name a browser may use in its address bar: letters, digits, '-', '.', or an IPv6 address.
bool IsHostName(const std::string& name) {
    // 253 characters is the longest a DNS name can be in text form. Below, only the characters are
    // checked, not how they are arranged; an IPv6 address is taken without brackets, as in
    // fe80::1, and an underscore passes too.
    if (name.empty() || name.size() > 253)
        return false;
    for (const char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '.' || c == ':' || c == '_'))
            return false;
    return true;
}

} // namespace

HubCommandLine ParseHubCommandLine(const std::vector<std::string>& args) {
    HubCommandLine result;
    // A pass of its own, so that an error earlier on the line does not hide the help. Only the
    // whole word counts: "--port --help" shows the help, but "--name=--help" is a name. When both
    // words are there, the first one wins.
    for (const std::string& arg : args) {
        if (arg == "--help") {
            result.What = HubCommandLine::Action::Help;
            return result;
        }
        if (arg == "--version") {
            result.What = HubCommandLine::Action::Version;
            return result;
        }
    }
    // Returns a copy of result, so each check below can report and leave in one statement.
    const auto fail = [&result](std::string message) {
        result.What = HubCommandLine::Action::Error;
        result.Error = std::move(message) + " (see --help)";
        return result;
    };
    // The braces of --web-host set given to false and repeatable to true. The branches below tell
    // the options apart by the address of these objects, not by name.
    Option listen{"--listen"}, port{"--port"}, maxClients{"--max-clients"},
        maxPerAddress{"--max-per-address"}, log{"--log"}, stopTimeout{"--stop-timeout"},
        maxQueued{"--max-queued-mib"}, maxLineRate{"--max-line-rate"}, web{"--web"},
        webHost{"--web-host", false, true}, webBacklog{"--web-backlog"}, history{"--history"},
        historyDays{"--history-days"}, serviceName{"--name"}, threads{"--threads"},
        threadsFrom{"--threads-from"};
    // A new option has to be listed here to be found, and needs its own branch below: one without
    // a branch would land in the last else and be stored as MaxPerAddress.
    Option* options[] = {&listen,      &port,        &maxClients, &maxPerAddress,
                         &log,         &stopTimeout, &maxQueued,  &maxLineRate,
                         &web,         &webHost,     &webBacklog, &history,
                         &historyDays, &serviceName, &threads, &threadsFrom};
    HubOptions& o = result.Options;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // rfind from position 0 can match only at the start, so this asks whether the argument
        // begins with "--". A single dash, as in -p, and a bare "--" are both refused.
        if (arg.rfind("--", 0) != 0 || arg.size() == 2)
            return fail("unexpected argument " + Quoted(arg));
        // The first "=" divides the argument, so "--name=a=b" gives the value a=b. Without one, eq
        // is npos and substr takes the whole argument as the name.
        const size_t eq = arg.find('=');
        const std::string name = arg.substr(0, eq);
        Option* option = nullptr;
        for (Option* candidate : options)
            if (name == candidate->name)
                option = candidate;
        if (option == nullptr)
            return fail("unknown option " + Quoted(name));
        if (option->given && !option->repeatable)
            return fail(name + " given twice");
        option->given = true;
        std::string value;
        // An empty text after "=" is still a value, left to the option's own check. Otherwise the
        // next argument is taken whatever it looks like, and i moves past it: "--port --web"
        // complains that --web is not a port number.
        if (eq != std::string::npos)
            value = arg.substr(eq + 1);
        else if (i + 1 < args.size())
            value = args[++i];
        else
            return fail(name + " needs a value");

        long number = 0;
        if (option == &listen) {
            in_addr a{};
            // c_str() ends at a zero byte, so without this test inet_pton would see only the part
            // before it and accept the value. The parsed address is not used; the text is what
            // gets stored.
            if (value.find('\0') != std::string::npos ||
                ::inet_pton(AF_INET, value.c_str(), &a) != 1)
                return fail("--listen: " + Quoted(value) +
                            " is not an IPv4 address such as 0.0.0.0 or 192.168.1.20");
            o.ListenAddr = QByteArray::fromStdString(value);
        } else if (option == &port) {
            // The range makes the cast to uint16_t exact.
            if (!ParseNumber(value, 0, 65535, &number))
                return fail("--port: " + Quoted(value) + " is not a port number from 0 to 65535");
            o.Port = static_cast<uint16_t>(number);
        } else if (option == &web) {
            const size_t colon = value.rfind(':');
            in_addr a{};
            const std::string addr = colon == std::string::npos ? "" : value.substr(0, colon);
            if (colon == std::string::npos || addr.find('\0') != std::string::npos ||
                ::inet_pton(AF_INET, addr.c_str(), &a) != 1 ||
                !ParseNumber(value.substr(colon + 1), 0, 65535, &number))
                return fail("--web: " + Quoted(value) +
                            " is not an IPv4 address and a port such as 0.0.0.0:8022");
            o.WebAddr = QByteArray::fromStdString(addr);
            // From here on WebPort is 0 or more, which is what turns the page on; 0 is a valid
            // port here and does not mean off.
            o.WebPort = static_cast<int>(number);
        } else if (option == &webHost) {
            if (!IsHostName(value))
                return fail("--web-host: " + Quoted(value) + " is not a host name or address");
            // Each use adds one name, in the order given; duplicates are kept.
            o.WebHosts.append(QByteArray::fromStdString(value));
        } else if (option == &webBacklog) {
            if (!ParseNumber(value, 0, kHubBacklogBound, &number))
                return fail("--web-backlog: " + Quoted(value) + " is not a whole number from 0 to " +
                            std::to_string(kHubBacklogBound));
            o.WebBacklog = static_cast<int>(number);
        } else if (option == &serviceName) {
            if (!IsServiceName(value))
                return fail("--name: " + Quoted(value) + " is not a name of 1 to " +
                            std::to_string(kHubNameBound) +
                            " bytes of UTF-8 text without control characters");
            o.Name = QByteArray::fromStdString(value);
        } else if (option == &log) {
            if (value == "events")
                o.Log = HubLogLevel::Events;
            else if (value == "lines")
                o.Log = HubLogLevel::Lines;
            else if (value == "none")
                o.Log = HubLogLevel::None;
            else
                return fail("--log: " + Quoted(value) + " is not one of events, lines, none");
        } else if (option == &threads) {
            // auto is stored as 0. A typed 0 is refused, since the range starts at 1.
            if (value == "auto")
                o.Threads = 0;
            else if (ParseNumber(value, 1, kHubThreadsBound, &number))
                o.Threads = static_cast<int>(number);
            else
                return fail("--threads: " + Quoted(value) + " is not auto or a whole number from 1 to " +
                            std::to_string(kHubThreadsBound));
        } else if (option == &threadsFrom) {
            if (!ParseNumber(value, 0, kHubMaxClientsBound, &number))
                return fail("--threads-from: " + Quoted(value) + " is not a whole number from 0 to " +
                            std::to_string(kHubMaxClientsBound));
            o.ThreadsFrom = static_cast<int>(number);
        } else if (option == &stopTimeout || option == &maxQueued || option == &maxLineRate) {
            // These three differ only in their upper bound: 60, 65536 and 1000000. Zero is allowed
            // for each, and the assignment below picks its target field by the same tests.
            const long high = option == &stopTimeout ? kHubStopTimeoutBound
                              : option == &maxQueued ? kHubMaxQueuedMibBound
                                                     : kHubMaxLineRateBound;
            if (!ParseNumber(value, 0, high, &number))
                return fail(name + ": " + Quoted(value) + " is not a whole number from 0 to " +
                            std::to_string(high));
            (option == &stopTimeout ? o.StopTimeoutS
             : option == &maxQueued ? o.MaxQueuedMib
                                    : o.MaxLineRate) = static_cast<int>(number);
        } else if (option == &history) {
            // An empty HistoryDir stands for no history, so "--history=" is an error rather than a
            // silent way to turn it off.
            if (value.empty() || value.find('\0') != std::string::npos)
                return fail("--history: " + Quoted(value) + " is not a folder name");
            o.HistoryDir = value;
        } else if (option == &historyDays) {
            if (!ParseNumber(value, 0, kHubMaxHistoryDays, &number))
                return fail("--history-days: " + Quoted(value) + " is not a whole number from 0 to " +
                            std::to_string(kHubMaxHistoryDays));
            o.HistoryDays = static_cast<int>(number);
        } else {
            // What is left is --max-clients or --max-per-address. Both start at 1, so 0 cannot be
            // used to mean no limit.
            if (!ParseNumber(value, 1, kHubMaxClientsBound, &number))
                return fail(name + ": " + Quoted(value) + " is not a whole number from 1 to " +
                            std::to_string(kHubMaxClientsBound));
            (option == &maxClients ? o.MaxClients : o.MaxPerAddress) = static_cast<int>(number);
        }
    }
    // Checked after the loop because the two may come in either order. It asks given, not the
    // value, since 365 may be typed or be the default.
    if (historyDays.given && !history.given)
        return fail("--history-days needs --history");
    // What still has its initial value, Run. An empty argument list ends here too, with the
    // defaults.
    return result;
}

// The defaults and limits in this text are typed by hand, not taken from HubOptions or the bounds,
// so a change there has to be made here as well.
std::string HubUsage() {
    return "Usage: jaselle-hub [OPTION]...\n"
           "Relays Jaselle chat lines between the nodes of a local network, with no window:\n"
           "each line a client sends goes to every other client, byte for byte.\n"
           "\n"
           "  --listen ADDR           IPv4 address to listen on (default 0.0.0.0, every one)\n"
           "  --port N                TCP port (default 2200; 0 lets the system choose)\n"
           "  --max-clients N         connections served at once (default 1000)\n"
           "  --max-per-address N     connections from one address (default 50)\n"
           "  --log events|lines|none what goes to standard output: arrivals, departures,\n"
           "                          drops, start and stop (default events); lines adds each\n"
           "                          relayed line; none logs nothing\n"
           "  --web ADDR:PORT         also serve the chat page to browsers on that IPv4\n"
           "                          address and port (off by default; e.g. 0.0.0.0:8022)\n"
           "  --web-host NAME         one more name the page is reached by (repeatable);\n"
           "                          the machine's name, NAME.local and its addresses count\n"
           "  --web-backlog N         earlier lines a browser is shown when it joins\n"
           "                          (default 100, 0 for none; never sent on TCP)\n"
           "  --stop-timeout S        at SIGTERM, seconds the clients get to take what is\n"
           "                          queued for them and \"Termine\" (default 5); a client\n"
           "                          still behind then is closed after its last whole line\n"
           "  --max-queued-mib N      MiB of output queued for all clients together\n"
           "                          (default 256; 0: only each client's own 1 MiB bound);\n"
           "                          past it the client with the most queued is dropped\n"
           "  --max-line-rate N       lines a second read from one client, in bursts of up\n"
           "                          to 5 s of them (default 200; 0: no pacing); a client\n"
           "                          past it is read more slowly, nothing is lost\n"
           "  --history DIR           keep every relayed line, with the sender's address, in\n"
           "                          one UTF-8 file per day in DIR (YYYY-MM-DD.log), with a\n"
           "                          search index (index.sqlite); off unless given\n"
           "  --history-days N        days of history kept, older ones removed at start\n"
           "                          (default 365; 0 keeps all)\n"
           "  --name NAME             the name announced on the network (DNS-SD service\n"
           "                          _jaselle._tcp through Avahi; default the host name)\n"
           "  --threads N|auto        threads that read and write the clients (default auto:\n"
           "                          the cores the hub may use, at most 8; 1: the clients\n"
           "                          on the listener's thread)\n"
           "  --threads-from N        with threads, the clients the listener's thread keeps\n"
           "                          before the threads take the next ones (default 128;\n"
           "                          0: every client on a thread)\n"
           "  --help                  this text\n"
           "  --version               the version\n"
           "\n"
           "Started by systemd with a socket (jaselle-hub.socket), it serves on that socket.\n"
           "With an Avahi daemon running, the hub announces itself so that nodes find it;\n"
           "without one it serves all the same.\n"
           "SIGTERM or SIGINT sends \"Termine\" to every client, waits for them to take it\n"
           "(--stop-timeout) and ends; a second one ends at once. SIGUSR1 logs a summary.\n"
           "Exit status: 0 after SIGTERM or SIGINT, 1 when it cannot listen, 2 for a bad option.\n";
}

// JASELLE_VERSION has to be a string literal, as it is joined to its neighbours at compile time.
std::string HubVersion() { return "jaselle-hub " JASELLE_VERSION "\n"; }
