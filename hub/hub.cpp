#include "hub/hub.h"

#include "history/history.h"
#include "hub/hublog.h"
#include "platform/wsockerr.h"
#include "protocol/chatline.h"
#include "server/clientlist.h"
#include "server/gereclient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QByteArray Dotted(const in_addr& a) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

// A failure as one line: the description of its Windows Sockets code.
QByteArray OneLine(const ESocketException& e) {
    if (e.ErrorCode != 0)
        return QByteArray::fromStdString(wsockerr::Description(e.ErrorCode));
    return QByteArray(e.what()).replace("\r\n", ": ");
}

// A relayed line in the hub's history, with the address of the client that sent it.
void KeepInHistory(History& history, const ChatLineView& line, const QByteArray& sender) {
    HistoryRecord record = ReceivedRecord(0, line.ColorText, line.SenderField, line.MessageText, false);
    record.Address = QString::fromLatin1(sender);
    history.Add(std::move(record));
}

} // namespace

Hub::Hub(const HubOptions& options, HubLog& log)
    : options_(options), log_(log), outputBudget_(qsizetype(options.MaxQueuedMib) * 1024 * 1024) {
    SrvWSocket.OnSessionAvailable = [this](TWSocket*, uint16_t) { SrvWSocketSessionAvailable(); };
    // Out of descriptors or memory the listener resets new connections itself, saying so once
    // per burst; the hub says so once until a connection is served again.
    SrvWSocket.OnSessionRefused = [this](TWSocket*, uint16_t error) {
        if (!acceptFailing_)
            Event("refusing connections: " +
                  QByteArray::fromStdString(wsockerr::Description(error)) + " (" + ClientCount() +
                  ")");
        acceptFailing_ = true;
    };
}

Hub::~Hub() {
    if (history_ != nullptr)
        history_->Flush();
    while (ClientList != nullptr)
        RemoveClient(ClientList->Client);
}

void Hub::Start(int passedListener) {
    QByteArray how;
    if (passedListener >= 0) {
        SrvWSocket.AdoptListener(passedListener);
        how = " on the socket passed by systemd";
    } else {
        SrvWSocket.SetAddr(options_.ListenAddr);
        SrvWSocket.SetPort(QByteArray::number(options_.Port));
        SrvWSocket.SetProto("tcp");
        SrvWSocket.Listen();
    }
    // Inherited by every connection the listener accepts.
    SrvWSocket.SetUserTimeout(kClientUserTimeoutMs);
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
          ", max-per-address " + QByteArray::number(options_.MaxPerAddress) + ", log " +
          LogNames[static_cast<int>(options_.Log)] + ")");
}

QByteArray Hub::Endpoint() const {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getsockname(SrvWSocket.Handle(), reinterpret_cast<sockaddr*>(&sa), &len) < 0)
        return SrvWSocket.Addr() + ":" + SrvWSocket.Port();
    return Dotted(sa.sin_addr) + ":" + QByteArray::number(ntohs(sa.sin_port));
}

// Nothing more is read or accepted; each client gets "Termine" after what it already has
// queued, and closes once it has taken it all (TWSocket::WaitForFinished runs the rest).
void Hub::Stop(QByteArrayView cause) {
    Event("stop on " + cause.toByteArray() + ": \"Termine\" to " + ClientCount());
    SrvWSocket.Close();
    SendTermineToClients();
    const std::chrono::seconds within(options_.StopTimeoutS);
    ForEachClient([within](TGereClient& client) { client.Finish(within); });
    stopping_.start();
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
           (lines_ == 1 ? " line relayed, " : " lines relayed, ") +
           QByteArray::number(bytesIn_) + " bytes in, " + QByteArray::number(bytesOut_) +
           " bytes out, drops: " + QByteArray::number(dropsReset_) + " reset, " +
           QByteArray::number(dropsQueue_) + " queue bound, " + QByteArray::number(dropsLimit_) +
           " limit";
}

QByteArray Hub::ClientCount() const {
    return QByteArray::number(clients_) + (clients_ == 1 ? " client" : " clients");
}

void Hub::Event(QByteArrayView text) const {
    if (options_.Log != HubLogLevel::None)
        log_.Line(text);
}

