#pragma once
// The hub's log: one line per event on standard output, each written whole and at once, so that
// journald (or a terminal, or a pipe) gets it as it happens. Nothing is kept on disk by the hub.
// Received bytes reach the log only through EscapeForLog.

#include <QByteArray>
#include <QByteArrayView>

// A received line (Windows-1252 bytes) as UTF-8 text that no byte can break out of: every
// control character, C0 and C1 alike (the bytes 0x00-0x1F and 0x7F, and 0x81 0x8D 0x8F 0x90
// 0x9D, which Windows-1252 leaves to C1), is written \xHH with its byte's value, and the
// backslash and the double quote as \\ and \". So the text holds no line break and no terminal
// sequence, and it can stand between double quotes.
QByteArray EscapeForLog(QByteArrayView wire);

// Writes lines to one descriptor (standard output by default); owns nothing.
class HubLog {
public:
    explicit HubLog(int fd = 1) : fd_(fd) {}
    // Writes the text and a line feed in one write; a log that cannot be written (a closed pipe)
    // is left behind without a word, and the hub goes on relaying.
    void Line(QByteArrayView text);

private:
    int fd_;
    QByteArray buffer_;
};
