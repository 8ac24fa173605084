// The line receiver fed scripted reads: which lines come out, what stays held, and which sizes
// it asks the socket for.
#include "protocol/linereceiver.h"

#include <QByteArray>
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

// A connection's bytes as they arrive: data that waits on the socket, or one read that
// returns 0 or -1.
struct Arrival {
    QByteArray data;
    int32_t result = 1; // 0 or -1: a read that returns this instead of data
};
Arrival Bytes(QByteArray data) { return {std::move(data), 1}; }
// Carries no data, so Play runs the receiver exactly once for it.
Arrival Read(int32_t result) { return {{}, result}; }

// Plays arrivals into one LineReceiver the way the socket does: after each event it raises the
// next one while bytes wait. Records the lines handed out and every size asked for.
class Connection {
public:
    LineReceiver Receiver;
    std::vector<QByteArray> Lines;
    std::vector<int32_t> Sizes;
    // Null means never throw. An empty but non-null value would throw on an empty line, which is
    // why the handler tests isNull.
    QByteArray ThrowOn; // the handler throws when it gets this line
    int Throws = 0;

    // Returns void because ASSERT_LT can only be used in a function that does.
    void Play(const std::vector<Arrival>& arrivals) {
        for (const Arrival& a : arrivals) {
            if (a.result <= 0) {
                RunOnce(a.result);
                continue;
            }
            waiting_ += a.data;
            // One arrival may take several events: 3000 bytes do not fit in one read, so the rest
            // waits for the next Run. The cap turns a receiver that no longer takes bytes into a
            // failure instead of an endless loop.
            for (int events = 0; !waiting_.isEmpty(); ++events) {
                ASSERT_LT(events, 10000) << "receiver stopped reading";
                RunOnce(1);
            }
        }
    }

    void RunOnce(int32_t result) {
        auto receive = [&](char* dst, int32_t size) -> int32_t {
            // Recorded before the result is looked at, so reads that return 0 or -1 show up in
            // Sizes too.
            Sizes.push_back(size);
            if (result <= 0)
                return result;
            // Hands over no more than was asked for, and what is left stays in waiting_ as it
            // would on a socket.
            const int32_t n = std::min<int32_t>(size, int32_t(waiting_.size()));
            std::memcpy(dst, waiting_.constData(), size_t(n));
            waiting_.remove(0, n);
            return n;
        };
        auto handle = [&](QByteArrayView line) {
            // Every line is handed out at the start of RcvBuf and followed by a NUL. The view
            // points into the receiver's own buffer, so the handler has to copy what it wants to
            // keep.
            EXPECT_EQ(line.data(), Receiver.RcvBuf);
            EXPECT_EQ(line.data()[line.size()], '\0');
            // Stored before the throw below, so Lines also contains the line whose handler failed.
            Lines.push_back(line.toByteArray());
            if (!ThrowOn.isNull() && line == ThrowOn)
                throw std::runtime_error("handler failed");
        };
        try {
            Receiver.Run(receive, handle);
        } catch (const std::runtime_error&) {
            ++Throws;
            return; // the invariant is back once the next Run has handed out what was kept
        }
        EXPECT_TRUE(Receiver.InvariantHolds()) << "RcvCnt " << Receiver.RcvCnt;
    }

    // Built from RcvCnt and not up to the first NUL, because held bytes may contain NULs.
    QByteArray Held() const { return QByteArray(Receiver.RcvBuf, Receiver.RcvCnt); }

private:
    // Bytes that have arrived but that the receiver has not read yet.
    QByteArray waiting_;
};

QByteArray Repeat(int n, char c = 'a') { return QByteArray(n, c); }

struct StreamCase {
    const char* what;
    std::vector<Arrival> arrivals;
    std::vector<QByteArray> lines;
    QByteArray held;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.what; }

class LineReceiverStreamTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(LineReceiverStreamTest, HandsOutLinesInOrder) {
    const StreamCase& c = GetParam();
    Connection conn;
    conn.Play(c.arrivals);
    EXPECT_EQ(conn.Lines, c.lines);
    EXPECT_EQ(conn.Held(), c.held);
    EXPECT_EQ(conn.Receiver.RcvCnt, c.held.size());
    // A request for 0 bytes would make no progress while data waits, and one above MaxData would
    // exceed the receiver's limit for a read.
    for (int32_t size : conn.Sizes) {
        EXPECT_GE(size, 1);
        EXPECT_LE(size, LineReceiver::MaxData);
    }
}

// The length is needed: from "\0" alone QByteArray would take an empty string.
const QByteArray Nul("\0", 1);

