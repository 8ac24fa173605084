// jaselle-hub: a Jaselle node with no window, for a machine that serves the LAN all day.
// Exit status: 0 after SIGTERM or SIGINT (and for --help, --version), 1 when it cannot listen,
// 2 for a bad command line.
#include "hub/hub.h"
#include "hub/hubannounce.h"
#include "hub/hublog.h"
#include "hub/huboptions.h"
#include "hub/servicemanager.h"
#include "platform/processlimits.h"
#include "platform/wsockerr.h"

#include <cerrno>
#include <cstring>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <memory>
#include <cstdio>
#include <malloc.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

int signalPipe[2] = {-1, -1};
constexpr int kFinalLogFlushMs = 1000; // what the log's reader has not taken by then is lost

// Only async-signal-safe work here: the signal's number into the pipe, read on the event loop.
void OnSignal(int number) {
    const auto byte = static_cast<char>(number);
    [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &byte, 1);
}

void Fail(const std::string& message) {
    std::fprintf(stderr, "jaselle-hub: %s\n", message.c_str());
    std::fflush(stderr);
}

// Why the listener could not start, naming the port when another program holds it.
std::string ListenFailure(const HubOptions& options, bool passed, const ESocketException& e) {
    const int err = wsockerr::ErrnoFromCode(e.ErrorCode);
    const std::string why = e.ErrorCode != 0 ? std::strerror(err) : e.what();
    if (passed)
        return "the socket passed by systemd cannot serve (" + why +
               "): it must be one IPv4 TCP socket that listens";
    const std::string where = options.ListenAddr.toStdString() + ":" +
                              std::to_string(options.Port);
    if (err == EADDRINUSE)
        return "port " + std::to_string(options.Port) + " is taken on " +
               options.ListenAddr.toStdString() + " (" + why +
               "): another hub or a Jaselle node may be running";
    return "cannot listen on " + where + ": " + why;
}

} // namespace

int main(int argc, char** argv) {
    const HubCommandLine command =
        ParseHubCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    switch (command.What) {
    case HubCommandLine::Action::Help:
        std::fputs(HubUsage().c_str(), stdout);
        return 0;
    case HubCommandLine::Action::Version:
        std::fputs(HubVersion().c_str(), stdout);
        return 0;
    case HubCommandLine::Action::Error:
        Fail(command.Error);
        return 2;
    case HubCommandLine::Action::Run:
        break;
    }
    const HubOptions& options = command.Options;

    // A client's queue of output grows past 128 KiB and goes when it drains or the client
    // is dropped: such blocks come straight from the system and go back to it, so that what the
    // queue budget freed is free (glibc's moving threshold would soon keep them in the heap).
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    // A log reader that goes away must not end the hub; sockets never raise SIGPIPE anyway.
    std::signal(SIGPIPE, SIG_IGN);
    RaiseOpenFileLimit();
    std::string passedError;
    const int passed = PassedListener(&passedError);
    if (!passedError.empty()) {
        Fail(passedError);
        return 1;
    }

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("jaselle-hub"));
    HubLog log;
    Hub hub(options, log);
    std::unique_ptr<HubAnnouncement> announcement;

    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) {
        Fail("cannot set up signal handling");
        return 1;
    }
    bool stopping = false;
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
        char number = 0;
        if (::read(signalPipe[0], &number, 1) != 1)
            return;
        if (number == SIGUSR1) {
            log.Line(hub.Summary()); // asked for, so written whatever --log says
            return;
        }
        if (stopping) { // a second stop: the clients still behind are closed now
            hub.CutFinishing();
            return;
        }
        stopping = true;
        NotifyStopping();
        if (announcement)
            announcement->Stop(); // nodes browsing see it leave at once
        hub.Stop(number == SIGINT ? "SIGINT" : "SIGTERM");
        QCoreApplication::exit(0);
    });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : {SIGTERM, SIGINT, SIGUSR1})
        sigaction(number, &action, nullptr);

    try {
        hub.Start(passed);
    } catch (const ESocketException& e) {
        Fail(ListenFailure(options, passed >= 0, e));
        return 1;
    }
    try {
        hub.StartWeb();
    } catch (const ESocketException& e) {
        const std::string why = e.ErrorCode != 0 ? wsockerr::Description(e.ErrorCode) : e.what();
        Fail("cannot serve the page on " + options.WebAddr.toStdString() + ":" +
             std::to_string(options.WebPort) + " (--web): " + why);
        return 1;
    }
    announcement = std::make_unique<HubAnnouncement>(
        options, hub.ListeningPort(), hub.Web() ? hub.Web()->Port() : uint16_t{0}, log);
    announcement->Start();
    NotifyReady("Listening on " + hub.Endpoint());
    const int status = QCoreApplication::exec();
    hub.Stopped(hub.WaitForFinished());
    log.Flush(kFinalLogFlushMs);
    return status;
}
