// Listen, Accept, the settings and what closing a listener does.
#include "tests/platform_socket/socket_fixture.h"

#include "platform/processlimits.h"

#include <algorithm>
#include <cerrno>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace sockettest;

namespace {

TEST(Listen, SecondListenerOnSamePortFailsWithExactBindMessage) {
    Server first;
    ASSERT_EQ(first.listener.State(), wsListening);
    ASSERT_EQ(int(first.listener.State()), 6);
    TWSocket second;
    second.SetAddr("0.0.0.0");
    second.SetPort(QByteArray::number(first.Port()));
    second.SetProto("tcp");
    try {
        second.Listen();
        FAIL() << "second listener on the same port";
    } catch (const ESocketException& e) {
        EXPECT_STREQ(e.what(), "Error 10048 in function Bind\r\nAddress already in use");
        EXPECT_EQ(e.ErrorCode, 10048);
    }
    EXPECT_EQ(second.State(), wsClosed);
    EXPECT_EQ(first.listener.State(), wsListening);
}

// The server side closes first, so its end of the old connection waits in TIME_WAIT.
TEST(Listen, RestartIsNotBlockedByTimeWait) {
    Pair pair;
    const QByteArray port = QByteArray::number(pair.server.Port());
    pair.sock->Close();
    EXPECT_TRUE(RawReadToEnd(pair.peer).eof);
    ::close(pair.peer);
    pair.peer = -1;
    pair.server.listener.Close();
    EXPECT_EQ(pair.server.listener.State(), wsClosed);

    TWSocket again;
    again.SetAddr("127.0.0.1");
    again.SetPort(port);
    EXPECT_NO_THROW(again.Listen());
    EXPECT_EQ(again.State(), wsListening);
}

TEST(Listen, SettingsAreRefusedWhileNotClosedAndForgottenByClose) {
    Server server;
    TWSocket& l = server.listener;
    const QByteArray port = l.Port();
    EXPECT_NO_THROW(l.SetAddr("127.0.0.1")); // the same value is accepted
    EXPECT_NO_THROW(l.SetPort(port));
    EXPECT_NO_THROW(l.SetProto("tcp"));
    struct Case {
        std::function<void()> set;
        const char* message;
    } cases[] = {
        {[&] { l.SetAddr("0.0.0.0"); }, "Cannot change Addr if not closed"},
        {[&] { l.SetPort("2201"); }, "Cannot change Port if not closed"},
        {[&] { l.SetProto("udp"); }, "Cannot change Proto if not closed"},
    };
    for (const Case& c : cases) {
        try {
            c.set();
            ADD_FAILURE() << c.message;
        } catch (const ESocketException& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    int closeEvents = 0;
    l.OnSessionClosed = [&](TWSocket*, uint16_t) { ++closeEvents; };
    l.Close();
    EXPECT_EQ(l.State(), wsClosed);
    EXPECT_EQ(closeEvents, 0); // a listener has no session
    EXPECT_EQ(l.Addr(), "0.0.0.0");
    EXPECT_EQ(l.Port(), "");
    EXPECT_EQ(l.Proto(), "tcp");
    l.Close(); // closing a listener that does not listen has no effect
    EXPECT_EQ(l.State(), wsClosed);
}

TEST(Listen, InvalidSettingsRaiseAndDoNotListen) {
    const QByteArray ports[] = {"", "65536", "12a", "no-such-service-here"};
    for (const QByteArray& port : ports) {
        SCOPED_TRACE(port.constData());
        TWSocket s;
        s.SetPort(port);
        EXPECT_THROW(s.Listen(), ESocketException);
        EXPECT_EQ(s.State(), wsClosed);
    }
    TWSocket udp;
    udp.SetPort("0");
    udp.SetProto("udp");
    EXPECT_THROW(udp.Listen(), ESocketException);
}

TEST(Listen, OneSessionAvailablePerPendingConnection) {
    Server server;
    int events = 0;
    auto handler = server.listener.OnSessionAvailable;
    server.listener.OnSessionAvailable = [&](TWSocket* l, uint16_t e) {
        ++events;
        handler(l, e);
    };
    int peers[3];
    for (int& p : peers)
        p = RawConnect(server.Port());
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.accepted.size() == 3; }, kWaitMs));
    QTest::qWait(50);
    EXPECT_EQ(events, 3);
    for (const auto& s : server.accepted) {
        EXPECT_EQ(s->State(), wsConnected);
        EXPECT_EQ(s->PeerAddr(), "127.0.0.1");
    }
    for (int p : peers)
        ::close(p);
}

