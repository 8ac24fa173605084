// The hub's command line and the escaping of received text in its log, as tables. The program
// itself (exit codes, the log, the relay) is tested as a process by hubdriver.py.
#include "hub/hublog.h"
#include "hub/huboptions.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QString>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Args = std::vector<std::string>;

// An empty argument list is a valid command line, so the first block pins the value each option
// has when it is not given; later lines parse one option at a time and read back just that field.
TEST(HubCommandLine, DefaultsAndEveryOptionInBothSpellings) {
    const HubCommandLine none = ParseHubCommandLine({});
    ASSERT_EQ(none.What, HubCommandLine::Action::Run);
    EXPECT_EQ(none.Options.ListenAddr, "0.0.0.0");
    EXPECT_EQ(none.Options.Port, 2200);
    EXPECT_EQ(none.Options.MaxClients, 1000);
    EXPECT_EQ(none.Options.MaxPerAddress, 50);
    EXPECT_EQ(none.Options.Log, HubLogLevel::Events);
    EXPECT_EQ(none.Options.StopTimeoutS, 5);
    EXPECT_EQ(none.Options.MaxQueuedMib, 256);
    EXPECT_EQ(none.Options.MaxLineRate, 200);
    // Zero stands for auto in the parsed options, so the default and a typed "auto" give the same
    // value. A typed 0 is refused in the table of mistakes, which leaves 1 to 64 for explicit
    // counts.
    EXPECT_EQ(none.Options.Threads, 0) << "auto";
    EXPECT_EQ(ParseHubCommandLine({"--threads", "auto"}).Options.Threads, 0);
    EXPECT_EQ(ParseHubCommandLine({"--threads=1"}).Options.Threads, 1);
    EXPECT_EQ(ParseHubCommandLine({"--threads", "64"}).Options.Threads, 64);
    EXPECT_EQ(none.Options.ThreadsFrom, 128);
    EXPECT_EQ(ParseHubCommandLine({"--threads-from", "0"}).Options.ThreadsFrom, 0);
    // Empty means no name was given. It cannot be confused with a typed one, because --name "" is
    // an error.
    EXPECT_EQ(none.Options.Name, "") << "the host name, chosen at start";

    // The same five options are parsed first as separate words, then joined with "=", and both
    // must give identical results. Port 0 and 1000000 per address are also the ends of their
    // ranges.
    for (const Args& args :
         {Args{"--listen", "127.0.0.1", "--port", "0", "--max-clients", "7", "--max-per-address",
               "1000000", "--log", "lines"},
          Args{"--listen=127.0.0.1", "--port=0", "--max-clients=7", "--max-per-address=1000000",
               "--log=lines"}}) {
        const HubCommandLine c = ParseHubCommandLine(args);
        // The parser's own message is printed on failure, which tells which argument it refused.
        ASSERT_EQ(c.What, HubCommandLine::Action::Run) << c.Error;
        EXPECT_EQ(c.Options.ListenAddr, "127.0.0.1");
        EXPECT_EQ(c.Options.Port, 0);
        EXPECT_EQ(c.Options.MaxClients, 7);
        EXPECT_EQ(c.Options.MaxPerAddress, 1000000);
        EXPECT_EQ(c.Options.Log, HubLogLevel::Lines);
    }
    EXPECT_EQ(ParseHubCommandLine({"--log", "none"}).Options.Log, HubLogLevel::None);
    EXPECT_EQ(ParseHubCommandLine({"--port", "65535"}).Options.Port, 65535);
    // These values sit exactly on a limit and must be accepted; the table of mistakes holds the
    // neighbours just outside, such as 65537 for --max-queued-mib.
    const HubOptions bounds =
        ParseHubCommandLine({"--stop-timeout=0", "--max-queued-mib", "65536", "--max-line-rate",
                             "0"})
            .Options;
    EXPECT_EQ(bounds.StopTimeoutS, 0);
    EXPECT_EQ(bounds.MaxQueuedMib, 65536);
    EXPECT_EQ(bounds.MaxLineRate, 0);
    // The name is kept byte for byte: the two UTF-8 bytes of the accented letter, the space and
    // the # all survive.
    EXPECT_EQ(ParseHubCommandLine({"--name", "Salle caf\xC3\xA9 #1"}).Options.Name,
              "Salle caf\xC3\xA9 #1");
    // The limit of 63 counts bytes, and this is the longest name accepted; 64 of the same letter
    // are refused below.
    EXPECT_EQ(ParseHubCommandLine({"--name=" + std::string(63, 'x')}).Options.Name,
              QByteArray(63, 'x'));
}

