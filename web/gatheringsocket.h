#pragma once
// GatheringSocket: a QTcpSocket that gathers what is written to it during one pass of the event
// loop and hands it to the kernel in one send when the pass ends, keeping no buffer while idle.
//
// Why: a WebSocket writes each frame as a header and a payload, two writes; QTcpSocket gathers
// them, but into a buffer of its own whose first block (8 KiB) it keeps for the socket's life,
// which is most of what an idle browser costs the hub. Here the gathered bytes live in a
// QByteArray that is freed once sent. What the kernel does not take goes to QTcpSocket's own
// buffer, behind which every later write queues, so the order holds and Qt flushes the rest.

#include <QByteArray>
#include <QTcpSocket>

class GatheringSocket : public QTcpSocket {
public:
    explicit GatheringSocket(QObject* parent = nullptr);
    ~GatheringSocket() override;

    qint64 bytesToWrite() const override;
    void disconnectFromHost() override;
    // Sends what is gathered now.
    void SendGathered();
    // SendGathered on every socket of the process (a hub that is about to end).
    static void FlushAll();

protected:
    qint64 writeData(const char* data, qint64 size) override;

private:
    QByteArray gathered_;
    bool scheduled_ = false;
    GatheringSocket* prev_ = nullptr; // every live socket, for FlushAll
    GatheringSocket* next_ = nullptr;
};
