/*
 * Carries out alert requests as a sound, a window flash, an unread count in the tray or a desktop
 * notification. Apply comes first for the last two: their objects start null, and requests for
 * them are dropped until a preference creates them. Clicks on either one leave through the same
 * signal, RaiseRequested.
 */
#include "ui/desktopalerts.h"

#include "alerts/alerts.h"
#include "alerts/mediaplayer.h"
#include "alerts/notifier.h"
#include "ui/trayicon.h"

#include <QTimer>
#include <QWidget>
#include <QWindow>

DesktopAlerts::DesktopAlerts(QWidget& window, TMediaPlayer& player, QTimer& flashTimer)
    : QObject(&window), window_(window), player_(player), flashTimer_(flashTimer) {}

void DesktopAlerts::Apply(const Preferences& p) {
    // The null tests make repeated calls harmless: the same preferences neither build a second
    // notifier nor connect it twice, and a change between two modes other than Off keeps the
    // existing one.
    if (p.Notify != NotifyMode::Off && notifier_ == nullptr) {
        notifier_ = new DesktopNotifier(this);
        connect(notifier_, &DesktopNotifier::Activated, this, &DesktopAlerts::RaiseRequested);
    } else if (p.Notify == NotifyMode::Off && notifier_ != nullptr) {
        delete notifier_;
        notifier_ = nullptr;
    }
    if (p.TrayEnabled && tray_ == nullptr) {
        tray_ = new UnreadTray(window_);
        tray_->setParent(this);
        // A tray click brings no activation token, so the signal carries an empty one.
        connect(tray_, &UnreadTray::Activated, this, [this] { emit RaiseRequested(QString()); });
    } else if (!p.TrayEnabled && tray_ != nullptr) {
        delete tray_;
        tray_ = nullptr;
    }
}

QSystemTrayIcon* DesktopAlerts::TrayIcon() const { return tray_ != nullptr ? tray_->Icon() : nullptr; }

void DesktopAlerts::Sound() {
    if (!player_.FileName.isEmpty())
        player_.Play();
    else
        MessageBeep(0);
}

void DesktopAlerts::RestartFlash() {
    flashTimer_.stop();
    flashTimer_.start();
}

void DesktopAlerts::StopFlash() { flashTimer_.stop(); }

// This desktop has no hidden application window carrying the task-bar button: the main form is
// that window, so the Windows program's calls on the application window have nothing to do.
void DesktopAlerts::Attention(bool invert) { FlashWindow(window_.windowHandle(), invert); }

void DesktopAlerts::ShowUnread(int count) {
    if (tray_ != nullptr)
        tray_->ShowUnread(count);
}

void DesktopAlerts::Notify(const QString& sender, const QString& text) {
    // Without a sender the title falls back to the application's name, while the first argument
    // stays empty.
    if (notifier_ != nullptr)
        notifier_->Notify(sender, sender.isEmpty() ? QStringLiteral("Jaselle") : sender, text);
}
