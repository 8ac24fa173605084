#include "hub/hub.h"

#include "history/history.h"
#include "history/historytail.h"
#include "hub/hublog.h"
#include "platform/wsockerr.h"
#include "protocol/chatline.h"
#include "web/browserclient.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

QByteArray Dotted(const in_addr& a) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

// An errno as the log says it: its name and the system's text ("ECONNRESET Connection reset by
// peer"); a code with no errno behind it (a lookup's) by its number.
QByteArray ErrnoText(int err) {
    const char* name = err > 0 ? ::strerrorname_np(err) : nullptr;
    if (name == nullptr)
        return "error " + QByteArray::number(err);
    return QByteArray(name) + " " + std::strerror(err);
}

// A relayed line in the hub's history, with the address of the client that sent it.
void KeepInHistory(History& history, const ChatLineView& line, const QByteArray& sender) {
    HistoryRecord record = ReceivedRecord(0, line.ColorText, line.SenderField, line.MessageText, false);
    record.Address = QString::fromLatin1(sender);
    history.Add(std::move(record));
}

QByteArray Connections(const RelayRefusal& refusal) {
    return QByteArray::number(refusal.Times) + (refusal.Times == 1 ? " connection" : " connections");
}

} // namespace

RelayLimits Hub::RelayLimitsOf(const HubOptions& options) {
    RelayLimits limits;
    limits.MaxClients = options.MaxClients;
    limits.MaxPerAddress = options.MaxPerAddress;
    limits.KeepListening = true;
    limits.HoldClientShutdownLine = true;
    limits.MaxQueuedBytes = qsizetype(options.MaxQueuedMib) * 1024 * 1024;
    limits.MaxLineRate = options.MaxLineRate;
    limits.LineBurst = double(options.MaxLineRate) * kHubLineBurstSeconds;
    return limits;
}

namespace {

int ThreadsOf(const HubOptions& options) {
    return options.Threads > 0 ? options.Threads : RelayThreads::AutoThreads();
}

// With threads, the listener's thread and every worker count their clients' queues against one
// total, so the budget holds for all of them together wherever the clients are.
RelayLimits SharedBudget(RelayLimits limits, int threads) {
    if (threads > 1)
        limits.QueuedTotal = std::make_shared<OutputBudget::Total>(0);
    return limits;
}

} // namespace

Hub::Hub(const HubOptions& options, HubLog& log)
    : options_(options), log_(log),
      relay_(*this, SharedBudget(RelayLimitsOf(options), ThreadsOf(options))) {
    const int threads = ThreadsOf(options);
    if (threads > 1) {
        RelayLimits workers = RelayLimitsOf(options);
        workers.QueuedTotal = relay_.Limits().QueuedTotal;
        threads_ = std::make_unique<RelayThreads>(relay_, threads, workers, options.ThreadsFrom);
    }
}

// The index takes the lines of the last second before the hub goes.
Hub::~Hub() {
    if (history_ != nullptr)
        history_->Flush();
}

void Hub::Start(int passedListener) {
    QByteArray how;
    if (passedListener >= 0) {
        relay_.AdoptListener(passedListener);
        how = " on the socket passed by systemd";
    } else {
        relay_.Listen(options_.ListenAddr, options_.Port);
    }
    // Inherited by every connection the listener accepts.
    relay_.SrvWSocket.SetUserTimeout(kClientUserTimeoutMs);
    if (!options_.HistoryDir.empty()) {
        history_ = std::make_unique<History>(QString::fromStdString(options_.HistoryDir),
                                             options_.HistoryDays);
        history_->OnError = [this](const QString&) {
            Event("history: cannot write " + history_->Files().LastError().toUtf8() +
                  "; lines are relayed without it until a write works again");
        };
        Event("history in " + QByteArray::fromStdString(options_.HistoryDir) + " (" +
              (options_.HistoryDays == 0 ? QByteArray("every day kept")
                                         : QByteArray::number(options_.HistoryDays) + " days kept") +
              ")");
    }
    static constexpr const char* LogNames[] = {"none", "events", "lines"};
    Event("start " + Endpoint() + how + " (max-clients " + QByteArray::number(options_.MaxClients) +
          ", max-per-address " + QByteArray::number(options_.MaxPerAddress) + ", max-queued-mib " +
          QByteArray::number(options_.MaxQueuedMib) + ", max-line-rate " +
          QByteArray::number(options_.MaxLineRate) + ", threads " + QByteArray::number(Threads()) +
          ", log " +
          LogNames[static_cast<int>(options_.Log)] + ")");
}

