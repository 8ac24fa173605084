// TCP keepalive on both kinds of connection: an upstream Connect and an accepted Dup.
#include "tests/platform_socket/socket_fixture.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <sys/socket.h>

using namespace sockettest;

namespace {

struct KeepAliveOptions {
    int on = -1, idle = -1, interval = -1, probes = -1;
    bool operator==(const KeepAliveOptions&) const = default;
};

void PrintTo(const KeepAliveOptions& o, std::ostream* os) {
    *os << "{on " << o.on << ", idle " << o.idle << ", interval " << o.interval << ", probes "
        << o.probes << '}';
}

KeepAliveOptions ReadBack(int fd) {
    const auto get = [fd](int level, int name) {
        int value = -1;
        socklen_t len = sizeof value;
        return ::getsockopt(fd, level, name, &value, &len) == 0 ? value : -1;
    };
    return {get(SOL_SOCKET, SO_KEEPALIVE), get(IPPROTO_TCP, TCP_KEEPIDLE),
            get(IPPROTO_TCP, TCP_KEEPINTVL), get(IPPROTO_TCP, TCP_KEEPCNT)};
}

// An upstream connection and the connection a listener accepted from it; a switch that is
// given is set on its socket before the connection opens, the others keep the default.
struct Connection {
    Connection(std::optional<bool> upstreamOn, std::optional<bool> acceptedOn) {
        server.listener.OnSessionAvailable = [this, acceptedOn](TWSocket* l, uint16_t) {
            auto* s = new TWSocket();
            s->KeepAlive = acceptedOn;
            s->Dup(l->Accept());
            server.accepted.emplace_back(s);
        };
        upstream.KeepAlive = upstreamOn;
        upstream.SetAddr("127.0.0.1");
        upstream.SetPort(QByteArray::number(server.Port()));
        upstream.Connect();
        connected = QTest::qWaitFor([this] { return !server.accepted.empty(); }, kWaitMs);
    }
    KeepAliveOptions Upstream() const { return ReadBack(upstream.Handle()); }
    KeepAliveOptions Accepted() const { return ReadBack(server.accepted.front()->Handle()); }
    Server server;
    TWSocket upstream;
    bool connected = false;
};

const KeepAliveOptions kOn{1, 60, 10, 3}; // about 90 s until a vanished peer ends the session

TEST(KeepAlive, OnByDefaultForUpstreamAndAcceptedConnections) {
    EXPECT_TRUE(TWSocket::DefaultKeepAlive());
    Connection conn({}, {});
    ASSERT_TRUE(conn.connected);
    EXPECT_EQ(conn.Upstream(), kOn);
    EXPECT_EQ(conn.Accepted(), kOn);
}

TEST(KeepAlive, OffForTheSocketThatDisablesIt) {
    struct Case {
        const char* name;
        bool upstreamOn, acceptedOn;
    } cases[] = {{"upstream off", false, true}, {"accepted off", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Connection conn(c.upstreamOn, c.acceptedOn);
        ASSERT_TRUE(conn.connected);
        EXPECT_EQ(conn.Upstream().on, c.upstreamOn ? 1 : 0);
        EXPECT_EQ(conn.Accepted().on, c.acceptedOn ? 1 : 0);
    }
}

// What a preference switches for the whole process: connections opened afterwards, also by
// sockets made before the switch (the form's upstream socket lives as long as the form).
TEST(KeepAlive, ProcessWideDefaultReachesConnectionsOpenedAfterTheSwitch) {
    Server server;
    TWSocket upstream;
    struct DefaultOff {
        DefaultOff() { TWSocket::SetDefaultKeepAlive(false); }
        ~DefaultOff() { TWSocket::SetDefaultKeepAlive(true); }
    } off;
    upstream.SetAddr("127.0.0.1");
    upstream.SetPort(QByteArray::number(server.Port()));
    upstream.Connect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server.accepted.empty(); }, kWaitMs));
    EXPECT_EQ(ReadBack(upstream.Handle()).on, 0);
    EXPECT_EQ(ReadBack(server.accepted.front()->Handle()).on, 0);
}

} // namespace
