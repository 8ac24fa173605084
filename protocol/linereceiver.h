#pragma once
// Cuts one connection's byte stream into lines, in place, in one fixed buffer.
// Owns RcvBuf and RcvCnt; points to nothing.
//
// Bounds: RcvBuf holds at most 1023 data bytes and a NUL, so the longest line handed out whole
// has 1022 bytes. When 1023 bytes are held with no line feed, the first 1022 are handed out as
// the line and the rest of that line is discarded up to and including its line feed.
// NUL bytes never hide the line feeds behind them (the search goes by count), and are taken out
// of the line handed out.

#include <QByteArrayView>
#include <cstdint>

class LineReceiver {
public:
    static constexpr int32_t BufSize = 1024;
    static constexpr int32_t MaxLine = BufSize - 2; // 1022

    char RcvBuf[BufSize] = {};
    int32_t RcvCnt = 0;

    // One data-available event: one read through receive(char* dst, int32_t size) -> int32_t
    // into the free part of RcvBuf, then handle(QByteArrayView line) once per complete line, in
    // order (no LF, no NUL; while handle runs the line also stands NUL-terminated at RcvBuf).
    // If handle throws, the handled line is dropped, the bytes behind it are kept (and handed out
    // at the next event), and the exception leaves Run.
    template <class Receive, class Handle> void Run(Receive&& receive, Handle&& handle);

    // Forgets everything held (a new connection starts on an empty buffer).
    void Reset();
    // RcvBuf[RcvCnt] is NUL and the RcvCnt bytes before it hold no line feed.
    bool InvariantHolds() const;
};
