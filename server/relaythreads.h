#pragma once
// RelayThreads: a relay's clients spread over worker threads, each with its own event loop, its
// own epoll set and its own share of the clients (the least loaded worker takes the next one).
// The relay it serves (the front) keeps the listener, the accept path with its limits, the count
// and every report to its owner, on its own thread; a worker reads its clients and writes to
// them.
//
// One order for everyone: a worker reads a client's lines into a run as the relay does and hands
// the run to the front; the front reports its lines and hands the same run, unchanged and not
// copied (a QByteArray, shared), to every worker, one hand-off per worker per run, in the order
// the runs reached it. Each worker queues what it is handed, in that order, to its clients but the
// sender. So every receiver gets the lines in the front's one order, each once, never its own.
//
// The front holds each client as a stand-in (a RelayClient whose calls are handed to its worker);
// the worker's TGereClient lives in a relay of the worker's own that does not listen.

#include "platform/wsocket.h"
#include "server/relay.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <atomic>
#include <memory>
#include <vector>

class RelayThreads : public RelayFanOut {
public:
    // Starts `threads` workers for `front` (which it sets as the front's fan-out); each worker's
    // relay gets `workerLimits` (the accept limits there are unused). The front keeps the
    // connections it accepts while it holds fewer than `frontClients` clients of its own: in a
    // small room a hand-off to another thread costs more than the writes it would spread.
    RelayThreads(Relay& front, int threads, RelayLimits workerLimits = {}, int frontClients = 0);
    // Stops the workers; their clients are closed as a relay's destructor closes them, and
    // leave the front without a report.
    ~RelayThreads() override;
    RelayThreads(const RelayThreads&) = delete;
    RelayThreads& operator=(const RelayThreads&) = delete;

    RelayClient& Adopt(int handle, QByteArray address, QByteArray label) override;
    void Broadcast(const QByteArray& text, const RelayClient* skip) override;
    bool Takes(int here) const override;

    // TWSocket::WaitForFinished on every worker at once: runs the front's loop meanwhile (a
    // second signal can still bring the deadlines to now, CutFinishing) and adds up their counts.
    TWSocket::FinishCount WaitForFinished();
    void CutFinishing();

    int Threads() const { return int(workers_.size()); }
    // The clients each worker holds now, as the front counts them.
    std::vector<int> Loads() const;
    // The number of worker threads `auto` stands for: the cores this process may run on, at most
    // kMaxAutoThreads.
    static int AutoThreads();
    static constexpr int kMaxAutoThreads = 8;

private:
    class Mailbox;
    class Worker;
    class Remote;
    class SenderHold;
    friend class Worker;
    friend class Remote;

    // From a worker, on the front's thread.
    void RunFromWorker(Remote* from, const QByteArray& run);
    void LeftInWorker(Remote* from, uint16_t error);
    void HeldInWorker(Remote* from);

    Relay& front_;
    const int frontClients_;
    // Bytes of runs handed over and not yet queued to their clients, each worker's share counted:
    // past the limit the thread that read the run holds its sender (SenderHold).
    std::atomic<qint64> inFlight_{0};
    const qint64 inFlightLimit_;
    static constexpr qint64 kInFlightPerWorker = 512 * 1024;
    std::unique_ptr<Mailbox> home_; // the front thread's end of the hand-offs
    std::unique_ptr<SenderHold> frontHold_; // the front's own senders
    std::vector<std::unique_ptr<Worker>> workers_; // after home_: they hand over to it to the end
    QSet<Remote*> remotes_;
};
