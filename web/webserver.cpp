/*
 * Serves the page over HTTP and turns requests for "/ws" into browsers of the conversation, on one
 * port. An accepted connection waits as a Pending, under a timer and a count per address, until
 * its head is whole; it is then answered and closed, or handed to the QWebSocketServer, which
 * gives it back as a QWebSocket for a BrowserClient. A socket thus passes from pending_ to
 * upgrading_ to a client in browsers_, and each move must take off the handlers of the stage
 * before. Recent lines are kept for browsers that join later.
 */
#include "web/webserver.h"

#include "platform/wsockerr.h"
#include "web/browserclient.h"
#include "web/gatheringsocket.h"
#include "web/httprequest.h"
#include "web/webmessage.h"

#include <QFile>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

struct PageFile {
    const char* path;
    const char* resource;
    const char* type;
};

// Paths are matched exactly against this table and lead to Qt resources, so a request cannot name
// a file of the disk; "/index.html" gets 404. "/ws" is absent because Answer handles it before
// looking here.
constexpr PageFile PageFiles[] = {
    {"/", ":/web/index.html", "text/html; charset=utf-8"},
    {"/app.js", ":/web/app.js", "text/javascript; charset=utf-8"},
    {"/style.css", ":/web/style.css", "text/css; charset=utf-8"},
    {"/icon.svg", ":/web/icon.svg", "image/svg+xml"},
};

QByteArray ReadResource(const char* name) {
    QFile file(QString::fromLatin1(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

const char* StatusText(int status) {
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 426: return "Upgrade Required";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Error";
    }
}

// The page, its script and its style come from here only: no other site, no inline code.
QByteArray SecurityHeaders(QByteArrayView host) {
    QByteArray csp = "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
                     "connect-src 'self'";
    // Some browsers do not count ws: as part of 'self', so the WebSocket's address is spelled out.
    // The host goes into the header as received, so it must have passed CheckHost, which lets no
    // blank or semicolon through.
    if (!host.isEmpty())
        csp += " ws://" + host.toByteArray();
    csp += "; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
    return "Content-Security-Policy: " + csp +
           "\r\n"
           "X-Content-Type-Options: nosniff\r\n"
           "Referrer-Policy: no-referrer\r\n"
           "Cache-Control: no-cache\r\n";
}

QByteArray Dotted(const sockaddr_in& sa) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text);
    return text;
}

// The keepalive of every connection of the hub: a phone that went to sleep is noticed in about
// 90 s, as a TCP client is.
void SetKeepAlive(int fd) {
    // The results are not looked at: an option the kernel refuses leaves the connection working
    // with its default. TCP_NODELAY keeps a short frame from waiting for the acknowledgement of
    // the one before.
    const int on = 1, idle = TWSocket::KeepAliveIdleS, interval = TWSocket::KeepAliveIntervalS,
              probes = TWSocket::KeepAliveProbes;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

} // namespace

// One connection whose request has not been answered yet.
struct WebServer::Pending {
    QTcpSocket* Socket = nullptr; // owned by the server until answered or upgraded
    // Bounds two waits in turn: first for a whole request, then, restarted by the answer, for the
    // client to take it.
    QTimer Timer;
    QByteArray Address;
    QByteArray Label;
    // Once set, later bytes are thrown away, and the timer drops the connection instead of
    // refusing it a second time.
    bool Answered = false;
};

// The QWebSocketServer does not listen: it is fed through handleConnection with handshakes that
// Upgrade has checked, and reports back through newConnection. The hub's own listener opens in
// Start.
WebServer::WebServer(const WebOptions& options, WebRelay& relay)
    : options_(options), relay_(relay),
      upgrader_(std::make_unique<QWebSocketServer>(QStringLiteral("jaselle-hub"),
                                                   QWebSocketServer::NonSecureMode)) {
    listener_.OnSessionAvailable = [this](TWSocket*, uint16_t) { SessionAvailable(); };
    listener_.OnSessionRefused = [this](TWSocket*, uint16_t error) {
        relay_.WebEvent("web: refusing connections: " +
                        QByteArray::fromStdString(wsockerr::Description(error)));
    };
    upgrader_->setMaxPendingConnections(kPendingLimit);
    connect(upgrader_.get(), &QWebSocketServer::newConnection, this, &WebServer::NewWebSocket);
}

