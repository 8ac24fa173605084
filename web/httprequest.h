#pragma once
// The head of one HTTP/1.x request, as a browser sends it to the hub's web port:
//
//   head         = request-line *( header-line ) CRLF        ; at most HttpHeadLimit bytes
//   request-line = method SP target SP "HTTP/1." ("0" / "1") CRLF
//   header-line  = name ":" *SP value *SP CRLF                ; name: token characters only
//
// Only what the hub serves is accepted: GET and HEAD, an origin-form target ("/" ...), no body
// (no Content-Length other than 0, no Transfer-Encoding), no header folding, no control byte but
// a tab inside a value. Everything else is refused with the status that says why. Pure: bytes
// in, fields out; nothing here touches a socket.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>

// Request line and headers together, up to and including the blank line that ends them.
inline constexpr qsizetype HttpHeadLimit = 8 * 1024;

struct HttpRequest {
    int Status = 0;      // 0: well formed; else the status to answer (400, 405, 431, 505)
    QByteArray Reason;   // for a refusal: why, in a few words of French
    QByteArray Method;   // "GET" or "HEAD"
    QByteArray Path;     // the target without its query, as sent ("/", "/ws")
    QByteArray Version;  // "HTTP/1.0" or "HTTP/1.1"
    QList<QPair<QByteArray, QByteArray>> Headers; // names lower-cased, values trimmed, in order

    // The value of the only header of that (lower-case) name; empty when absent. Given twice, it
    // is refused by the parser for the names that matter (host, origin, upgrade...).
    QByteArray Header(QByteArrayView lowerName) const;
    bool HasHeader(QByteArrayView lowerName) const;
    // Whether a comma-separated header holds the token, compared without case ("Upgrade" in
    // "keep-alive, Upgrade").
    bool HeaderHasToken(QByteArrayView lowerName, QByteArrayView token) const;
};

// Where the head ends in what has arrived: the size of the head with its blank line, 0 while it
// has not ended within the bound, -1 when the bound is passed without an end.
qsizetype HttpHeadEnd(QByteArrayView received);

// Parses one complete head (what HttpHeadEnd measured). Never fails: a bad head gives Status.
HttpRequest ParseHttpRequest(QByteArrayView head);
