/*
 * Splits typed text at its single colon into host and port, and reports a bad port through
 * PortValid with the host still filled in.
 */
#include "client/serveraddress.h"

ServerAddress SplitServerAddress(QByteArrayView text, uint16_t bare) {
    ServerAddress result;
    result.Port = bare;
    const qsizetype colon = text.indexOf(':');
    if (colon < 0 || text.indexOf(':', colon + 1) >= 0) {
        result.Host = text.toByteArray();
        return result;
    }
    result.Host = text.first(colon).toByteArray();
    const QByteArrayView digits = text.sliced(colon + 1);
    uint32_t port = 0;
    // At most five digits: "00080" gives 80, and a longer run, which could wrap port below, is
    // already invalid here.
    result.PortValid = !digits.isEmpty() && digits.size() <= 5;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            result.PortValid = false;
            break;
        }
        port = port * 10 + uint32_t(c - '0');
    }
    result.PortValid = result.PortValid && port >= 1 && port <= 65535;
    result.Port = result.PortValid ? uint16_t(port) : 0;
    return result;
}
