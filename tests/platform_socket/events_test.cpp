// How events travel: exceptions escaping handlers delivered from the loop, and delivery inside
// a nested event loop without re-entering a running handler.
#include "tests/platform_socket/socket_fixture.h"

#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace sockettest;

namespace {

// Reads until Receive gives zero or less, so the caller cannot tell the end of the stream from no
// more data for now. Input longer than the buffer takes several rounds.
QByteArray ReadAll(TWSocket* s) {
    char buf[1024];
    QByteArray out;
    for (int n; (n = s->Receive(buf, sizeof buf)) > 0;)
        out.append(buf, n);
    return out;
}

// The first event throws with "one\n" unread, the second reads it and then throws, and a later one
// reads "two\n". Each line ends up in got exactly once, so an error neither loses nor repeats
// bytes.
TEST(HandlerErrors, DataHandlerErrorEndsOnlyThatEvent) {
    Pair pair;
    QByteArray got;
    int events = 0;
    pair.sock->OnDataAvailable = [&](TWSocket* s, uint16_t) {
        ++events;
        if (events == 1)
            throw std::runtime_error("before reading"); // the bytes wait for the next event
        got += ReadAll(s);
        if (events == 2) throw std::logic_error("after reading");
    };
    RawSend(pair.peer, "one\n");
    // Nothing more is sent before this wait, so the second event can only come from the bytes the
    // first one left unread.
    ASSERT_TRUE(QTest::qWaitFor([&] { return events >= 2; }, kWaitMs));
    RawSend(pair.peer, "two\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return got == "one\ntwo\n"; }, kWaitMs));
    EXPECT_EQ(pair.sock->State(), wsConnected);
}

TEST(HandlerErrors, SessionAvailableErrorStopsTheListener) {
    Server server;
    int events = 0;
    server.listener.OnSessionAvailable = [&](TWSocket* l, uint16_t) {
        ++events;
        ::close(l->Accept());
        // A catch for std::exception alone would let this one through. The connection was accepted
        // just before, so the throw is the only reason for the listener to stop.
        throw 42; // not even a std::exception
    };
    // Kept in a local, since the listener is closed by the time the port is tried again.
    const uint16_t port = server.Port();
    const int peer = RawConnect(port);
    ASSERT_TRUE(QTest::qWaitFor([&] { return events == 1; }, kWaitMs));
    EXPECT_EQ(server.listener.State(), wsClosed);
    EXPECT_EQ(RawConnect(port), -1); // nothing listens any more
    ::close(peer);
    EXPECT_EQ(events, 1);
}

TEST(HandlerErrors, SessionConnectedErrorAbortsAndTheCloseEventFollows) {
    Server server;
    TWSocket s;
    std::vector<QByteArray> log;
    s.OnSessionConnected = [&](TWSocket*, uint16_t) {
        log.push_back("connected");
        throw std::runtime_error("connected handler");
    };
    s.OnSessionClosed = [&](TWSocket*, uint16_t) { log.push_back("closed"); };
    s.SetAddr("127.0.0.1");
    s.SetPort(QByteArray::number(server.Port()));
    s.Connect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.size() == 2; }, kWaitMs));
    // Gives a second close event time to show, which the exact comparison of the log would catch.
    QTest::qWait(30);
    EXPECT_EQ(log, (std::vector<QByteArray>{"connected", "closed"}));
    EXPECT_EQ(s.State(), wsClosed);
}

// The failing handler belongs to a lookup, not to the connection, yet the open connection is ended
// and its close event still comes.
TEST(HandlerErrors, LookupDoneErrorAbortsTheConnection) {
    Pair pair;
    int closeEvents = 0;
    pair.sock->OnDnsLookupDone = [](TWSocket*, uint16_t) {
        throw std::runtime_error("lookup handler");
    };
    pair.sock->OnSessionClosed = [&](TWSocket*, uint16_t) { ++closeEvents; };
    pair.sock->SendStr("queued\n");
    pair.sock->DnsLookup("localhost");
    ASSERT_TRUE(QTest::qWaitFor([&] { return closeEvents > 0; }, kWaitMs));
    EXPECT_EQ(pair.sock->State(), wsClosed);
    const RawReadResult r = RawReadToEnd(pair.peer);
    // The peer may see an orderly end or a reset; what matters is that its connection is over.
    EXPECT_TRUE(r.eof || r.error == ECONNRESET);
    EXPECT_EQ(closeEvents, 1);
}

TEST(HandlerErrors, SessionClosedErrorFromTheLoopIsSwallowedOnce) {
    Pair pair;
    int closeEvents = 0;
    pair.sock->OnSessionClosed = [&](TWSocket*, uint16_t) {
        ++closeEvents;
        throw std::runtime_error("closed handler");
    };
    ::close(pair.peer);
    // The number may be given to another descriptor after the close, so the pair must not go on
    // holding it.
    pair.peer = -1;
    ASSERT_TRUE(QTest::qWaitFor([&] { return closeEvents > 0; }, kWaitMs));
    QTest::qWait(30);
    EXPECT_EQ(closeEvents, 1);
    EXPECT_EQ(pair.sock->State(), wsClosed);
}

// As a modal dialog would: a data handler of A runs a nested loop. B's events go on inside it;
// A's handler is not entered again although A's peer keeps sending.
TEST(NestedLoop, EventsFlowInsideAndARunningHandlerIsNotReentered) {
    Pair a, b;
    int depth = 0, maxDepth = 0, aEvents = 0;
    bool bInsideNested = false;
    bool nested = false;
    QByteArray aData;
    b.sock->OnDataAvailable = [&](TWSocket* s, uint16_t) {
        ReadAll(s);
        // Once set it stays set, so an event of B after the nested loop cannot clear it.
        bInsideNested = bInsideNested || nested;
    };
    a.sock->OnDataAvailable = [&](TWSocket* s, uint16_t) {
        ++aEvents;
        // Depth goes up on entry and down at the end, so a second entry during the nested loop
        // would make maxDepth 2.
        maxDepth = std::max(maxDepth, ++depth);
        aData += ReadAll(s);
        // Only the first event opens a nested loop; the event for "more for A" just reads.
        if (aEvents == 1) {
            // Sent before B's line, so that A already has unread data when B's event ends the
            // nested loop.
            RawSend(a.peer, "more for A\n");
            RawSend(b.peer, "for B\n");
            QEventLoop modal;
            // Ends the nested loop if B's event never comes, so that a failure shows as a failed
            // check and not as a hang.
            QTimer::singleShot(kWaitMs, &modal, &QEventLoop::quit);
            QTimer poll;
            // B's handler knows nothing of the nested loop, so a timer looks at the flag every 5
            // ms and quits for it.
            QObject::connect(&poll, &QTimer::timeout, &modal, [&] {
                if (bInsideNested) modal.quit();
            });
            poll.start(5);
            nested = true;
            modal.exec();
            nested = false;
        }
        --depth;
    };
    RawSend(a.peer, "first for A\n");
    // The second line has to arrive after the handler has returned: the event held back during the
    // nested loop is delayed, not lost.
    ASSERT_TRUE(QTest::qWaitFor([&] { return aData == "first for A\nmore for A\n"; }, kWaitMs));
    EXPECT_TRUE(bInsideNested);
    EXPECT_EQ(maxDepth, 1);
}

} // namespace
