#include "server/relaythreads.h"

#include "server/gereclient.h"

#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <QSocketNotifier>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <sched.h>
#include <string>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {
constexpr int kResumeCheckMs = 2;
} // namespace

// The hand-off between two threads: tasks queued under a lock, run in order on the thread that
// drains them, woken through an eventfd its own QSocketNotifier watches. Nothing of Qt's
// cross-thread machinery carries data, so every hand-off is a lock the thread checker sees.
// A task may run a nested loop (the end's wait): tasks handed over meanwhile still run in it,
// after the ones already waiting.
class RelayThreads::Mailbox {
public:
    Mailbox() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (fd_ < 0)
            throw ESocketException("eventfd: " + std::string(std::strerror(errno)));
    }
    ~Mailbox() { ::close(fd_); }
    Mailbox(const Mailbox&) = delete;
    Mailbox& operator=(const Mailbox&) = delete;

    // On the draining thread, before its loop runs.
    void Open() {
        notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                         [this] { Drain(); });
    }
    void Close() { notifier_.reset(); }

    void Post(std::function<void()> task) {
        bool wake = false;
        {
            const std::lock_guard<std::mutex> hold(lock_);
            tasks_.push_back(std::move(task));
            wake = !signalled_;
            signalled_ = true;
        }
        if (wake)
            Wake();
    }

private:
    // What was waiting at the wake is taken in one send batch: the runs handed over since the
    // last wake reach each client in one write, so a busy thread writes less per line the busier
    // it is. What comes meanwhile waits for the next wake, so the batch always ends.
    void Drain() {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = ::read(fd_, &count, sizeof count);
        size_t waiting = 0;
        {
            const std::lock_guard<std::mutex> hold(lock_);
            waiting = tasks_.size();
        }
        {
            const TWSocket::SendBatch sends;
            for (; waiting > 0; --waiting) {
                std::function<void()> task;
                {
                    const std::lock_guard<std::mutex> hold(lock_);
                    if (tasks_.empty())
                        break;
                    task = std::move(tasks_.front());
                    tasks_.pop_front();
                    signalled_ = false; // a task handed over while this one runs wakes a nested loop
                }
                task();
            }
        }
        bool wake = false;
        {
            const std::lock_guard<std::mutex> hold(lock_);
            wake = !tasks_.empty() && !signalled_;
            signalled_ = signalled_ || wake;
        }
        if (wake)
            Wake();
    }

    void Wake() {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(fd_, &one, sizeof one);
    }

    int fd_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::mutex lock_;
    std::deque<std::function<void()>> tasks_;
    bool signalled_ = false;
};

// The runs handed over and not yet queued by every worker pass the bound: the senders read on
// this thread are not read until they are down to half of it, so TCP slows them, as on one
// thread where reading waits for the writing. Without it a fast sender would fill the hand-offs
// without bound. Lives on the thread of the senders it holds.
class RelayThreads::SenderHold {
public:
    explicit SenderHold(const RelayThreads& owner) : owner_(owner) {
        resume_.setInterval(kResumeCheckMs);
        QObject::connect(&resume_, &QTimer::timeout, &resume_, [this] { ResumeIfDrained(); });
    }

    // After a run of `sender`'s was handed over.
    void Check(TGereClient* sender) {
        if (owner_.inFlight_ <= owner_.inFlightLimit_ || sender == nullptr || !sender->Reading())
            return;
        sender->SetReading(false);
        held_.emplace_back(sender);
        if (!resume_.isActive())
            resume_.start();
    }

private:
    void ResumeIfDrained() {
        if (owner_.inFlight_ > owner_.inFlightLimit_ / 2)
            return;
        resume_.stop();
        for (const QPointer<TGereClient>& c : std::exchange(held_, {}))
            if (c && c->State() == wsConnected && !c->Finishing())
                c->SetReading(true);
    }

    const RelayThreads& owner_;
    QTimer resume_; // runs while senders are held
    std::vector<QPointer<TGereClient>> held_;
};

// One worker: a thread with its own loop and a relay of its own that does not listen, whose
// clients are TGereClients. Its relay's fan-out is the worker itself, so a client's run goes to
// the front rather than to the worker's other clients. `load` is the front's count of it;
// everything else is the worker thread's.
class RelayThreads::Worker : public RelayObserver, public RelayFanOut {
public:
    Worker(RelayThreads& owner, const RelayLimits& limits, int index) : owner_(owner) {
        // A thread of the standard library rather than a QThread: its start and its join are
        // ones the thread checker sees (QThread's happen inside Qt); Qt adopts it for its loop.
        thread_ = std::thread([this, limits, index] {
            QThread::currentThread()->setObjectName(QStringLiteral("relay %1").arg(index));
            Run(limits);
        });
        // Running before the first client comes: a thread's start takes descriptors, which
        // must not be short by then.
        std::unique_lock<std::mutex> hold(startLock_);
        started_.wait(hold, [this] { return running_; });
    }

