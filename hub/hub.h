#pragma once
// Hub: the relay of a node with no window. Its listener accepts clients within the limits, each
// becomes a TGereClient of server/ exactly as in the desktop node, and the hub stands in for the
// window (NodeView): it draws nothing and raises no alert, it counts what is relayed and logs it.
// It never connects upstream. Owns the listener and the clients; writes to the log it is given.

#include "hub/huboptions.h"
#include "platform/wsocket.h"
#include "server/nodeview.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <cstdint>
#include <memory>

class History;
class HubLog;

class Hub : public NodeView {
public:
    Hub(const HubOptions& options, HubLog& log);
    // The clients still connected are closed without a word (Stop has said goodbye).
    ~Hub() override;
    Hub(const Hub&) = delete;
    Hub& operator=(const Hub&) = delete;

    // Listens on the descriptor the service manager passed in (>= 0), or else on the options'
    // address and port; logs the start. Raises ESocketException when it cannot listen.
    void Start(int passedListener = -1);
    // Closes the listener, stops reading, queues "Termine" to every client and lets each one
    // finish within --stop-timeout; logs the stop and its cause.
    void Stop(QByteArrayView cause);
    // Logs how the clients took the end (TWSocket::WaitForFinished after Stop).
    void Stopped(const TWSocket::FinishCount& count);
    // A client that leaves data unacknowledged this long is closed (TCP_USER_TIMEOUT), also
    // while bytes wait for it, which keepalive alone does not do.
    static constexpr int kClientUserTimeoutMs = 120 * 1000;

    // The bounds the relay puts on every client once it owns them: the shared output budget
    // (--max-queued-mib) each client joins (TWSocket::SetOutputBudget), and the input pacing
    // (--max-line-rate, a TokenBucket per client with a burst of kHubLineBurstSeconds of it:
    // a client out of tokens is not read, TWSocket::SetReading, until it has some again).
    OutputBudget& ClientOutputBudget() { return outputBudget_; }
    // One line: clients now, lines and bytes relayed, drops by reason.
    QByteArray Summary() const;
    // Where it listens, "address:port".
    QByteArray Endpoint() const;

    TWSocket SrvWSocket;

    // NodeView: a hub has no transcript, no alerts and no buttons.
    bool DrawReceivedLine(const ChatLineView& line, QByteArrayView mentionName) override;
    void AppendStatusLine(QByteArrayView) override {}
    void InsertAtSelection(QByteArrayView) override {}
    void RaiseAlerts(bool, bool) override {}
    bool SoundAlertChecked() const override { return false; }
    bool FlashAlertChecked() const override { return false; }
    bool ConnectOffered() const override { return true; }
    void ShowConnectCaption() override {}
    void ShowDisconnectCaption() override {}
    void EnableConnectButton() override {}
    bool SendControlsEnabled() const override { return false; }
    void EnableSendControls(bool) override {}
    QByteArray UserName() const override { return {}; }
    QByteArray ServerName() const override { return {}; }

private:
    struct Peer {
        QByteArray Addr;  // dotted IPv4, the key of the per-address limit
        QByteArray Label; // "address:port", how the log names the client
    };
    void SrvWSocketSessionAvailable();
    void Refuse(int handle, const Peer& peer, const QByteArray& why);
    void ClientLeft(const Peer& peer, uint16_t error);
    void Event(QByteArrayView text) const;
    QByteArray ClientCount() const;

    HubOptions options_;
    HubLog& log_;
    QObject owner_; // the clients' owner, as the main form is in the desktop node
    int clients_ = 0;
    QHash<QByteArray, int> perAddress_;
    QByteArray sender_; // label of the client whose lines are being handled (--log lines, --history)
    std::unique_ptr<History> history_; // --history
    uint64_t lines_ = 0;
    uint64_t bytesIn_ = 0;
    uint64_t bytesOut_ = 0;
    uint64_t dropsReset_ = 0;
    uint64_t dropsQueue_ = 0;
    uint64_t dropsLimit_ = 0;
    QElapsedTimer stopping_;
    OutputBudget outputBudget_;
    bool acceptFailing_ = false; // accepts failing or refused: logged once until one is served
};
