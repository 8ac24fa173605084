#pragma once
// A raw TCP peer on loopback for tests: blocking connect/send, non-blocking reads collected while
// the test pumps the Qt event loop (the node under test runs on the same thread).
#include <QByteArray>
#include <cstdint>

class RawPeer {
public:
    RawPeer() = default;
    ~RawPeer();
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    bool Connect(uint16_t port, const char* host = "127.0.0.1");
    void Send(const QByteArray& bytes);
    // Reads what is waiting into Received; false once the peer has closed.
    bool Poll();
    // Pumps the event loop until Received holds `bytes` in total (bounded).
    bool WaitForBytes(qsizetype bytes, int timeoutMs = 3000);
    bool WaitForClose(int timeoutMs = 3000);
    // Closes with a reset (SO_LINGER 0).
    void Reset();
    void Close();
    QByteArray Received;
    bool Closed = false;
    int Fd = -1;
};

// A listening fake server on 127.0.0.1:<port> that accepts one peer.
class RawServer {
public:
    ~RawServer();
    bool Listen(uint16_t port);
    // Pumps the loop until a peer connects; the connection becomes `Peer`.
    bool WaitForPeer(int timeoutMs = 3000);
    void Close();
    RawPeer Peer;
    int Fd = -1;
};

// Pumps the Qt event loop until pred holds or the time is up.
template <class Pred> bool PumpUntil(Pred pred, int timeoutMs = 3000);
#include "tests/support/rawpeer_impl.h"