    ~Worker() override {
        Post([this] { loop_->quit(); });
        thread_.join();
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Runs f on the worker's thread, after everything handed to it before.
    template <class F> void Post(F&& f) { mailbox_.Post(std::forward<F>(f)); }

    // ---- On the worker's thread ----

    void Run(const RelayLimits& limits) {
        QEventLoop loop; // gives the thread its event dispatcher
        TWSocket::PrepareThread();
        loop_ = &loop;
        relay_ = std::make_unique<Relay>(*this, limits);
        relay_->SetFanOut(this, true);
        hold_ = std::make_unique<SenderHold>(owner_);
        mailbox_.Open();
        {
            // Notified under the lock: the waiter may go on and end this object at once.
            const std::lock_guard<std::mutex> hold(startLock_);
            running_ = true;
            started_.notify_one();
        }
        loop.exec();
        // The clients close as at a relay's end, on the thread their sockets belong to.
        relay_.reset();
        hold_.reset();
        remoteOf_.clear();
        localOf_.clear();
        mailbox_.Close();
    }

    // `key` is the stand-in as the front names it (a RelayClient), `remote` the same to hand back.
    void Take(Remote* remote, const RelayClient* key, int handle, const QByteArray& address,
              const QByteArray& label) {
        TGereClient* client = nullptr;
        try {
            client = new TGereClient(&relay_->ClientOwner(), *relay_, handle);
        } catch (const ESocketException& e) { // the client closed the descriptor
            return ToFront([remote, code = uint16_t(e.ErrorCode)](RelayThreads& t) {
                t.LeftInWorker(remote, code);
            });
        }
        client->Address = address;
        client->Label = label;
        remoteOf_.insert(client, Link{remote, key, client});
        localOf_.insert(key, client);
        relay_->Join(*client);
        // It reads what it has sent before anything is relayed to it, as on the front's thread.
        client->ReadPending();
    }

    void Deliver(const QByteArray& run, const RelayClient* skip) {
        const TWSocket::SendBatch sends;
        relay_->SendToOwnClients(run, localOf_.value(skip));
        owner_.inFlight_ -= run.size();
    }

    // A call of the front for one client; nothing when it has left meanwhile.
    template <class F> void ForClient(const RelayClient* remote, F&& f) {
        if (RelayClient* client = localOf_.value(remote)) {
            const TWSocket::SendBatch sends;
            f(*client);
        }
    }

    int load = 0; // the front's count of this worker's clients

private:
    template <class F> void ToFront(F&& f) {
        RelayThreads* owner = &owner_;
        owner_.home_->Post([owner, f = std::forward<F>(f)] { f(*owner); });
    }

    // RelayObserver: the worker's relay reports here; the front reports to the owner.
    bool LineReceived(RelayClient&, const ChatLineView&) override { return true; }
    void ShutdownLineHeld(RelayClient& client) override {
        if (Remote* remote = remoteOf_.value(&client).remote)
            ToFront([remote](RelayThreads& t) { t.HeldInWorker(remote); });
    }
    void ClientLeft(RelayClient& client, uint16_t error) override {
        const Link link = remoteOf_.take(&client);
        Remote* remote = link.remote;
        localOf_.remove(link.key);
        if (remote != nullptr)
            ToFront([remote, error](RelayThreads& t) { t.LeftInWorker(remote, error); });
    }

    // RelayFanOut: the worker's relay accepts nothing; a client's run goes to the front. The
    // client reuses its run's buffer, so the run is copied once here, and shared from then on.
    RelayClient& Adopt(int, QByteArray, QByteArray) override { std::abort(); }
    void Broadcast(const QByteArray& run, const RelayClient* from) override {
        Remote* remote = remoteOf_.value(from).remote;
        if (remote == nullptr || run.isEmpty())
            return;
        owner_.inFlight_ += run.size();
        ToFront([remote, run = QByteArray(run.constData(), run.size())](RelayThreads& t) {
            t.RunFromWorker(remote, run);
        });
        hold_->Check(remoteOf_.value(from).socket);
    }

    RelayThreads& owner_;
    Mailbox mailbox_;
    std::thread thread_;
    QEventLoop* loop_ = nullptr;
    std::unique_ptr<SenderHold> hold_;
    std::mutex startLock_;
    std::condition_variable started_;
    bool running_ = false;
    std::unique_ptr<Relay> relay_;
    struct Link {
        Remote* remote = nullptr;
        const RelayClient* key = nullptr;
        TGereClient* socket = nullptr;
    };
    QHash<const RelayClient*, Link> remoteOf_; // by the worker's own client
    QHash<const RelayClient*, RelayClient*> localOf_; // by the front's stand-in
};

// The front's stand-in for a client a worker holds: what the front asks of it is handed to the
// worker, keyed by this stand-in (the worker ignores a key whose client has left).
class RelayThreads::Remote : public RelayClient {
public:
    explicit Remote(Worker& worker) : worker_(worker) {}
    Worker& Home() const { return worker_; }
    const RelayClient* Key() const { return this; }

