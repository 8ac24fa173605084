// The errno table and the message text of ESocketException.
#include "platform/wsockerr.h"

#include <cerrno>
#include <gtest/gtest.h>

namespace {

// Checks the two lookups behind a socket error's text, errno to Windows code and code to
// description, and then the message that joins them. Each table row drives both lookups, while the
// later tests cover codes that have no row and the finished message.
struct ErrnoCase {
    int err;
    int code;
    const char* description;
};

TEST(WsockErr, ErrnoMapsToWindowsCodeAndDescription) {
    // Several errno values share one code, so the mapping cannot be run backwards: EPIPE and
    // ECONNABORTED both give 10053, and EPIPE therefore gets the text about an aborted connection.
    const ErrnoCase cases[] = {
        {EADDRINUSE, 10048, "Address already in use"},
        {ECONNREFUSED, 10061, "Connection refused"},
        {ECONNRESET, 10054, "Connection reset by peer"},
        {ECONNABORTED, 10053, "Software caused connection abort"},
        {EPIPE, 10053, "Software caused connection abort"},
        {EMFILE, 10024, "Too many open files"},
        {ENFILE, 10024, "Too many open files"},
        {ETIMEDOUT, 10060, "Connection timed out"},
        {EHOSTUNREACH, 10065, "No route to host"},
        {ENETUNREACH, 10051, "Network is unreachable"},
        {EADDRNOTAVAIL, 10049, "Cannot assign requested address"},
        {EACCES, 10013, "Permission denied"},
        {EINVAL, 10022, "Invalid argument"},
        {ENOTSOCK, 10038, "Socket operation on non-socket"},
        {EBADF, 10038, "Socket operation on non-socket"},
        {ENOTCONN, 10057, "Socket is not connected"},
        {ENOBUFS, 10055, "No buffer space available"},
        {EAGAIN, 10035, "Resource temporarily unavailable"},
    };
    for (const ErrnoCase& c : cases) {
        SCOPED_TRACE(c.err);
        EXPECT_EQ(wsockerr::CodeFromErrno(c.err), c.code);
        // Looks up the expected code, not the one just computed, so a wrong mapping and a wrong
        // text fail separately.
        EXPECT_EQ(wsockerr::Description(c.code), c.description);
    }
}

TEST(WsockErr, CodesWithoutErrnoAndUnknownOnes) {
    EXPECT_EQ(wsockerr::Description(11001), "Host not found");
    EXPECT_EQ(wsockerr::CodeFromErrno(0), 0);
    EXPECT_EQ(wsockerr::CodeFromErrno(ENOENT), ENOENT); // not a socket error: kept, below 10000
    EXPECT_FALSE(wsockerr::Description(ENOENT).empty());
    EXPECT_EQ(wsockerr::Description(12345), "Unknown error #12345");
}

TEST(WsockErr, MessageFormat) {
    // The header and the description are joined by CR LF, with no line break at the end.
    EXPECT_EQ(wsockerr::Message(10048, "Bind"),
              "Error 10048 in function Bind\r\nAddress already in use");
    EXPECT_EQ(wsockerr::Message(10024, "Accept"),
              "Error 10024 in function Accept\r\nToo many open files");
}

} // namespace
