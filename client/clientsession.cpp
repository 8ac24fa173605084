#include "client/clientsession.h"

#include "protocol/chatline.h"
#include "server/clientlist.h"
#include "platform/wsockerr.h"
#include "server/nodeview.h"

namespace {
TWSocket& MakeUpstreamSocket(QObject* owner) {
    auto* socket = new TWSocket(owner);
    socket->SetProto("tcp");
    socket->LingerOnOff = wsLingerOn;
    socket->LingerTimeout = 0;
    return *socket;
}
} // namespace

TClientSession::TClientSession(QObject* owner, NodeView& view, const TWSocket& listener)
    : CliWSocket(MakeUpstreamSocket(owner)), view_(view), listener_(listener) {
    CliWSocket.OnDnsLookupDone = [this](TWSocket* s, uint16_t e) { CliWSocketDnsLookupDone(s, e); };
    CliWSocket.OnSessionConnected = [this](TWSocket* s, uint16_t e) {
        CliWSocketSessionConnected(s, e);
    };
    CliWSocket.OnSessionClosed = [this](TWSocket* s, uint16_t e) { CliWSocketSessionClosed(s, e); };
    CliWSocket.OnDataAvailable = [this](TWSocket* s, uint16_t e) { CliWSocketDataAvailable(s, e); };
}

// The socket may outlive the session (its owner deletes it later): it must not call back here.
TClientSession::~TClientSession() {
    CliWSocket.OnDnsLookupDone = nullptr;
    CliWSocket.OnSessionConnected = nullptr;
    CliWSocket.OnSessionClosed = nullptr;
    CliWSocket.OnDataAvailable = nullptr;
}

void TClientSession::SendUpstream(const QByteArray& text) {
    if (Connected())
        CliWSocket.SendStr(text);
}

void TClientSession::ConnectButtonClick() {
    if (view_.ConnectOffered()) {
        view_.ShowDisconnectCaption();
        CliWSocket.DnsLookup(view_.ServerName());
        return;
    }
    if (Connected()) {
        CliWSocket.SendStr(BuildDepartureNotice(view_.UserName()));
        CliWSocket.Close();
    }
    SendTermineToClients();
}

void TClientSession::CliWSocketDnsLookupDone(TWSocket*, uint16_t error) {
    if (error != 0) {
        view_.AppendStatusLine("Nom de serveur inconnu");
        view_.ShowConnectCaption();
        return;
    }
    if (listener_.State() == wsListening && CliWSocket.DnsResult() == "127.0.0.1") {
        view_.AppendStatusLine("Vous essayez de vous connecter \xE0 vous-m\xEAme !!!!");
        view_.ShowConnectCaption();
        return;
    }
    CliWSocket.SetAddr(CliWSocket.DnsResult());
    CliWSocket.SetPort("2200");
    CliWSocket.SetProto("tcp");
    CliWSocket.Connect();
}

void TClientSession::CliWSocketSessionConnected(TWSocket*, uint16_t error) {
    if (error == wsockerr::WSAECONNREFUSED) {
        view_.AppendStatusLine("Aucun serveur disponible");
        return;
    }
    if (error != 0) {
        view_.AppendStatusLine("Impossible de se connecter, erreur #" + QByteArray::number(error));
        return;
    }
    // A new connection starts on an empty buffer: the unfinished line of the last one is not
    // glued onto this one's first line.
    Receiver.Reset();
    view_.AppendStatusLine("Connect\xE9 au serveur");
    CliWSocket.SendStr(BuildArrivalNotice(view_.UserName()));
    view_.EnableSendControls(true);
}

void TClientSession::CliWSocketSessionClosed(TWSocket*, uint16_t) {
    view_.ShowConnectCaption();
    if (!view_.SendControlsEnabled())
        return;
    view_.EnableSendControls(false);
    view_.AppendStatusLine("D\xE9" "connect\xE9");
}

void TClientSession::CliWSocketDataAvailable(TWSocket*, uint16_t) {
    Receiver.Run([this](char* dst, int32_t size) { return CliWSocket.Receive(dst, size); },
                 [this](QByteArrayView line) { HandleLine(line); });
}

// Lines from upstream are shown here and never passed on to this node's clients.
void TClientSession::HandleLine(QByteArrayView line) {
    if (IsShutdownLine(line)) {
        view_.InsertAtSelection("Le serveur a coup\xE9\r\n");
        CliWSocket.Close();
    } else {
        view_.DrawReceivedLine(SplitChatLine(line), view_.UserName());
    }
    view_.RaiseAlerts(view_.SoundAlertChecked(), view_.FlashAlertChecked());
}
