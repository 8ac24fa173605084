#include "tests/support/rawpeer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
sockaddr_in Loopback(uint16_t port, const char* host) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    inet_pton(AF_INET, host, &addr.sin_addr);
    return addr;
}
} // namespace

RawPeer::~RawPeer() { Close(); }

bool RawPeer::Connect(uint16_t port, const char* host) {
    Close();
    Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in addr = Loopback(port, host);
    if (::connect(Fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        Close();
        return false;
    }
    Closed = false;
    Received.clear();
    return true;
}

void RawPeer::Send(const QByteArray& bytes) {
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(Fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += n;
    }
}

bool RawPeer::Poll() {
    if (Fd < 0 || Closed)
        return false;
    char buffer[65536];
    for (int i = 0; i < 64; ++i) {
        const ssize_t n = ::recv(Fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            Received.append(buffer, n);
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            Closed = true;
        break;
    }
    return !Closed;
}

bool RawPeer::WaitForBytes(qsizetype bytes, int timeoutMs) {
    return PumpUntil([&] { Poll(); return Received.size() >= bytes; }, timeoutMs);
}

bool RawPeer::WaitForClose(int timeoutMs) {
    return PumpUntil([&] { Poll(); return Closed; }, timeoutMs);
}

void RawPeer::Reset() {
    if (Fd < 0)
        return;
    linger lg{1, 0};
    ::setsockopt(Fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    Close();
}

void RawPeer::Close() {
    if (Fd >= 0)
        ::close(Fd);
    Fd = -1;
}

RawServer::~RawServer() { Close(); }

bool RawServer::Listen(uint16_t port) {
    Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int one = 1;
    ::setsockopt(Fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_in addr = Loopback(port, "127.0.0.1");
    return ::bind(Fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
           ::listen(Fd, 16) == 0;
}

bool RawServer::WaitForPeer(int timeoutMs) {
    return PumpUntil([&] {
        const int fd = ::accept4(Fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return false;
        Peer.Close();
        Peer.Fd = fd;
        Peer.Closed = false;
        Peer.Received.clear();
        return true;
    }, timeoutMs);
}

void RawServer::Close() {
    if (Fd >= 0)
        ::close(Fd);
    Fd = -1;
}
