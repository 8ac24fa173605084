/*
 * Turns the bytes of a request head into fields, or into a refusal with its status and reason.
 * HttpHeadEnd keeps no state and can be asked again as bytes arrive; once it gives a size, exactly
 * that many bytes go to ParseHttpRequest. The request line is parsed first, and its refusal ends
 * the work before any header is looked at. The lookups scan the header list and expect the name
 * they are given in lower case.
 */
#include "web/httprequest.h"

#include <algorithm>

namespace {

// RFC 9110 token characters.
bool IsTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool IsToken(QByteArrayView text) {
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), IsTokenChar);
}

// A field value may hold visible bytes, blanks, tabs and any byte from 0x80 up.
bool IsValueByte(char c) {
    // Where char is signed, a byte from 0x80 up is negative and would fail the comparison with
    // 0x20 without this cast.
    const auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 0x20 && u != 0x7F);
}

// Printable ASCII without blanks: what an origin-form target may hold here.
bool IsTargetByte(char c) { return c > 0x20 && c < 0x7F; }

QByteArrayView Trimmed(QByteArrayView v) {
    while (!v.isEmpty() && (v.front() == ' ' || v.front() == '\t'))
        v = v.sliced(1);
    while (!v.isEmpty() && (v.back() == ' ' || v.back() == '\t'))
        v.chop(1);
    return v;
}

HttpRequest Refused(int status, const char* reason) {
    HttpRequest r;
    r.Status = status;
    r.Reason = reason;
    return r;
}

// Headers that must come once: two Hosts or two Origins could each be read differently.
constexpr QByteArrayView SingleHeaders[] = {"host", "origin", "upgrade", "content-length",
                                            "sec-websocket-key", "sec-websocket-version"};

HttpRequest ParseRequestLine(QByteArrayView line) {
    const qsizetype sp1 = line.indexOf(' ');
    const qsizetype sp2 = sp1 < 0 ? -1 : line.indexOf(' ', sp1 + 1);
    // Exactly two spaces must be there, the first not at the start of the line: "GET  / HTTP/1.1",
    // with a doubled space, has three and is refused.
    if (sp1 <= 0 || sp2 < 0 || line.indexOf(' ', sp2 + 1) >= 0)
        return Refused(400, "ligne de requête invalide");
    const QByteArrayView method = line.first(sp1);
    const QByteArrayView target = line.sliced(sp1 + 1, sp2 - sp1 - 1);
    const QByteArrayView version = line.sliced(sp2 + 1);
    if (!IsToken(method))
        return Refused(400, "méthode invalide");
    if (version != "HTTP/1.1" && version != "HTTP/1.0") {
        // "HTTP/x.y" is eight bytes long, so "HTTP/2.0" gets 505 while "HTTP/2" is malformed and
        // gets 400.
        if (version.startsWith("HTTP/") && version.size() == 8)
            return Refused(505, "seuls HTTP/1.0 et HTTP/1.1 sont servis");
        return Refused(400, "version invalide");
    }
    if (target.isEmpty() || target.front() != '/' ||
        !std::all_of(target.begin(), target.end(), IsTargetByte))
        return Refused(400, "cible invalide");
    // Tested last, so 405 goes only to a request line that is otherwise well formed.
    if (method != "GET" && method != "HEAD")
        return Refused(405, "seules GET et HEAD sont servies");
    HttpRequest r;
    r.Method = method.toByteArray();
    // The query plays no part in choosing the page: "/app.js?v=2" gives the path "/app.js".
    // Percent escapes are left undecoded.
    const qsizetype query = target.indexOf('?');
    r.Path = (query < 0 ? target : target.first(query)).toByteArray();
    r.Version = version.toByteArray();
    return r;
}

} // namespace

qsizetype HttpHeadEnd(QByteArrayView received) {
    const QByteArrayView window = received.first(std::min(received.size(), HttpHeadLimit));
    const qsizetype end = window.indexOf("\r\n\r\n");
    // For "GET / HTTP/1.0" and its blank line, the end is found at 14 and the size is 18. This
    // test comes before the one on the limit, so a head of exactly 8192 bytes is still taken.
    if (end >= 0)
        return end + 4;
    return received.size() >= HttpHeadLimit ? -1 : 0;
}

HttpRequest ParseHttpRequest(QByteArrayView head) {
    if (head.size() > HttpHeadLimit)
        return Refused(431, "en-têtes trop longs");
    if (!head.endsWith("\r\n\r\n"))
        return Refused(400, "en-têtes incomplets");
    head.chop(2); // each line below keeps its own CR LF
    // This search cannot fail, because the head still ends in CR LF after the chop; the same holds
    // for the search in the loop. With no headers, pos reaches the end at once and the loop does
    // not run.
    qsizetype pos = head.indexOf("\r\n");
    HttpRequest r = ParseRequestLine(head.first(pos));
    if (r.Status != 0)
        return r;
    for (pos += 2; pos < head.size();) {
        const qsizetype end = head.indexOf("\r\n", pos);
        const QByteArrayView line = head.sliced(pos, end - pos);
        pos = end + 2;
        const qsizetype colon = line.indexOf(':');
        // A folded line begins with a blank, which is no token character, so it fails here, as
        // does a name with a blank before its colon.
        if (colon <= 0 || !IsToken(line.first(colon)))
            return Refused(400, "en-tête invalide");
        const QByteArrayView value = Trimmed(line.sliced(colon + 1));
        if (!std::all_of(value.begin(), value.end(), IsValueByte))
            return Refused(400, "caractère de contrôle dans un en-tête");
        const QByteArray name = line.first(colon).toByteArray().toLower();
        // The current line is appended only after this loop, so HasHeader sees the earlier lines
        // alone. Names outside the list may repeat.
        for (const QByteArrayView single : SingleHeaders)
            if (name == single && r.HasHeader(single))
                return Refused(400, "en-tête répété");
        r.Headers.append({name, value.toByteArray()});
    }
    if (r.HasHeader("transfer-encoding") ||
        (r.HasHeader("content-length") && r.Header("content-length") != "0"))
        return Refused(400, "une requête GET ou HEAD ne porte pas de corps");
    return r;
}

QByteArray HttpRequest::Header(QByteArrayView lowerName) const {
    for (const auto& [name, value] : Headers)
        if (name == lowerName)
            return value;
    return {};
}

bool HttpRequest::HasHeader(QByteArrayView lowerName) const {
    return std::any_of(Headers.begin(), Headers.end(),
                       [&](const auto& h) { return h.first == lowerName; });
}

// Looks at each header of that name, so a list spread over several lines is searched whole. Parts
// are compared entire: "websocket" is not found in "websocket2".
bool HttpRequest::HeaderHasToken(QByteArrayView lowerName, QByteArrayView token) const {
    for (const auto& [name, value] : Headers) {
        if (name != lowerName)
            continue;
        for (const QByteArray& part : value.split(','))
            if (Trimmed(part).compare(token, Qt::CaseInsensitive) == 0)
                return true;
    }
    return false;
}