WebServer::~WebServer() {
    stopping_ = true;
    for (Pending* p : pending_) {
        delete p->Socket;
        delete p;
    }
    pending_.clear();
    for (BrowserClient* b : std::as_const(browsers_))
        delete b;
    browsers_.clear();
    qDeleteAll(upgrading_);
}

void WebServer::Start() {
    listener_.SetAddr(options_.Addr);
    listener_.SetPort(QByteArray::number(options_.Port));
    listener_.SetProto("tcp");
    listener_.Listen();
}

uint16_t WebServer::Port() const { return listener_.BoundPort(); }

QByteArray WebServer::Endpoint() const {
    return options_.Addr + ":" + QByteArray::number(Port());
}

void WebServer::Stop() {
    // Set before the closes, so that a handshake which completes during the stop is aborted by
    // NewWebSocket.
    stopping_ = true;
    listener_.Close();
    // BrowserGone takes clients out of browsers_, so the loop runs over a copy that such a removal
    // cannot disturb. Its deleteLater keeps the copied pointers valid meanwhile.
    const QList<BrowserClient*> all = browsers_;
    for (BrowserClient* b : all)
        b->CloseWith(static_cast<int>(QWebSocketProtocol::CloseCodeGoingAway),
                       QStringLiteral("Termine"));
    GatheringSocket::FlushAll(); // the close frames leave before the hub ends
}

// The connection's own local address is always one of the hub's: in a sandbox that cannot list
// the interfaces (no netlink), an address typed in the browser still names the hub.
HostCheck WebServer::Hosts(const QTcpSocket& connection) const {
    QList<QByteArray> names = LocalHostNames();
    names += options_.ExtraHosts;
    names.append(options_.Addr); // the address it listens on, when it is a single one
    names.append(connection.localAddress().toString().toLatin1());
    return HostCheck(names, Port());
}

// The accepted descriptor is this method's to close on each early return, until
// setSocketDescriptor has given it to the socket. From then on the Pending entry answers for it.
void WebServer::SessionAvailable() {
    int fd = -1;
    try {
        fd = listener_.Accept();
    } catch (const ESocketException& e) {
        relay_.WebEvent(QByteArray("web: accept failed: ") + e.what());
        return;
    }
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    QByteArray address, label = "(gone)";
    // When the peer has already gone, the address stays empty and the connection is counted under
    // that empty address.
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0) {
        address = Dotted(sa);
        label = address + ":" + QByteArray::number(ntohs(sa.sin_port));
    }
    // value() reads 0 for an address not counted yet and adds no entry, unlike the operator[] that
    // does the counting below.
    if (pending_.size() >= kPendingLimit || pendingPerAddress_.value(address) >= kPendingPerAddress) {
        ::close(fd); // requests waiting for an answer are bounded, so slow ones cannot pile up
        relay_.WebEvent("web: drop " + label + " too many requests waiting");
        return;
    }
    SetKeepAlive(fd);
    auto* socket = new GatheringSocket;
    if (!socket->setSocketDescriptor(fd)) {
        ::close(fd);
        delete socket;
        return;
    }
    auto* p = new Pending;
    p->Socket = socket;
    p->Address = address;
    p->Label = label;
    // Entered and counted before the handlers are connected, because Drop does nothing for a
    // socket that is not in pending_.
    pending_.insert(socket, p);
    ++pendingPerAddress_[address];
    connect(socket, &QTcpSocket::readyRead, this, [this, p] { ReadRequest(p); });
    connect(socket, &QTcpSocket::disconnected, this, [this, p] { Drop(p); });
    p->Timer.setSingleShot(true);
    connect(&p->Timer, &QTimer::timeout, this, [this, p] {
        if (p->Answered)
            return Drop(p);
        Refuse(p, 408, "requête trop lente");
    });
    p->Timer.start(kRequestTimeoutMs);
}

void WebServer::ReadRequest(Pending* p) {
    if (p->Answered) {
        p->Socket->readAll(); // nothing more is read from a connection that was answered
        return;
    }
    // Peeked, not read: a WebSocket handshake goes to the upgrader with its bytes still there.
    const QByteArray head = p->Socket->peek(HttpHeadLimit);
    // Measured from the first byte at each readyRead, as peeking consumes nothing: a head that
    // arrives in three pieces is looked at three times and answered once. A size of 0 means
    // waiting for more, with the timer still running.
    const qsizetype end = HttpHeadEnd(head);
    if (end < 0)
        return Refuse(p, 431, "en-têtes trop longs");
    if (end == 0)
        return;
    Answer(p, ParseHttpRequest(QByteArrayView(head).first(end)));
}

