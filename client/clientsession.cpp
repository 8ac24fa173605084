#include "client/clientsession.h"

#include "protocol/chatline.h"
#include "client/sessionview.h"
#include "platform/wsockerr.h"
#include "server/relay.h"

#include <QRandomGenerator>
#include <algorithm>
#include <cmath>

namespace {
constexpr int kFirstRetryMs = 2000;
constexpr int kLastRetryMs = 60000;

// The wait of one step, drawn within 10 % of it, so that nodes that lost the same server do not
// all come back at the same instant; never above the last step.
int Jittered(int stepMs) {
    const double factor = 0.9 + 0.2 * QRandomGenerator::global()->generateDouble();
    return std::min(int(std::lround(stepMs * factor)), kLastRetryMs);
}

TWSocket& MakeUpstreamSocket(QObject* owner) {
    auto* socket = new TWSocket(owner);
    socket->SetProto("tcp");
    socket->LingerOnOff = wsLingerOn;
    socket->LingerTimeout = 0;
    return *socket;
}
} // namespace

ClientSession::ClientSession(QObject* owner, SessionView& view, Relay& relay, uint16_t port)
    : CliWSocket(MakeUpstreamSocket(owner)), view_(view), relay_(relay), port_(port),
      nextStepMs_(kFirstRetryMs) {
    retryTimer_.setSingleShot(true);
    retryTimer_.setTimerType(Qt::PreciseTimer); // a coarse timer may fire 5 % early
    QObject::connect(&retryTimer_, &QTimer::timeout, &retryTimer_, [this] { RetryDue(); });
    CliWSocket.OnDnsLookupDone = [this](TWSocket* s, uint16_t e) { CliWSocketDnsLookupDone(s, e); };
    CliWSocket.OnSessionConnected = [this](TWSocket* s, uint16_t e) {
        CliWSocketSessionConnected(s, e);
    };
    CliWSocket.OnSessionClosed = [this](TWSocket* s, uint16_t e) { CliWSocketSessionClosed(s, e); };
    CliWSocket.OnDataAvailable = [this](TWSocket* s, uint16_t e) { CliWSocketDataAvailable(s, e); };
}

// The socket may outlive the session (its owner deletes it later): it must not call back here.
ClientSession::~ClientSession() {
    CliWSocket.OnDnsLookupDone = nullptr;
    CliWSocket.OnSessionConnected = nullptr;
    CliWSocket.OnSessionClosed = nullptr;
    CliWSocket.OnDataAvailable = nullptr;
}

void ClientSession::SendUpstream(const QByteArray& text) {
    if (Connected())
        CliWSocket.SendStr(text);
}

void ClientSession::ConnectButtonClick() {
    if (view_.ConnectOffered()) {
        // A press while a retry waits is that retry, now; any other is the user's own try.
        if (retryTimer_.isActive()) {
            retryTimer_.stop();
        } else {
            retrying_ = false;
            nextStepMs_ = kFirstRetryMs;
        }
        StartTry(true);
        return;
    }
    Leave();
    relay_.SendTermineToClients();
}

void ClientSession::Leave() {
    CancelRetries();
    if (!Connected())
        return;
    established_ = false; // what the user closes is not retried
    CliWSocket.SendStr(BuildDepartureNotice(view_.UserName()));
    CliWSocket.Close();
}

// The steps of a press of "Connecter"; a retry uses the server name of the lost connection.
void ClientSession::StartTry(bool pressed) {
    view_.ShowDisconnectCaption();
    if (pressed)
        server_ = view_.ServerName();
    trying_ = true;
    target_ = SplitServerAddress(server_, port_);
    if (!target_.PortValid) {
        view_.AppendStatusLine("Port invalide");
        view_.ShowConnectCaption();
        TryFailed();
        return;
    }
    LinkChanged();
    try {
        CliWSocket.DnsLookup(target_.Host);
    } catch (...) {
        trying_ = false;
        LinkChanged();
        throw;
    }
}

// A try that ended before any connection (lookup failed, refused as this node itself, the
// connect could not start).
void ClientSession::TryFailed() {
    trying_ = false;
    if (reconnect_ && retrying_)
        ScheduleRetry();
    else
        LinkChanged();
}

void ClientSession::ScheduleRetry() {
    if (retryTimer_.isActive())
        return;
    retrying_ = true;
    const int waitMs = Jittered(nextStepMs_);
    nextStepMs_ = std::min(nextStepMs_ * 2, kLastRetryMs);
    const int timerMs = int(std::lround(waitMs * RetryDelayScale));
    retryTimer_.start(timerMs);
    nextRetry_ = QDateTime::currentDateTime().addMSecs(timerMs);
    view_.AppendStatusLine("Nouvelle tentative de connexion dans " +
                           QByteArray::number((waitMs + 500) / 1000) + " s");
    LinkChanged();
}

