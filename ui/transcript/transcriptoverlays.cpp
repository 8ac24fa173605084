#include "ui/transcript/transcriptoverlays.h"

#include <QAbstractScrollArea>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QTimer>

namespace {
constexpr int kMargin = 4; // the view's margin around the text
constexpr int kNoticeMs = 2500;
} // namespace

TranscriptOverlays::TranscriptOverlays(QAbstractScrollArea& view)
    : QObject(&view), view_(view),
      newLines_(new QPushButton(TranscriptOverlays::tr("nouveaux messages ↓"), &view)),
      notice_(new QLabel(&view)), noticeTimer_(new QTimer(this)) {
    newLines_->setAccessibleName(newLines_->text());
    newLines_->setAccessibleDescription(TranscriptOverlays::tr("Revenir aux derniers messages reçus"));
    newLines_->setFocusPolicy(Qt::NoFocus); // Ctrl+End does the same from the keyboard
    newLines_->setCursor(Qt::ArrowCursor);
    newLines_->hide();
    notice_->setAutoFillBackground(true);
    notice_->setFrameStyle(QFrame::Box | QFrame::Plain);
    notice_->setMargin(3);
    notice_->hide();
    noticeTimer_->setSingleShot(true);
    noticeTimer_->setInterval(kNoticeMs);
    connect(noticeTimer_, &QTimer::timeout, notice_, &QWidget::hide);
}

// Lines keep coming while it shows: nothing to do for each.
void TranscriptOverlays::ShowNewLines(bool shown) {
    if (shown == newLines_->isVisibleTo(&view_))
        return;
    if (shown)
        Place();
    newLines_->setVisible(shown);
}

void TranscriptOverlays::Place() {
    const QRect view = view_.viewport()->geometry();
    newLines_->adjustSize();
    newLines_->move(view.right() - newLines_->width() - 2 * kMargin,
                    view.bottom() - newLines_->height() - kMargin);
    newLines_->raise();
    notice_->adjustSize();
    notice_->move(view.right() - notice_->width() - 2 * kMargin, view.top() + kMargin);
    notice_->raise();
}

void TranscriptOverlays::ShowNotice(const QString& text) {
    notice_->setText(text);
    notice_->setAccessibleName(text);
    QPalette palette = notice_->palette();
    palette.setColor(QPalette::Window, QColor(0xFF, 0xFF, 0xE1));
    palette.setColor(QPalette::WindowText, Qt::black);
    notice_->setPalette(palette);
    Place();
    notice_->show();
    noticeTimer_->start();
}

QString TranscriptOverlays::NoticeText() const {
    return notice_->isVisible() ? notice_->text() : QString();
}
