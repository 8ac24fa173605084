#pragma once
// Whose request is this? The web port answers only requests addressed to this hub, and opens a
// conversation only for the page it served itself:
//
//  - Host must name the hub: one of its names (the machine's name, that name under ".local",
//    "localhost", each --web-host), or one of its addresses (IPv4 dotted, IPv6 in brackets: those
//    of its interfaces and the one the request came in on), with the web port or no port when
//    that port is 80. A page of another site that rebinds its own
//    name to the hub's address still sends its own name, and is refused.
//  - A WebSocket handshake must also carry Origin "http://" + that same host and port: a page
//    served by any other site (or none, Origin "null", or no Origin at all) is refused.
// Names are compared without case and without a final dot. Pure: no lookup, no socket.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <cstdint>

struct HostAuthority {
    QByteArray Host; // lower case, IPv6 in its brackets, no final dot
    int Port = -1;   // -1 when none was given
};

// host [":" port]; false when it is not one (empty, bad port, bad brackets, blanks...).
bool ParseAuthority(QByteArrayView text, HostAuthority* out);

class HostCheck {
public:
    // names: host names and textual addresses of this hub (any case; IPv6 without brackets or
    // with); port: the web port.
    HostCheck(const QList<QByteArray>& names, uint16_t port);

    // Empty when the Host header names this hub; else why not, in a few words of French.
    QByteArray CheckHost(QByteArrayView hostHeader) const;
    // Empty when the Origin header is this hub's own page at the Host of the same request
    // (checked first with CheckHost); else why not.
    QByteArray CheckOrigin(QByteArrayView hostHeader, QByteArrayView originHeader,
                           bool originPresent) const;

private:
    bool Known(const HostAuthority& a) const;
    QList<QByteArray> names_;
    uint16_t port_;
};

// The names and addresses of this machine now: its host name (and with ".local"), "localhost",
// every address of its interfaces. Read again for each handshake, as addresses change.
QList<QByteArray> LocalHostNames();