void ClientSession::CancelRetries() {
    const bool pending = retryTimer_.isActive();
    retryTimer_.stop();
    retrying_ = false;
    nextStepMs_ = kFirstRetryMs;
    if (pending)
        LinkChanged();
}

// From the loop: what the try throws is shown where a press would show it, and the retries go
// on.
void ClientSession::RetryDue() {
    try {
        StartTry(false);
    } catch (const std::exception& e) {
        TryFailed();
        if (OnRetryError)
            OnRetryError(e);
    } catch (...) {
        TryFailed();
    }
}

void ClientSession::SetReconnect(bool on) {
    reconnect_ = on;
    if (!on)
        CancelRetries();
}

ClientSession::Link ClientSession::LinkState() const {
    if (Connected())
        return Link::Connected;
    if (retryTimer_.isActive())
        return Link::RetryPending;
    if (trying_ || CliWSocket.State() == wsConnecting)
        return Link::Trying;
    return Link::Idle;
}

void ClientSession::LinkChanged() {
    if (OnLinkChanged)
        OnLinkChanged();
}

void ClientSession::CliWSocketDnsLookupDone(TWSocket*, uint16_t error) {
    if (error != 0) {
        view_.AppendStatusLine("Nom de serveur inconnu");
        view_.ShowConnectCaption();
        TryFailed();
        return;
    }
    // Oneself is this node's own port on the loopback address.
    if (relay_.SrvWSocket.State() == wsListening && CliWSocket.DnsResult() == "127.0.0.1" &&
        target_.Port == relay_.SrvWSocket.BoundPort()) {
        view_.AppendStatusLine("Vous essayez de vous connecter \xE0 vous-m\xEAme !!!!");
        view_.ShowConnectCaption();
        TryFailed();
        return;
    }
    try {
        CliWSocket.SetAddr(CliWSocket.DnsResult());
        CliWSocket.SetPort(QByteArray::number(target_.Port));
        CliWSocket.SetProto("tcp");
        CliWSocket.Connect();
    } catch (...) {
        TryFailed(); // a connection that was open, if any, has its close handled after this
        throw;
    }
}

void ClientSession::CliWSocketSessionConnected(TWSocket*, uint16_t error) {
    if (error == wsockerr::WSAECONNREFUSED) {
        view_.AppendStatusLine("Aucun serveur disponible");
        return;
    }
    if (error != 0) {
        view_.AppendStatusLine("Impossible de se connecter, erreur #" + QByteArray::number(error));
        return;
    }
    // Established: a loss from now on is retried from the first step, also one inside the
    // arrival notice's send.
    established_ = true;
    retrying_ = false;
    trying_ = false;
    nextStepMs_ = kFirstRetryMs;
    // A new connection starts on an empty buffer: the unfinished line of the last one is not
    // glued onto this one's first line.
    Receiver.Reset();
    view_.AppendStatusLine("Connect\xE9 au serveur");
    CliWSocket.SendStr(BuildArrivalNotice(view_.UserName()));
    view_.EnableSendControls(true);
    LinkChanged();
}

void ClientSession::CliWSocketSessionClosed(TWSocket*, uint16_t) {
    view_.ShowConnectCaption();
    const bool retry = reconnect_ && (established_ || retrying_);
    established_ = false;
    trying_ = false;
    if (view_.SendControlsEnabled()) {
        view_.EnableSendControls(false);
        view_.AppendStatusLine("D\xE9" "connect\xE9");
    }
    if (retry)
        ScheduleRetry();
    else
        LinkChanged();
}

void ClientSession::CliWSocketDataAvailable(TWSocket*, uint16_t) {
    Receiver.Run([this](char* dst, int32_t size) { return CliWSocket.Receive(dst, size); },
                 [this](QByteArrayView line) { HandleLine(line); });
}

// Lines from upstream are shown here and never passed on to this node's clients; those of an
// ignored sender are not shown and raise no alert.
void ClientSession::HandleLine(QByteArrayView line) {
    if (IsShutdownLine(line)) {
        view_.InsertAtSelection("Le serveur a coup\xE9\r\n");
        CliWSocket.Close();
    } else if (!view_.DrawReceivedLine(SplitChatLine(line), view_.UserName())) {
        return;
    }
    view_.RaiseAlerts(view_.SoundAlertChecked(), view_.FlashAlertChecked());
}
