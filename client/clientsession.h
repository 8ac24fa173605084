#pragma once
// The upstream client session: the node's one outgoing connection CliWSocket with its receive
// buffer and its five handlers, and the retries of a lost connection when [upstream] reconnect is
// on. Owns the buffer and the retry timer; points to CliWSocket, which it creates as a Qt child
// of its owner (the form) and whose handlers it clears when it goes, to the window it draws into
// and reads (SessionView), and to the node's relay.

#include "client/serveraddress.h"
#include "platform/wsocket.h"
#include "protocol/linereceiver.h"

#include <QByteArray>
#include <QDateTime>
#include <QTimer>
#include <cstdint>
#include <exception>
#include <functional>

class Relay;
class SessionView;

class ClientSession {
public:
    // port: the port of the server to connect to when "Connecter sur" names none (2200 between
    // nodes).
    ClientSession(QObject* owner, SessionView& view, Relay& relay, uint16_t port);
    ~ClientSession();
    ClientSession(const ClientSession&) = delete;
    ClientSession& operator=(const ClientSession&) = delete;

    TWSocket& CliWSocket;
    LineReceiver Receiver; // the main form's RcvBuf / RcvCnt

    // "Connecter": looks the server name up (the connection follows in the handlers); while a
    // retry waits, that retry at once. "Déconnecter": the departure notice and a close upstream,
    // then "Termine" to the clients; no retry follows.
    void ConnectButtonClick();
    // The lookup's outcome: an unknown name or this node itself (its own address and port) ends
    // the try with a status line; otherwise connects to the port named (the session's port by
    // default) of the address found.
    void CliWSocketDnsLookupDone(TWSocket* sender, uint16_t error);
    // The connect's outcome: a status line; on success the arrival notice goes upstream and the
    // send controls come on.
    void CliWSocketSessionConnected(TWSocket* sender, uint16_t error);
    // The connection ended: the caption offers to connect again; a session that was in a
    // conversation turns the send controls off and says "Déconnecté". A lost connection is
    // then retried when reconnecting is on.
    void CliWSocketSessionClosed(TWSocket* sender, uint16_t error);
    // Lines from upstream: drawn (or "Termine" ends the connection), then the menu's alerts.
    void CliWSocketDataAvailable(TWSocket* sender, uint16_t error);

    bool Connected() const { return CliWSocket.State() == wsConnected; }
    // Sends a text upstream while connected; does nothing otherwise.
    void SendUpstream(const QByteArray& text);
    // The user leaves (the button, the closing window): the retries stop and, while connected,
    // the departure notice goes upstream before the close.
    void Leave();

    // [upstream] reconnect. When on, a connection that was established and ends other than by
    // Leave (a reset, a timeout, the server's "Termine") is tried again after 2 s, then after
    // twice the last wait up to 60 s, each wait drawn within 10 % of its step, until a try
    // connects. Each try is a press of "Connecter" with the server name of the lost connection.
    // A try that fails (unknown name, refused, this node itself) is followed by the next one;
    // the user's own first try is not retried. Switching it off stops a pending retry.
    void SetReconnect(bool on);
    // Test-only: the waits are multiplied by this (the status lines keep the real seconds).
    double RetryDelayScale = 1.0;

    // The upstream link as the status line shows it.
    enum class Link { Idle, Trying, Connected, RetryPending };
    Link LinkState() const;
    // The server name of the current, last or next try, as Windows-1252 bytes, as typed
    // ("host" or "host:port"), and the port it names.
    QByteArray LinkServer() const { return server_; }
    uint16_t LinkPort() const { return target_.Port; }
    // When the pending retry comes (Link::RetryPending).
    QDateTime NextRetry() const { return nextRetry_; }
    // Called after each change of the link's state, server or next retry.
    std::function<void()> OnLinkChanged;
    // What a retry's own steps threw, where a press would have shown it.
    std::function<void(const std::exception&)> OnRetryError;

private:
    void HandleLine(QByteArrayView line);
    void StartTry(bool pressed);
    void TryFailed();
    void ScheduleRetry();
    void CancelRetries();
    void RetryDue();
    void LinkChanged();

    SessionView& view_;
    Relay& relay_; // this node's own relay: its listener and its clients
    uint16_t port_;
    QTimer retryTimer_;
    bool reconnect_ = false;
    bool established_ = false; // the current connection reached wsConnected
    bool retrying_ = false;    // the current or next try is a retry
    bool trying_ = false;      // a lookup or a connect is under way
    int nextStepMs_;           // the step of the next wait
    QByteArray server_;
    ServerAddress target_; // server_ split into the host looked up and the port
    QDateTime nextRetry_;
};
