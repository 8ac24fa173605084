/*
 * Holds descriptors open on /dev/null as placeholders, so that closing them makes room for others.
 * The target count outlives a release: ReleaseReservedDescriptors closes what is held but leaves
 * the count, and RestoreReservedDescriptors fills up to it again. The spare is a separate slot
 * that the reserve's calls do not touch.
 */
#include "platform/processlimits.h"

#include <fcntl.h>
#include <mutex>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

struct Reserve {
    std::vector<int> held;
    size_t count = 0; // what the program asked to keep
    int spare = -1;
};

// One reserve for the process, whichever thread listens: each call holds the lock.
std::mutex reserveLock;

Reserve& State() {
    static Reserve reserve;
    return reserve;
}

int OpenNull() {
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

} // namespace

long RaiseOpenFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return -1;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
        // Read back, so that a refused raise still returns the limit in force.
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    return static_cast<long>(limit.rlim_cur);
}

void ReserveDescriptors(int count) {
    const std::lock_guard<std::mutex> hold(reserveLock);
    Reserve& r = State();
    r.count = count > 0 ? size_t(count) : 0;
    while (r.held.size() > r.count) {
        ::close(r.held.back());
        r.held.pop_back();
    }
    while (r.held.size() < r.count) {
        const int fd = OpenNull();
        if (fd < 0) {
            // A later restore then aims for what was reachable: asked for 32 with 20 opened, the
            // count becomes 20.
            r.count = r.held.size(); // the reserve is what could be kept
            return;
        }
        r.held.push_back(fd);
    }
}

static void ReleaseHeld(Reserve& r) {
    for (const int fd : r.held)
        ::close(fd);
    r.held.clear();
}

void ReleaseReservedDescriptors() {
    const std::lock_guard<std::mutex> hold(reserveLock);
    ReleaseHeld(State());
}

bool RestoreReservedDescriptors() {
    const std::lock_guard<std::mutex> hold(reserveLock);
    Reserve& r = State();
    while (r.held.size() < r.count) {
        const int fd = OpenNull();
        if (fd < 0) {
            // The count stays, so the next call tries for the whole reserve again.
            ReleaseHeld(r);
            return false;
        }
        r.held.push_back(fd);
    }
    return true;
}

bool FreeSpareDescriptor() {
    const std::lock_guard<std::mutex> hold(reserveLock);
    Reserve& r = State();
    if (r.spare < 0)
        return false;
    ::close(r.spare);
    // Marks the slot empty, so a second call cannot close a number that another file may have by
    // then.
    r.spare = -1;
    return true;
}

void KeepSpareDescriptor() {
    const std::lock_guard<std::mutex> hold(reserveLock);
    Reserve& r = State();
    if (r.spare < 0)
        r.spare = OpenNull();
}