    void Queue(const QByteArray& run) override {
        worker_.Post([w = &worker_, key = Key(), run] {
            w->ForClient(key, [&](RelayClient& c) { c.Queue(run); });
        });
    }
    void CloseClient() override {
        open_ = false;
        worker_.Post([w = &worker_, key = Key()] {
            w->ForClient(key, [](RelayClient& c) { c.CloseClient(); });
        });
    }
    bool IsOpen() const override { return open_; }
    void Finish(std::chrono::milliseconds within) override {
        open_ = false;
        worker_.Post([w = &worker_, key = Key(), within] {
            w->ForClient(key, [within](RelayClient& c) { c.Finish(within); });
        });
    }
    void DropQueuedLines() override {
        worker_.Post([w = &worker_, key = Key()] {
            w->ForClient(key, [](RelayClient& c) { c.DropQueuedLines(); });
        });
    }

private:
    Worker& worker_;
    bool open_ = true;
};

RelayThreads::RelayThreads(Relay& front, int threads, RelayLimits workerLimits, int frontClients)
    : front_(front), frontClients_(frontClients),
      inFlightLimit_(kInFlightPerWorker * std::max(threads, 1)),
      home_(std::make_unique<Mailbox>()), frontHold_(std::make_unique<SenderHold>(*this)) {
    home_->Open();
    workerLimits.MaxClients = 0;
    workerLimits.MaxPerAddress = 0;
    for (int i = 0; i < std::max(threads, 1); ++i)
        workers_.push_back(std::make_unique<Worker>(*this, workerLimits, i));
    front_.SetFanOut(this);
}

RelayThreads::~RelayThreads() {
    front_.SetFanOut(nullptr);
    workers_.clear();
    for (Remote* remote : std::as_const(remotes_)) {
        front_.Forget(*remote);
        delete remote;
    }
}

int RelayThreads::AutoThreads() {
    cpu_set_t set;
    CPU_ZERO(&set);
    const int cores = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    return std::clamp(cores, 1, kMaxAutoThreads);
}

std::vector<int> RelayThreads::Loads() const {
    std::vector<int> loads;
    for (const auto& w : workers_)
        loads.push_back(w->load);
    return loads;
}

RelayClient& RelayThreads::Adopt(int handle, QByteArray address, QByteArray label) {
    Worker& worker = **std::min_element(workers_.begin(), workers_.end(),
                                        [](const auto& a, const auto& b) { return a->load < b->load; });
    ++worker.load;
    auto* remote = new Remote(worker);
    remote->Address = address;
    remote->Label = label;
    remotes_.insert(remote);
    worker.Post([w = &worker, remote, handle, address = std::move(address),
                 label = std::move(label)] { w->Take(remote, remote, handle, address, label); });
    return *remote;
}

bool RelayThreads::Takes(int here) const { return here >= frontClients_; }

// The same run, shared, to every worker: one hand-off each.
// `skip` is only a key here: it may be a client of the front's own (a browser, a TCP client of
// a small room), which is held like a worker's sender when the hand-offs pass their bound.
// A worker with no client is skipped: a client given to it later is handed over after this run.
void RelayThreads::Broadcast(const QByteArray& text, const RelayClient* skip) {
    const auto* sender = dynamic_cast<const TGereClient*>(skip); // read on the front
    QByteArray run; // made at the first worker with clients: a small room has none
    for (const auto& worker : workers_) {
        if (worker->load == 0)
            continue;
        // A client read on the front reuses its run's buffer: the workers share a copy, made
        // once, as a worker's run is copied once when it reaches the front.
        if (run.isNull())
            run = sender != nullptr ? QByteArray(text.constData(), text.size()) : text;
        inFlight_ += run.size();
        worker->Post([w = worker.get(), run, skip] { w->Deliver(run, skip); });
    }
    if (sender != nullptr)
        frontHold_->Check(const_cast<TGereClient*>(sender));
}

void RelayThreads::RunFromWorker(Remote* from, const QByteArray& run) {
    inFlight_ -= run.size();
    if (!remotes_.contains(from))
        return;
    try {
        front_.RunReceived(*from, run);
    } catch (...) { // an owner's report that throws ends that run's reports, as a data event's
    }
}

void RelayThreads::HeldInWorker(Remote* from) {
    if (remotes_.contains(from))
        front_.ShutdownLineHeld(*from);
}

void RelayThreads::LeftInWorker(Remote* from, uint16_t error) {
    if (!remotes_.remove(from))
        return;
    --from->Home().load;
    front_.Leave(*from, error);
    delete from;
}

TWSocket::FinishCount RelayThreads::WaitForFinished() {
    TWSocket::FinishCount total;
    int pending = int(workers_.size());
    QEventLoop loop;
    for (const auto& worker : workers_) {
        worker->Post([home = home_.get(), &total, &pending, &loop] {
            const TWSocket::FinishCount count = TWSocket::WaitForFinished();
            home->Post([count, &total, &pending, &loop] {
                total.Sent += count.Sent;
                total.Cut += count.Cut;
                total.Failed += count.Failed;
                if (--pending == 0)
                    loop.quit();
            });
        });
    }
    if (pending > 0)
        loop.exec();
    return total;
}

void RelayThreads::CutFinishing() {
    for (const auto& worker : workers_)
        worker->Post([] { TWSocket::CutFinishing(); });
}
