#pragma once
// BrowserClient: one browser in the conversation, the relay's client of a second kind beside the
// TCP connection. Owns its WebSocket; points to the WebServer that made it. What the relay queues for it (runs
// of wire lines) goes to the browser decoded; what the browser says goes to the relay as the
// bytes a desktop node would have sent: its arrival on "hello", its chat lines, its change of
// name, its departure when it goes.
//
// Pacing: a browser's messages are taken at --max-line-rate, in bursts, as a TCP client's lines
// are read. A TCP client past its rate is simply read later; a WebSocket's messages cannot be
// left in the kernel, so they wait here, in order, up to one burst of them; a browser that sends
// more than that ahead of its rate is closed (1008, "trop de messages").

#include "platform/tokenbucket.h"
#include "server/relay.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <deque>

class QWebSocket;
class WebServer;

class BrowserClient : public QObject, public RelayClient {
    Q_OBJECT
public:
    BrowserClient(WebServer& server, QWebSocket* socket, const QByteArray& address);
    ~BrowserClient() override;

    // RelayClient. A run of relayed lines, each with its LF, goes to the browser decoded; a
    // browser that lets more than the send queue's bound wait unread is dropped (10055), as a
    // TCP client is. Nothing more goes to one that is closing.
    void Queue(const QByteArray& run) override;
    void CloseClient() override;
    bool IsOpen() const override { return open_ && !closing_; }
    // The end of a stop: the close (1001, "Termine") goes after every message queued. A
    // browser's messages are whole frames, so there is no line in progress to keep or drop.
    void Finish(std::chrono::milliseconds within) override;
    void DropQueuedLines() override {}

    // A message of the hub's own (the catch-up, an error).
    void SendMessage(const QByteArray& json);
    // Ends the conversation: close code and reason as the browser sees them.
    void CloseWith(int code, const QString& reason);
    // The name it joined under, empty until "hello".
    const QString& Name() const { return name_; }

private:
    void TextReceived(const QString& text);
    void Handle(const QString& text);
    void TakeWaiting();
    void Gone(uint16_t error);

    WebServer& server_;
    QWebSocket* socket_; // owned
    QString name_;
    int32_t color_ = 0;
    bool open_ = true;     // until it has left the relay
    bool closing_ = false; // a close was sent
    TokenBucket bucket_;
    std::deque<QString> waiting_; // messages past the rate, oldest first
    QTimer pace_;
};
