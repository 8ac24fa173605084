#include "clientsession.h"

#include "chatline.h"
#include "clientlist.h"
#include "cp1252.h"
#include "transcript.h"

#include <QAction>
#include <QLineEdit>
#include <QPushButton>

namespace {
const QString kConnect = QStringLiteral("&Connecter");
const QString kDisconnect = QStringLiteral("&D\u00e9connecter");

TWSocket& MakeUpstreamSocket(QObject* owner) {
    auto* socket = new TWSocket(owner);
    socket->SetProto("tcp");
    socket->LingerOnOff = wsLingerOn;
    socket->LingerTimeout = 0;
    return *socket;
}
} // namespace

TClientSession::TClientSession(QObject* owner, const UpstreamControls& controls)
    : CliWSocket(MakeUpstreamSocket(owner)), c_(controls) {
    CliWSocket.OnDnsLookupDone = [this](TWSocket* s, uint16_t e) { CliWSocketDnsLookupDone(s, e); };
    CliWSocket.OnSessionConnected = [this](TWSocket* s, uint16_t e) {
        CliWSocketSessionConnected(s, e);
    };
    CliWSocket.OnSessionClosed = [this](TWSocket* s, uint16_t e) { CliWSocketSessionClosed(s, e); };
    CliWSocket.OnDataAvailable = [this](TWSocket* s, uint16_t e) { CliWSocketDataAvailable(s, e); };
}

QByteArray TClientSession::UserName() const { return ToWire(c_.edtNom.text()); }

void TClientSession::SendUpstream(const QByteArray& text) {
    if (Connected())
        CliWSocket.SendStr(text);
}

void TClientSession::ConnectButtonClick() {
    if (c_.ConnectButton.text() == kConnect) {
        c_.ConnectButton.setText(kDisconnect);
        CliWSocket.DnsLookup(ToWire(c_.ServerEdit.text()));
        return;
    }
    if (Connected()) {
        CliWSocket.SendStr(BuildDepartureNotice(UserName()));
        CliWSocket.Close();
    }
    SendTermineToClients();
}

void TClientSession::CliWSocketDnsLookupDone(TWSocket*, uint16_t error) {
    if (error != 0) {
        AppendStatusLine(c_.redMesgs, "Nom de serveur inconnu");
        c_.ConnectButton.setText(kConnect);
        return;
    }
    if (c_.SrvWSocket.State() == wsListening && CliWSocket.DnsResult() == "127.0.0.1") {
        AppendStatusLine(c_.redMesgs, "Vous essayez de vous connecter \xE0 vous-m\xEAme !!!!");
        c_.ConnectButton.setText(kConnect);
        return;
    }
    CliWSocket.SetAddr(CliWSocket.DnsResult());
    CliWSocket.SetPort("2200");
    CliWSocket.SetProto("tcp");
    CliWSocket.Connect();
}

void TClientSession::CliWSocketSessionConnected(TWSocket*, uint16_t error) {
    if (error == 10061) {
        AppendStatusLine(c_.redMesgs, "Aucun serveur disponible");
        return;
    }
    if (error != 0) {
        AppendStatusLine(c_.redMesgs,
                         "Impossible de se connecter, erreur #" + QByteArray::number(error));
        return;
    }
    // A new connection starts on an empty buffer: the unfinished line of the last one is not
    // glued onto this one's first line.
    Receiver.Reset();
    AppendStatusLine(c_.redMesgs, "Connect\xE9 au serveur");
    CliWSocket.SendStr(BuildArrivalNotice(UserName()));
    c_.SendButton.setEnabled(true);
    c_.MessageEdit.setEnabled(true);
}

void TClientSession::CliWSocketSessionClosed(TWSocket*, uint16_t) {
    c_.ConnectButton.setText(kConnect);
    if (!c_.SendButton.isEnabled())
        return;
    c_.SendButton.setEnabled(false);
    c_.MessageEdit.setEnabled(false);
    AppendStatusLine(c_.redMesgs, "D\xE9" "connect\xE9");
}

void TClientSession::CliWSocketDataAvailable(TWSocket*, uint16_t) {
    Receiver.Run([this](char* dst, int32_t size) { return CliWSocket.Receive(dst, size); },
                 [this](QByteArrayView line) { HandleLine(line); });
}

// Lines from upstream are shown here and never passed on to this node's clients.
void TClientSession::HandleLine(QByteArrayView line) {
    if (IsShutdownLine(line)) {
        c_.redMesgs.InsertAtSelection("Le serveur a coup\xE9\r\n");
        CliWSocket.Close();
    } else {
        DrawReceivedLine(c_.redMesgs, SplitChatLine(line), UserName());
    }
    RaiseAlerts(c_.mnuSon.isChecked(), c_.mnuFlash.isChecked(), c_.mplSon, c_.tmrFlash);
}