void Hub::StartWeb() {
    if (options_.WebPort < 0)
        return;
    WebOptions web;
    web.Addr = options_.WebAddr;
    web.Port = static_cast<uint16_t>(options_.WebPort);
    web.ExtraHosts = options_.WebHosts;
    web.Backlog = options_.WebBacklog;
    web.LineRate = options_.MaxLineRate;
    web.LineBurst = options_.MaxLineRate * kHubLineBurstSeconds;
    auto server = std::make_unique<WebServer>(web, *this);
    server->Start();
    // After a restart the browsers catch up on what was said before it, as kept in the history.
    QByteArray kept;
    if (history_ != nullptr && options_.WebBacklog > 0) {
        const QList<HistoryRecord> records = NewestChatRecords(history_->Folder(), options_.WebBacklog);
        for (const HistoryRecord& record : records)
            server->Record(ChatLineOfRecord(record));
        kept = ", " + QByteArray::number(records.size()) + " from the history";
    }
    web_ = std::move(server);
    Event("web " + web_->Endpoint() + " (backlog " + QByteArray::number(options_.WebBacklog) +
          " lines" + kept + ")");
}

QByteArray Hub::Endpoint() const {
    const TWSocket& listener = relay_.SrvWSocket;
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getsockname(listener.Handle(), reinterpret_cast<sockaddr*>(&sa), &len) < 0)
        return listener.Addr() + ":" + listener.Port();
    return Dotted(sa.sin_addr) + ":" + QByteArray::number(ntohs(sa.sin_port));
}

uint16_t Hub::ListeningPort() const {
    const uint16_t bound = relay_.SrvWSocket.BoundPort();
    return bound != 0 ? bound : options_.Port;
}

// Nothing more is read or accepted; each client gets "Termine" after what it already has
// queued, and closes once it has taken it all (TWSocket::WaitForFinished runs the rest).
void Hub::Stop(QByteArrayView cause) {
    Event("stop on " + cause.toByteArray() + ": \"Termine\" to " + ClientCount());
    if (web_)
        web_->Stop(); // the browsers are told by their WebSocket's close, "Termine"
    relay_.StopListening();
    relay_.SendTermineToClients();
    const std::chrono::seconds within(options_.StopTimeoutS);
    relay_.ForEachClient([within](RelayClient& client) { client.Finish(within); });
    stopping_.start();
}

TWSocket::FinishCount Hub::WaitForFinished() {
    TWSocket::FinishCount count = TWSocket::WaitForFinished();
    if (threads_) {
        const TWSocket::FinishCount workers = threads_->WaitForFinished();
        count.Sent += workers.Sent;
        count.Cut += workers.Cut;
        count.Failed += workers.Failed;
    }
    return count;
}

void Hub::CutFinishing() {
    TWSocket::CutFinishing();
    if (threads_)
        threads_->CutFinishing();
}

void Hub::Stopped(const TWSocket::FinishCount& count) {
    const auto clients = [](int n) {
        return QByteArray::number(n) + (n == 1 ? " client" : " clients");
    };
    Event("stopped after " + QByteArray::number(double(stopping_.elapsed()) / 1000, 'f', 2) +
          " s: \"Termine\" taken by " + clients(count.Sent) + ", " + clients(count.Cut) +
          " closed with lines left, " + clients(count.Failed) + " gone");
}

QByteArray Hub::Summary() const {
    return "summary: " + ClientCount() + ", " + QByteArray::number(lines_) +
           (lines_ == 1 ? " line relayed, " : " lines relayed, ") + QByteArray::number(bytesIn_) + " bytes in, " + QByteArray::number(bytesOut_) +
           " bytes out, drops: " + QByteArray::number(dropsReset_) + " reset, " +
           QByteArray::number(dropsQueue_) + " queue bound, " + QByteArray::number(dropsBudget_) +
           " queue budget, " + QByteArray::number(dropsLimit_) + " limit, " +
           QByteArray::number(dropsGone_) + " gone";
}

QByteArray Hub::ClientCount() const {
    const int n = relay_.Count();
    return QByteArray::number(n) + (n == 1 ? " client" : " clients");
}

void Hub::Event(QByteArrayView text) const {
    if (options_.Log != HubLogLevel::None)
        log_.Line(text);
}

void Hub::ClientArrived(RelayClient& client) {
    Event("arrival " + client.Label + " (" + ClientCount() + ")");
}

