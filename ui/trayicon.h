#pragma once
// The icon in the desktop's tray ([tray] enabled): the program's icon with the number of lines
// received since the window was last active in a red disc, and that number in its tooltip. A
// click on it is reported by Activated.

#include <QIcon>
#include <QObject>

class QWidget;

class QSystemTrayIcon;

class UnreadTray : public QObject {
    Q_OBJECT
public:
    // window: its icon is the one the count is painted on. Shown at once, with no count.
    explicit UnreadTray(QWidget& window);

    void ShowUnread(int count);
    QSystemTrayIcon* Icon() const { return icon_; }

    // The icon with the count at its lower right ("99+" past 99); the base itself for 0.
    static QIcon Painted(const QIcon& base, int count);
    // "Jaselle", "Jaselle : 1 nouveau message", "Jaselle : 3 nouveaux messages".
    static QString ToolTip(int count);

signals:
    void Activated();

private:
    QWidget& window_;
    QSystemTrayIcon* icon_;
};
