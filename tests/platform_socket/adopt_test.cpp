// AdoptListener: a listening descriptor made elsewhere (as the service manager passes one in)
// serves like one from Listen; a descriptor that cannot serve is refused and left to its owner.
#include "tests/platform_socket/socket_fixture.h"

#include <arpa/inet.h>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

using namespace sockettest;

namespace {

// A socket made and bound by hand, blocking, as another process would hand it over.
int RawSocket(int domain, int type, bool listening) {
    // The caller owns the result and closes it; a failed socket() comes back as the negative
    // number, which lets a test skip a family the system lacks.
    const int fd = ::socket(domain, type, 0);
    if (fd < 0)
        return fd;
    if (domain == AF_INET) {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        // The port stays zero from the empty braces, so the kernel picks a free one at bind and
        // tests can run side by side.
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    } else if (domain == AF_INET6) {
        sockaddr_in6 sa{};
        sa.sin6_family = AF_INET6;
        sa.sin6_addr = in6addr_loopback;
        ::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    } else {
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX; // abstract name, nothing left on disk
        // Writing starts at the second byte because the zero in the first is what makes the name
        // abstract; the process id keeps two test runs from claiming the same name.
        std::snprintf(sa.sun_path + 1, sizeof sa.sun_path - 1, "jaselle-adopt-%d", ::getpid());
        ::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    }
    if (listening)
        ::listen(fd, 8);
    return fd;
}

TEST(AdoptListener, ServesConnectionsAsAListenerOfItsOwnWould) {
    const int fd = RawSocket(AF_INET, SOCK_STREAM, true);
    ASSERT_GE(fd, 0);
    TWSocket listener;
    std::vector<std::unique_ptr<TWSocket>> accepted;
    // Accept hands out a plain descriptor and Dup makes it a connection; the vector keeps that
    // socket alive after the handler returns.
    listener.OnSessionAvailable = [&](TWSocket* l, uint16_t) {
        accepted.push_back(std::make_unique<TWSocket>());
        accepted.back()->Dup(l->Accept());
    };
    listener.AdoptListener(fd);
    EXPECT_EQ(listener.State(), wsListening);
    // The very descriptor is taken over, not a copy of it, which is why the checks on fd further
    // down speak for the listener.
    EXPECT_EQ(listener.Handle(), fd);
    EXPECT_EQ(listener.Addr(), "127.0.0.1");
    ASSERT_NE(listener.BoundPort(), 0);
    // No port was ever set as text here: it is derived from the bound address, so a BoundPort of
    // 40000 reads as "40000".
    EXPECT_EQ(listener.Port(), QByteArray::number(listener.BoundPort()));
    // RawSocket made the descriptor blocking and without close-on-exec, so both flags can only
    // come from AdoptListener.
    EXPECT_TRUE(::fcntl(fd, F_GETFL) & O_NONBLOCK) << "the loop must never block in accept";
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);

    const int peer = RawConnect(listener.BoundPort());
    // The kernel completes the connect from its backlog before any handler runs; the accept itself
    // happens only while this wait runs the loop.
    ASSERT_TRUE(QTest::qWaitFor([&] { return accepted.size() == 1; }, kWaitMs));
    EXPECT_EQ(accepted[0]->State(), wsConnected);
    accepted[0]->SendStr("Termine\n");
    accepted[0]->Close();
    const RawReadResult r = RawReadToEnd(peer);
    EXPECT_EQ(r.data, "Termine\n");
    ::close(peer);

    // Read before Close, because the port is still needed once the descriptor is gone.
    const uint16_t port = listener.BoundPort();
    listener.Close(); // the descriptor is the socket's now: closing it stops the listening
    EXPECT_EQ(listener.State(), wsClosed);
    // This has to come before the next socket() call, which may be given the same number and would
    // make fd look open again.
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
    const int late = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_NE(::connect(late, reinterpret_cast<const sockaddr*>(&sa), sizeof sa), 0);
    ::close(late);
}

TEST(AdoptListener, RefusesWhatCannotServeAndLeavesItOpen) {
    // Each case breaks one demand on the descriptor: that it listens, that it is a stream, that it
    // is IPv4. The last two do listen, so the address family alone must refuse them.
    struct Case {
        const char* what;
        int domain;
        int type;
        bool listening;
    } cases[] = {
        {"IPv4 TCP socket that does not listen", AF_INET, SOCK_STREAM, false},
        {"IPv4 UDP socket", AF_INET, SOCK_DGRAM, false},
        {"IPv6 TCP listener", AF_INET6, SOCK_STREAM, true},
        {"unix stream listener", AF_UNIX, SOCK_STREAM, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int fd = RawSocket(c.domain, c.type, c.listening);
        // Only IPv6 may be missing; for the other families a failed socket() stops the test at the
        // assertion below.
        if (fd < 0 && c.domain == AF_INET6)
            continue; // no IPv6 in this namespace
        ASSERT_GE(fd, 0);
        TWSocket s;
        try {
            s.AdoptListener(fd);
            ADD_FAILURE() << "adopted";
        } catch (const ESocketException& e) {
            // All four cases give the same code and text, and the text names Listen although
            // AdoptListener was called.
            EXPECT_STREQ(e.what(), "Error 10022 in function Listen\r\nInvalid argument");
        }
        EXPECT_EQ(s.State(), wsClosed);
        // With no handle kept, the destructor of s has nothing to close after the test has closed
        // fd itself.
        EXPECT_EQ(s.Handle(), -1);
        EXPECT_NE(::fcntl(fd, F_GETFD), -1) << "the descriptor stays its owner's";
        ::close(fd);
    }
    TWSocket s;
    EXPECT_THROW(s.AdoptListener(-1), ESocketException);

    Server busy; // a socket that already listens takes nothing over
    // This descriptor is of the kind the first test adopts successfully, so the refusal can only
    // come from the state of the busy listener.
    const int fd = RawSocket(AF_INET, SOCK_STREAM, true);
    EXPECT_THROW(busy.listener.AdoptListener(fd), ESocketException);
    EXPECT_NE(::fcntl(fd, F_GETFD), -1);
    ::close(fd);
}

} // namespace
