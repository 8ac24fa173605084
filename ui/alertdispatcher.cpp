#include "ui/alertdispatcher.h"

void AlertDispatcher::SetPreferences(const Preferences& p) {
    notify_ = p.Notify;
    onlyWhenInactive_ = p.OnlyWhenInactive;
    if (p.TrayEnabled && !tray_)
        unread_ = 0;
    tray_ = p.TrayEnabled;
    if (!tray_)
        unread_ = 0;
}

void AlertDispatcher::Alert(const AlertLine* line, bool windowActive, bool soundOn, bool flashOn) {
    if (line != nullptr && !windowActive &&
        (notify_ == NotifyMode::All || (notify_ == NotifyMode::Mentions && line->Mention)))
        sinks_.Notify(line->Sender, line->Text);
    if (tray_ && !windowActive)
        sinks_.ShowUnread(++unread_);
    if (onlyWhenInactive_ && windowActive)
        return;
    if (soundOn)
        sinks_.Sound();
    if (flashOn)
        sinks_.RestartFlash();
}

void AlertDispatcher::WindowActivated() {
    if (unread_ == 0)
        return;
    unread_ = 0;
    if (tray_)
        sinks_.ShowUnread(0);
}

// The countdown runs from 10 at the program's start down to 0 and is then set back to 10 before
// its decrement, so the first run has one tick more than the later ones.
void AlertDispatcher::FlashTick() {
    sinks_.Attention(true);
    if (countdown_ == 0) {
        sinks_.Attention(false);
        sinks_.StopFlash();
        countdown_ = 10;
    }
    countdown_ -= 1;
}
