/*
 * Turns received bytes into log text, and writes records to a descriptor, keeping in memory what
 * it does not take at once. HubLog::Line puts a record in the queue through Append, then
 * WriteQueued sends what it can; when bytes remain, Watch has the event loop call WriteQueued
 * again once there is room. The bytes still to write run from head_ to the end of queue_. Flush
 * does the same work with poll, so it needs no running event loop.
 */
#include "hub/hublog.h"

#include "protocol/cp1252.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSocketNotifier>
#include <QString>
#include <algorithm>
#include <utility>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

QByteArray EscapeForLog(QByteArrayView wire) {
    static constexpr char Hex[] = "0123456789abcdef";
    const QString text = FromWire(wire); // one character per byte
    QByteArray out;
    out.reserve(wire.size() + wire.size() / 4);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        const auto byte = static_cast<unsigned char>(wire[i]);
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
            out += "\\x";
            out += Hex[byte >> 4];
            out += Hex[byte & 0xF];
        } else if (c == '\\' || c == '"') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) { // UTF-8 by hand: Windows-1252 gives BMP characters only
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            // From U+0800 up a character takes three bytes: the byte 0x80 is the euro sign U+20AC,
            // written E2 82 AC.
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// A pipe or a terminal is shared with whoever else holds it: rather than make that one
// non-blocking for everybody, the hub opens the same pipe or device again for itself.
HubLog::HubLog(int fd) : fd_(fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISREG(st.st_mode))
        return;
    if (S_ISSOCK(st.st_mode)) {
        socket_ = true;
        return;
    }
    const QByteArray path = "/proc/self/fd/" + QByteArray::number(fd);
    // Opening through /proc gives a separate open file description, so O_NONBLOCK does not reach
    // the shared one, as it would through dup.
    own_ = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (own_ >= 0)
        fd_ = own_;
    else if (errno == ENXIO) // a pipe nobody reads: nothing will be written anyway
        broken_ = true;
}

HubLog::~HubLog() {
    // The notifier goes before the descriptor it watches is closed. Records still queued are lost
    // unless Flush ran first.
    delete notifier_;
    if (own_ >= 0)
        ::close(own_);
}

void HubLog::Line(QByteArrayView text) {
    if (broken_)
        return;
    // The extra 1 is the line feed. A record that does not fit is dropped whole: with 1,048,570
    // bytes queued, 5 more fit and 6 do not.
    if (Queued() + text.size() + 1 > QueueLimit) {
        ++dropped_;
        return;
    }
    Append(text);
    WriteQueued();
}

void HubLog::Append(QByteArrayView text) {
    if (head_ == queue_.size()) {
        queue_.resize(0); // keeps its room
        head_ = 0;
    }
    queue_.append(text.data(), text.size());
    queue_ += '\n';
}

void HubLog::WriteQueued() {
    while (head_ < queue_.size()) {
        const char* p = queue_.constData() + head_;
        const auto left = static_cast<size_t>(queue_.size() - head_);
        const ssize_t n = socket_ ? ::send(fd_, p, left, MSG_DONTWAIT | MSG_NOSIGNAL)
                                  : ::write(fd_, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (n <= 0) { // the reader went away
            broken_ = true;
            queue_.clear();
            head_ = 0;
            break;
        }
        head_ += n;
    }
    const bool empty = head_ == queue_.size();
    if (empty && dropped_ > 0 && !broken_) { // caught up: say what was lost
        // exchange zeroes the count before the nested call, so that call cannot come here again.
        Append("log: " + QByteArray::number(std::exchange(dropped_, 0)) +
               " records dropped: standard output was not read fast enough");
        return WriteQueued();
    }
    if (empty) {
        queue_.resize(0);
        head_ = 0;
        if (queue_.capacity() > 64 * 1024)
            queue_.squeeze();
    }
    Watch(!empty);
}

void HubLog::Watch(bool on) {
    // Without an application object the rest stays queued until the next Line or Flush.
    if (on && notifier_ == nullptr && QCoreApplication::instance() != nullptr) {
        notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Write);
        QObject::connect(notifier_, &QSocketNotifier::activated, notifier_,
                         [this] { WriteQueued(); });
    }
    // A writable descriptor would wake the loop over and over, so the notifier is on only while
    // bytes wait.
    if (notifier_ != nullptr && notifier_->isEnabled() != on)
        notifier_->setEnabled(on);
}

void HubLog::Flush(int ms) {
    QDeadlineTimer deadline(ms);
    while (Queued() > 0 && !broken_ && !deadline.hasExpired()) {
        pollfd p{fd_, POLLOUT, 0};
        if (::poll(&p, 1, static_cast<int>(std::max<qint64>(1, deadline.remainingTime()))) < 0 &&
            errno != EINTR)
            break;
        // Runs after a hang-up too: the failing write sets broken_, which ends the loop.
        WriteQueued();
    }
}
