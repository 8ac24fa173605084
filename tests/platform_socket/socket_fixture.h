#pragma once
// Loopback helpers for the socket tests: raw POSIX peers for the far end, and a listening
// TWSocket that takes every connection over into a TWSocket of its own.

#include "platform/wsocket.h"

#include <QPointer>
#include <QTest>
#include <cstdint>
#include <functional>
#include <vector>

namespace sockettest {

constexpr int kWaitMs = 5000; // bound of every wait for an event

// A port on 127.0.0.1 where nothing listens (bound once by the kernel, then closed).
uint16_t FreePort();
// Blocking connect to 127.0.0.1:port; the descriptor is left blocking with 5 s timeouts.
int RawConnect(uint16_t port);
void RawSend(int fd, const QByteArray& bytes);
// Closes with SO_LINGER 0, so the other side gets a reset.
void RawReset(int fd);

// Reads from a raw peer while the event loop runs, until end of file, a reset or the deadline.
struct RawReadResult {
    QByteArray data;
    bool eof = false;
    int error = 0; // errno of the failing recv
};
RawReadResult RawReadToEnd(int fd, int ms = kWaitMs);

// Lets the kernel carry packets on loopback without running the event loop.
void SettleWithoutEvents();

// Listens on an ephemeral port of 127.0.0.1; each connection becomes a TWSocket (Dup).
class Server {
public:
    Server();
    ~Server();
    uint16_t Port() const { return listener.BoundPort(); }
    TWSocket listener;
    std::vector<QPointer<TWSocket>> accepted;
};

// One accepted connection: sock is our side (taken over with Dup), peer the raw far end.
class Pair {
public:
    Pair();
    ~Pair();
    Server server;
    int peer = -1;
    QPointer<TWSocket> sock;
};

} // namespace sockettest