// 0: the client closed its end; the queue bound resets a client that does not read, the queue
// budget the one with the most queued when all together pass it; any other code is a
// connection that failed (reset, aborted, timed out).
void Hub::ClientLeft(RelayClient& client, uint16_t error) {
    if (error == 0) {
        Event("departure " + client.Label + " (" + ClientCount() + ")");
    } else if (error == wsockerr::WSAENOBUFS) {
        ++dropsQueue_;
        Event("drop " + client.Label + " queue bound: more than " +
              QByteArray::number(TWSocket::SendQueueLimit) + " bytes unsent (" + ClientCount() +
              ")");
    } else if (error == wsockerr::WSAEDQUOT) {
        ++dropsBudget_;
        Event("drop " + client.Label + " queue budget: the most unsent of all clients when they "
              "passed " + QByteArray::number(options_.MaxQueuedMib) + " MiB together (" +
              ClientCount() + ")");
    } else {
        ++dropsReset_;
        Event("drop " + client.Label + " reset: " + ErrnoText(wsockerr::ErrnoFromCode(error)) +
              " (" + ClientCount() + ")");
    }
}

// A failure never stops the listener: the relay reports it and serves the next connection.
void Hub::ConnectionsRefused(const RelayRefusal& refusal) {
    using Cause = RelayRefusal::Cause;
    switch (refusal.What) {
    case Cause::Resources:
        Event("refusing connections: " + ErrnoText(refusal.Errno) + " (" + ClientCount() + ")");
        break;
    case Cause::AcceptFailed:
        Event("accept failed: " + ErrnoText(refusal.Errno) + " (" + ClientCount() + ")");
        break;
    case Cause::TakeOver:
        Event("accept failed: " + refusal.Label + ": " + ErrnoText(refusal.Errno));
        break;
    case Cause::TotalLimit:
    case Cause::AddressLimit: {
        dropsLimit_ += uint64_t(refusal.Times);
        const QByteArray limit = refusal.What == Cause::TotalLimit
                                     ? ClientCount()
                                     : QByteArray::number(refusal.Count) + " from this address";
        if (!refusal.More)
            Event("drop " + refusal.Label + " limit: " + limit);
        else
            Event("drop " + refusal.Label + " limit: " + limit + ", " + Connections(refusal) +
                  " more refused in " + QByteArray::number(refusal.Seconds, 'f', 1) + " s");
        break;
    }
    case Cause::Gone:
        dropsGone_ += uint64_t(refusal.Times);
        if (!refusal.More)
            Event("drop (gone) refused: reset before it was taken: " + ErrnoText(refusal.Errno));
        else
            Event("drop (gone) refused: " + Connections(refusal) + " more reset before they were "
                  "taken in " + QByteArray::number(refusal.Seconds, 'f', 1) + " s");
        break;
    }
}

// A client says to its server what only a server says to its clients: every client of the hub
// would take it as the hub's stop.
void Hub::ShutdownLineHeld(RelayClient& client) {
    Event("held " + client.Label + " sent \"Termine\", the server's shutdown line: not relayed");
}

void Hub::AcceptingAgain() { Event("accepting again"); }

// The relay has put the line in the run to the other clients just before; a hub only counts it,
// and logs it with --log lines (it ignores no sender). The split's views lie end to end in the
// one line.
bool Hub::LineReceived(RelayClient& from, const ChatLineView& line) {
    const QByteArrayView whole(line.ColorText.data(),
                               line.MessageText.data() + line.MessageText.size() -
                                   line.ColorText.data());
    const auto bytes = static_cast<uint64_t>(whole.size()) + 1;
    const int clients = relay_.Count();
    ++lines_;
    bytesIn_ += bytes;
    bytesOut_ += bytes * static_cast<uint64_t>(clients > 0 ? clients - 1 : 0);
    if (options_.Log == HubLogLevel::Lines)
        log_.Line("line " + from.Label + " \"" + EscapeForLog(whole) + "\"");
    if (web_)
        web_->Record(whole.toByteArray() + '\n');
    if (history_ != nullptr)
        KeepInHistory(*history_, line, from.Label);
    return true;
}

// The limits of the relay's accept path, for a browser's handshake; refused, it is counted and
// logged as a TCP connection refused there is, once per burst per address.
QByteArray Hub::Admit(const QByteArray& address, const QByteArray& label) {
    const auto refused = relay_.Refuses(address, label);
    if (!refused)
        return {};
    if (*refused == RelayRefusal::Cause::TotalLimit)
        return "limit: " + ClientCount();
    return "limit: " + QByteArray::number(relay_.CountFrom(address)) + " from this address";
}

void Hub::Joined(BrowserClient& client) { relay_.Join(client); }

void Hub::Left(BrowserClient& client, uint16_t error) { relay_.Leave(client, error); }

void Hub::Forget(BrowserClient& client) { relay_.Forget(client); }

// A browser's line goes the way a TCP client's goes: into a run for every other client, counted
// and kept for the catch-up by LineReceived.
void Hub::LineFromBrowser(BrowserClient& from, const QByteArray& line) {
    const TWSocket::SendBatch sends;
    QByteArray run;
    relay_.LineReceived(from, line, run);
    relay_.SendToOtherClients(run, &from);
}
