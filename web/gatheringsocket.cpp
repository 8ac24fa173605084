/*
 * Gathers writes in a byte array and sends them with one system call from a queued call to the
 * same socket, leaving to QTcpSocket whatever the kernel does not take. Each socket links itself
 * into a process-wide list for as long as it lives, so that one call can send for the whole list,
 * which has no lock.
 */
#include "web/gatheringsocket.h"

#include <QMetaObject>
#include <sys/socket.h>
#include <utility>

namespace {
GatheringSocket* allSockets = nullptr; // the loop's thread only
}

GatheringSocket::GatheringSocket(QObject* parent) : QTcpSocket(parent) {
    next_ = allSockets;
    if (next_ != nullptr)
        next_->prev_ = this;
    allSockets = this;
}

GatheringSocket::~GatheringSocket() {
    if (prev_ != nullptr)
        prev_->next_ = next_;
    else
        allSockets = next_;
    if (next_ != nullptr)
        next_->prev_ = prev_;
}

void GatheringSocket::FlushAll() {
    for (GatheringSocket* s = allSockets; s != nullptr; s = s->next_)
        s->SendGathered();
}

qint64 GatheringSocket::bytesToWrite() const {
    return QTcpSocket::bytesToWrite() + gathered_.size();
}

qint64 GatheringSocket::writeData(const char* data, qint64 size) {
    if (QTcpSocket::bytesToWrite() > 0 || state() != ConnectedState)
        return QTcpSocket::writeData(data, size); // behind what already waits there
    gathered_.append(data, size);
    if (!scheduled_) {
        scheduled_ = true;
        QMetaObject::invokeMethod(this, &GatheringSocket::SendGathered, Qt::QueuedConnection);
    }
    return size;
}

void GatheringSocket::SendGathered() {
    scheduled_ = false;
    if (gathered_.isEmpty())
        return;
    // Taken out before anything is written, so bytesToWrite does not count the same bytes twice
    // once Qt holds the rest.
    const QByteArray out = std::exchange(gathered_, QByteArray());
    qsizetype sent = 0;
    if (QTcpSocket::bytesToWrite() == 0 && state() == ConnectedState) {
        const ssize_t n = ::send(static_cast<int>(socketDescriptor()), out.constData(),
                                 static_cast<size_t>(out.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
            sent = n;
    }
    // With 5000 bytes gathered and 3000 taken, 2000 go to Qt; a failed send leaves sent at 0 and
    // passes on the 5000.
    if (sent < out.size()) // the kernel is full, or the socket failed: Qt's buffer and errors
        QTcpSocket::writeData(out.constData() + sent, out.size() - sent);
}

void GatheringSocket::disconnectFromHost() {
    SendGathered();
    QTcpSocket::disconnectFromHost();
}
