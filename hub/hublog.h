#pragma once
// The hub's log: one line per event on standard output, each written whole and at once, so that
// journald (or a terminal, or a pipe) gets it as it happens. Nothing is kept on disk by the hub.
// Received bytes reach the log only through EscapeForLog.

#include <QByteArray>
#include <QByteArrayView>
#include <cstdint>

class QSocketNotifier;

// A received line (Windows-1252 bytes) as UTF-8 text that no byte can break out of: every
// control character, C0 and C1 alike (the bytes 0x00-0x1F and 0x7F, and 0x81 0x8D 0x8F 0x90
// 0x9D, which Windows-1252 leaves to C1), is written \xHH with its byte's value, and the
// backslash and the double quote as \\ and \". So the text holds no line break and no terminal
// sequence, and it can stand between double quotes.
QByteArray EscapeForLog(QByteArrayView wire);

// Writes lines to one descriptor (standard output by default) without ever blocking the hub: a
// pipe, a terminal or the journal's socket is written non-blocking, and what it does not take at
// once waits in a queue of QueueLimit bytes, written from the event loop as the reader takes it.
// When the queue is full the record is dropped and counted; once the reader has caught up, one
// record says how many were dropped. A regular file is written directly (it does not block).
// Owns the descriptor it may reopen for that, not the one it is given.
class HubLog {
public:
    explicit HubLog(int fd = 1);
    ~HubLog();
    HubLog(const HubLog&) = delete;
    HubLog& operator=(const HubLog&) = delete;

    // Queues the text and a line feed as one record and writes what the reader takes now; a log
    // that cannot be written (a closed pipe) is left behind without a word, and the hub goes on.
    void Line(QByteArrayView text);
    // Waits at most ms milliseconds for the reader to take what is queued (at the end).
    void Flush(int ms);

    uint64_t Dropped() const { return dropped_; } // since the last record that said so
    qsizetype Queued() const { return queue_.size() - head_; }
    static constexpr qsizetype QueueLimit = 1024 * 1024;

private:
    void Append(QByteArrayView text);
    void WriteQueued();
    void Watch(bool on);

    int fd_;
    int own_ = -1;          // the descriptor reopened non-blocking, or -1
    bool socket_ = false;   // written with MSG_DONTWAIT
    bool broken_ = false;   // the reader went away: records are dropped without a word
    QByteArray queue_;
    qsizetype head_ = 0;
    uint64_t dropped_ = 0;
    QSocketNotifier* notifier_ = nullptr;
};