// The form of the request is judged first, then its Host, then its path, so a request addressed to
// another name gets 403 whatever it asks for, "/ws" included.
void WebServer::Answer(Pending* p, const HttpRequest& request) {
    if (request.Status != 0)
        return Refuse(p, request.Status, request.Reason,
                      request.Status == 405 ? "Allow: GET, HEAD\r\n" : "");
    const QByteArray host = request.Header("host");
    if (!request.HasHeader("host"))
        return Refuse(p, 400, "Host manquant");
    if (const QByteArray why = Hosts(*p->Socket).CheckHost(host); !why.isEmpty())
        return Refuse(p, 403, why);
    if (request.Path == "/ws")
        return Upgrade(p, request);
    for (const PageFile& file : PageFiles) {
        if (request.Path != file.path)
            continue;
        const QByteArray body = ReadResource(file.resource);
        QByteArray out = "HTTP/1.1 200 OK\r\nContent-Type: " + QByteArray(file.type) +
                         "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n" +
                         SecurityHeaders(host) + "Connection: close\r\n\r\n";
        // HEAD gets the same headers, with the Content-Length of the page, but not the page.
        if (request.Method == "GET")
            out += body;
        p->Socket->readAll();
        p->Socket->write(out);
        p->Answered = true;
        p->Timer.start(kRequestTimeoutMs); // the answer must be taken within the same time
        // With the output handed over, this can emit disconnected at once, which runs Drop and
        // frees p. Nothing may use p after it, so the flag and the timer are set before.
        p->Socket->disconnectFromHost();
        return;
    }
    Refuse(p, 404, "pas de page à cette adresse");
}

// Checks the handshake's form, then its version, then its Origin. The relay is asked last, so a
// request that fails an earlier check does not reach Admit; an empty answer from Admit lets the
// browser in.
void WebServer::Upgrade(Pending* p, const HttpRequest& request) {
    if (!request.HeaderHasToken("upgrade", "websocket") ||
        !request.HeaderHasToken("connection", "upgrade") || !request.HasHeader("sec-websocket-key"))
        return Refuse(p, 400, "poignée de main WebSocket attendue");
    if (request.Header("sec-websocket-version") != "13")
        return Refuse(p, 426, "version WebSocket 13 attendue", "Sec-WebSocket-Version: 13\r\n");
    if (const QByteArray why = Hosts(*p->Socket).CheckOrigin(request.Header("host"), request.Header("origin"),
                                                   request.HasHeader("origin"));
        !why.isEmpty())
        return Refuse(p, 403, why);
    if (!relay_.Admit(p->Address, p->Label + " web").isEmpty())
        return Refuse(p, 503, "trop de clients", "Retry-After: 10\r\n");
    QTcpSocket* socket = p->Socket;
    // The handlers set in SessionAvailable hold p, which is deleted below; left connected, the
    // next readyRead or disconnected would use freed memory.
    socket->disconnect(this);
    pending_.remove(socket);
    // The entry goes when its count reaches zero, so the table does not grow with each address
    // ever seen.
    if (--pendingPerAddress_[p->Address] <= 0)
        pendingPerAddress_.remove(p->Address);
    upgrading_.insert(socket);
    // A handshake the upgrader turns down ends with this socket closed: it is freed here.
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        if (upgrading_.remove(socket))
            socket->deleteLater();
    });
    // Its timer goes with it, so nothing of the pending request can act on the socket once the
    // upgrader has it.
    delete p;
    upgrader_->handleConnection(socket);
}

