/*
 * Decides whether a request's Host names this hub, and whether its Origin is that same host and
 * port. Both headers go through one parser, which splits off the port and normalises the name; the
 * hub's own names are normalised the same way in the constructor, so the later comparisons are
 * plain byte equality. Both checks answer with an empty array to accept and a reason to refuse.
 */
#include "web/hostcheck.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkInterface>
#include <algorithm>

namespace {

// Gives each name one spelling: "Hub.Local." becomes "hub.local" and "FE80::1" becomes
// "[fe80::1]". A single final dot is removed, and an address already in brackets is not given a
// second pair.
QByteArray Normal(QByteArrayView name) {
    QByteArray n = name.toByteArray().toLower();
    if (n.endsWith('.'))
        n.chop(1);
    if (n.contains(':') && !n.startsWith('['))
        n = '[' + n + ']';
    return n;
}

bool IsHostByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

} // namespace

bool ParseAuthority(QByteArrayView text, HostAuthority* out) {
    QByteArrayView host = text;
    QByteArrayView port;
    if (text.startsWith('[')) {
        const qsizetype close = text.indexOf(']');
        if (close < 0)
            return false;
        host = text.first(close + 1);
        const QByteArrayView rest = text.sliced(close + 1);
        if (!rest.isEmpty()) {
            if (rest.front() != ':')
                return false;
            port = rest.sliced(1);
            if (port.isEmpty())
                return false;
        }
        // Only the characters are checked, not the form of the address: "[1:2]" parses, and then
        // has to match a known name.
        const QByteArrayView inner = host.sliced(1, host.size() - 2);
        if (inner.isEmpty() || !std::all_of(inner.begin(), inner.end(), [](char c) {
                return c == ':' || c == '.' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
                       (c >= 'A' && c <= 'F');
            }))
            return false;
    } else {
        // An IPv6 address without brackets is refused: "fe80::1" splits at its first colon into
        // "fe80" and ":1", which is not a port.
        const qsizetype colon = text.indexOf(':');
        if (colon >= 0) {
            host = text.first(colon);
            port = text.sliced(colon + 1);
            if (port.isEmpty())
                return false;
        }
        if (host.isEmpty() || !std::all_of(host.begin(), host.end(), IsHostByte))
            return false;
    }
    int number = -1;
    if (!port.isEmpty()) {
        // Five digits at most keep toInt from overflowing; 99999 gets past this test and is
        // refused by the bound below.
        if (port.size() > 5 || !std::all_of(port.begin(), port.end(),
                                            [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        number = port.toInt();
        if (number > 65535)
            return false;
    }
    // Written only on success, so a refused text leaves the caller's value as it was.
    out->Host = Normal(host);
    out->Port = number;
    return true;
}

HostCheck::HostCheck(const QList<QByteArray>& names, uint16_t port) : port_(port) {
    for (const QByteArray& n : names)
        if (!n.isEmpty())
            names_.append(Normal(n));
}

bool HostCheck::Known(const HostAuthority& a) const {
    const int port = a.Port < 0 ? 80 : a.Port;
    return port == port_ && names_.contains(a.Host);
}

QByteArray HostCheck::CheckHost(QByteArrayView hostHeader) const {
    HostAuthority a;
    if (hostHeader.isEmpty())
        return "Host manquant";
    if (!ParseAuthority(hostHeader, &a))
        return "Host illisible";
    if (!Known(a))
        return "Host ne nomme pas ce hub";
    return {};
}

QByteArray HostCheck::CheckOrigin(QByteArrayView hostHeader, QByteArrayView originHeader,
                                  bool originPresent) const {
    if (!originPresent)
        return "Origin manquant";
    if (!originHeader.startsWith("http://"))
        return "Origin d'un autre site";
    HostAuthority origin, host;
    if (!ParseAuthority(originHeader.sliced(7), &origin) || !ParseAuthority(hostHeader, &host))
        return "Origin d'un autre site";
    const int originPort = origin.Port < 0 ? 80 : origin.Port;
    const int hostPort = host.Port < 0 ? 80 : host.Port;
    if (origin.Host != host.Host || originPort != hostPort)
        return "Origin d'un autre site";
    return {};
}

QList<QByteArray> LocalHostNames() {
    QList<QByteArray> names{"localhost"};
    const QByteArray host = QHostInfo::localHostName().toUtf8();
    if (!host.isEmpty()) {
        names.append(host);
        names.append(host + ".local");
        const QByteArray domain = QHostInfo::localDomainName().toUtf8();
        if (!domain.isEmpty())
            names.append(host + '.' + domain);
    }
    for (const QHostAddress& a : QNetworkInterface::allAddresses()) {
        QHostAddress plain = a;
        plain.setScopeId({}); // a browser never sends a zone in Host
        names.append(plain.toString().toLatin1());
    }
    return names;
}
