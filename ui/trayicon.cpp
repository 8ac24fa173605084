#include "ui/trayicon.h"

#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QWidget>
#include <algorithm>

UnreadTray::UnreadTray(QWidget& window)
    : QObject(&window), window_(window), icon_(new QSystemTrayIcon(this)) {
    connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::DoubleClick)
            emit Activated();
    });
    ShowUnread(0);
    icon_->show();
}

void UnreadTray::ShowUnread(int count) {
    icon_->setIcon(Painted(window_.windowIcon(), count));
    icon_->setToolTip(ToolTip(count));
}

QString UnreadTray::ToolTip(int count) {
    if (count == 0)
        return QStringLiteral("Jaselle");
    if (count == 1)
        return UnreadTray::tr("Jaselle : 1 nouveau message");
    return UnreadTray::tr("Jaselle : %1 nouveaux messages").arg(count);
}

QIcon UnreadTray::Painted(const QIcon& base, int count) {
    if (count == 0)
        return base;
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap = base.pixmap(size, size);
        if (pixmap.isNull()) {
            pixmap = QPixmap(size, size);
            pixmap.fill(Qt::transparent);
        }
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        const QString text = count > 99 ? QStringLiteral("99+") : QString::number(count);
        const int disc = size * 5 / 8;
        const QRect badge(size - disc, size - disc, disc, disc);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0xd0, 0x10, 0x10));
        painter.drawEllipse(badge);
        QFont font = painter.font();
        font.setBold(true);
        const int percent = text.size() == 1 ? 75 : text.size() == 2 ? 55 : 40;
        font.setPixelSize(std::max(5, disc * percent / 100));
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(badge, Qt::AlignCenter, text);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}
