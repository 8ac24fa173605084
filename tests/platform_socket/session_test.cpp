// A connection's data and its end: data before the close event, one close per connection,
// Close, Abort, the destructor and Receive.
#include "tests/platform_socket/socket_fixture.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace sockettest;

namespace {

// Reads every data event empty and records the close event.
struct Reader {
    // Both handlers capture this, so a Reader must stay at its address while the socket can raise
    // events.
    explicit Reader(TWSocket& s, int chunk = 1023) {
        s.OnDataAvailable = [this, chunk](TWSocket* sock, uint16_t) {
            std::vector<char> buf(static_cast<size_t>(chunk));
            // One Receive of at most chunk bytes per event: with the default 1023, a 200005-byte
            // tail takes at least 196 events.
            const int n = sock->Receive(buf.data(), chunk);
            if (n > 0) data.append(buf.data(), n);
        };
        s.OnSessionClosed = [this](TWSocket*, uint16_t e) {
            closeCodes.push_back(e);
            // This copy freezes what had arrived by the close event; bytes delivered later would
            // show in data but not here.
            dataAtClose = data;
        };
    }
    QByteArray data;
    QByteArray dataAtClose;
    std::vector<int> closeCodes;
};

TEST(Session, PeersLastLinesArriveBeforeItsCloseEvent) {
    const QByteArray tails[] = {"first\nsecond\nlast line\n", QByteArray(200000, 'x') + "\nend\n"};
    for (const QByteArray& tail : tails) {
        Pair pair;
        Reader r(*pair.sock);
        RawSend(pair.peer, tail);
        ::close(pair.peer);
        // -1 tells ~Pair that the descriptor is gone; closing the number again could hit an
        // unrelated one that has reused it.
        pair.peer = -1;
        ASSERT_TRUE(QTest::qWaitFor([&] { return !r.closeCodes.empty(); }, kWaitMs));
        // Leaves time for a second close event, which would make closeCodes longer than the single
        // 0 expected below.
        QTest::qWait(30);
        EXPECT_EQ(r.dataAtClose, tail);
        EXPECT_EQ(r.closeCodes, std::vector<int>{0});
        EXPECT_EQ(pair.sock->State(), wsClosed);
    }
}

TEST(Session, ResetByThePeerEndsWithItsCode) {
    Pair pair;
    Reader r(*pair.sock);
    RawReset(pair.peer);
    pair.peer = -1;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !r.closeCodes.empty(); }, kWaitMs));
    EXPECT_EQ(r.closeCodes, std::vector<int>{10054});
}

// End of file is seen by the socket, not by the handler: one that never reads cannot make the
// loop spin on it.
TEST(Session, HandlerThatReadsNothingStillGetsTheCloseEvent) {
    Pair pair;
    int dataEvents = 0;
    int closeEvents = 0;
    pair.sock->OnDataAvailable = [&](TWSocket*, uint16_t) { ++dataEvents; };
    pair.sock->OnSessionClosed = [&](TWSocket*, uint16_t) { ++closeEvents; };
    RawSend(pair.peer, "never read\n");
    ::shutdown(pair.peer, SHUT_WR);
    // Text and end of file both reach the kernel before the loop runs, so a single data event is
    // expected although the handler leaves the text unread.
    SettleWithoutEvents();
    ASSERT_TRUE(QTest::qWaitFor([&] { return closeEvents > 0; }, kWaitMs));
    QTest::qWait(30);
    EXPECT_EQ(closeEvents, 1);
    EXPECT_EQ(dataEvents, 1);
}

TEST(Session, CloseRaisesTheCloseEventBeforeItReturnsOnce) {
    Pair pair;
    TWSocket& s = *pair.sock;
    int closeEvents = 0;
    s.OnSessionClosed = [&](TWSocket* sock, uint16_t e) {
        ++closeEvents;
        EXPECT_EQ(e, 0);
        EXPECT_EQ(sock->State(), wsClosed);
        sock->Close(); // harmless inside its own close event
    };
    s.SendStr("bye\n");
    s.Close();
    EXPECT_EQ(closeEvents, 1);
    EXPECT_EQ(s.State(), wsClosed);
    s.Close();
    EXPECT_EQ(closeEvents, 1);
    // Bytes sent before Close must still arrive, followed by end of file and not a reset. The read
    // also runs the loop, so the last count would catch a late close event.
    const RawReadResult r = RawReadToEnd(pair.peer);
    EXPECT_EQ(r.data, "bye\n");
    EXPECT_TRUE(r.eof);
    EXPECT_EQ(closeEvents, 1);
}

TEST(Session, CloseOfASocketWithoutConnectionOnlyCloses) {
    TWSocket s;
    int events = 0;
    s.OnSessionClosed = [&](TWSocket*, uint16_t) { ++events; };
    s.OnDnsLookupDone = [&](TWSocket*, uint16_t) { ++events; };
    s.Close();
    s.DnsLookup("localhost");
    s.Close();
    // Gives the lookup cut off by the second Close time to finish; its result must not reach
    // OnDnsLookupDone.
    QTest::qWait(200);
    EXPECT_EQ(events, 0);
    EXPECT_EQ(s.State(), wsClosed);
}

TEST(Session, AbortResetsTheConnectionAndReportsItsClose) {
    Pair pair;
    int closeEvents = 0;
    pair.sock->OnSessionClosed = [&](TWSocket*, uint16_t) { ++closeEvents; };
    pair.sock->Abort();
    EXPECT_EQ(closeEvents, 1);
    EXPECT_EQ(pair.sock->State(), wsClosed);
    EXPECT_EQ(RawReadToEnd(pair.peer).error, ECONNRESET);
}

TEST(Session, DestructorClosesWithoutCloseEvent) {
    Pair pair;
    int closeEvents = 0;
    pair.sock->OnSessionClosed = [&](TWSocket*, uint16_t) { ++closeEvents; };
    pair.sock->SendStr("last\n");
    // pair.sock and the entry in server.accepted are QPointers that turn null here, so ~Server
    // does not delete the object again.
    delete pair.sock.data();
    const RawReadResult r = RawReadToEnd(pair.peer);
    EXPECT_EQ(r.data, "last\n");
    EXPECT_TRUE(r.eof);
    EXPECT_EQ(closeEvents, 0);
}

TEST(Session, ReceiveResults) {
    Pair pair;
    TWSocket& s = *pair.sock;
    char buf[16];
    EXPECT_EQ(s.Receive(buf, sizeof buf), -1); // nothing ready
    RawSend(pair.peer, "abc");
    SettleWithoutEvents();
    // A zero-length read returns 0 and consumes nothing: the three bytes remain for the next
    // calls, which return 2 and 1.
    EXPECT_EQ(s.Receive(buf, 0), 0);
    EXPECT_EQ(s.Receive(buf, 2), 2);
    EXPECT_EQ(s.Receive(buf, sizeof buf), 1);
    ::close(pair.peer);
    pair.peer = -1;
    // Without this pause the end of file might not have arrived, and Receive could return -1 as
    // for nothing ready.
    SettleWithoutEvents();
    EXPECT_EQ(s.Receive(buf, sizeof buf), 0); // the peer has closed
    TWSocket closed;
    EXPECT_EQ(closed.Receive(buf, sizeof buf), -1);
}

} // namespace
