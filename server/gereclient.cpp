#include "gereclient.h"

#include "chatline.h"
#include "clientlist.h"
#include "transcript.h"

#include <QPushButton>
#include <unistd.h>

TGereClient::TGereClient(QObject* owner, TRichEdit& transcript, QPushButton& connectBtn,
                         QTimer& flashTimer, TMediaPlayer& soundPlayer,
                         const QByteArray& localName, int handle)
    : TWSocket(owner) {
    LocalName.clear();
    Transcript = &transcript;
    OnDataAvailable = [this](TWSocket* s, uint16_t e) { ClientDataAvailable(s, e); };
    OnSessionClosed = [this](TWSocket* s, uint16_t e) { ClientSessionClosed(s, e); };
    try {
        Dup(handle);
    } catch (...) {
        ::close(handle); // the connection was never taken over: nobody else will close it
        throw;
    }
    AddClient(this);
    ConnectBtn = &connectBtn;
    FlashTimer = &flashTimer;
    SoundPlayer = &soundPlayer;
    LocalName = localName;
}

// Leaving the list is the session-closed handling's job; a client destroyed with the main form
// at the end is simply closed.
TGereClient::~TGereClient() = default;

void TGereClient::ClientDataAvailable(TWSocket*, uint16_t) {
    Receiver.Run([this](char* dst, int32_t size) { return Receive(dst, size); },
                 [this](QByteArrayView line) { HandleLine(line); });
}

// Relay first, then draw here, then the alerts with this client's own switches.
void TGereClient::HandleLine(QByteArrayView line) {
    SendToOtherClients(BuildRelayedLine(line), this);
    DrawReceivedLine(*Transcript, ParseChatLine(line), LocalName);
    RaiseAlerts(SoundAlert != 0, FlashAlert != 0, *SoundPlayer, *FlashTimer);
}

void TGereClient::ClientSessionClosed(TWSocket*, uint16_t) {
    if (ClientList != nullptr && ClientList->Next == nullptr) {
        ConnectBtn->setText(QStringLiteral("&Connecter"));
        ConnectBtn->setEnabled(true);
    }
    RemoveClient(this);
    Release();
}
