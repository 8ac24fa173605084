#pragma once
// SessionView: what the upstream session (ClientSession) asks of the window. The main form
// implements it over its controls; tests implement it with a recorder. One member per thing the
// session reads or sets, in the window's own terms. (What the relay asks of its owner is
// RelayObserver, server/relay.h.)
//
// A C++ interface rather than signals: RaiseAlerts throws what the sound player throws, and that
// exception must pass through the call to the socket layer's event handling, which an exception
// leaving a Qt slot would not do.

#include "protocol/chatline.h"

#include <QByteArray>
#include <QByteArrayView>

class SessionView {
public:
    virtual ~SessionView() = default;

    // The transcript: a received line drawn by the drawing rule (mention in bold), a status line
    // appended as a new last line, and text inserted at the selection as it stands. A received
    // line is not drawn when this node ignores its sender: false then, and it raises no alert.
    virtual bool DrawReceivedLine(const ChatLineView& line, QByteArrayView mentionName) = 0;
    virtual void AppendStatusLine(QByteArrayView text) = 0;
    virtual void InsertAtSelection(QByteArrayView text) = 0;

    // The alerts after a received line, with the given switches; may throw (the sound player).
    virtual void RaiseAlerts(bool soundOn, bool flashOn) = 0;
    // The menu's switches.
    virtual bool SoundAlertChecked() const = 0;
    virtual bool FlashAlertChecked() const = 0;

    // The connect button. Its caption is the node's connect state: "&Connecter" offers to
    // connect, "&Déconnecter" to end the conversation.
    virtual bool ConnectOffered() const = 0;
    virtual void ShowConnectCaption() = 0;
    virtual void ShowDisconnectCaption() = 0;

    // The send controls (message box and "Envoyer"): on while the node is in a conversation,
    // from a connection (upstream or a client's) until the upstream session ends.
    virtual bool SendControlsEnabled() const = 0;
    virtual void EnableSendControls(bool on) = 0;

    // The user's name and the server to connect to, as Windows-1252 bytes.
    virtual QByteArray UserName() const = 0;
    virtual QByteArray ServerName() const = 0;

protected:
    SessionView() = default;
    SessionView(const SessionView&) = default;
    SessionView& operator=(const SessionView&) = default;
};
