#pragma once
// Cuts one connection's byte stream into lines, in place, in one fixed buffer.
//
// Bounds: RcvBuf holds at most 1023 data bytes and a NUL, so the longest line handed out whole
// has 1022 bytes. When 1023 bytes are held with no line feed, the first 1022 are handed out as
// the line and the rest of that line is discarded up to and including its line feed; the
// discarding goes on across reads, so a read always has room (its size is never 0), reading
// never stops, and the lines after the long one are handed out whole.
// NUL bytes never hide the line feeds behind them (the search goes by count), and are taken out
// of the line handed out: the line's other bytes are kept, in order. The 1022-byte bound counts
// the bytes as received, NULs included.
//
// A handler that throws: its line is dropped, the bytes behind it are kept, and the exception
// leaves Run. The complete lines among the kept bytes are handed out at the start of the next
// Run, before its read and whatever that read returns. Until then InvariantHolds() may be false.
//
// The handler may call Reset() (its connection closed and a new one opened): Run then stops
// after that handler returns. It must not call Run, nor destroy the receiver.

#include <QByteArrayView>
#include <algorithm>
#include <cstdint>

// Owns RcvBuf, RcvCnt and the state of a line being skipped; points to nothing.
class LineReceiver {
public:
    static constexpr int32_t BufSize = 1024;
    static constexpr int32_t MaxLine = BufSize - 2; // 1022
    static constexpr int32_t MaxData = BufSize - 1; // 1023

    char RcvBuf[BufSize] = {};
    int32_t RcvCnt = 0;

    // One data-available event: one read through receive(char* dst, int32_t size) -> count
    // (int32_t or wider; size is never 0) into the free part of RcvBuf, then
    // handle(QByteArrayView line) once per complete line, in order (no LF, no NUL; while handle
    // runs the line also stands NUL-terminated at RcvBuf). A read of 0 or less changes nothing;
    // a count above size is taken as size. If handle throws, the handled line is dropped, the
    // bytes behind it are kept (and handed out at the next event), and the exception leaves Run.
    // Allocates nothing.
    template <class Receive, class Handle> void Run(Receive&& receive, Handle&& handle);

    // Forgets everything held (a new connection starts on an empty buffer).
    void Reset();
    // RcvBuf[RcvCnt] is NUL and the RcvCnt bytes before it hold no line feed.
    bool InvariantHolds() const;

private:
    bool Discarding = false; // the rest of an over-long line is being skipped up to its LF
    bool ResetInHandler = false;

    template <class Handle> void HandOutLines(Handle& handle);
    template <class Handle> bool HandOut(int32_t lineEnd, int32_t consumed, Handle& handle);
    void Take(int32_t count);
    bool SkipDiscarded();
    int32_t FindLineFeed() const;
    int32_t SqueezeNuls(int32_t length);
    void Consume(int32_t count);
};

template <class Receive, class Handle> void LineReceiver::Run(Receive&& receive, Handle&& handle) {
    HandOutLines(handle); // lines kept behind a handler that threw
    const int32_t room = MaxData - RcvCnt; // >= 1: a Run never ends holding 1023 bytes
    const auto got = receive(RcvBuf + RcvCnt, room); // int32_t, or a wider count such as qint64
    if (got <= 0)
        return;
    Take(static_cast<int32_t>(std::min<decltype(got + room)>(got, room)));
    HandOutLines(handle);
}

// Hands out every complete line held, then cuts an over-long one.
template <class Handle> void LineReceiver::HandOutLines(Handle& handle) {
    if (Discarding && !SkipDiscarded())
        return;
    for (int32_t pos = FindLineFeed(); pos >= 0; pos = FindLineFeed())
        if (!HandOut(pos, pos + 1, handle))
            return;
    if (RcvCnt == MaxData) {
        Discarding = true;
        HandOut(MaxLine, MaxData, handle);
    }
}

// Hands out the first lineEnd bytes as a line, then drops the first consumed bytes held, even
// when the handler throws. False when the handler reset the receiver.
template <class Handle> bool LineReceiver::HandOut(int32_t lineEnd, int32_t consumed, Handle& handle) {
    const int32_t length = SqueezeNuls(lineEnd);
    ResetInHandler = false;
    try {
        handle(QByteArrayView(RcvBuf, length));
    } catch (...) {
        if (!ResetInHandler)
            Consume(consumed);
        throw;
    }
    if (ResetInHandler)
        return false;
    Consume(consumed);
    return true;
}
