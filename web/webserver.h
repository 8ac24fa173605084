#pragma once
// WebServer: the hub's web port. On one listening socket it serves the page (embedded in the
// program) to any browser of the LAN, and turns a request for /ws into a WebSocket whose browser
// becomes a client of the relay (BrowserClient). Owns the listener, the connections whose
// request has not been answered yet, the browser clients and the catch-up backlog; reaches the
// relay only through WebRelay, which links the browsers into it.
//
// Bounds: a request's head (request line and headers) is at most 8 KiB and must be complete
// within 10 s; at most kPendingLimit unanswered connections at once, kPendingPerAddress from one
// address; every answer ends its connection (no keep-alive, no cookie, nothing kept per browser
// but its WebSocket).

#include "platform/wsocket.h"
#include "web/hostcheck.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QObject>
#include <QString>
#include <cstdint>
#include <deque>
#include <memory>

class BrowserClient;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;
struct HttpRequest;

// What the web side needs of the relay it joins.
class WebRelay {
public:
    virtual ~WebRelay() = default;
    // Empty when a new client from this (dotted) address fits the relay's limits; else the
    // refusal ("limit: 1000 clients"), which the relay's owner has counted and logged.
    virtual QByteArray Admit(const QByteArray& address, const QByteArray& label) = 0;
    // The browser joins the relay as one of its clients, and leaves it (error: 0 for a close,
    // else the Windows Sockets code of the reason, 10055 for the queue bound); Forget unlinks,
    // without a report, one destroyed while still in (the hub ending).
    virtual void Joined(BrowserClient& client) = 0;
    virtual void Left(BrowserClient& client, uint16_t error) = 0;
    virtual void Forget(BrowserClient& client) = 0;
    // One line from a browser (without its LF), relayed to every other client as the relay
    // relays a TCP client's line.
    virtual void LineFromBrowser(BrowserClient& from, const QByteArray& line) = 0;
    // A line said something went wrong on the web side (the log).
    virtual void WebEvent(QByteArrayView text) = 0;

protected:
    WebRelay() = default;
    WebRelay(const WebRelay&) = default;
    WebRelay& operator=(const WebRelay&) = default;
};

struct WebOptions {
    QByteArray Addr = "0.0.0.0";
    uint16_t Port = 0;
    QList<QByteArray> ExtraHosts; // --web-host
    int Backlog = 100;            // --web-backlog: lines a joining browser catches up on
    // --max-line-rate: messages a second taken from one browser, in bursts of LineBurst; 0: no
    // pacing. Messages past it wait in the hub, at most LineBurst of them.
    int LineRate = 0;
    int LineBurst = 0;
};

class WebServer : public QObject {
    Q_OBJECT
public:
    static constexpr int kPendingLimit = 256;
    static constexpr int kPendingPerAddress = 32;
    static constexpr int kRequestTimeoutMs = 10'000;
    static constexpr qsizetype kMaxMessage = 64 * 1024; // one browser message, in bytes

    WebServer(const WebOptions& options, WebRelay& relay);
    ~WebServer() override;

    // Listens; ESocketException when it cannot.
    void Start();
    // Closes the listener and every browser ("Termine": close code 1001), without notices.
    void Stop();
    // "address:port" of the listener.
    QByteArray Endpoint() const;
    uint16_t Port() const;

    // Keeps relayed lines (each with its LF) for the catch-up of the browsers that join later.
    void Record(QByteArrayView run);
    int BrowserCount() const { return static_cast<int>(browsers_.size()); }

    // The hub's message for one run, made once for all the browsers it goes to.
    const QByteArray& EncodedRun(const QByteArray& run);

    // Called by a BrowserClient.
    void BrowserGone(BrowserClient* client, uint16_t error);
    WebRelay& Relay() { return relay_; }
    const WebOptions& Options() const { return options_; }
    bool Stopping() const { return stopping_; }

private:
    struct Pending;
    void SessionAvailable();
    void ReadRequest(Pending* p);
    void Answer(Pending* p, const HttpRequest& request);
    void Upgrade(Pending* p, const HttpRequest& request);
    void Refuse(Pending* p, int status, QByteArrayView reason, QByteArrayView extraHeaders = {});
    void Drop(Pending* p);
    void NewWebSocket();
    HostCheck Hosts(const QTcpSocket& connection) const;

    WebOptions options_;
    WebRelay& relay_;
    TWSocket listener_;
    std::unique_ptr<QWebSocketServer> upgrader_;
    QHash<QTcpSocket*, Pending*> pending_;
    QHash<QByteArray, int> pendingPerAddress_;
    QSet<QTcpSocket*> upgrading_; // handed to the upgrader, until it has made a QWebSocket
    QList<BrowserClient*> browsers_;
    std::deque<QByteArray> backlog_; // the newest Backlog relayed lines, oldest first, with LF
    QByteArray encodedFor_, encoded_;
    bool stopping_ = false;
};
