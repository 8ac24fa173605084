/*
 * Runs one measured program as a child process in its own process group and reads its memory and
 * CPU use from /proc. start() requires a free port, forks a shell for the command and polls until
 * the port both appears as listening and accepts a connection. It then looks up which process
 * holds that socket, since this need not be the forked child. stop() signals the whole group,
 * reaps the child and waits for the port to be released, so that a later start() on it can pass
 * its first check.
 */
#include "bench/relay/subject.h"

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

constexpr auto kPollStep = 20ms;
constexpr int kStartSteps = 1000; // 20 s for the subject to listen
constexpr int kTermSteps = 250;   // 5 s between SIGTERM and SIGKILL
constexpr int kFreeSteps = 500;   // 10 s for the port to become free

// Inode of the socket listening on the port, or 0; one /proc/net file.
unsigned long listeningInode(const char* table, int port)
{
    std::ifstream in(table);
    std::string line;
    std::getline(in, line); // header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retr, uid, timeout;
        unsigned long inode = 0;
        // The columns are split on whitespace, so tx:rx queues and the timer pair are one token
        // each. State 0A is TCP_LISTEN and the port is hexadecimal: a local field of 0100007F:0898
        // gives 0x0898 = 2200.
        fields >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
        const auto colon = local.rfind(':');
        if (state == "0A" && colon != std::string::npos && std::stoi(local.substr(colon + 1), nullptr, 16) == port)
            return inode;
    }
    return 0;
}

// IPv4 is looked up first; a listener bound to an IPv6 wildcard address appears only in tcp6, even
// if it also takes IPv4 connections.
unsigned long listeningInode(int port)
{
    const unsigned long v4 = listeningInode("/proc/net/tcp", port);
    return v4 ? v4 : listeningInode("/proc/net/tcp6", port);
}

bool processHoldsSocket(const std::string& pidDir, const std::string& target)
{
    DIR* fds = opendir((pidDir + "/fd").c_str());
    if (!fds)
        return false;
    bool found = false;
    char link[64];
    while (dirent* e = readdir(fds)) {
        const ssize_t n = readlink((pidDir + "/fd/" + e->d_name).c_str(), link, sizeof link - 1);
        // readlink adds no terminating zero, so the comparison uses its length n. The entries "."
        // and ".." are not links, give -1 and are skipped.
        if (n > 0 && target.compare(0, std::string::npos, link, static_cast<size_t>(n)) == 0) {
            found = true;
            break;
        }
    }
    closedir(fds);
    return found;
}

// The process holding the listening socket (the shell may have forked the real program).
pid_t listenerPid(int port)
{
    const unsigned long inode = listeningInode(port);
    if (!inode)
        return -1;
    const std::string target = "socket:[" + std::to_string(inode) + "]";
    DIR* proc = opendir("/proc");
    pid_t found = -1;
    while (proc && found < 0) {
        dirent* e = readdir(proc);
        if (!e)
            break;
        if (e->d_name[0] >= '1' && e->d_name[0] <= '9' && processHoldsSocket(std::string("/proc/") + e->d_name, target))
            found = static_cast<pid_t>(std::atoi(e->d_name));
    }
    if (proc)
        closedir(proc);
    return found;
}

std::atomic<pid_t> runningGroup{-1}; // the subject's process group, for the signal handler

void onFatalSignal(int sig)
{
    const pid_t group = runningGroup.load();
    // The negated id addresses the whole group. The check matters because -1 means no group, and
    // negating it would address process 1.
    if (group > 0)
        kill(-group, SIGTERM);
    // With the default action restored, the raised signal ends the tool, and its parent sees death
    // by that signal.
    signal(sig, SIG_DFL);
    raise(sig);
}

[[noreturn]] void execInChild(const std::string& command, const std::string& logPath)
{
    setpgid(0, 0);
    const int devnull = open("/dev/null", O_RDONLY);
    const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (devnull >= 0)
        dup2(devnull, STDIN_FILENO);
    if (log >= 0) {
        dup2(log, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
    }
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit leaves the stdio buffers copied from the parent
    // unflushed, so its pending output is not printed twice.
    _exit(127);
}

} // namespace

