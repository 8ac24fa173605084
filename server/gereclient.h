#pragma once
// TGereClient: the server side of one accepted TCP connection, the relay's client of that kind.
// Owns its connection and its receive buffer; points to the relay it belongs to. It is linked in
// the relay from its arrival until its session closes; then it leaves and is destroyed after
// that event (Release), never inside it.

#include "platform/wsocket.h"
#include "protocol/linereceiver.h"
#include "server/relay.h"

#include <QByteArray>
#include <QTimer>
#include <cstdint>

class TGereClient : public TWSocket, public RelayClient {
    Q_OBJECT
public:
    // Takes the accepted descriptor over (closed, and ESocketException raised, when it cannot).
    TGereClient(QObject* owner, Relay& relay, int handle);
    ~TGereClient() override;

    Relay* Server = nullptr;
    LineReceiver Receiver; // RcvBuf / RcvCnt

    void Queue(const QByteArray& run) override { SendStr(run); }
    void CloseClient() override { Close(); }
    bool IsOpen() const override { return State() == wsConnected; }
    void Finish(std::chrono::milliseconds within) override { TWSocket::Finish(within); }
    void DropQueuedLines() override { TWSocket::DropQueuedLines(); }

    void ClientDataAvailable(TWSocket* sender, uint16_t error);
    void ClientSessionClosed(TWSocket* sender, uint16_t error);

private:
    void RelayRun();
    // Spends lines read from the pacing bucket; out of tokens, reading stops until the bucket
    // has one again (resume_), and the answer is false.
    bool Pace(int lines);

    QByteArray run_; // the relayed lines of the running data event; its room serves every event
    TokenBucket pacing_;
    QTimer resume_;
};
