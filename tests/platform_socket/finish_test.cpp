// The end of a connection that keeps lines whole (the destructor, Finish and its deadline),
// reading on and off, and the TCP user timeout.
#include "tests/platform_socket/socket_fixture.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace sockettest;

namespace {

// Lines of unequal lengths, numbered, so that a cut anywhere but after a line feed shows.
QByteArray Line(int i) {
    return "00000000n> " + QByteArray::number(i) + " " + QByteArray(100 + (i * 37) % 700, 'x') +
           "\n";
}

QByteArray Lines(int count) {
    QByteArray all;
    for (int i = 0; i < count; ++i)
        all += Line(i);
    return all;
}

// A peer that does not read: a small receive buffer, so the kernel soon holds what it can.
void StopReading(int peer) {
    int small = 4096;
    ::setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
}

// Queues the lines and lets the loop write what the kernel takes while the peer reads nothing.
void QueueWhilePeerStalls(TWSocket& sock, const QByteArray& lines) {
    sock.SetSendBuffer(16 * 1024);
    for (qsizetype at = 0; at < lines.size();) {
        const qsizetype end = lines.indexOf('\n', at + 8000) + 1;
        const qsizetype to = end > 0 ? end : lines.size();
        ASSERT_GT(sock.SendStr(lines.mid(at, to - at)), 0);
        at = to;
    }
    QTest::qWait(100);
    ASSERT_GT(sock.BufferedBytes(), 0) << "the peer took everything";
}

// What the peer reads to the end: a prefix of the lines that ends after a whole line.
void ExpectWholeLinePrefix(const RawReadResult& r, const QByteArray& lines) {
    EXPECT_TRUE(r.eof) << "errno " << r.error;
    ASSERT_FALSE(r.data.isEmpty());
    EXPECT_TRUE(lines.startsWith(r.data)) << "bytes changed";
    EXPECT_TRUE(r.data.endsWith('\n')) << r.data.size() << " bytes end in the middle of a line";
    EXPECT_LT(r.data.size(), lines.size());
}

TEST(WholeLines, ADestroyedSocketLeavesItsPeerWholeLinesOnly) {
    Pair pair;
    StopReading(pair.peer);
    const QByteArray lines = Lines(1200); // about 550 KB: within the queue bound
    QueueWhilePeerStalls(*pair.sock, lines);
    delete pair.sock.data();
    ExpectWholeLinePrefix(RawReadToEnd(pair.peer, 20000), lines);
}

TEST(Finish, ClosesOnceTheQueueIsWrittenWithoutAnEvent) {
    Pair pair;
    bool closedEvent = false;
    pair.sock->OnSessionClosed = [&](TWSocket*, uint16_t) { closedEvent = true; };
    const QByteArray lines = Lines(3) + "Termine\n";
    pair.sock->SendStr(lines);
    pair.sock->Finish(std::chrono::seconds(2));
    EXPECT_EQ(pair.sock->SendStr("more\n"), -1) << "a finishing connection takes nothing more";
    const TWSocket::FinishCount count = TWSocket::WaitForFinished();
    EXPECT_EQ(count.Sent, 1);
    EXPECT_EQ(count.Cut + count.Failed, 0);
    const RawReadResult r = RawReadToEnd(pair.peer);
    EXPECT_TRUE(r.eof);
    EXPECT_EQ(r.data, lines);
    EXPECT_EQ(pair.sock->State(), wsClosed);
    EXPECT_FALSE(closedEvent);
}

TEST(Finish, AtItsDeadlineAConnectionIsClosedAfterItsLastWholeLine) {
    Pair pair;
    StopReading(pair.peer);
    const QByteArray lines = Lines(1200);
    QueueWhilePeerStalls(*pair.sock, lines);
    QElapsedTimer took;
    took.start();
    pair.sock->Finish(std::chrono::milliseconds(300));
    const TWSocket::FinishCount count = TWSocket::WaitForFinished();
    EXPECT_GE(took.elapsed(), 290);
    EXPECT_LT(took.elapsed(), 2000);
    EXPECT_EQ(count.Cut, 1);
    EXPECT_EQ(count.Sent + count.Failed, 0);
    ExpectWholeLinePrefix(RawReadToEnd(pair.peer, 20000), lines);
}

TEST(Finish, DropQueuedLinesKeepsOnlyTheRestOfTheLineInProgress) {
    Pair pair;
    StopReading(pair.peer);
    const QByteArray lines = Lines(1200);
    QueueWhilePeerStalls(*pair.sock, lines);
    const qsizetype queued = pair.sock->BufferedBytes();
    const qsizetype dropped = pair.sock->DropQueuedLines();
    EXPECT_GT(dropped, 0);
    EXPECT_LT(queued - dropped, 1024) << "more than one line kept";
    pair.sock->Finish(std::chrono::seconds(1));
    TWSocket::WaitForFinished();
    ExpectWholeLinePrefix(RawReadToEnd(pair.peer, 20000), lines);
}

TEST(Reading, OffHoldsTheDataEventsOnDeliversWhatWaited) {
    Pair pair;
    QByteArray got;
    pair.sock->OnDataAvailable = [&](TWSocket* s, uint16_t) {
        char buffer[256];
        const int n = s->Receive(buffer, sizeof buffer);
        if (n > 0)
            got.append(buffer, n);
    };
    pair.sock->SetReading(false);
    EXPECT_FALSE(pair.sock->Reading());
    RawSend(pair.peer, "held\n");
    QTest::qWait(150);
    EXPECT_TRUE(got.isEmpty());
    pair.sock->SendStr("still sent\n"); // sending is not affected
    char buffer[64] = {};
    EXPECT_EQ(::recv(pair.peer, buffer, sizeof buffer, 0), 11);
    pair.sock->SetReading(true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return got == "held\n"; }, kWaitMs));
}

TEST(UserTimeout, SetOnAListenerReachesTheConnectionsItAccepts) {
    Server server;
    server.listener.SetUserTimeout(120000);
    const int peer = RawConnect(server.Port());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server.accepted.empty(); }, kWaitMs));
    int value = 0;
    socklen_t len = sizeof value;
    ASSERT_EQ(::getsockopt(server.accepted.front()->Handle(), IPPROTO_TCP, TCP_USER_TIMEOUT,
                           &value, &len),
              0);
    EXPECT_EQ(value, 120000);
    ::close(peer);
}

} // namespace