// Both command lines hold a mistake before the winning option: "x" is no port and --bogus is
// unknown. The parser therefore may not return at the first error without looking at the remaining
// arguments.
TEST(HubCommandLine, HelpAndVersionWinOverEverythingElse) {
    EXPECT_EQ(ParseHubCommandLine({"--port", "x", "--help"}).What, HubCommandLine::Action::Help);
    EXPECT_EQ(ParseHubCommandLine({"--bogus", "--version"}).What,
              HubCommandLine::Action::Version);
    // The expected text is joined from adjacent literals by the compiler, so JASELLE_VERSION has
    // to expand to a string literal.
    EXPECT_EQ(HubVersion(), "jaselle-hub " JASELLE_VERSION "\n");
    const std::string usage = HubUsage();
    for (const char* option : {"--listen ADDR", "--port N", "--max-clients N",
                               "--max-per-address N", "--log events|lines|none",
                               "--stop-timeout S", "--max-queued-mib N", "--max-line-rate N",
                               "--threads N|auto", "--threads-from N", "--history DIR", "--history-days N",
                               "--name NAME", "--help",
                               "--version"})
        EXPECT_NE(usage.find(option), std::string::npos) << option;
}

// Each row is a whole command line and the exact message it must give. Numbers are taken strictly:
// a sign, a leading space, a fraction or a value too large for any integer type is quoted back as
// typed, with control characters escaped.
TEST(HubCommandLine, EveryMistakeIsOneLineNamingIt) {
    const struct {
        Args args;
        // Written without the " (see --help)" ending, which the loop adds to every row.
        std::string error;
    } cases[] = {
        {{"--bogus"}, "unknown option \"--bogus\""},
        {{"--bogus=1"}, "unknown option \"--bogus\""},
        {{"-port", "1"}, "unexpected argument \"-port\""},
        {{"2200"}, "unexpected argument \"2200\""},
        {{"--"}, "unexpected argument \"--\""},
        {{"--port"}, "--port needs a value"},
        {{"--port", "2200", "--port", "2201"}, "--port given twice"},
        {{"--port", "65536"}, "--port: \"65536\" is not a port number from 0 to 65535"},
        {{"--port", "-1"}, "--port: \"-1\" is not a port number from 0 to 65535"},
        {{"--port", "+80"}, "--port: \"+80\" is not a port number from 0 to 65535"},
        {{"--port", " 80"}, "--port: \" 80\" is not a port number from 0 to 65535"},
        {{"--port="}, "--port: \"\" is not a port number from 0 to 65535"},
        {{"--port", "99999999999999999999"},
         "--port: \"99999999999999999999\" is not a port number from 0 to 65535"},
        {{"--max-clients", "0"}, "--max-clients: \"0\" is not a whole number from 1 to 1000000"},
        {{"--max-clients", "1000001"},
         "--max-clients: \"1000001\" is not a whole number from 1 to 1000000"},
        {{"--max-per-address", "ten"},
         "--max-per-address: \"ten\" is not a whole number from 1 to 1000000"},
        {{"--listen", "localhost"},
         "--listen: \"localhost\" is not an IPv4 address such as 0.0.0.0 or 192.168.1.20"},
        {{"--listen", "::1"},
         "--listen: \"::1\" is not an IPv4 address such as 0.0.0.0 or 192.168.1.20"},
        {{"--listen", "1.2.3"},
         "--listen: \"1.2.3\" is not an IPv4 address such as 0.0.0.0 or 192.168.1.20"},
        {{"--log", "all"}, "--log: \"all\" is not one of events, lines, none"},
        {{"--stop-timeout", "61"}, "--stop-timeout: \"61\" is not a whole number from 0 to 60"},
        {{"--stop-timeout", "1.5"},
         "--stop-timeout: \"1.5\" is not a whole number from 0 to 60"},
        {{"--max-queued-mib", "65537"},
         "--max-queued-mib: \"65537\" is not a whole number from 0 to 65536"},
        {{"--max-line-rate", "-200"},
         "--max-line-rate: \"-200\" is not a whole number from 0 to 1000000"},
        {{"--history"}, "--history needs a value"},
        {{"--history="}, "--history: \"\" is not a folder name"},
        {{"--history-days", "7"}, "--history-days needs --history"},
        {{"--history", "/srv/h", "--history-days", "36501"},
         "--history-days: \"36501\" is not a whole number from 0 to 36500"},
        {{"--history", "/srv/h", "--history-days", "x"},
         "--history-days: \"x\" is not a whole number from 0 to 36500"},
        {{"--log", "Events"}, "--log: \"Events\" is not one of events, lines, none"},
        {{"--threads", "0"}, "--threads: \"0\" is not auto or a whole number from 1 to 64"},
        {{"--threads", "Auto"}, "--threads: \"Auto\" is not auto or a whole number from 1 to 64"},
        {{"--threads-from", "-1"}, "--threads-from: \"-1\" is not a whole number from 0 to 1000000"},
        {{"--name", ""}, "--name: \"\" is not a name of 1 to 63 bytes of UTF-8 text without control characters"},
        {{"--name", std::string(64, 'x')}, "--name: \"" + std::string(64, 'x') +
             "\" is not a name of 1 to 63 bytes of UTF-8 text without control characters"},
        {{"--name", "caf\xE9"}, "--name: \"caf\xE9\" is not a name of 1 to 63 bytes of UTF-8 text without control characters"},
        {{"--name", "a\tb"}, "--name: \"a\\x09b\" is not a name of 1 to 63 bytes of UTF-8 text without control characters"},
        // a value cannot break the message's line
        {{"--log", "x\nstart 0.0.0.0:2200\x1b[2J"},
         "--log: \"x\\x0astart 0.0.0.0:2200\\x1b[2J\" is not one of events, lines, none"},
    };
    for (const auto& c : cases) {
        const HubCommandLine r = ParseHubCommandLine(c.args);
        EXPECT_EQ(r.What, HubCommandLine::Action::Error) << c.error;
        // Comparing the whole string, not a part of it, also catches a second message or a stray
        // line break.
        EXPECT_EQ(r.Error, std::string(c.error) + " (see --help)");
    }
}