void StopSubjectsOnSignals()
{
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        signal(sig, onFatalSignal);
}

bool PortListening(int port)
{
    return listeningInode(port) != 0;
}

bool PortAccepts(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (fd >= 0)
        close(fd);
    return ok;
}

Subject::Subject(std::string name, std::string command, int port, std::string logPath)
    : name_(std::move(name)), command_(std::move(command)), logPath_(std::move(logPath)), port_(port)
{
}

Subject::~Subject()
{
    stop();
}

// Also reaps: once waitpid has collected the child, reaped_ keeps later calls from waiting on that
// pid again.
bool Subject::running()
{
    if (child_ > 0 && !reaped_ && waitpid(child_, nullptr, WNOHANG) == child_)
        reaped_ = true;
    return child_ > 0 && !reaped_;
}

bool Subject::start(std::string& error)
{
    // Without this check, a listener left by another program would be taken for the subject in the
    // loop below.
    if (PortListening(port_)) {
        error = "port " + std::to_string(port_) + " is already taken by another program";
        return false;
    }
    reaped_ = false;
    child_ = fork();
    if (child_ == 0)
        execInChild(command_, logPath_);
    if (child_ < 0) {
        error = std::string("fork: ") + std::strerror(errno);
        return false;
    }
    setpgid(child_, child_); // also here, so a signal to the group cannot race the child's own call
    runningGroup = child_;
    for (int i = 0; i < kStartSteps; ++i) {
        if (!running()) {
            // The child is already reaped here, but stop() still ends group members it left behind
            // and resets the state.
            stop();
            error = "'" + command_ + "' exited before listening (see " + logPath_ + ")";
            return false;
        }
        if (PortListening(port_) && PortAccepts(port_)) {
            listenerPid_ = listenerPid(port_);
            return true;
        }
        std::this_thread::sleep_for(kPollStep);
    }
    error = "'" + command_ + "' did not listen on port " + std::to_string(port_) + " within 20 s";
    stop();
    return false;
}

void Subject::stop()
{
    if (child_ <= 0)
        return;
    kill(-child_, SIGTERM);
    for (int i = 0; i < kTermSteps && running(); ++i)
        std::this_thread::sleep_for(kPollStep);
    kill(-child_, SIGKILL); // also ends any other member of the group
    // running() may have reaped the child in the loop above; otherwise this blocking wait collects
    // it after SIGKILL.
    if (!reaped_)
        waitpid(child_, nullptr, 0);
    child_ = listenerPid_ = runningGroup = -1;
    reaped_ = false;
    for (int i = 0; i < kFreeSteps && PortListening(port_); ++i)
        std::this_thread::sleep_for(kPollStep);
}

long Subject::rssKib() const
{
    std::ifstream in("/proc/" + std::to_string(pid()) + "/status");
    std::string key;
    while (in >> key) {
        if (key == "VmRSS:") {
            long kib = -1;
            in >> kib;
            return kib;
        }
        // Skips the rest of the line, so that only the first word of a line is compared as a key.
        in.ignore(4096, '\n');
    }
    return -1;
}

double Subject::cpuSeconds() const
{
    std::ifstream in("/proc/" + std::to_string(pid()) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The program name stands in parentheses and may itself contain spaces or ')', so counting
    // fields is reliable only after the last one.
    const auto paren = all.rfind(')');
    if (paren == std::string::npos)
        return 0;
    std::istringstream rest(all.substr(paren + 2));
    std::string skip;
    for (int field = 3; field < 14; ++field) // state .. cmajflt
        rest >> skip;
    double utime = 0, stime = 0;
    rest >> utime >> stime;
    // Both values are clock ticks: at 100 ticks per second, 250 user and 50 system ticks give 3 s.
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}
