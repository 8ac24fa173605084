#pragma once
// The upstream client session: the node's one outgoing connection CliWSocket with its receive
// buffer and its five handlers. Owns the buffer; points to CliWSocket, which it creates as a Qt
// child of its owner (the form) and whose handlers it clears when it goes, to the window it
// draws into and reads (NodeView), and to the node's listener.

#include "platform/wsocket.h"
#include "protocol/linereceiver.h"

#include <QByteArray>
#include <cstdint>

class NodeView;

class TClientSession {
public:
    TClientSession(QObject* owner, NodeView& view, const TWSocket& listener);
    ~TClientSession();
    TClientSession(const TClientSession&) = delete;
    TClientSession& operator=(const TClientSession&) = delete;

    TWSocket& CliWSocket;
    LineReceiver Receiver; // the main form's RcvBuf / RcvCnt

    // "Connecter": looks the server name up (the connection follows in the handlers);
    // "Déconnecter": the departure notice and a close upstream, then "Termine" to the clients.
    void ConnectButtonClick();
    // The lookup's outcome: an unknown name or this node itself ends the try with a status line;
    // otherwise connects to port 2200 of the address found.
    void CliWSocketDnsLookupDone(TWSocket* sender, uint16_t error);
    // The connect's outcome: a status line; on success the arrival notice goes upstream and the
    // send controls come on.
    void CliWSocketSessionConnected(TWSocket* sender, uint16_t error);
    // The connection ended: the caption offers to connect again; a session that was in a
    // conversation turns the send controls off and says "Déconnecté".
    void CliWSocketSessionClosed(TWSocket* sender, uint16_t error);
    // Lines from upstream: drawn (or "Termine" ends the connection), then the menu's alerts.
    void CliWSocketDataAvailable(TWSocket* sender, uint16_t error);

    bool Connected() const { return CliWSocket.State() == wsConnected; }
    // Sends a text upstream while connected; does nothing otherwise.
    void SendUpstream(const QByteArray& text);

private:
    void HandleLine(QByteArrayView line);

    NodeView& view_;
    const TWSocket& listener_;
};