TEST(HubLogEscaping, NoReceivedByteCanBreakTheLineOrReachTheTerminal) {
    const struct {
        // Bytes as they arrive, in Windows-1252.
        QByteArray wire;
        // The expected UTF-8, with control characters spelled out: byte 0xE0 becomes C3 A0, while
        // 0x1B becomes the four characters \x1b. Quotes and backslashes gain a backslash, so a
        // typed "\x1b" cannot pass for an escaped byte.
        QByteArray logged;
    } cases[] = {
        {"000000ffAna> Bonjour \xE0 tous \x80 \x93ok\x94",
         "000000ffAna> Bonjour \xC3\xA0 tous \xE2\x82\xAC \xE2\x80\x9Cok\xE2\x80\x9D"},
        {"colour \x1b[31mred\x1b[0m", "colour \\x1b[31mred\\x1b[0m"},
        {"title \x1b]0;owned\x07", "title \\x1b]0;owned\\x07"},
        {"a\rb\r", "a\\x0db\\x0d"},
        {"x\r\nstart 0.0.0.0:2200 (fake)", "x\\x0d\\x0astart 0.0.0.0:2200 (fake)"},
        {"tab\there\x7f", "tab\\x09here\\x7f"},
        // the bytes Windows-1252 leaves undefined are C1 controls (0x9D is OSC, 0x90 DCS)
        {"\x81\x8d\x8f\x90\x9d", "\\x81\\x8d\\x8f\\x90\\x9d"},
        {"quote \" and \\", "quote \\\" and \\\\"},
        {QByteArray("nul\0end", 7), "nul\\x00end"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EscapeForLog(c.wire), c.logged) << c.wire.toStdString();
    }
    // Every byte at once: only printable UTF-8 comes out.
    QByteArray all;
    // The counter is an int because a char could never reach 256 and the loop would not end.
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    // Decoded before checking, since the ranges below are about characters. Byte 0x80 is logged as
    // E2 82 AC, whose middle byte would look like a C1 control if bytes were tested.
    const QString out = QString::fromUtf8(EscapeForLog(all));
    for (const QChar ch : out) {
        const char16_t u = ch.unicode();
        EXPECT_FALSE(u < 0x20 || (u >= 0x7F && u <= 0x9F)) << int(u);
    }
}

