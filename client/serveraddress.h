#pragma once
// What "Connecter sur" names: a host, or "host:port" for a node that listens on another port
// than 2200 (a hub started with --port). The text is kept as typed everywhere else (jasel.cfg,
// the status bar, the retries); only the connection splits it, here.

#include "protocol/chatline.h"

#include <QByteArray>
#include <QByteArrayView>
#include <cstdint>

struct ServerAddress {
    QByteArray Host;          // what is looked up, unchanged
    uint16_t Port = kNodePort;
    bool PortValid = true;    // false: "host:" with no whole number from 1 to 65535 after it
};

// A bare host is the port bare (2200 between nodes). One colon separates the host from a port of
// decimal digits only, 1 to 65535 ("h:0", "h:99999", "h:abc", "h:", "h:+1" are invalid ports). A
// text with more than one colon (an IPv6 address) is a host as a whole, which the lookup refuses
// as today.
ServerAddress SplitServerAddress(QByteArrayView text, uint16_t bare = kNodePort);
