/*
 * Settles, before the toolkit starts, whether a window can be opened: it answers --help and
 * --version from the arguments, then tries the display the toolkit is expected to use. The second
 * check works out a semicolon-separated platform list and tests its entries in order by a brief
 * connection, passing at the first one that answers or that has no probe here. A probe returns an
 * empty string for success and a phrase for failure, and the phrases are joined into one message
 * for the caller to print.
 */
#include "app/startup.h"

#include <xcb/xcb.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

// The literal is split after \xa9 because a hex escape takes in all the hex digits that follow,
// and the f would be read as part of it.
const char kUsage[] =
    "Usage: jaselle [--help] [--version] [Qt options, such as -platform NAME or -display DISPLAY]\n"
    "A small chat program for one local network. The node listens on TCP port 2200, relays\n"
    "each line one client sends to its other clients and can connect to one other node.\n"
    "\n"
    "Options:\n"
    "  --help      show this help and exit\n"
    "  --version   show the version and exit\n"
    "  The toolkit's own options (-platform, -display...) are passed on to Qt.\n"
    "\n"
    "Files:\n"
    "  jasel.cfg                       the colour, name, last server and sound file, beside\n"
    "                                  the program when its folder can be written\n"
    "  ~/.config/jaselle/jasel.cfg     the same for an installed copy\n"
    "  ~/.config/jaselle/jaselle.conf  the preferences (\"Pr\xc3\xa9" "f\xc3\xa9" "rences...\")\n"
    "\n"
    "Exit status:\n"
    "  0  the window was closed, \"Quitter\" was chosen, or SIGTERM or SIGINT was received\n"
    "  1  no graphical session could be reached\n"
    "\n"
    "jaselle-hub relays without a display. See jaselle(1).\n";

// An empty variable counts as unset, so callers need only test for null.
const char* Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

// The value of a toolkit option given as "-name value", "--name value" or "-name=value".
const char* Argument(int argc, char** argv, std::string_view name) {
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg.starts_with("--"))
            arg.remove_prefix(2);
        else if (arg.starts_with("-"))
            arg.remove_prefix(1);
        else
            continue;
        // The name as the last argument has no value after it and is passed over.
        if (arg == name && i + 1 < argc)
            return argv[i + 1];
        // The size test comes first so that the index stays in range. For "--platform=xcb" the
        // result skips 2 + 8 + 1 = 11 characters and points at "xcb" inside argv.
        if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=')
            return argv[i] + (argv[i][1] == '-' ? 2 : 1) + name.size() + 1;
    }
    return nullptr;
}

// Only the haystack is lowered, so the needle must be given in lower case: "ubuntu:GNOME" contains
// "gnome".
bool Contains(const char* haystack, const char* needle) {
    if (haystack == nullptr)
        return false;
    std::string lower(haystack);
    for (char& c : lower)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return lower.find(needle) != std::string::npos;
}

// The platform list the toolkit will try, in its own order of precedence: the -platform option,
// QT_QPA_PLATFORM, then the session type (Wayland outside GNOME, else X11).
std::string PlatformList(int argc, char** argv, bool& chosen) {
    // Tells the caller whether the user named the platforms or the session type decided; the
    // wording of the failure message depends on it.
    chosen = true;
    if (const char* arg = Argument(argc, argv, "platform"))
        return arg;
    if (const char* env = Env("QT_QPA_PLATFORM"))
        return env;
    chosen = false;
    const char* session = Env("XDG_SESSION_TYPE");
    if (session != nullptr && std::strcmp(session, "wayland") == 0 &&
        !Contains(Env("XDG_CURRENT_DESKTOP"), "gnome") && !Contains(Env("XDG_SESSION_DESKTOP"), "gnome"))
        return "wayland";
    return "xcb";
}

// Empty if the X server answers; else what went wrong, naming the display.
std::string ProbeX(int argc, char** argv) {
    const char* display = Argument(argc, argv, "display");
    if (display == nullptr)
        display = Env("DISPLAY");
    if (display == nullptr)
        return "an X server, but DISPLAY is not set";
    // Cleared so that a value found afterwards comes from this attempt, and copied before
    // xcb_disconnect can change it.
    errno = 0;
    xcb_connection_t* connection = xcb_connect(display, nullptr);
    const int error = xcb_connection_has_error(connection);
    const int cause = errno;
    // xcb_connect returns an object even when it fails, so it is released on both paths.
    xcb_disconnect(connection);
    if (error == 0)
        return {};
    // The library's own code is consulted first; errno is used only for the remaining errors, and
    // 0 or EAGAIN gives the general wording.
    std::string what = "the X server at DISPLAY=" + std::string(display) + " (";
    if (error == XCB_CONN_CLOSED_PARSE_ERR)
        what += "not a display name";
    else if (error == XCB_CONN_CLOSED_INVALID_SCREEN)
        what += "no such screen";
    else if (cause != 0 && cause != EAGAIN)
        what += std::strerror(cause);
    else
        what += "cannot connect, or the connection was refused";
    return what + ")";
}

