#pragma once
// The one table that turns an errno value into a Windows Sockets error code with the English
// description Windows gives for it, and the message text of ESocketException built from them.

#include <string>

namespace wsockerr {

// Windows Sockets codes the socket layer reports without an errno behind them, and the ones its
// callers test for.
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAEDQUOT = 10069; // a connection dropped for the shared output budget (OutputBudget)
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAEPROTONOSUPPORT = 10043;
constexpr int WSAHOST_NOT_FOUND = 11001;
constexpr int WSATRY_AGAIN = 11002;

// The Windows Sockets code for an errno value. An errno the table does not know keeps its own
// value (always below 10000, so it never looks like a Windows Sockets code).
int CodeFromErrno(int err);

// The errno value behind a Windows Sockets code (the first of the table's errnos for it); a
// code the table does not know is returned as it is.
int ErrnoFromCode(int code);

// The description of a Windows Sockets code; for a code the table does not know, the system's
// text for the errno of that value, or "Unknown error #<code>".
std::string Description(int code);

// "Error <code> in function <step>\r\n<description>".
std::string Message(int code, const char* step);

} // namespace wsockerr
