#include "platform/processlimits.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {
std::vector<int>& Reserve() {
    static std::vector<int> descriptors;
    return descriptors;
}
} // namespace

long RaiseOpenFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return -1;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    return static_cast<long>(limit.rlim_cur);
}

void ReserveDescriptors(int count) {
    for (int i = 0; i < count; ++i) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        Reserve().push_back(fd);
    }
}

void ReleaseReservedDescriptors() {
    for (const int fd : Reserve())
        ::close(fd);
    Reserve().clear();
}
