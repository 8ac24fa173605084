#pragma once
// The upstream client session: the node's one outgoing connection CliWSocket with its receive
// buffer and its five handlers. Owns CliWSocket and the buffer; points to the main form's
// controls it reads and sets (UpstreamControls).

#include "linereceiver.h"
#include "wsocket.h"

#include <QByteArray>
#include <cstdint>

class QAction;
class QLineEdit;
class QPushButton;
class QTimer;
class TMediaPlayer;
class TRichEdit;

// The main form's parts that the upstream session uses; all owned by the form.
struct UpstreamControls {
    QPushButton& ConnectButton;
    QLineEdit& ServerEdit;
    QLineEdit& edtNom;
    QPushButton& SendButton;
    QLineEdit& MessageEdit;
    TRichEdit& redMesgs;
    QAction& mnuSon;
    QAction& mnuFlash;
    TMediaPlayer& mplSon;
    QTimer& tmrFlash;
    const TWSocket& SrvWSocket;
};

class TClientSession {
public:
    TClientSession(QObject* owner, const UpstreamControls& controls);
    TClientSession(const TClientSession&) = delete;
    TClientSession& operator=(const TClientSession&) = delete;

    TWSocket& CliWSocket;
    LineReceiver Receiver; // the main form's RcvBuf / RcvCnt

    void ConnectButtonClick();
    void CliWSocketDnsLookupDone(TWSocket* sender, uint16_t error);
    void CliWSocketSessionConnected(TWSocket* sender, uint16_t error);
    void CliWSocketSessionClosed(TWSocket* sender, uint16_t error);
    void CliWSocketDataAvailable(TWSocket* sender, uint16_t error);

    bool Connected() const { return CliWSocket.State() == wsConnected; }
    // Sends a text upstream while connected; does nothing otherwise.
    void SendUpstream(const QByteArray& text);

private:
    void HandleLine(QByteArrayView line);
    QByteArray UserName() const;
    UpstreamControls c_;
};
