#pragma once
// A SessionView and RelayObserver that records what the upstream session and the relay ask of
// the window, one text per call, and keeps the caption and send-control state as the form would.
// A relay's line is drawn with the client's LocalName and alerted with the switches, as the form
// does.
#include "client/sessionview.h"
#include "server/relay.h"

#include <QByteArray>
#include <QStringList>
#include <functional>

class RecordingView : public SessionView, public RelayObserver {
public:
    bool DrawReceivedLine(const ChatLineView& line, QByteArrayView mentionName) override {
        const bool shown = !Hidden.contains(line.SenderField.toByteArray());
        Record((shown ? "draw " : "hide ") + Text(line.ColorText) + "|" + Text(line.SenderField) + "|" +
               Text(line.MessageText) + " @" + Text(mentionName));
        return shown;
    }
    void AppendStatusLine(QByteArrayView text) override { Record("status " + Text(text)); }
    void InsertAtSelection(QByteArrayView text) override { Record("insert " + Text(text)); }
    void RaiseAlerts(bool soundOn, bool flashOn) override {
        Record(QStringLiteral("alerts sound=%1 flash=%2").arg(int(soundOn)).arg(int(flashOn)));
        if (OnRaiseAlerts)
            OnRaiseAlerts();
    }
    bool SoundAlertChecked() const override { return Sound; }
    bool FlashAlertChecked() const override { return Flash; }
    bool ConnectOffered() const override { return Offered; }
    void ShowConnectCaption() override {
        Offered = true;
        Record(QStringLiteral("caption Connecter"));
    }
    void ShowDisconnectCaption() override {
        Offered = false;
        Record(QStringLiteral("caption D\u00e9connecter"));
    }
    bool SendControlsEnabled() const override { return SendOn; }
    void EnableSendControls(bool on) override {
        SendOn = on;
        Record(on ? QStringLiteral("send on") : QStringLiteral("send off"));
    }
    QByteArray UserName() const override { return User; }
    QByteArray ServerName() const override { return Server; }

    bool LineReceived(RelayClient& from, const ChatLineView& line) override {
        if (!DrawReceivedLine(line, from.LocalName))
            return false;
        RaiseAlerts(Sound, Flash);
        return true;
    }
    void ClientArrived(RelayClient& client) override { client.LocalName = User; }
    void ClientLeft(RelayClient&, uint16_t error) override {
        Record(QStringLiteral("left %1").arg(error));
    }
    void ConnectionsRefused(const RelayRefusal& refusal) override {
        if (refusal.More)
            Record(QStringLiteral("refused %1 %2 more").arg(int(refusal.What)).arg(refusal.Times));
        else
            Record(QStringLiteral("refused %1 %2").arg(int(refusal.What)).arg(refusal.Errno));
    }
    void ShutdownLineHeld(RelayClient&) override { Record(QStringLiteral("held Termine")); }

    QStringList Calls;
    QList<QByteArray> Hidden; // sender fields ("Bob>") of the lines it does not show
    bool Sound = true;
    bool Flash = false;
    bool Offered = true;
    bool SendOn = false;
    QByteArray User = "Bob";
    QByteArray Server = "127.0.0.1";
    std::function<void()> OnRaiseAlerts; // may throw, as the sound player does

private:
    static QString Text(QByteArrayView bytes) { return QString::fromLatin1(bytes); }
    void Record(const QString& call) { Calls << call; }
};
