#pragma once
// TGereClient: the server side of one accepted connection. Owns its connection and its receive
// buffer; points to the main form's transcript, connect button, flash timer and sound player.
// It is in ClientList from construction until its session closes; then it leaves the list and
// is destroyed after that event (Release), never inside it.

#include "linereceiver.h"
#include "wsocket.h"

#include <QByteArray>
#include <cstdint>

class QPushButton;
class QTimer;
class TMediaPlayer;
class TRichEdit;

class TGereClient : public TWSocket {
    Q_OBJECT
public:
    TGereClient(QObject* owner, TRichEdit& transcript, QPushButton& connectBtn, QTimer& flashTimer,
                TMediaPlayer& soundPlayer, const QByteArray& localName, int handle);
    ~TGereClient() override;

    TRichEdit* Transcript = nullptr;
    QPushButton* ConnectBtn = nullptr;
    QTimer* FlashTimer = nullptr;
    TMediaPlayer* SoundPlayer = nullptr;
    LineReceiver Receiver; // RcvBuf / RcvCnt
    int32_t SoundAlert = 0;
    int32_t FlashAlert = 0;
    QByteArray LocalName; // the name last announced, for the mention test

    void ClientDataAvailable(TWSocket* sender, uint16_t error);
    void ClientSessionClosed(TWSocket* sender, uint16_t error);

private:
    void HandleLine(QByteArrayView line);

    QByteArray relayed_; // the line being relayed; its room serves every line

};
