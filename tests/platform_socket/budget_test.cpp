// The output budget shared by many connections: past it, the largest queue goes first.
#include "platform/wsockerr.h"
#include "tests/platform_socket/socket_fixture.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace sockettest;

namespace {

TEST(OutputBudget, PastTheBoundTheLargestQueueIsDroppedFirstTheSenderItselfInItsSend) {
    Server server;
    int peers[3];
    for (int& peer : peers) {
        peer = RawConnect(server.Port());
        int small = 4096;
        ::setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.accepted.size() == 3; }, kWaitMs));
    OutputBudget budget(400 * 1024);
    std::vector<uint16_t> closed(3, 0);
    for (int i = 0; i < 3; ++i) {
        TWSocket& s = *server.accepted[size_t(i)];
        s.SetSendBuffer(4096);
        s.SetOutputBudget(&budget);
        s.OnSessionClosed = [&closed, i](TWSocket*, uint16_t code) { closed[size_t(i)] = code; };
    }
    TWSocket& a = *server.accepted[0];
    TWSocket& b = *server.accepted[1];
    TWSocket& c = *server.accepted[2];
    const QByteArray line = QByteArray(999, 'l') + "\n";
    a.SendStr(line.repeated(200)); // about 200 KB queued
    b.SendStr(line.repeated(100));
    EXPECT_EQ(budget.Queued(), a.BufferedBytes() + b.BufferedBytes());
    EXPECT_LE(budget.Queued(), budget.Limit());

    // c's send passes the bound: a, the largest, goes; its end is told from the loop.
    EXPECT_GT(c.SendStr(line.repeated(150)), 0);
    EXPECT_EQ(a.State(), wsClosed);
    EXPECT_EQ(closed[0], 0) << "told inside another connection's send";
    EXPECT_TRUE(QTest::qWaitFor([&] { return closed[0] != 0; }, kWaitMs));
    EXPECT_EQ(closed[0], wsockerr::WSAEDQUOT);
    EXPECT_EQ(b.State(), wsConnected);
    EXPECT_EQ(budget.Queued(), b.BufferedBytes() + c.BufferedBytes());
    EXPECT_LE(budget.Queued(), budget.Limit());

    // c passes it again and is the largest: it goes inside its own send.
    EXPECT_EQ(c.SendStr(line.repeated(300)), -1);
    EXPECT_EQ(closed[2], wsockerr::WSAEDQUOT);
    EXPECT_EQ(b.State(), wsConnected);
    EXPECT_EQ(closed[1], 0);
    EXPECT_EQ(budget.Queued(), b.BufferedBytes());
    for (const int peer : peers)
        ::close(peer);
}

} // namespace
