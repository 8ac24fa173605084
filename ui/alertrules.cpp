#include "ui/alertrules.h"

#include "alerts/alerts.h"
#include "alerts/mediaplayer.h"

#include <QTimer>

int FlashCountdown = 10;

void RaiseAlerts(bool soundOn, bool flashOn, TMediaPlayer& player, QTimer& flashTimer) {
    if (soundOn) {
        if (!player.FileName.isEmpty())
            player.Play();
        else
            MessageBeep(0);
    }
    if (flashOn) {
        flashTimer.stop();
        flashTimer.start();
    }
}

// This desktop has no hidden application window carrying the task-bar button: the main form is
// that window, so the application window's calls are no-ops (FlashWindow ignores null).
static QWindow* const ApplicationWindow = nullptr;

void tmrFlashTimer(QTimer& flashTimer, QWindow* mainForm) {
    FlashWindow(ApplicationWindow, true);
    FlashWindow(mainForm, true);
    if (FlashCountdown == 0) {
        FlashWindow(ApplicationWindow, false);
        FlashWindow(mainForm, false);
        flashTimer.stop();
        FlashCountdown = 10;
    }
    FlashCountdown -= 1;
}
