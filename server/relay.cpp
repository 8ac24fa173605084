/*
 * Accepts connections, holds them to the limits and relays text among the clients. An accepted
 * descriptor needs a readable peer and room under the limits; then it goes to the fan-out or
 * becomes a TGereClient, and either way Join links it into one intrusive list. Received text
 * enters through LineReceived or RunReceived and goes out through SendToOtherClients, which
 * divides it between the fan-out and the clients queued to here. Join and Unlink keep links,
 * counts and the per-address table in step, and Unlink also corrects the walks registered in
 * walks_.
 */
#include "server/relay.h"

#include "platform/wsockerr.h"
#include "server/gereclient.h"

#include <QDeadlineTimer>
#include <arpa/inet.h>
#include <cstring>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

struct Peer {
    QByteArray Address;
    QByteArray Label;
    int Errno = 0; // getpeername failed: the peer reset the connection before it was taken
};

// A burst of refusals ends after this long without one; a long one is reported every minute.
constexpr qint64 kBurstQuietMs = 1000;
constexpr qint64 kBurstReportMs = 60 * 1000;

qint64 NowMs() { return QDeadlineTimer::current().deadline(); }

// Leaves the descriptor open in every case; closing it after a failure is the caller's part. A
// peer that is not IPv4 comes back with EAFNOSUPPORT and so is handled like one that has gone.
Peer PeerOf(int handle) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getpeername(handle, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
        return {{}, "(gone)", errno};
    if (sa.sin_family != AF_INET)
        return {{}, "(gone)", EAFNOSUPPORT};
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text);
    return {text, QByteArray(text) + ":" + QByteArray::number(ntohs(sa.sin_port))};
}

} // namespace

Relay::Relay(RelayObserver& observer, RelayLimits limits)
    : observer_(observer), limits_(limits), budget_(limits.MaxQueuedBytes, limits.QueuedTotal) {
    // Ticks at half the quiet time, so a burst is seen as over about 1 to 1.5 s after its last
    // refusal.
    burstTimer_.setInterval(int(kBurstQuietMs / 2));
    QObject::connect(&burstTimer_, &QTimer::timeout, &owner_, [this] { ReportBursts(false); });
    SrvWSocket.OnSessionAvailable = [this](TWSocket*, uint16_t) { SrvWSocketSessionAvailable(); };
    // Out of descriptors or memory the listener resets new connections itself.
    SrvWSocket.OnSessionRefused = [this](TWSocket*, uint16_t error) {
        Refused(RelayRefusal::Cause::Resources, wsockerr::ErrnoFromCode(error));
    };
}

// The accepted clients are children of owner_, which is destroyed after this body and after
// perAddress_. Their destructors still call Forget, and the cleared linked_ makes that do nothing
// instead of touching members already gone.
Relay::~Relay() {
    for (RelayClient* c = head_; c != nullptr; c = c->next_)
        c->linked_ = false;
    head_ = nullptr;
    count_ = 0;
}

void Relay::Listen(const QByteArray& addr, uint16_t port) {
    SrvWSocket.SetAddr(addr);
    SrvWSocket.SetPort(QByteArray::number(port));
    SrvWSocket.SetProto("tcp");
    SrvWSocket.Listen();
}

void Relay::AdoptListener(int handle) { SrvWSocket.AdoptListener(handle); }

void Relay::StopListening() {
    SrvWSocket.Close();
    ReportBursts(true);
}

// The first refusal of a burst is reported at once, the next ones for the same cause and
// address are counted: a client that reconnects in a loop must not flood the owner's log.
void Relay::CountRefusal(RelayRefusal::Cause what, const QByteArray& address,
                         const QByteArray& label, int count, int err) {
    const qint64 now = NowMs();
    // The cause's number, a space, the address: AddressLimit gives "4 " and then the address. Gone
    // has no address, so all its refusals share the key "5 ".
    const QByteArray key = QByteArray::number(int(what)) + ' ' + address;
    auto it = bursts_.find(key);
    if (it == bursts_.end()) {
        // Times starts at 0 because this refusal is reported right here; the entry stays so that
        // the next one is counted instead.
        bursts_.insert(key, Burst{0, count, now, now, now});
        if (!burstTimer_.isActive())
            burstTimer_.start();
        observer_.ConnectionsRefused({what, err, label, count});
        return;
    }
    // The first one counted since the last report starts the time span anew, so Seconds covers
    // only the refusals in Times.
    if (it->Times == 0)
        it->FirstMs = now;
    ++it->Times;
    it->Count = count;
    it->LastMs = now;
}

