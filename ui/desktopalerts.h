#pragma once
// The alert sinks of the window: the sound player or the default beep, the flash timer and the
// window's attention request, and, while their preferences are on, the tray icon and the
// desktop notifications (made and removed here as the preferences change).

#include "settings/preferences.h"
#include "ui/alertdispatcher.h"

#include <QObject>

class DesktopNotifier;
class QSystemTrayIcon;
class QTimer;
class QWidget;
class TMediaPlayer;
class UnreadTray;

class DesktopAlerts : public QObject, public AlertSinks {
    Q_OBJECT
public:
    // All three outlive this object (the window owns them and it).
    DesktopAlerts(QWidget& window, TMediaPlayer& player, QTimer& flashTimer);

    // [alerts] notify and [tray] enabled: the notifier and the tray icon exist while they are on.
    void Apply(const Preferences& preferences);
    DesktopNotifier* Notifier() const { return notifier_; }
    QSystemTrayIcon* TrayIcon() const;

    void Sound() override;
    void RestartFlash() override;
    void StopFlash() override;
    void Attention(bool invert) override;
    void ShowUnread(int count) override;
    void Notify(const QString& sender, const QString& text) override;

signals:
    // A click on the tray icon or on a notification: the window is wanted in front. token: a
    // Wayland activation token that came with the click, or empty.
    void RaiseRequested(const QString& token);

private:
    QWidget& window_;
    TMediaPlayer& player_;
    QTimer& flashTimer_;
    DesktopNotifier* notifier_ = nullptr;
    UnreadTray* tray_ = nullptr;
};
