#pragma once
// TGereClient: the server side of one accepted connection. Owns its connection and its receive
// buffer; points to the window (NodeView) it draws into and raises alerts on.
// It is in ClientList from construction until its session closes; then it leaves the list and
// is destroyed after that event (Release), never inside it.

#include "platform/wsocket.h"
#include "protocol/linereceiver.h"

#include <QByteArray>
#include <cstdint>

class NodeView;

class TGereClient : public TWSocket {
    Q_OBJECT
public:
    TGereClient(QObject* owner, NodeView& view, const QByteArray& localName, int handle);
    ~TGereClient() override;

    NodeView* View = nullptr;
    LineReceiver Receiver; // RcvBuf / RcvCnt
    bool SoundAlert = false;
    bool FlashAlert = false;
    QByteArray LocalName; // the name last announced, for the mention test

    void ClientDataAvailable(TWSocket* sender, uint16_t error);
    void ClientSessionClosed(TWSocket* sender, uint16_t error);

private:
    void HandleLine(QByteArrayView line);
    void RelayRun();

    QByteArray run_; // the relayed lines of the running data event; its room serves every event
};