// Runs on the timer's ticks, and with `all` when listening stops, which treats every burst as
// over. A burst whose single refusal was already reported has Times 0 and is erased without a
// second report.
void Relay::ReportBursts(bool all) {
    const qint64 now = NowMs();
    for (auto it = bursts_.begin(); it != bursts_.end();) {
        // With the last refusal at 10000 ms, a tick at 10900 keeps the burst and one at 11000 ends
        // it. A burst that goes on is reported once 60000 ms have passed since ReportedMs, and its
        // entry stays, so later refusals are still counted.
        const bool over = all || now - it->LastMs >= kBurstQuietMs;
        if (it->Times > 0 && (over || now - it->ReportedMs >= kBurstReportMs)) {
            const qsizetype space = it.key().indexOf(' ');
            RelayRefusal r{RelayRefusal::Cause(it.key().left(space).toInt()), 0,
                           it.key().mid(space + 1), it->Count};
            r.More = true;
            r.Times = it->Times;
            r.Seconds = double(it->LastMs - it->FirstMs) / 1000;
            it->Times = 0;
            it->ReportedMs = now;
            observer_.ConnectionsRefused(r);
        }
        it = over ? bursts_.erase(it) : std::next(it);
    }
    if (bursts_.isEmpty())
        burstTimer_.stop();
}

// Resources and AcceptFailed share the one flag refusing_: after either is reported, both stay
// silent until Served clears it. Other causes pass straight through.
void Relay::Refused(RelayRefusal::Cause what, int err, const QByteArray& label, int count) {
    const bool burst = what == RelayRefusal::Cause::Resources || what == RelayRefusal::Cause::AcceptFailed;
    if (burst) {
        if (refusing_)
            return;
        refusing_ = true;
    }
    observer_.ConnectionsRefused({what, err, label, count});
}

void Relay::Served() {
    if (!refusing_)
        return;
    refusing_ = false;
    observer_.AcceptingAgain();
}

void Relay::SrvWSocketSessionAvailable() {
    int handle = -1;
    if (!limits_.KeepListening) {
        handle = SrvWSocket.Accept();
    } else {
        try {
            handle = SrvWSocket.Accept();
        } catch (const ESocketException& e) { // the listener tries again a little later
            Refused(RelayRefusal::Cause::AcceptFailed, wsockerr::ErrnoFromCode(e.ErrorCode));
            return;
        }
    }
    // A successful accept is enough to end the failing state, even if this connection is then
    // refused by a limit.
    Served();
    Peer peer = PeerOf(handle);
    // A connection whose peer is gone already has no address to be counted under: its lines
    // would be relayed outside the per-address limit.
    if (peer.Errno != 0) {
        ::close(handle);
        return CountRefusal(RelayRefusal::Cause::Gone, {}, peer.Label, 0, peer.Errno);
    }
    if (Refuses(peer.Address, peer.Label)) {
        ::close(handle);
        return;
    }
    // The difference is the number of clients on this relay's own thread: with 10 linked and 7 at
    // the fan-out, Takes is asked about 3.
    if (fanOut_ != nullptr && fanOut_->Takes(count_ - elsewhereCount_)) { // read and written on another thread from now on
        RelayClient& client = fanOut_->Adopt(handle, std::move(peer.Address), std::move(peer.Label));
        // Set before Join, which reads it to raise elsewhereCount_.
        client.elsewhere_ = true;
        Join(client);
        return;
    }
    TGereClient* client = nullptr;
    if (!limits_.KeepListening) {
        client = new TGereClient(&owner_, *this, handle);
    } else {
        try {
            client = new TGereClient(&owner_, *this, handle);
        } catch (const ESocketException& e) { // the client closed the descriptor
            return Refused(RelayRefusal::Cause::TakeOver, wsockerr::ErrnoFromCode(e.ErrorCode), peer.Label);
        }
    }
    // Address must be in place before Join, which counts the client under it.
    client->Address = std::move(peer.Address);
    client->Label = std::move(peer.Label);
    Join(*client);
    // Several connections are taken in one turn of the loop: each reads what it has sent before
    // the next one can relay to it. It may leave inside the call.
    client->ReadPending();
}

std::optional<RelayRefusal::Cause> Relay::Refuses(const QByteArray& address, const QByteArray& label) {
    // The newcomer is not yet in count_, so a limit of 100 admits it at 99 and refuses it at 100.
    if (limits_.MaxClients > 0 && count_ >= limits_.MaxClients) {
        CountRefusal(RelayRefusal::Cause::TotalLimit, address, label, count_);
        return RelayRefusal::Cause::TotalLimit;
    }
    if (limits_.MaxPerAddress > 0 && CountFrom(address) >= limits_.MaxPerAddress) {
        CountRefusal(RelayRefusal::Cause::AddressLimit, address, label, CountFrom(address));
        return RelayRefusal::Cause::AddressLimit;
    }
    return std::nullopt;
}

