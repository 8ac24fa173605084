#include "server/gereclient.h"

#include "protocol/chatline.h"

#include <QDeadlineTimer>
#include <algorithm>
#include <unistd.h>
#include <utility>

namespace {
constexpr int kReadsPerEvent = 64;
constexpr int kKernelSendBuffer = 128 * 1024;
}

TGereClient::TGereClient(QObject* owner, Relay& relay, int handle)
    : TWSocket(owner), pacing_(relay.ClientPacing()) {
    Server = &relay;
    resume_.setSingleShot(true);
    connect(&resume_, &QTimer::timeout, this, [this] {
        if (State() == wsConnected && !Finishing())
            SetReading(true);
    });
    OnDataAvailable = [this](TWSocket* s, uint16_t e) { ClientDataAvailable(s, e); };
    OnSessionClosed = [this](TWSocket* s, uint16_t e) { ClientSessionClosed(s, e); };
    try {
        Dup(handle);
    } catch (...) {
        ::close(handle); // the connection was never taken over: nobody else will close it
        throw;
    }
    // A chat line is small; a client that stops reading should not pin megabytes of kernel
    // buffers before its queue bound drops it.
    SetSendBuffer(kKernelSendBuffer);
    // Each data event ends with one write per client: when events are sparse Nagle's algorithm
    // would merge nothing and only hold a write back behind the client's delayed acknowledgement
    // (40 ms, 200 ms on Windows); under a steady stream it saves the client a wake-up per write.
    SetNoDelayWhileSparse();
    SetOutputBudget(relay.ClientBudget());
}

// Leaving the relay is the session-closed handling's job; a client destroyed with its relay at
// the end is simply closed.
TGereClient::~TGereClient() { Server->Forget(*this); }

// One event reads what is waiting, a bounded number of buffers at a time. Its lines leave as one
// run: each line is appended to the run before it is drawn, and each other client gets the whole
// run in one append when the reading stops, also when a line's drawing or alert throws. Nothing
// is written before the batch ends anyway, so every client gets the same bytes in the same order
// as line by line; the queues are touched once per client per event instead of once per line.
void TGereClient::ClientDataAvailable(TWSocket*, uint16_t) {
    const TWSocket::SendBatch sends;
    run_.resize(0); // keeps the allocation
    bool filled = true;
    int lines = 0;
    try {
        for (int reads = 0; filled && reads < kReadsPerEvent; ++reads) {
            filled = false;
            Receiver.Run(
                [&](char* dst, int32_t size) {
                    const int n = Receive(dst, size);
                    filled = n == size;
                    return n;
                },
                [this, &lines](QByteArrayView line) {
                    ++lines;
                    Server->LineReceived(*this, line, run_);
                });
            if (!Pace(std::exchange(lines, 0)))
                break; // out of tokens: the rest waits in the kernel
        }
    } catch (...) {
        Pace(lines);
        RelayRun();
        throw;
    }
    RelayRun();
}

bool TGereClient::Pace(int lines) {
    if (!pacing_.Paced())
        return true;
    const qint64 now = QDeadlineTimer::current().deadline();
    pacing_.Spend(lines, now);
    const qint64 wait = pacing_.MsUntilAvailable(now);
    if (wait == 0)
        return true;
    if (State() == wsConnected && !Finishing()) {
        SetReading(false);
        resume_.start(int(std::min<qint64>(wait, 60 * 1000)));
    }
    return false;
}

// Each line goes into the run first, then to the relay's owner, which draws it and raises the
// alerts; a line the owner does not show (an ignored sender) is relayed all the same.
void TGereClient::RelayRun() {
    if (!run_.isEmpty())
        Server->SendToOtherClients(run_, this);
}

void TGereClient::ClientSessionClosed(TWSocket*, uint16_t error) {
    Server->Leave(*this, error);
    Release();
}
