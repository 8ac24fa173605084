// Listen, Accept, the settings and what closing a listener does.
#include "tests/platform_socket/socket_fixture.h"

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

// Lowers the open-file limit and fills it, for one scope.
class NoFreeDescriptors {
public:
    NoFreeDescriptors() {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit low = saved_;
        low.rlim_cur = 256;
        ::setrlimit(RLIMIT_NOFILE, &low);
        for (int fd; (fd = ::dup(0)) >= 0;)
            held_.push_back(fd);
    }
    ~NoFreeDescriptors() {
        for (int fd : held_)
            ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &saved_);
    }

private:
    rlimit saved_{};
    std::vector<int> held_;
};

TEST(Listen, AcceptFailureEscapingTheHandlerStopsTheListener) {
    Server server;
    QByteArray message;
    int events = 0;
    server.listener.OnSessionAvailable = [&](TWSocket* l, uint16_t) {
        ++events;
        try {
            l->Accept();
        } catch (const ESocketException& e) {
            message = e.what();
            throw;
        }
    };
    const int peer = RawConnect(server.Port());
    {
        NoFreeDescriptors full;
        EXPECT_TRUE(QTest::qWaitFor([&] { return events > 0; }, kWaitMs));
        QTest::qWait(50);
    }
    EXPECT_EQ(message, "Error 10024 in function Accept\r\nToo many open files");
    EXPECT_EQ(events, 1);
    EXPECT_EQ(server.listener.State(), wsClosed);
    ::close(peer);
}

// A handler that swallows the failure: the listener goes on, retries a little later instead of
// spinning, and takes the connection once descriptors are free again.
TEST(Listen, AcceptFailureKeptInsideTheHandlerDoesNotSpin) {
    Server server;
    int failures = 0;
    server.listener.OnSessionAvailable = [&](TWSocket* l, uint16_t) {
        try {
            auto* s = new TWSocket();
            server.accepted.emplace_back(s);
            s->Dup(l->Accept());
        } catch (const ESocketException&) {
            ++failures;
        }
    };
    const int peer = RawConnect(server.Port());
    {
        NoFreeDescriptors full;
        QTest::qWait(500);
    }
    EXPECT_GE(failures, 1);
    EXPECT_LE(failures, 10); // one attempt per pause, not one per loop turn
    EXPECT_EQ(server.listener.State(), wsListening);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return std::any_of(
                server.accepted.begin(), server.accepted.end(),
                [](const QPointer<TWSocket>& s) { return s && s->State() == wsConnected; });
        },
        kWaitMs));
    ::close(peer);
}

} // namespace
