// "Connecter sur" split into the host looked up and the port.
#include "client/serveraddress.h"

#include <gtest/gtest.h>

namespace {

TEST(ServerAddress, HostAndPortTable) {
    struct Case {
        const char* text;
        const char* host;
        int port; // 0: an invalid port
    };
    const Case cases[] = {
        {"localhost", "localhost", 2200},
        {"salle.local", "salle.local", 2200},
        {"", "", 2200},
        {"localhost:2201", "localhost", 2201},
        {"10.0.0.5:1", "10.0.0.5", 1},
        {"10.0.0.5:65535", "10.0.0.5", 65535},
        {"10.0.0.5:02200", "10.0.0.5", 2200},
        {"h\xF4te:2201", "h\xF4te", 2201}, // the bytes of the edit, Windows-1252
        {":2201", "", 2201},               // the lookup refuses the empty host, as today
        {"h\xF4te:0", "h\xF4te", 0},
        {"h\xF4te:65536", "h\xF4te", 0},
        {"h\xF4te:99999", "h\xF4te", 0},
        {"h\xF4te:4294969496", "h\xF4te", 0}, // 2^32 + 2200 must not wrap to 2200
        {"h\xF4te:abc", "h\xF4te", 0},
        {"h\xF4te:", "h\xF4te", 0},
        {"h\xF4te:+1", "h\xF4te", 0},
        {"h\xF4te:-1", "h\xF4te", 0},
        {"h\xF4te: 2201", "h\xF4te", 0},
        {"h\xF4te:2201 ", "h\xF4te", 0},
        {"::1", "::1", 2200},           // more than one colon: a host as a whole
        {"fe80::1:2201", "fe80::1:2201", 2200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ServerAddress a = SplitServerAddress(QByteArray(c.text));
        EXPECT_EQ(a.Host, QByteArray(c.host));
        EXPECT_EQ(a.PortValid, c.port != 0);
        EXPECT_EQ(a.Port, c.port);
    }
}

} // namespace
