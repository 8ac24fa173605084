#include "server/gereclient.h"

#include "protocol/chatline.h"
#include "server/clientlist.h"
#include "server/nodeview.h"

#include <unistd.h>

namespace {
constexpr int kReadsPerEvent = 64;
constexpr int kKernelSendBuffer = 128 * 1024;
}

TGereClient::TGereClient(QObject* owner, NodeView& view, const QByteArray& localName, int handle)
    : TWSocket(owner) {
    View = &view;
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
    // Each data event ends with one write per client: Nagle's algorithm would merge nothing and
    // only hold a write back behind the client's delayed acknowledgement (up to 40 ms).
    SetNoDelay(true);
    AddClient(this);
    LocalName = localName;
}

// Leaving the list is the session-closed handling's job; a client destroyed with the main form
// at the end is simply closed.
TGereClient::~TGereClient() = default;

// One event reads what is waiting, a bounded number of buffers at a time. Its lines leave as one
// run: each line is appended to the run before it is drawn, and each other client gets the whole
// run in one append when the reading stops, also when a line's drawing or alert throws. Nothing
// is written before the batch ends anyway, so every client gets the same bytes in the same order
// as line by line; the queues are touched once per client per event instead of once per line.
void TGereClient::ClientDataAvailable(TWSocket*, uint16_t) {
    const TWSocket::SendBatch sends;
    run_.resize(0); // keeps the allocation
    bool filled = true;
    try {
        for (int reads = 0; filled && reads < kReadsPerEvent; ++reads) {
            filled = false;
            Receiver.Run(
                [&](char* dst, int32_t size) {
                    const int n = Receive(dst, size);
                    filled = n == size;
                    return n;
                },
                [this](QByteArrayView line) { HandleLine(line); });
        }
    } catch (...) {
        RelayRun();
        throw;
    }
    RelayRun();
}

// Relay first (into the run), then draw here, then the alerts with this client's own switches. A
// line of an ignored sender is relayed all the same, and neither shown nor alerted here.
void TGereClient::HandleLine(QByteArrayView line) {
    AppendRelayedLine(line, run_);
    if (View->DrawReceivedLine(SplitChatLine(line), LocalName))
        View->RaiseAlerts(SoundAlert, FlashAlert);
}

void TGereClient::RelayRun() {
    if (!run_.isEmpty())
        SendToOtherClients(run_, this);
}

void TGereClient::ClientSessionClosed(TWSocket*, uint16_t) {
    if (ClientList != nullptr && ClientList->Next == nullptr) {
        View->ShowConnectCaption();
        View->EnableConnectButton();
    }
    RemoveClient(this);
    Release();
}