// A handler that does not accept must not make the loop spin: the connection is dropped.
TEST(Listen, ConnectionNotAcceptedByTheHandlerIsDropped) {
    Server server;
    int events = 0;
    server.listener.OnSessionAvailable = [&](TWSocket*, uint16_t) { ++events; };
    const int peer = RawConnect(server.Port());
    const RawReadResult r = RawReadToEnd(peer);
    EXPECT_TRUE(r.eof || r.error == ECONNRESET);
    EXPECT_EQ(events, 1);
    EXPECT_EQ(server.listener.State(), wsListening);
    ::close(peer);
}

// Lowers the open-file limit to 256 and fills it but for `room` descriptors, for one scope.
// Everything open before stays open (the test's raw peers, the listener, its spare).
class LimitedDescriptors {
public:
    explicit LimitedDescriptors(int room) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit low = saved_;
        low.rlim_cur = 256;
        ::setrlimit(RLIMIT_NOFILE, &low);
        Fill(room);
    }
    ~LimitedDescriptors() {
        for (int fd : held_)
            ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &saved_);
    }
    // Holds every free descriptor, then gives `room` of them back.
    void Fill(int room) {
        for (int fd; (fd = ::dup(0)) >= 0;)
            held_.push_back(fd);
        for (; room > 0 && !held_.empty(); --room) {
            ::close(held_.back());
            held_.pop_back();
        }
    }
    // How many descriptors could be opened now.
    static int Free() {
        std::vector<int> probe;
        for (int fd; (fd = ::dup(0)) >= 0;)
            probe.push_back(fd);
        for (int fd : probe)
            ::close(fd);
        return int(probe.size());
    }

private:
    rlimit saved_{};
    std::vector<int> held_;
};

// Raw peers connected to a listener while the loop does not run: the kernel completes them
// all, and they wait in the backlog until the listener takes them.
std::vector<int> ConnectBurst(uint16_t port, int count) {
    std::vector<int> peers;
    for (int i = 0; i < count; ++i)
        peers.push_back(RawConnect(port));
    return peers;
}

// The peers whose connection the node side reset without reading.
int ResetPeers(const std::vector<int>& peers) {
    int reset = 0;
    for (int fd : peers) {
        char c;
        if (::recv(fd, &c, 1, MSG_DONTWAIT) < 0 && errno == ECONNRESET) ++reset;
    }
    return reset;
}

int Connected(const Server& server) {
    return int(
        std::count_if(server.accepted.begin(), server.accepted.end(),
                      [](const QPointer<TWSocket>& s) { return s && s->State() == wsConnected; }));
}

double CpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A burst past the descriptor limit: the listener stays, takes what it has room for, closes
// the rest at once (none waits in the backlog), says so once, and the loop stays idle; once
// the burst has closed, the next connection is served.
TEST(Listen, BurstPastTheDescriptorLimitIsRefusedAndTheListenerStays) {
    Server server;
    std::vector<uint16_t> refusals;
    server.listener.OnSessionRefused = [&](TWSocket*, uint16_t code) { refusals.push_back(code); };
    const int healthy = RawConnect(server.Port());
    ASSERT_TRUE(QTest::qWaitFor([&] { return Connected(server) == 1; }, kWaitMs));
    constexpr int kBurst = 40;
    constexpr int kRoom = 3;
    const std::vector<int> burst = ConnectBurst(server.Port(), kBurst);
    ASSERT_EQ(std::count(burst.begin(), burst.end(), -1), 0);
    {
        LimitedDescriptors limit(kRoom);
        const double cpu0 = CpuSeconds();
        EXPECT_TRUE(QTest::qWaitFor([&] { return ResetPeers(burst) == kBurst - kRoom; }, kWaitMs));
        QTest::qWait(500); // a listener spinning on the failed accept would show here
        const double cpu = CpuSeconds() - cpu0;
        EXPECT_LT(cpu, 0.15) << "CPU seconds while the descriptors were used up";
        EXPECT_EQ(Connected(server), 1 + kRoom);
        EXPECT_EQ(refusals, std::vector<uint16_t>{10024});
        EXPECT_EQ(server.listener.State(), wsListening);

        // The burst leaves; its descriptors are free again, still under the low limit.
        for (int fd : burst)
            ::close(fd);
        EXPECT_TRUE(QTest::qWaitFor([&] { return Connected(server) == 1; }, kWaitMs));
        const int next = RawConnect(server.Port());
        ASSERT_GE(next, 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return Connected(server) == 2; }, kWaitMs));
        server.accepted.back()->SendStr("00000000h> to the next one\n");
        server.accepted.back()->Close();
        EXPECT_EQ(RawReadToEnd(next).data, "00000000h> to the next one\n");
        ::close(next);
    }
    EXPECT_EQ(refusals.size(), 1u);
    ::close(healthy);
}