// A failure here never leaves the handler: the listener of an always-on hub must stay, so a
// connection that cannot be taken is logged and the next one is served.
void Hub::SrvWSocketSessionAvailable() {
    int handle = -1;
    try {
        handle = SrvWSocket.Accept();
    } catch (const ESocketException& e) { // the listener tries again a little later
        if (!acceptFailing_)
            Event("accept failed: " + OneLine(e) + " (" + ClientCount() + ")");
        acceptFailing_ = true;
        return;
    }
    if (acceptFailing_)
        Event("accepting again");
    acceptFailing_ = false;
    Peer peer;
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getpeername(handle, reinterpret_cast<sockaddr*>(&sa), &len) == 0) {
        peer.Addr = Dotted(sa.sin_addr);
        peer.Label = peer.Addr + ":" + QByteArray::number(ntohs(sa.sin_port));
    } else {
        peer.Label = "(gone)";
    }
    if (clients_ >= options_.MaxClients)
        return Refuse(handle, peer, "limit: " + ClientCount());
    if (perAddress_.value(peer.Addr) >= options_.MaxPerAddress)
        return Refuse(handle, peer,
                      "limit: " + QByteArray::number(perAddress_.value(peer.Addr)) +
                          " from this address");

    TGereClient* client = nullptr;
    try {
        client = new TGereClient(&owner_, *this, QByteArray(), handle);
    } catch (const ESocketException& e) { // the client closed the descriptor
        Event("accept failed: " + peer.Label + ": " + OneLine(e));
        return;
    }
    ++clients_;
    ++perAddress_[peer.Addr];
    const TWSocket::TNotifyEvent closed = client->OnSessionClosed;
    client->OnSessionClosed = [this, closed, peer](TWSocket* s, uint16_t error) {
        ClientLeft(peer, error);
        closed(s, error);
    };
    if (options_.Log == HubLogLevel::Lines || history_ != nullptr) {
        const TWSocket::TNotifyEvent data = client->OnDataAvailable;
        client->OnDataAvailable = [this, data, label = peer.Label](TWSocket* s, uint16_t error) {
            sender_ = label;
            data(s, error);
        };
    }
    Event("arrival " + peer.Label + " (" + ClientCount() + ")");
}

void Hub::Refuse(int handle, const Peer& peer, const QByteArray& why) {
    ::close(handle);
    ++dropsLimit_;
    Event("drop " + peer.Label + " " + why);
}

// 0: the client closed its end; the queue bound resets a client that does not read; any other
// code is a connection that failed (reset, aborted, timed out).
void Hub::ClientLeft(const Peer& peer, uint16_t error) {
    --clients_;
    if (--perAddress_[peer.Addr] <= 0)
        perAddress_.remove(peer.Addr);
    if (error == 0) {
        Event("departure " + peer.Label + " (" + ClientCount() + ")");
    } else if (error == wsockerr::WSAENOBUFS) {
        ++dropsQueue_;
        Event("drop " + peer.Label + " queue bound: more than " +
              QByteArray::number(TWSocket::SendQueueLimit) + " bytes unsent (" + ClientCount() +
              ")");
    } else {
        ++dropsReset_;
        Event("drop " + peer.Label + " reset: " + QByteArray::number(error) + " " +
              QByteArray::fromStdString(wsockerr::Description(error)) + " (" + ClientCount() +
              ")");
    }
}

// The relay has sent the line to the other clients just before; a hub only counts it, and logs
// it with --log lines (it ignores no sender). The split's views lie end to end in the one line.
bool Hub::DrawReceivedLine(const ChatLineView& line, QByteArrayView) {
    const QByteArrayView whole(line.ColorText.data(),
                               line.MessageText.data() + line.MessageText.size() -
                                   line.ColorText.data());
    const auto bytes = static_cast<uint64_t>(whole.size()) + 1;
    ++lines_;
    bytesIn_ += bytes;
    bytesOut_ += bytes * static_cast<uint64_t>(clients_ > 0 ? clients_ - 1 : 0);
    if (options_.Log == HubLogLevel::Lines)
        log_.Line("line " + sender_ + " \"" + EscapeForLog(whole) + "\"");
    if (history_ != nullptr)
        KeepInHistory(*history_, line, sender_);
    return true;
}