// Empty if a compositor listens on the Wayland socket; else what went wrong, naming the socket.
std::string ProbeWayland() {
    if (Env("WAYLAND_SOCKET") != nullptr)
        return {};  // a socket handed over by the compositor that started us
    const char* name = Env("WAYLAND_DISPLAY");
    std::string path;
    // An absolute name is the socket's path itself. Any other is looked up in the runtime folder:
    // with XDG_RUNTIME_DIR=/run/user/1000 and no name, the path is /run/user/1000/wayland-0.
    if (name != nullptr && name[0] == '/') {
        path = name;
    } else {
        const char* runtime = Env("XDG_RUNTIME_DIR");
        if (runtime == nullptr)
            return "a Wayland compositor, but XDG_RUNTIME_DIR is not set";
        path = std::string(runtime) + "/" + (name != nullptr ? name : "wayland-0");
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path exactly as long as sun_path is refused too, since the copy below also needs room for
    // the closing NUL.
    if (path.size() >= sizeof address.sun_path)
        return "the Wayland compositor at " + path + " (name too long)";
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return "the Wayland compositor at " + path + " (" + std::strerror(errno) + ")";
    const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    // Kept before close, which may overwrite errno.
    const int cause = errno;
    close(fd);
    if (ok)
        return {};
    return "the Wayland compositor at " + path + " (" + std::strerror(cause) + ")";
}

} // namespace

std::optional<std::string> AnswerWithoutWindow(int argc, char** argv) {
    // The first match in argument order wins: "--version --help" prints the version.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h")
            return std::string(kUsage);
        if (arg == "--version")
            return std::string("jaselle " JASELLE_VERSION "\n");
    }
    return std::nullopt;
}

std::string UnreachableDisplay(int argc, char** argv) {
    bool chosen = false;
    const std::string list = PlatformList(argc, argv, chosen);
    // With nothing chosen and no display named anywhere, probing could only give a less direct
    // message.
    if (!chosen && Env("DISPLAY") == nullptr && Env("WAYLAND_DISPLAY") == nullptr &&
        Argument(argc, argv, "display") == nullptr)
        return "jaselle: no graphical session (neither DISPLAY nor WAYLAND_DISPLAY is set): "
               "Jaselle needs one; jaselle-hub relays without a display.";
    // The toolkit tries each platform of the list in turn; one that opens is enough.
    std::vector<std::string> tried;
    std::string::size_type start = 0;
    // For "wayland;xcb" start goes 0, 8, 12 and the loop ends, as 12 is past the length of 11. An
    // empty entry, as after a trailing semicolon, is skipped.
    while (start <= list.size()) {
        std::string::size_type end = list.find(';', start);
        if (end == std::string::npos)
            end = list.size();
        std::string platform = list.substr(start, end - start);
        start = end + 1;
        // Options of a plugin follow its name after a colon ("xcb:nograb").
        platform = platform.substr(0, platform.find(':'));
        if (platform.empty())
            continue;
        std::string failure;
        if (platform == "xcb")
            failure = ProbeX(argc, argv);
        else if (platform.starts_with("wayland"))
            failure = ProbeWayland();
        else
            return {};  // offscreen, vnc, eglfs...: nothing here to reach beforehand
        // One reachable platform is enough, so failures of earlier entries are dropped.
        if (failure.empty())
            return {};
        tried.push_back((chosen ? "platform " + platform + ": " : "") + failure);
    }
    if (tried.empty())
        return {};  // let the toolkit say what it makes of an empty list
    std::string line = "jaselle: cannot reach the graphical session (tried ";
    for (std::size_t i = 0; i < tried.size(); ++i)
        line += (i == 0 ? "" : "; then ") + tried[i];
    line += "): Jaselle needs one; jaselle-hub relays without a display.";
    // Concerns a session with a Wayland display where X11 was only the default, as under GNOME; a
    // user who named the platform gets no such hint.
    if (!chosen && list == "xcb" && Env("WAYLAND_DISPLAY") != nullptr)
        line += " For Wayland, set QT_QPA_PLATFORM=wayland.";
    return line;
}
