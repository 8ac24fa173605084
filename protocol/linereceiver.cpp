// The steps of LineReceiver::Run that need no handler.
#include "protocol/linereceiver.h"

#include <cstring>

void LineReceiver::Reset() {
    RcvCnt = 0;
    RcvBuf[0] = '\0';
    Discarding = false;
    ResetInHandler = true;
}

bool LineReceiver::InvariantHolds() const {
    return RcvCnt >= 0 && RcvCnt <= MaxData && RcvBuf[RcvCnt] == '\0' &&
           std::memchr(RcvBuf, '\n', size_t(RcvCnt)) == nullptr;
}

// Appends the count bytes a read has just put behind the held ones.
void LineReceiver::Take(int32_t count) {
    RcvCnt += count;
    RcvBuf[RcvCnt] = '\0';
}

// Drops the held bytes of an over-long line up to and including its LF. True once that LF has
// been found, false while the whole buffer still belongs to the long line.
bool LineReceiver::SkipDiscarded() {
    const int32_t pos = FindLineFeed();
    if (pos < 0) {
        Consume(RcvCnt);
        return false;
    }
    Discarding = false;
    Consume(pos + 1);
    return true;
}

// Index of the first LF among the RcvCnt bytes held, NULs included; -1 when there is none.
int32_t LineReceiver::FindLineFeed() const {
    const void* lf = std::memchr(RcvBuf, '\n', size_t(RcvCnt));
    return lf ? int32_t(static_cast<const char*>(lf) - RcvBuf) : -1;
}

// Removes the NULs from the first length bytes and NUL-terminates what remains; returns its length.
int32_t LineReceiver::SqueezeNuls(int32_t length) {
    char* const end = RcvBuf + length;
    char* const kept = std::remove(RcvBuf, end, '\0');
    *kept = '\0';
    return int32_t(kept - RcvBuf);
}

// Drops the first count bytes held and moves the rest, with its NUL, to the front.
void LineReceiver::Consume(int32_t count) {
    RcvCnt -= count;
    std::memmove(RcvBuf, RcvBuf + count, size_t(RcvCnt) + 1);
}
