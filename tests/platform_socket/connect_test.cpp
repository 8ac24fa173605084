// Connect: its outcome, its refusal on a busy socket, the linger settings.
#include "tests/platform_socket/socket_fixture.h"

#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/socket.h>

using namespace sockettest;

namespace {

// Records the events of one socket as "name code".
struct EventLog {
    explicit EventLog(TWSocket& s) {
        s.OnSessionConnected = [this](TWSocket*, uint16_t e) { Add("connected", e); };
        s.OnSessionClosed = [this](TWSocket*, uint16_t e) { Add("closed", e); };
        s.OnDnsLookupDone = [this](TWSocket*, uint16_t e) { Add("lookup", e); };
    }
    void Add(const char* name, uint16_t e) {
        events.push_back(QByteArray(name) + " " + QByteArray::number(e));
    }
    bool Has(const QByteArray& e) const {
        return std::find(events.begin(), events.end(), e) != events.end();
    }
    std::vector<QByteArray> events;
};

void Target(TWSocket& s, uint16_t port) {
    s.SetAddr("127.0.0.1");
    s.SetPort(QByteArray::number(port));
    s.SetProto("tcp");
}

// Refused by the peer, and refused by the kernel inside connect() (TCP to a broadcast address):
// both come from the loop as the outcome, then exactly one close event.
TEST(Connect, FailureGivesItsCodeThenExactlyOneClose) {
    struct Case {
        QByteArray addr;
        uint16_t port;
        QByteArray connected, closed;
    } cases[] = {
        {"127.0.0.1", FreePort(), "connected 10061", "closed 10061"},
        {"255.255.255.255", 2201, "connected 10051", "closed 10051"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.addr.constData());
        TWSocket s;
        EventLog log(s);
        s.SetAddr(c.addr);
        s.SetPort(QByteArray::number(c.port));
        s.Connect();
        EXPECT_EQ(s.State(), wsConnecting);
        EXPECT_TRUE(log.events.empty()); // the outcome comes from the loop
        EXPECT_TRUE(QTest::qWaitFor([&] { return log.Has(c.closed); }, kWaitMs));
        QTest::qWait(50);
        EXPECT_EQ(log.events, (std::vector<QByteArray>{c.connected, c.closed}));
        EXPECT_EQ(s.State(), wsClosed);
        EXPECT_EQ(s.Port(), ""); // closing forgot the settings
    }
}

TEST(Connect, ConnectsAndRefusesASecondConnect) {
    Server server;
    TWSocket s;
    EventLog log(s);
    Target(s, server.Port());
    s.Connect();
    EXPECT_THROW(s.Connect(), ESocketException); // while connecting
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.Has("connected 0"); }, kWaitMs));
    EXPECT_EQ(s.State(), wsConnected);
    EXPECT_EQ(int(s.State()), 4);
    EXPECT_EQ(s.PeerAddr(), "127.0.0.1");
    try {
        s.Connect();
        FAIL() << "Connect on a connected socket";
    } catch (const ESocketException& e) {
        EXPECT_STREQ(e.what(), "Connect: Socket already in use");
    }
    EXPECT_EQ(s.State(), wsConnected);
    EXPECT_EQ(log.events.size(), 1u);
}

// A service name is looked up in the system's service database, which a minimal system may lack.
TEST(Connect, PortMayBeAServiceName) {
    if (::getservbyname("http", "tcp") == nullptr)
        GTEST_SKIP() << "this system's service database does not know \"http\" "
                        "(/etc/services, Debian package netbase)";
    TWSocket named;
    named.SetAddr("127.0.0.1");
    named.SetPort("http");
    EXPECT_NO_THROW(named.Connect());
    EXPECT_EQ(named.State(), wsConnecting);
    named.Close();
}

TEST(Connect, UnknownServiceNameIsRefusedAsInvalid) {
    TWSocket unknown;
    unknown.SetAddr("127.0.0.1");
    unknown.SetPort("no-such-service-here");
    try {
        unknown.Connect();
        FAIL() << "unknown service";
    } catch (const ESocketException& e) {
        EXPECT_EQ(e.ErrorCode, 10022);
    }
    EXPECT_EQ(unknown.State(), wsClosed);
}

TEST(Connect, LingerOnWithTimeoutZeroIsAppliedToTheDescriptor) {
    Server server;
    TWSocket s;
    s.LingerOnOff = wsLingerOn;
    s.LingerTimeout = 0;
    Target(s, server.Port());
    s.Connect();
    linger l{};
    socklen_t len = sizeof l;
    ASSERT_EQ(::getsockopt(s.Handle(), SOL_SOCKET, SO_LINGER, &l, &len), 0);
    EXPECT_EQ(l.l_onoff, 1);
    EXPECT_EQ(l.l_linger, 0);
}

TEST(Connect, DupRefusesWhatIsNotASocket) {
    TWSocket s;
    try {
        s.Dup(-1);
        FAIL() << "Dup(-1)";
    } catch (const ESocketException& e) {
        EXPECT_EQ(e.ErrorCode, 10038);
    }
    EXPECT_EQ(s.State(), wsClosed);
}

} // namespace