TEST(HubLog, EachLineIsOneWriteEndingInALineFeed) {
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    HubLog log(pipe[1]);
    log.Line("start 127.0.0.1:2200");
    log.Line("");
    ::close(pipe[1]);
    char buffer[64] = {};
    // One read is enough: the 21 bytes of the first line and the lone line feed of the empty one
    // are already in the pipe. No event loop has run, so Line must have written them itself.
    const ssize_t n = ::read(pipe[0], buffer, sizeof buffer);
    ::close(pipe[0]);
    EXPECT_EQ(QByteArray(buffer, static_cast<qsizetype>(n)), "start 127.0.0.1:2200\n\n");

    // A reader that went away: the line is dropped and the hub goes on (it ignores SIGPIPE).
    int gone[2];
    // The read end is closed before the write, so the write fails with EPIPE and raises SIGPIPE,
    // whose default action would end the test process.
    ASSERT_EQ(::pipe(gone), 0);
    ::close(gone[0]);
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    HubLog(gone[1]).Line("x");
    // The handler belongs to the whole process, so the old one is put back for the tests that
    // follow.
    std::signal(SIGPIPE, previous);
    ::close(gone[1]);
}

// The test fills the pipe without reading, then drains it and accounts for every record: those
// received plus those reported as dropped must make 3000. Reader and log share one thread, so a
// write that waited for the reader would never return.
TEST(HubLog, AReaderThatStopsNeverHoldsTheHubAndTheDropsAreToldOnceItCatchesUp) {
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    HubLog log(pipe[1]);
    // With its line feed each record takes 1000 bytes.
    const QByteArray record(999, 'r');
    QElapsedTimer took;
    took.start();
    for (int i = 0; i < 3000; ++i) // 3 MB into a pipe of 64 KiB that nobody reads
        log.Line(record);
    EXPECT_LT(took.elapsed(), 1000);
    EXPECT_LE(log.Queued(), HubLog::QueueLimit);
    // Taken before draining starts, because the count is back at zero once the drops have been
    // told.
    const uint64_t dropped = log.Dropped();
    EXPECT_GT(dropped, 0u);

    ::fcntl(pipe[0], F_SETFL, O_NONBLOCK);
    // The notice must carry the exact count and come after the queued records, which is why the
    // loop below can use it as the end mark.
    const QByteArray told = "log: " + QByteArray::number(dropped) +
                            " records dropped: standard output was not read fast enough\n";
    QByteArray got;
    QDeadlineTimer deadline(5000);
    // Each turn empties some of the pipe, then lets the event loop run so the log can write more
    // of its queue. Without the second step only what was already in the pipe would arrive, and
    // the deadline would end the loop.
    while (!got.endsWith(told) && !deadline.hasExpired()) {
        char buffer[65536];
        const ssize_t n = ::read(pipe[0], buffer, sizeof buffer);
        // An empty non-blocking pipe gives -1, which only means there is nothing yet.
        if (n > 0)
            got.append(buffer, n);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // Must stop here on failure, since the next steps cut the notice's length off the end.
    ASSERT_TRUE(got.endsWith(told)) << got.right(120).toStdString();
    EXPECT_EQ(log.Dropped(), 0u);
    // Every record ends in a line feed, so the split leaves one empty piece at the end: two
    // records give three pieces. Hence the size less one below, and the loop that stops before the
    // last piece.
    const QList<QByteArray> lines = got.chopped(told.size()).split('\n');
    EXPECT_EQ(uint64_t(lines.size() - 1) + dropped, 3000u); // none lost unsaid, none cut
    for (qsizetype i = 0; i + 1 < lines.size(); ++i)
        ASSERT_EQ(lines[i], record) << i;
    ::close(pipe[0]);
    ::close(pipe[1]);
}

} // namespace
