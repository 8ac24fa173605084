#pragma once
#include <string>
#include <sys/types.h>

// One program under test (the node or ncat) started from a shell command line as a process group
// of its own; owns that group and stops it. Its output goes to a log file.
class Subject {
public:
    Subject(std::string name, std::string command, int port, std::string logPath);
    ~Subject();
    Subject(const Subject&) = delete;
    Subject& operator=(const Subject&) = delete;

    // Refuses when the port is already taken; then starts the command and waits (bounded)
    // until the port accepts a connection. False with a reason in error.
    bool start(std::string& error);
    // SIGTERM to the group, SIGKILL after a bounded wait, then waits until the port is free.
    void stop();
    bool running(); // reaps the child when it has ended

    const std::string& name() const { return name_; }
    int port() const { return port_; }
    pid_t pid() const { return listenerPid_ > 0 ? listenerPid_ : child_; }
    long rssKib() const;       // VmRSS of the listening process, -1 if unknown
    double cpuSeconds() const; // user + system time of the listening process

private:
    std::string name_, command_, logPath_;
    int port_;
    pid_t child_ = -1;
    bool reaped_ = false;
    pid_t listenerPid_ = -1;
};

// Makes SIGINT, SIGTERM and SIGHUP stop the running subject before this process ends.
void StopSubjectsOnSignals();

// True while some socket of this host listens on the TCP port (from /proc/net/tcp and tcp6).
bool PortListening(int port);
// True when a connection to 127.0.0.1:port succeeds (it is closed at once).
bool PortAccepts(int port);
