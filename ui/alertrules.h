#pragma once
// The alert rule for received lines and the flash that follows it: the sound (the player's file
// or the default beep) and the window's attention request, timed by tmrFlash.

class QTimer;
class QWindow;
class TMediaPlayer;

// After every received line: sound (player's file or the default beep), then flash (restart).
// Throws what the player throws when it holds a file name but no open file.
void RaiseAlerts(bool soundOn, bool flashOn, TMediaPlayer& player, QTimer& flashTimer);

// The flash state kept for the life of the process.
extern int FlashCountdown; // 10 at start
// One tick of tmrFlash (500 ms): inverts the windows, and at the end of a run restores them,
// stops the timer and sets FlashCountdown back to 10.
void tmrFlashTimer(QTimer& flashTimer, QWindow* mainForm);
