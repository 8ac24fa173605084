#pragma once
// Desktop alert services: the default beep and the window's attention state. The backend is
// replaceable so tests can record what would reach the desktop.

class QWindow;

// What reaches the display server. The default backend talks to X11 when the program runs there
// (bell, _NET_WM_STATE_DEMANDS_ATTENTION, flushed at once) and does nothing elsewhere.
class AlertBackend {
public:
    virtual ~AlertBackend() = default;
    virtual void Beep() = 0;
    virtual void SetAttention(QWindow* window, bool on) = 0;
};

// Installs a backend (nullptr restores the default); returns the previous one. Not owned.
AlertBackend* SetAlertBackend(AlertBackend* backend);

// The default beep (type 0).
void MessageBeep(unsigned type);
// invert true: turns the window's attention state from off to on or back; false: turns it off.
// A null window is ignored (this desktop has no separate application window).
void FlashWindow(QWindow* window, bool invert);

// Turns the sound library's complaints on standard error into ours: with no sound device, ALSA
// prints a cascade of "ALSA lib ..." lines at every try; this says once that no sound device was
// found and drops the rest. Other ALSA complaints are passed on, one line each.
void QuietSoundLibrary();
