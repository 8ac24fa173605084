#pragma once
// The hub's command line. Every option takes its value as the next argument or after "=";
// anything else (an unknown option, a missing or bad value, an option given twice but for
// --web-host, a word that is no option) is an error of one line, which the program prints before it exits with 2.

#include <QByteArray>
#include <QList>
#include <cstdint>
#include <string>
#include <vector>

enum class HubLogLevel { None, Events, Lines };

struct HubOptions {
    QByteArray ListenAddr = "0.0.0.0"; // dotted IPv4
    uint16_t Port = 2200;              // 0: a port the kernel chooses (the start line names it)
    int MaxClients = 1000;
    int MaxPerAddress = 50;
    HubLogLevel Log = HubLogLevel::Events;
    // --web ADDR:PORT: the page and the browsers' WebSockets on that port; off when WebPort < 0.
    QByteArray WebAddr;
    int WebPort = -1;
    QList<QByteArray> WebHosts; // --web-host, repeatable: more names the page may be reached by
    int WebBacklog = 100;       // --web-backlog: lines a joining browser catches up on
    int StopTimeoutS = 5;   // SIGTERM: how long the clients get to take their lines and "Termine"
    int MaxQueuedMib = 256; // output queued for all clients together; 0: no bound but each one's
    int MaxLineRate = 200;  // lines a second read from one client (burst 5 s of it); 0: no pacing
    // Worker threads that read and write the clients; 0: auto (the usable cores, at most 8).
    // 1: the clients on the listener's thread, as a single-threaded hub.
    int Threads = 0;
    // With threads: the clients the listener's thread keeps itself before the threads take the
    // next ones (a small room gains nothing from hand-offs between threads); 0: none.
    int ThreadsFrom = 128;
    std::string HistoryDir; // empty: no history is kept
    int HistoryDays = 365;  // 0 keeps every day
    QByteArray Name; // UTF-8, announced on the network; empty: the machine's host name
};

struct HubCommandLine {
    enum class Action { Run, Help, Version, Error };
    Action What = Action::Run;
    HubOptions Options;
    std::string Error; // for Action::Error: one line, without the program's name
};

// args: the arguments after the program's name. --help and --version win over everything else.
HubCommandLine ParseHubCommandLine(const std::vector<std::string>& args);

// The text of --help and of --version, each ending with a line feed.
std::string HubUsage();
std::string HubVersion();

// The longest --name, in UTF-8 bytes: one DNS label.
inline constexpr int kHubNameBound = 63;

// Bound of --max-clients and --max-per-address.
inline constexpr int kHubMaxClientsBound = 1000000;
// Bound of --web-backlog.
inline constexpr int kHubBacklogBound = 10000;
// Bounds of --stop-timeout (seconds; systemd's own stop timeout is 90 s), --max-queued-mib and
// --max-line-rate.
inline constexpr int kHubStopTimeoutBound = 60;
inline constexpr int kHubMaxQueuedMibBound = 65536;
inline constexpr int kHubMaxLineRateBound = 1000000;
// The burst of --max-line-rate, in seconds of it: 200 lines a second, bursts of 1,000.
inline constexpr int kHubLineBurstSeconds = 5;
// Bound of --threads.
inline constexpr int kHubThreadsBound = 64;
// Bound of --history-days.
inline constexpr int kHubMaxHistoryDays = 36500;
