/*
 * Translates error numbers both ways and words them by scanning one constant table from the top,
 * so the order of rows decides which one answers when several share a code. A number without a row
 * passes through the translations unchanged. Message builds on Description, which also covers
 * numbers outside the table.
 */
#include "platform/wsockerr.h"

#include <cerrno>
#include <cstring>

namespace wsockerr {
namespace {

struct Row {
    int err;  // errno value, 0 for a code that no errno maps to
    int code; // Windows Sockets code
    const char* description;
};

// Several errno values share one code; the first row of a code gives its description.
constexpr Row kTable[] = {
    {EINTR, 10004, "Interrupted function call"},
    {EBADF, 10038, "Socket operation on non-socket"},
    {ENOTSOCK, 10038, "Socket operation on non-socket"},
    {EACCES, 10013, "Permission denied"},
    {EPERM, 10013, "Permission denied"},
    {EFAULT, 10014, "Bad address"},
    {EINVAL, 10022, "Invalid argument"},
    {EMFILE, 10024, "Too many open files"},
    {ENFILE, 10024, "Too many open files"},
    {EAGAIN, 10035, "Resource temporarily unavailable"},
    {EINPROGRESS, 10036, "Operation now in progress"},
    {EALREADY, 10037, "Operation already in progress"},
    {EDESTADDRREQ, 10039, "Destination address required"},
    {EMSGSIZE, 10040, "Message too long"},
    {EPROTOTYPE, 10041, "Protocol wrong type for socket"},
    {ENOPROTOOPT, 10042, "Bad protocol option"},
    {EPROTONOSUPPORT, 10043, "Protocol not supported"},
    {ESOCKTNOSUPPORT, 10044, "Socket type not supported"},
    {EOPNOTSUPP, 10045, "Operation not supported"},
    {EPFNOSUPPORT, 10046, "Protocol family not supported"},
    {EAFNOSUPPORT, 10047, "Address family not supported by protocol family"},
    {EADDRINUSE, 10048, "Address already in use"},
    {EADDRNOTAVAIL, 10049, "Cannot assign requested address"},
    {ENETDOWN, 10050, "Network is down"},
    {ENETUNREACH, 10051, "Network is unreachable"},
    {ENETRESET, 10052, "Network dropped connection on reset"},
    {ECONNABORTED, 10053, "Software caused connection abort"},
    {EPIPE, 10053, "Software caused connection abort"},
    {ECONNRESET, 10054, "Connection reset by peer"},
    {ENOBUFS, 10055, "No buffer space available"},
    {ENOMEM, 10055, "No buffer space available"},
    {EISCONN, 10056, "Socket is already connected"},
    {ENOTCONN, 10057, "Socket is not connected"},
    {ESHUTDOWN, 10058, "Cannot send after socket shutdown"},
    {ETOOMANYREFS, 10059, "Too many references"},
    {ETIMEDOUT, 10060, "Connection timed out"},
    {ECONNREFUSED, 10061, "Connection refused"},
    {ELOOP, 10062, "Cannot translate name"},
    {ENAMETOOLONG, 10063, "Name too long"},
    {EHOSTDOWN, 10064, "Host is down"},
    {EHOSTUNREACH, 10065, "No route to host"},
    {EDQUOT, 10069, "Disk quota exceeded"},
    {0, 11001, "Host not found"},
    {0, 11002, "Nonauthoritative host not found"},
};
// If the two differed, EWOULDBLOCK would have no row and CodeFromErrno would return it
// untranslated.
static_assert(EAGAIN == EWOULDBLOCK, "one row stands for both");

} // namespace

// ECONNREFUSED gives 10061. The test for 0 keeps "no error" as 0; without it, 0 would match the
// 11001 row and read as a host not found.
int CodeFromErrno(int err) {
    for (const Row& row : kTable)
        if (row.err != 0 && row.err == err) return row.code;
    return err;
}

// Not an exact inverse: ENOTSOCK becomes 10038, which comes back as EBADF, the earlier row. Codes
// 11001 and 11002 have no errno, so their rows are skipped and the code itself is returned, not 0.
int ErrnoFromCode(int code) {
    for (const Row& row : kTable)
        if (row.err != 0 && row.code == code) return row.err;
    return code;
}

// Rows without an errno count here, so 11001 finds its text. Values from 1 to 9999 are taken as
// plain errnos; 0, negative numbers and unlisted codes from 10000 up get the "Unknown error" text.
std::string Description(int code) {
    for (const Row& row : kTable)
        if (row.code == code) return row.description;
    if (code > 0 && code < 10000) return std::strerror(code);
    return "Unknown error #" + std::to_string(code);
}

// Message(10048, "Bind") gives "Error 10048 in function Bind", a line break, then "Address already
// in use". The step must not be null, since it is appended to a std::string.
std::string Message(int code, const char* step) {
    return "Error " + std::to_string(code) + " in function " + step + "\r\n" + Description(code);
}

} // namespace wsockerr
