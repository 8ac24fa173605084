#include "web/browserclient.h"

#include "platform/wsocket.h"
#include "platform/wsockerr.h"
#include "web/webmessage.h"
#include "web/webserver.h"

#include <QDeadlineTimer>
#include <QWebSocket>

namespace {
qint64 NowMs() { return QDeadlineTimer::current().deadline(); }
} // namespace

BrowserClient::BrowserClient(WebServer& server, QWebSocket* socket, const QByteArray& address)
    : server_(server), socket_(socket),
      bucket_(server.Options().LineRate, server.Options().LineBurst) {
    pace_.setSingleShot(true);
    connect(&pace_, &QTimer::timeout, this, &BrowserClient::TakeWaiting);
    Address = address;
    Label = address + ":" + QByteArray::number(socket->peerPort()) + " web"; // the log tells it apart
    connect(socket_, &QWebSocket::textMessageReceived, this, &BrowserClient::TextReceived);
    // The page speaks text only; anything else is no message of ours.
    connect(socket_, &QWebSocket::binaryMessageReceived, this, [this] {
        CloseWith(static_cast<int>(QWebSocketProtocol::CloseCodeDatatypeNotSupported),
                    QStringLiteral("messages texte seulement"));
    });
    connect(socket_, &QWebSocket::disconnected, this, [this] {
        const bool failed = socket_->closeCode() != QWebSocketProtocol::CloseCodeNormal &&
                            socket_->closeCode() != QWebSocketProtocol::CloseCodeGoingAway;
        Gone(failed ? wsockerr::WSAECONNRESET : 0);
    });
}

BrowserClient::~BrowserClient() {
    if (open_)
        server_.Relay().Forget(*this);
    socket_->disconnect(this);
    socket_->abort();
    delete socket_;
}

void BrowserClient::SendMessage(const QByteArray& json) {
    if (!IsOpen() || json.isEmpty())
        return;
    socket_->sendTextMessage(QString::fromUtf8(json));
    if (socket_->bytesToWrite() > TWSocket::SendQueueLimit) {
        socket_->abort();
        Gone(wsockerr::WSAENOBUFS);
    }
}

void BrowserClient::Queue(const QByteArray& run) { SendMessage(server_.EncodedRun(run)); }

void BrowserClient::CloseClient() {
    CloseWith(static_cast<int>(QWebSocketProtocol::CloseCodeNormal), QString());
}

void BrowserClient::Finish(std::chrono::milliseconds) {
    CloseWith(static_cast<int>(QWebSocketProtocol::CloseCodeGoingAway), QStringLiteral("Termine"));
}

void BrowserClient::CloseWith(int code, const QString& reason) {
    if (!IsOpen())
        return;
    closing_ = true;
    socket_->close(static_cast<QWebSocketProtocol::CloseCode>(code), reason);
    socket_->flush(); // the close frame leaves now, also when the hub ends right after
}

void BrowserClient::TextReceived(const QString& text) {
    if (!IsOpen())
        return;
    if (waiting_.empty() && bucket_.Available(NowMs())) {
        bucket_.Spend(1, NowMs());
        return Handle(text);
    }
    if (static_cast<qsizetype>(waiting_.size()) >= server_.Options().LineBurst) {
        waiting_.clear();
        server_.Relay().WebEvent("close " + Label + ": more than " +
                                 QByteArray::number(server_.Options().LineBurst) +
                                 " messages ahead of --max-line-rate");
        return CloseWith(static_cast<int>(QWebSocketProtocol::CloseCodePolicyViolated),
                         QStringLiteral("trop de messages"));
    }
    waiting_.push_back(text);
    if (!pace_.isActive())
        pace_.start(static_cast<int>(bucket_.MsUntilAvailable(NowMs())));
}

// The messages that waited, as the tokens come back.
void BrowserClient::TakeWaiting() {
    while (!waiting_.empty() && IsOpen() && bucket_.Available(NowMs())) {
        bucket_.Spend(1, NowMs());
        const QString text = std::move(waiting_.front());
        waiting_.pop_front();
        Handle(text);
    }
    if (!waiting_.empty() && IsOpen())
        pace_.start(static_cast<int>(bucket_.MsUntilAvailable(NowMs())));
}

void BrowserClient::Handle(const QString& text) {
    const BrowserMessage m = ParseBrowserMessage(text.toUtf8());
    WebRelay& relay = server_.Relay();
    switch (m.What) {
    case BrowserMessage::Kind::Invalid:
        return SendMessage(ErrorMessage(m.Error));
    case BrowserMessage::Kind::Hello:
        if (!name_.isEmpty())
            return SendMessage(ErrorMessage(QStringLiteral("déjà connecté")));
        name_ = m.Name;
        color_ = m.Color;
        return relay.LineFromBrowser(*this, BrowserArrivalLine(name_));
    case BrowserMessage::Kind::Name: {
        if (name_.isEmpty())
            return SendMessage(ErrorMessage(QStringLiteral("pas encore de nom")));
        if (m.Name == name_)
            return;
        const QString previous = std::exchange(name_, m.Name);
        return relay.LineFromBrowser(*this, BrowserNameChangeLine(previous, name_));
    }
    case BrowserMessage::Kind::Color:
        color_ = m.Color;
        return;
    case BrowserMessage::Kind::Say:
        if (name_.isEmpty())
            return SendMessage(ErrorMessage(QStringLiteral("pas encore de nom")));
    {
        // Its own line comes back to it as the others got it: in Windows-1252, maybe cut.
        const QByteArray line = BrowserChatLine(color_, name_, m.Text);
        relay.LineFromBrowser(*this, line);
        return SendMessage(LinesMessage(line + '\n', false, true));
    }
    }
}

// The departure notice goes out as a desktop node's goes when it disconnects, once it had
// joined; not when the hub itself is stopping (its clients get "Termine").
void BrowserClient::Gone(uint16_t error) {
    if (!open_)
        return;
    open_ = false;
    // A browser dropped for its queue is dropped inside a send to it: the others learn nothing then,
    // as with a TCP client dropped the same way.
    if (!name_.isEmpty() && error != wsockerr::WSAENOBUFS && !server_.Stopping())
        server_.Relay().LineFromBrowser(*this, BrowserDepartureLine(name_));
    server_.BrowserGone(this, error);
}