// A line comes out without its LF but with its CR, and holds at most 1022 bytes. Once 1023 bytes
// are in without an LF, the first 1022 are handed out and everything up to the next LF is skipped.
// NULs are removed when a line is handed out, not while it is held, so they count toward the
// bound: a NUL and 1022 letters are cut to the NUL and 1021 letters, and 1021 letters come out.
INSTANTIATE_TEST_SUITE_P(Streams, LineReceiverStreamTest, ::testing::Values(
    StreamCase{"several_per_read", {Bytes("one\ntwo\nthree\n")}, {"one", "two", "three"}, ""},
    StreamCase{"split_over_reads", {Bytes("00ff"), Bytes("0000Bob"), Bytes("> hi\r\n")},
               {"00ff0000Bob> hi\r"}, ""},
    StreamCase{"complete_then_start", {Bytes("a\nb\npar")}, {"a", "b"}, "par"},
    StreamCase{"start_is_appended_to", {Bytes("a\npar"), Bytes("t\nx")}, {"a", "part"}, "x"},
    StreamCase{"lone_lf", {Bytes("\n"), Bytes("\n\n")}, {"", "", ""}, ""},
    StreamCase{"cr_kept", {Bytes("x\r\n\r\n")}, {"x\r", "\r"}, ""},
    StreamCase{"lines_after_termine", {Bytes("Termine\nlast\n")}, {"Termine", "last"}, ""},
    StreamCase{"max_line_at_once", {Bytes(Repeat(1022) + "\nok\n")}, {Repeat(1022), "ok"}, ""},
    StreamCase{"max_line_in_pieces", {Bytes(Repeat(500)), Bytes(Repeat(522)), Bytes("\nok\n")},
               {Repeat(1022), "ok"}, ""},
    StreamCase{"max_line_behind_others", {Bytes("a\n" + Repeat(1022, 'b') + "\n")}, {"a", Repeat(1022, 'b')}, ""},
    StreamCase{"long_1023", {Bytes(Repeat(1023) + "\nok\n")}, {Repeat(1022), "ok"}, ""},
    StreamCase{"long_1024_lf_in_next_read", {Bytes(Repeat(1023)), Bytes("b\nok\n")}, {Repeat(1022), "ok"}, ""},
    StreamCase{"long_2000", {Bytes(Repeat(2000) + "\nok\n")}, {Repeat(1022), "ok"}, ""},
    StreamCase{"long_5000_in_pieces", {Bytes(Repeat(3000)), Bytes(Repeat(2000)), Bytes("\nok\nnext")},
               {Repeat(1022), "ok"}, "next"},
    StreamCase{"long_without_lf_yet", {Bytes(Repeat(1500))}, {Repeat(1022)}, ""},
    StreamCase{"two_long_lines", {Bytes(Repeat(1100, 'x') + "\n" + Repeat(1100, 'y') + "\nok\n")},
               {Repeat(1022, 'x'), Repeat(1022, 'y'), "ok"}, ""},
    StreamCase{"nul_in_line", {Bytes("a" + Nul + "b\nc\n")}, {"ab", "c"}, ""},
    StreamCase{"nul_before_lf", {Bytes("x" + Nul + "\ny\n")}, {"x", "y"}, ""},
    StreamCase{"nuls_only", {Bytes(Nul + Nul + "\nz\n")}, {"", "z"}, ""},
    StreamCase{"nul_held", {Bytes("p" + Nul + "q")}, {}, "p" + Nul + "q"},
    StreamCase{"nul_counts_toward_bound", {Bytes(Nul + Repeat(1022) + "\nok\n")}, {Repeat(1021), "ok"}, ""},
    StreamCase{"zero_and_error_reads", {Bytes("a\npar"), Read(0), Read(-1), Bytes("t\n")},
               {"a", "part"}, ""}),
    [](const auto& tp) { return std::string(tp.param.what); });

TEST(LineReceiverTest, ReadsOfZeroOrErrorChangeNothing) {
    Connection conn;
    conn.Play({Bytes("held part")});
    char before[LineReceiver::BufSize];
    std::memcpy(before, conn.Receiver.RcvBuf, sizeof before);
    conn.Play({Read(0), Read(-1)});
    // Compares the whole buffer, not just the nine held bytes, so a stray write behind them would
    // show as well.
    EXPECT_EQ(std::memcmp(before, conn.Receiver.RcvBuf, sizeof before), 0);
    EXPECT_EQ(conn.Receiver.RcvCnt, 9);
    // The empty receiver asks for 1023 bytes; with nine held, both later reads ask for 1023 - 9 =
    // 1014.
    EXPECT_EQ(conn.Sizes, (std::vector<int32_t>{1023, 1014, 1014}));
}