void Relay::Join(RelayClient& client) {
    if (client.linked_)
        return;
    client.linked_ = true;
    client.prev_ = nullptr;
    client.next_ = head_;
    if (head_ != nullptr)
        head_->prev_ = &client;
    head_ = &client;
    ++count_;
    if (client.elsewhere_)
        ++elsewhereCount_;
    if (limits_.MaxPerAddress > 0)
        ++perAddress_[client.Address];
    // Reported last, when links and counts already include the client, so the observer may send to
    // it or make it leave.
    observer_.ClientArrived(client);
}

void Relay::Leave(RelayClient& client, uint16_t error) {
    if (!client.linked_)
        return;
    // Unlinking clears linked_ before the report, so a second Leave or a later Forget for this
    // client does nothing.
    Unlink(client);
    observer_.ClientLeft(client, error);
}

void Relay::Forget(RelayClient& client) {
    if (client.linked_)
        Unlink(client);
}

void Relay::Unlink(RelayClient& client) {
    // A walk about to visit this client is moved to the one behind it. In a list C, B, A, a walk
    // that has returned C holds B as next; if B leaves while C is served, the walk goes on with A.
    for (Traversal* walk = walks_; walk != nullptr; walk = walk->outer_)
        if (walk->next_ == &client)
            walk->next_ = client.next_;
    if (client.prev_ != nullptr)
        client.prev_->next_ = client.next_;
    else
        head_ = client.next_;
    if (client.next_ != nullptr)
        client.next_->prev_ = client.prev_;
    client.prev_ = client.next_ = nullptr;
    client.linked_ = false;
    --count_;
    if (client.elsewhere_)
        --elsewhereCount_;
    // Looks the client up by its current Address, which therefore has to stay as it was at Join.
    // The entry goes at zero, so the table holds only addresses with clients.
    if (limits_.MaxPerAddress > 0) {
        auto it = perAddress_.find(client.Address);
        if (it != perAddress_.end() && --*it <= 0)
            perAddress_.erase(it);
    }
}

bool Relay::LineReceived(RelayClient& from, QByteArrayView line, QByteArray& run) {
    if (limits_.HoldClientShutdownLine && IsShutdownLine(line)) {
        ShutdownLineHeld(from);
        return false;
    }
    // Appended before the report because the observer may throw; the line is then already in the
    // caller's run.
    AppendRelayedLine(line, run);
    return observer_.LineReceived(from, SplitChatLine(line));
}

// Open walks form a stack through outer_, so walks may nest but must end in reverse order, as
// scoped objects do. Clients that join later are linked ahead of next_ and are not visited by this
// walk.
Relay::Traversal::Traversal(Relay& relay) : relay_(relay), next_(relay.head_), outer_(relay.walks_) {
    relay_.walks_ = this;
}

Relay::Traversal::~Traversal() { relay_.walks_ = outer_; }

RelayClient* Relay::Traversal::Next() {
    RelayClient* c = next_;
    // Steps on before handing the client out, so the caller never needs the links of a client that
    // may have left.
    if (c != nullptr)
        next_ = c->next_;
    return c;
}

void Relay::ShutdownLineHeld(RelayClient& from) {
    // The flag is set before the report, so a repeated call from inside it stays silent.
    if (!std::exchange(from.sentShutdownLine_, true))
        observer_.ShutdownLineHeld(from);
}

// Splits at '\n' without passing it on: "a\nb\n" reports "a" and "b" and no empty line after them.
// A last piece without '\n' is reported too.
void Relay::RunReceived(RelayClient& from, const QByteArray& run) {
    const char* p = run.constData();
    const char* const end = p + run.size();
    while (p < end) {
        const auto* lf = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        const char* stop = lf != nullptr ? lf : end;
        observer_.LineReceived(from, SplitChatLine(QByteArrayView(p, stop - p)));
        p = stop + 1;
    }
    SendToOtherClients(run, &from);
}

void Relay::SendToClients(const QByteArray& text) { SendToOtherClients(text, nullptr); }

void Relay::SendToOtherClients(const QByteArray& text, const RelayClient* skip) {
    if (fanOut_ != nullptr)
        fanOut_->Broadcast(text, skip);
    // With fanOutEveryRun_ the fan-out brings the run back through SendToOwnClients; queueing it
    // here as well would deliver it twice.
    if (fanOut_ == nullptr || !fanOutEveryRun_)
        SendToOwnClients(text, skip);
}

void Relay::SendToOwnClients(const QByteArray& text, const RelayClient* skip) {
    ForEachClient([&](RelayClient& client) {
        // Clients at the fan-out are left out because Broadcast already covers them.
        if (&client != skip && !client.elsewhere_)
            client.Queue(text);
    });
}

void Relay::SendTermineToClients() { SendToClients(BuildShutdownLine()); }