// Connections never take the descriptors the program keeps in reserve: at the limit the
// reserve goes to the program and connections are refused while it is out; once there is
// room for it and a connection, the reserve is taken back and accepting resumes. Each burst of
// refusals is reported once; a report handler that throws does not stop the listener.
TEST(Listen, ConnectionsNeverTakeTheProgramsReserve) {
    Server server;
    std::vector<uint16_t> refusals;
    server.listener.OnSessionRefused = [&](TWSocket*, uint16_t code) {
        refusals.push_back(code);
        throw ESocketException("the report fails");
    };
    constexpr int kReserve = 4;
    ReserveDescriptors(kReserve);
    const std::vector<int> burst = ConnectBurst(server.Port(), 10);
    {
        LimitedDescriptors limit(2);
        EXPECT_TRUE(QTest::qWaitFor([&] { return ResetPeers(burst) == 8; }, kWaitMs));
        EXPECT_EQ(Connected(server), 2);
        EXPECT_EQ(refusals, std::vector<uint16_t>{10024});
        EXPECT_EQ(LimitedDescriptors::Free(), kReserve) << "the reserve is the program's now";

        // Room for a connection while the reserve is out: still refused.
        const int early = RawConnect(server.Port());
        EXPECT_TRUE(QTest::qWaitFor([&] { return ResetPeers({early}) == 1; }, kWaitMs));
        EXPECT_EQ(Connected(server), 2);
        ::close(early);

        for (int fd : burst)
            ::close(fd);
        EXPECT_TRUE(QTest::qWaitFor([&] { return Connected(server) == 0; }, kWaitMs));
        const int freeBefore = LimitedDescriptors::Free();
        const int next = RawConnect(server.Port());
        ASSERT_TRUE(QTest::qWaitFor([&] { return Connected(server) == 1; }, kWaitMs));
        EXPECT_EQ(LimitedDescriptors::Free(), freeBefore - 2 - kReserve)
            << "the peer, its accepted socket and the reserve taken back";
        EXPECT_EQ(refusals.size(), 1u);

        // A second burst, with the reserve held again: reported again.
        const std::vector<int> second = ConnectBurst(server.Port(), 3);
        limit.Fill(0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return ResetPeers(second) == 3; }, kWaitMs));
        EXPECT_EQ(refusals, (std::vector<uint16_t>{10024, 10024}));
        EXPECT_EQ(server.listener.State(), wsListening);
        for (int fd : second)
            ::close(fd);
        ::close(next);
    }
    ReserveDescriptors(0);
}

// Every other accept failure keeps the rule: escaping the handler, it stops the listener.
TEST(Listen, OtherAcceptFailureEscapingTheHandlerStopsTheListener) {
    Server server;
    QByteArray message;
    int events = 0;
    server.listener.OnSessionAvailable = [&](TWSocket* l, uint16_t) {
        ++events;
        ::close(l->Accept());
        try {
            l->Accept(); // nothing else is pending
        } catch (const ESocketException& e) {
            message = e.what();
            throw;
        }
    };
    const int peer = RawConnect(server.Port());
    EXPECT_TRUE(QTest::qWaitFor([&] { return events > 0; }, kWaitMs));
    QTest::qWait(50);
    EXPECT_EQ(message, "Error 10035 in function Accept\r\nResource temporarily unavailable");
    EXPECT_EQ(events, 1);
    EXPECT_EQ(server.listener.State(), wsClosed);
    ::close(peer);
}

} // namespace