TEST(LineReceiverTest, AsksForTheFreeRoomAndNeverForNothing) {
    Connection conn;
    conn.Play({Bytes(Repeat(1022)), Bytes("\n")});
    // With 1022 bytes held one byte of room is left, just enough for the LF that completes the
    // longest line.
    EXPECT_EQ(conn.Sizes, (std::vector<int32_t>{1023, 1}));
    conn.Sizes.clear();
    conn.Play({Bytes(Repeat(2047)), Bytes("\n")}); // 1023 cut, 1023 skipped, 1 skipped, LF
    // Each request is for the full 1023 because nothing is held after the cut: skipped bytes take
    // up no room.
    EXPECT_EQ(conn.Sizes, (std::vector<int32_t>{1023, 1023, 1023, 1023}));
    EXPECT_EQ(conn.Lines.back(), Repeat(1022));
}

TEST(LineReceiverTest, ThrowingHandlerDropsItsLineAndKeepsTheRest) {
    Connection conn;
    conn.ThrowOn = "bad";
    // All four pieces arrive in one read. The throw at "bad" ends that Run, so "c" stays in the
    // buffer as a complete line that has not been handed out.
    conn.Play({Bytes("a\nbad\nc\nd")});
    EXPECT_EQ(conn.Throws, 1);
    EXPECT_EQ(conn.Lines, (std::vector<QByteArray>{"a", "bad"}));
    EXPECT_EQ(conn.Held(), "c\nd");
    EXPECT_EQ(conn.Receiver.RcvBuf[conn.Receiver.RcvCnt], '\0');

    conn.Play({Read(-1)}); // the kept line comes out first, whatever the read gives
    EXPECT_EQ(conn.Lines, (std::vector<QByteArray>{"a", "bad", "c"}));
    EXPECT_EQ(conn.Held(), "d");
    // The LF completes the held "d", which shows that the bytes behind the failed line were moved
    // up intact.
    conn.Play({Bytes("\n")});
    EXPECT_EQ(conn.Lines.back(), "d");
    EXPECT_EQ(conn.Receiver.RcvCnt, 0);
}

TEST(LineReceiverTest, ThrowingOnALongLineStillSkipsItsRest) {
    Connection conn;
    conn.ThrowOn = Repeat(1022);
    // The first read brings 1023 bytes and the cut line makes the handler throw. The other 477
    // letters come with later reads, so the state that skips them has to survive the exception;
    // otherwise they would come out as a line of their own.
    conn.Play({Bytes(Repeat(1500) + "\nok\n")});
    EXPECT_EQ(conn.Throws, 1);
    EXPECT_EQ(conn.Lines, (std::vector<QByteArray>{Repeat(1022), "ok"}));
}

TEST(LineReceiverTest, ResetForgetsHeldBytesAndTheLongLine) {
    Connection conn;
    conn.Play({Bytes(Repeat(1500))}); // a long line still being skipped
    conn.Receiver.Reset();
    EXPECT_TRUE(conn.Receiver.InvariantHolds());
    conn.Play({Bytes("new\n")});
    // Without the Reset, "new" would count as the end of the long line and be skipped up to its
    // LF.
    EXPECT_EQ(conn.Lines, (std::vector<QByteArray>{Repeat(1022), "new"}));

    conn.Play({Bytes("half")});
    conn.Receiver.Reset();
    conn.Play({Bytes("line\n")});
    // Had "half" survived the Reset, this line would be "halfline".
    EXPECT_EQ(conn.Lines.back(), "line");
}

TEST(LineReceiverTest, ResetInsideTheHandlerEndsTheRun) {
    LineReceiver r;
    std::vector<QByteArray> lines;
    // Both lines arrive in one read, so "after" is already in the buffer when the handler resets.
    // Run has to notice this once the handler returns, and neither hand out "after" nor put back
    // its old count.
    const QByteArray data = "Termine\nafter\n";
    r.Run([&](char* dst, int32_t) { std::memcpy(dst, data.constData(), size_t(data.size())); return int32_t(data.size()); },
          [&](QByteArrayView line) {
              lines.push_back(line.toByteArray());
              r.Reset();
          });
    EXPECT_EQ(lines, (std::vector<QByteArray>{"Termine"}));
    EXPECT_EQ(r.RcvCnt, 0);
    EXPECT_TRUE(r.InvariantHolds());
}

TEST(LineReceiverTest, CountAboveTheSizeIsCapped) {
    LineReceiver r; // a socket's read count may be wider than 32 bits
    // Fills exactly the room it was offered but reports 50 bytes more, in a 64-bit type. Without
    // the cap the receiver would count bytes beyond those written.
    r.Run([](char* dst, int32_t size) { std::memset(dst, 'x', size_t(size)); return qint64(size) + 50; },
          [](QByteArrayView) {});
    EXPECT_TRUE(r.InvariantHolds());
    EXPECT_EQ(r.RcvCnt, 0); // 1023 bytes without LF: cut and skipped
}

} // namespace
