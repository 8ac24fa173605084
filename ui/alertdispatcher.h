#pragma once
// The alerts of the lines this node shows: one decision per line, fanned out to the sound, the
// window's attention (the flash), the tray's count and the desktop notification. The dispatcher
// holds the rules and the state they keep (the flash countdown, the unread count); the outputs
// are sinks, so it runs without a window (tests give fakes, the form gives DesktopAlerts).

#include "settings/preferences.h"

#include <QString>

// Where the alerts go.
class AlertSinks {
public:
    virtual ~AlertSinks() = default;
    // The player's file, or the default beep; throws what the player throws when it holds a file
    // name but no open file.
    virtual void Sound() = 0;
    // The flash timer (500 ms) from now, restarted if it runs; and stopped.
    virtual void RestartFlash() = 0;
    virtual void StopFlash() = 0;
    // invert true: the window's attention state turns over; false: it is restored (off).
    virtual void Attention(bool invert) = 0;
    // The number the tray shows (only while it is on).
    virtual void ShowUnread(int count) = 0;
    // A notification of one line (only while notifications are on).
    virtual void Notify(const QString& sender, const QString& text) = 0;
};

// A line as the alerts see it: the sender's name (the field without ">") and the text without
// the blank after ">" and the carriage return that ends a chat line.
struct AlertLine {
    QString Sender;
    QString Text;
    bool Mention = false;
};

class AlertDispatcher {
public:
    explicit AlertDispatcher(AlertSinks& sinks) : sinks_(sinks) {}

    // The preferences the rules read; the tray's count starts again at 0 when the tray comes.
    void SetPreferences(const Preferences& preferences);

    // One line was shown (or, with no line, a notice such as "Le serveur a coupé"). soundOn and
    // flashOn are the menu's switches. In order: the notification (a line, notifications on, the
    // window inactive, and every line or a mention), the tray's count (the window inactive), then
    // unless [alerts] only_when_inactive holds the window back: the sound, then the flash.
    void Alert(const AlertLine* line, bool windowActive, bool soundOn, bool flashOn);

    // The user came back to the window: the count clears.
    void WindowActivated();
    int Unread() const { return unread_; }

    // One tick of the flash timer: the attention state turns over; at the end of a run (11 ticks
    // the first time, 10 after) it is restored and the timer stops.
    void FlashTick();
    int FlashCountdown() const { return countdown_; }

private:
    AlertSinks& sinks_;
    NotifyMode notify_ = NotifyMode::Off;
    bool onlyWhenInactive_ = false;
    bool tray_ = false;
    int unread_ = 0;
    int countdown_ = 10;
};
