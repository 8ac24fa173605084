/*
 * Builds TCP connections over loopback with a TWSocket at the near end and a bare descriptor at
 * the far end, both used from one thread. A Pair connects to its own listening Server, then runs
 * the event loop until the accept handler has stored the near socket. The raw helpers work
 * directly on the descriptor, and only the reading one also runs the loop, so that the near end
 * can flush what it has queued meanwhile.
 */
#include "tests/platform_socket/socket_fixture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace sockettest {
namespace {

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sa;
}

} // namespace

uint16_t FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 makes the kernel choose a free port at bind; getsockname reads the choice back.
    sockaddr_in sa = Loopback(0);
    socklen_t len = sizeof sa;
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    ::close(fd);
    return ntohs(sa.sin_port);
}

int RawConnect(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    const sockaddr_in sa = Loopback(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Loops because send may take only part of the bytes. The event loop stands still meanwhile, so
// what the kernel buffers cannot hold runs into the send timeout set in RawConnect and throws.
void RawSend(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n <= 0) throw std::runtime_error("raw send failed");
        done += n;
    }
}

void RawReset(int fd) {
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
}

RawReadResult RawReadToEnd(int fd, int ms) {
    RawReadResult r;
    QDeadlineTimer deadline(ms);
    char buf[65536];
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        pollfd p{fd, POLLIN, 0};
        // Each round waits about 20 ms at most, so the deadline can be overrun slightly. Running
        // out of time leaves eof false and error 0.
        if (::poll(&p, 1, 10) <= 0) continue;
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            r.data.append(buf, n);
        } else if (n == 0) {
            r.eof = true;
            return r;
        } else if (errno != EAGAIN && errno != EINTR) {
            r.error = errno;
            return r;
        }
    }
    return r;
}

void SettleWithoutEvents() {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

Server::Server() {
    listener.SetAddr("127.0.0.1");
    listener.SetPort("0");
    listener.OnSessionAvailable = [this](TWSocket* l, uint16_t) {
        auto* s = new TWSocket();
        s->Dup(l->Accept());
        accepted.emplace_back(s);
    };
    listener.Listen();
}

Server::~Server() {
    for (QPointer<TWSocket>& s : accepted)
        delete s.data();
}

Pair::Pair() {
    // The kernel completes the handshake from the listen backlog, so this blocking connect returns
    // before the loop has run the accept handler.
    peer = RawConnect(server.Port());
    if (peer < 0 || !QTest::qWaitFor([this] { return !server.accepted.empty(); }, kWaitMs))
        throw std::runtime_error("no accepted connection");
    sock = server.accepted.front();
}

Pair::~Pair() {
    // Runs before the members are destroyed, so the far end closes before ~Server deletes the near
    // socket.
    if (peer >= 0) ::close(peer);
}

} // namespace sockettest