void WebServer::NewWebSocket() {
    while (QWebSocket* ws = upgrader_->nextPendingConnection()) {
        // The upgraded socket now belongs to its QWebSocket (which deletes it): it is no
        // longer the server's to free. The pair of peer address and port names it.
        for (auto it = upgrading_.begin(); it != upgrading_.end(); ++it) {
            // Taking the handler off here keeps Upgrade's cleanup from running on a socket that
            // its QWebSocket now deletes.
            if ((*it)->peerPort() == ws->peerPort() && (*it)->peerAddress() == ws->peerAddress()) {
                (*it)->disconnect(this);
                upgrading_.erase(it);
                break;
            }
        }
        // The socket comes parented to the upgrader; without that parent it has one owner, the
        // BrowserClient made below.
        ws->setParent(nullptr);
        if (stopping_) {
            ws->abort();
            ws->deleteLater();
            continue;
        }
        // A message may come in several frames, so both the whole message and the single frame are
        // bounded.
        ws->setMaxAllowedIncomingMessageSize(kMaxMessage);
        ws->setMaxAllowedIncomingFrameSize(kMaxMessage);
        auto* client = new BrowserClient(*this, ws, ws->peerAddress().toString().toLatin1());
        // Listed before the relay hears of it, because BrowserGone ignores a client that is not in
        // browsers_. If the client leaves during Joined, deleteLater keeps it valid for the IsOpen
        // test below.
        browsers_.append(client);
        relay_.Joined(*client);
        if (!backlog_.empty() && client->IsOpen()) {
            QByteArray run;
            // Lines are recorded with their LF, so the joined run splits again at the same places.
            for (const QByteArray& line : backlog_)
                run += line;
            client->SendMessage(LinesMessage(run, true));
        }
    }
}

// Sends the reason as a plain text body and closes. The connection may be freed by the time this
// returns, so callers must leave p alone afterwards. Extra headers must bring their own CR LF, and
// the Host is kept out of the answer because it may have failed its check or not had one.
void WebServer::Refuse(Pending* p, int status, QByteArrayView reason, QByteArrayView extraHeaders) {
    // The length sent counts UTF-8 bytes and the LF: "requête trop lente" is 18 characters, 19
    // bytes, and gives 20.
    const QByteArray body = reason.toByteArray() + "\n";
    p->Socket->readAll();
    p->Socket->write("HTTP/1.1 " + QByteArray::number(status) + " " + StatusText(status) +
                     "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                     QByteArray::number(body.size()) + "\r\n" + extraHeaders.toByteArray() +
                     SecurityHeaders({}) + "Connection: close\r\n\r\n" + body);
    p->Answered = true;
    p->Timer.start(kRequestTimeoutMs);
    p->Socket->disconnectFromHost();
}

void WebServer::Drop(Pending* p) {
    // The removal is also the guard: a second call for the same connection finds nothing and
    // leaves the count alone.
    if (!pending_.remove(p->Socket))
        return;
    if (--pendingPerAddress_[p->Address] <= 0)
        pendingPerAddress_.remove(p->Address);
    // abort() emits disconnected, whose handler would call Drop again from inside this one. The
    // socket is then freed with deleteLater, as Drop may be running within one of its signals.
    p->Socket->disconnect(this);
    p->Socket->abort();
    p->Socket->deleteLater();
    delete p;
}

// The quick test compares pointers, and the bytes are compared only when it fails. Holding the run
// in encodedFor_ keeps its memory from being reused by a different run that would then seem the
// same. The reference returned is good until another run is encoded.
const QByteArray& WebServer::EncodedRun(const QByteArray& run) {
    // The relay hands the same run to every client in turn: it is decoded for the first only.
    if (!run.isSharedWith(encodedFor_) && run != encodedFor_) {
        encodedFor_ = run;
        encoded_ = LinesMessage(run, false);
    }
    return encoded_;
}

void WebServer::Record(QByteArrayView run) {
    if (options_.Backlog <= 0)
        return;
    while (!run.isEmpty()) {
        const qsizetype lf = run.indexOf('\n');
        const qsizetype size = lf < 0 ? run.size() : lf + 1;
        // Each line is copied out, so the backlog does not depend on the run's memory. The oldest
        // goes as soon as the bound is passed: with a backlog of 3, a run of five lines leaves the
        // last three.
        backlog_.push_back(run.first(size).toByteArray());
        run = run.sliced(size);
        if (static_cast<int>(backlog_.size()) > options_.Backlog)
            backlog_.pop_front();
    }
}

void WebServer::BrowserGone(BrowserClient* client, uint16_t error) {
    // Only the first call for a client gets past this, so the relay is told once that it left. The
    // client may still be running further up the call stack, hence deleteLater at the end.
    if (!browsers_.removeOne(client))
        return;
    relay_.Left(*client, error);
    client->deleteLater();
}
