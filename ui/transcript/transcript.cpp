// The transcript redMesgs: insertion in runs of one look, the drawing rule for received lines,
// the echo, status lines, the auto-scroll and the user's selection.
#include "ui/transcript/transcript.h"

#include "ui/transcript/transcriptaccessible.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QScrollBar>
#include <QStyleHints>
#include <QTimer>
#include <algorithm>
#include <cctype>

int ScrollMark = 0;

namespace {

constexpr int kPaintIntervalMs = 40;
constexpr int kMargin = 4; // around the text, inside the view

// The light background the colours of the senders were chosen for, whatever the desktop theme.
void UseLightBackground(QWidget& widget) {
    QPalette palette = widget.palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Base, Qt::white);
        palette.setColor(group, QPalette::Text, Qt::black);
    }
    widget.setPalette(palette);
}

bool IsWordByte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x80 || std::isalnum(byte) || c == '_';
}

} // namespace

TRichEdit::TRichEdit(QWidget* parent) : QAbstractScrollArea(parent) {
    InstallTranscriptAccessibility();
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::ArrowCursor);
    UseLightBackground(*this);
    UseLightBackground(*viewport());
    setAccessibleName(QStringLiteral("Conversation"));
    layout_.SetFont(font());
    text_.SetRowCounter([this](const TranscriptText::Paragraph& p) { return layout_.CountRows(p); });
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &TRichEdit::ScrollBarMoved);
    paintThrottle_ = new QTimer(this);
    paintThrottle_->setSingleShot(true);
    paintThrottle_->setInterval(kPaintIntervalMs);
    connect(paintThrottle_, &QTimer::timeout, this, [this] {
        if (!repaintPending_)
            return;
        repaintPending_ = false;
        Repaint();
        paintThrottle_->start();
    });
}

// ---- Insertion ------------------------------------------------------------------------------

void TRichEdit::InsertAtSelection(QByteArrayView text) {
    const bool tell = QAccessible::isActive();
    TextPosition start = std::min(caret_, anchor_);
    if (caret_ != anchor_) {
        if (tell)
            NotifyTranscriptRemoval(*this, start, std::max(caret_, anchor_));
        text_.Remove(caret_, anchor_);
    }
    const int before = tell ? text_.CharacterOffset(start) : 0;
    caret_ = anchor_ = text_.Insert(start, text, SelAttributes);
    if (tell)
        NotifyTranscriptInsertion(*this, before, start, caret_);
    TextGrew();
}

void TRichEdit::AppendLine(QByteArrayView text) {
    const bool tell = QAccessible::isActive();
    TextPosition end = text_.End();
    const TextPosition start = end;
    const int before = tell ? text_.CharacterOffset(start) : 0;
    const TTextAttributes plain;
    if (end.Offset > 0)
        end = text_.Insert(end, "\n", plain);
    end = text_.Insert(end, text, plain);
    caret_ = anchor_ = text_.Insert(end, "\n", plain);
    if (tell)
        NotifyTranscriptInsertion(*this, before, start, caret_);
    TextGrew();
}

// Growth is handled once per pass of the event loop, after all the lines of that pass, so the
// cost of a line does not include finding and scrolling the view.
void TRichEdit::TextGrew() {
    if (scrollPending_) {
        repaintPending_ = true; // the throttle runs since this pass's first line
        return;
    }
    RequestPaint();
    scrollPending_ = true;
    QMetaObject::invokeMethod(this, &TRichEdit::redMesgsResizeRequest, Qt::QueuedConnection);
}

// The transcript can grow by thousands of lines a second: the screen gets at most one picture
// per interval, the first one at once.
void TRichEdit::RequestPaint() {
    if (!paintThrottle_->isActive()) {
        Repaint();
        paintThrottle_->start();
        return;
    }
    repaintPending_ = true;
}

void TRichEdit::Repaint() {
    SyncScrollBar();
    viewport()->update();
}

// ---- Rows and scrolling ---------------------------------------------------------------------

int TRichEdit::RowOfPosition(TextPosition position) const {
    position = text_.Clamp(position);
    const auto& p = text_.At(position.Paragraph);
    const int row = text_.RowsOf(position.Paragraph) > 1 ? TranscriptLayout::RowOf(layout_.RowStarts(p), position.Offset) : 0;
    return text_.RowsBefore(position.Paragraph) + row;
}

int TRichEdit::CaretLine() const {
    return RowOfPosition(std::min(caret_, anchor_));
}

int TRichEdit::FirstVisibleLine() const {
    return top_;
}

qreal TRichEdit::ViewHeight() const {
    return viewport()->height() - kMargin - 1;
}

int TRichEdit::RowsInView() const {
    return std::max(1, int(ViewHeight()) / layout_.RowHeight());
}

// The last first visible row: the last line of text at the bottom of the view.
int TRichEdit::LastTop() const {
    const bool endsWithBreak = text_.End().Offset == 0 && text_.ParagraphCount() > 1;
    const int rows = text_.TotalRows() - (endsWithBreak ? 1 : 0);
    return std::max(0, rows - RowsInView());
}

void TRichEdit::SetFirstVisibleLine(int row) {
    const int top = std::clamp(row, 0, LastTop());
    if (top == top_)
        return;
    top_ = top;
    RequestPaint();
}

// The scroll bar follows the view when it is painted: moving it costs a picture of its own.
void TRichEdit::SyncScrollBar() {
    QScrollBar* bar = verticalScrollBar();
    syncing_ = true;
    bar->setRange(0, LastTop());
    bar->setPageStep(RowsInView());
    bar->setSingleStep(1);
    bar->setValue(top_);
    syncing_ = false;
}

void TRichEdit::ScrollBarMoved(int value) {
    if (syncing_)
        return;
    top_ = std::clamp(value, 0, LastTop());
    viewport()->update();
}

// The line at the top of the view stays there when the rows change width.
void TRichEdit::Relayout() {
    int rowInParagraph = 0;
    const int topParagraph = text_.ParagraphOfRow(top_, &rowInParagraph);
    layout_.SetWidth(std::max(1, viewport()->width() - 2 * kMargin));
    text_.SetRowCounter([this](const TranscriptText::Paragraph& p) { return layout_.CountRows(p); });
    const int rows = text_.RowsOf(topParagraph);
    top_ = text_.RowsBefore(topParagraph) + std::min(rowInParagraph, rows - 1);
    top_ = std::clamp(top_, 0, LastTop());
    SyncScrollBar();
    viewport()->update();
}

// The oldest lines go a tenth of MaxLines at a time, once per pass of the loop, so that a full
// transcript costs no more per line than a young one.
void TRichEdit::TrimOldestLines() {
    const int excess = text_.ParagraphCount() - MaxLines;
    if (excess <= MaxLines / 10)
        return;
    const int rows = text_.RowsBefore(excess);
    if (QAccessible::isActive())
        NotifyTranscriptRemoval(*this, {0, 0}, {excess, 0});
    text_.DropOldest(excess);
    const auto shift = [excess](TextPosition p) {
        return p.Paragraph < excess ? TextPosition{0, 0} : TextPosition{p.Paragraph - excess, p.Offset};
    };
    caret_ = shift(caret_);
    anchor_ = shift(anchor_);
    top_ = std::max(0, top_ - rows);
    RequestPaint();
}

// Keeps the caret's line ScrollMark rows below the first visible line. The mark is taken when
// the text first grows past the view: the caret's line at that moment (the pass that notices
// the overflow may come some lines later, so a caret at the end gives the first row that did
// not fit). A view made smaller than the mark since then still scrolls far enough to show the
// rows right above the caret, the newest text.
void TRichEdit::redMesgsResizeRequest() {
    scrollPending_ = false;
    TrimOldestLines();
    if (!isVisible())
        return; // no view yet to grow past
    const int fit = int(ViewHeight()) / layout_.RowHeight();
    const int line = CaretLine();
    if (ScrollMark == 0 && text_.TotalRows() * layout_.RowHeight() > ViewHeight())
        ScrollMark = caret_ == text_.End() ? std::min(fit, text_.TotalRows() - 1) : line;
    const int below = std::min({ScrollMark, fit, line});
    if (line > ScrollMark)
        SetFirstVisibleLine(line - below);
}

void TRichEdit::scrollContentsBy(int, int) {
    // top_ moves with the scroll bar (ScrollBarMoved); the picture follows in paintEvent
}

void TRichEdit::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    Relayout();
}

void TRichEdit::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        layout_.SetFont(font());
        Relayout();
    }
}

// ---- Painting -------------------------------------------------------------------------------

void TRichEdit::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    const QPalette palette = viewport()->palette();
    const TextPosition from = std::min(caret_, anchor_);
    const TextPosition to = std::max(caret_, anchor_);
    const int height = viewport()->height();
    int rowInParagraph = 0;
    int i = text_.ParagraphOfRow(top_, &rowInParagraph);
    for (int y = kMargin; i < text_.ParagraphCount() && y < height; ++i, rowInParagraph = 0) {
        const auto& p = text_.At(i);
        const std::vector<int> starts = layout_.RowStarts(p);
        for (int row = rowInParagraph; row < int(starts.size()) && y < height; ++row) {
            const int start = starts[size_t(row)];
            const int end = TranscriptLayout::RowEnd(p, starts, row);
            TranscriptLayout::Selected selected;
            if (i >= from.Paragraph && i <= to.Paragraph) {
                selected.From = i == from.Paragraph ? from.Offset : 0;
                selected.To = i == to.Paragraph ? to.Offset : int(p.Bytes.size());
                selected.Break = i < to.Paragraph && end == int(p.Bytes.size());
            }
            layout_.PaintRow(painter, p, start, end, QPointF(kMargin, y), selected, palette);
            y += layout_.RowHeight();
        }
    }
    if (caretShown_ && hasFocus())
        painter.fillRect(cursorRect(), palette.color(QPalette::Text));
}

QRect TRichEdit::CursorRect(TextPosition position) const {
    position = text_.Clamp(position);
    const auto& p = text_.At(position.Paragraph);
    const std::vector<int> starts = layout_.RowStarts(p);
    const int rowStart = starts[size_t(TranscriptLayout::RowOf(starts, position.Offset))];
    const int row = RowOfPosition(position) - top_;
    const int x = kMargin + int(layout_.X(p, rowStart, position.Offset));
    return QRect(x, kMargin + row * layout_.RowHeight(), 1, layout_.RowHeight());
}

TextPosition TRichEdit::PositionAt(QPoint point) const {
    const int row = top_ + std::max(0, point.y() - kMargin) / layout_.RowHeight();
    if (row >= text_.TotalRows())
        return text_.End();
    int rowInParagraph = 0;
    const int i = text_.ParagraphOfRow(row, &rowInParagraph);
    const auto& p = text_.At(i);
    const std::vector<int> starts = layout_.RowStarts(p);
    const int start = starts[size_t(rowInParagraph)];
    const int end = TranscriptLayout::RowEnd(p, starts, rowInParagraph);
    return {i, layout_.OffsetAt(p, start, end, point.x() - kMargin)};
}

// ---- The user's selection -------------------------------------------------------------------

void TRichEdit::SetSelection(TextPosition anchor, TextPosition caret) {
    anchor_ = text_.Clamp(anchor);
    caret_ = text_.Clamp(caret);
    viewport()->update();
}

QString TRichEdit::SelectedText() const {
    return text_.Text(anchor_, caret_);
}

void TRichEdit::SelectAll() {
    SetSelection({0, 0}, text_.End());
}

void TRichEdit::Copy() const {
    if (caret_ != anchor_)
        QGuiApplication::clipboard()->setText(SelectedText());
}

void TRichEdit::ShowCaret() {
    const int row = RowOfPosition(caret_);
    if (row < top_)
        SetFirstVisibleLine(row);
    else if (row >= top_ + RowsInView())
        SetFirstVisibleLine(row - RowsInView() + 1);
    caretShown_ = true;
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    if (hasFocus() && flash > 0)
        blink_.start(flash / 2, this);
    viewport()->update();
}

void TRichEdit::MoveCaret(TextPosition to, bool extend) {
    caret_ = text_.Clamp(to);
    if (!extend)
        anchor_ = caret_;
    ShowCaret();
}

TextPosition TRichEdit::RowEdge(TextPosition from, bool end) const {
    const auto& p = text_.At(from.Paragraph);
    const std::vector<int> starts = layout_.RowStarts(p);
    const int row = TranscriptLayout::RowOf(starts, from.Offset);
    if (!end)
        return {from.Paragraph, starts[size_t(row)]};
    const int rowEnd = TranscriptLayout::RowEnd(p, starts, row);
    return {from.Paragraph, rowEnd < int(p.Bytes.size()) ? rowEnd - 1 : rowEnd};
}

TextPosition TRichEdit::OtherRow(TextPosition from, int rows) const {
    const int row = std::clamp(RowOfPosition(from) + rows, 0, text_.TotalRows() - 1);
    const QRect box = CursorRect(from);
    const int y = kMargin + (row - top_) * layout_.RowHeight();
    if (y < kMargin) { // above the view: find it by row, not by point
        int rowInParagraph = 0;
        const int i = text_.ParagraphOfRow(row, &rowInParagraph);
        const auto& p = text_.At(i);
        const std::vector<int> starts = layout_.RowStarts(p);
        return {i, layout_.OffsetAt(p, starts[size_t(rowInParagraph)],
                                    TranscriptLayout::RowEnd(p, starts, rowInParagraph),
                                    box.x() - kMargin)};
    }
    return PositionAt(QPoint(box.x(), y));
}

TextPosition TRichEdit::Moved(int key, bool byWord) const {
    TextPosition at = caret_;
    const auto& p = text_.At(at.Paragraph);
    switch (key) {
    case Qt::Key_Left:
        if (at.Offset == 0)
            return at.Paragraph == 0 ? at : TextPosition{at.Paragraph - 1, int(text_.At(at.Paragraph - 1).Bytes.size())};
        --at.Offset;
        while (byWord && at.Offset > 0 && !(IsWordByte(p.Bytes[size_t(at.Offset)]) && !IsWordByte(p.Bytes[size_t(at.Offset) - 1])))
            --at.Offset;
        return at;
    case Qt::Key_Right:
        if (at.Offset == int(p.Bytes.size()))
            return at.Paragraph + 1 == text_.ParagraphCount() ? at : TextPosition{at.Paragraph + 1, 0};
        ++at.Offset;
        while (byWord && at.Offset < int(p.Bytes.size()) && !(IsWordByte(p.Bytes[size_t(at.Offset)]) && !IsWordByte(p.Bytes[size_t(at.Offset) - 1])))
            ++at.Offset;
        return at;
    case Qt::Key_Up:
        return OtherRow(at, -1);
    case Qt::Key_Down:
        return OtherRow(at, 1);
    case Qt::Key_PageUp:
        return OtherRow(at, -RowsInView());
    case Qt::Key_PageDown:
        return OtherRow(at, RowsInView());
    case Qt::Key_Home:
        return byWord ? TextPosition{0, 0} : RowEdge(at, false);
    case Qt::Key_End:
        return byWord ? text_.End() : RowEdge(at, true);
    default:
        return at;
    }
}

void TRichEdit::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::SelectAll)) {
        SelectAll();
        OfferSelection();
        return;
    }
    if (event->matches(QKeySequence::Copy)) {
        Copy();
        return;
    }
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
        MoveCaret(Moved(event->key(), event->modifiers() & Qt::ControlModifier),
                  event->modifiers() & Qt::ShiftModifier);
        if (event->modifiers() & Qt::ShiftModifier)
            OfferSelection();
        return;
    default:
        event->ignore(); // Enter and the rest are the form's
    }
}

void TRichEdit::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    selecting_ = true;
    MoveCaret(PositionAt(event->position().toPoint()), event->modifiers() & Qt::ShiftModifier);
}

void TRichEdit::mouseMoveEvent(QMouseEvent* event) {
    if (!selecting_ || !(event->buttons() & Qt::LeftButton))
        return;
    QPoint at = event->position().toPoint();
    if (at.y() < 0)
        SetFirstVisibleLine(top_ - 1);
    else if (at.y() > viewport()->height())
        SetFirstVisibleLine(top_ + 1);
    at.setY(std::clamp(at.y(), 0, viewport()->height() - 1));
    caret_ = PositionAt(at);
    viewport()->update();
}

void TRichEdit::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    selecting_ = false;
    OfferSelection();
}

// What the user selects is offered to middle-click pasting, as X11 programs do.
void TRichEdit::OfferSelection() const {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (caret_ != anchor_ && clipboard->supportsSelection())
        clipboard->setText(SelectedText(), QClipboard::Selection);
}

void TRichEdit::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    const TextPosition at = PositionAt(event->position().toPoint());
    const ParagraphBytes& bytes = text_.At(at.Paragraph).Bytes;
    int start = at.Offset;
    int end = at.Offset;
    while (start > 0 && IsWordByte(bytes[size_t(start) - 1]))
        --start;
    while (end < int(bytes.size()) && IsWordByte(bytes[size_t(end)]))
        ++end;
    anchor_ = {at.Paragraph, start};
    caret_ = {at.Paragraph, end};
    selecting_ = false;
    OfferSelection();
    viewport()->update();
}

void TRichEdit::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    caretShown_ = true;
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    if (flash > 0)
        blink_.start(flash / 2, this);
    viewport()->update();
}

void TRichEdit::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    blink_.stop();
    caretShown_ = false;
    viewport()->update();
}

void TRichEdit::timerEvent(QTimerEvent* event) {
    if (event->timerId() != blink_.timerId()) {
        QAbstractScrollArea::timerEvent(event);
        return;
    }
    caretShown_ = !caretShown_;
    viewport()->update(cursorRect());
}

// ---- The drawing rule, the echo and status lines ---------------------------------------------

void DrawReceivedLine(TRichEdit& transcript, const ChatLine& line, QByteArrayView mentionName) {
    DrawReceivedLine(transcript, ChatLineView{line.ColorText, line.SenderField, line.MessageText},
                     mentionName);
}

bool Mentions(QByteArrayView text, QByteArrayView word) {
    return !word.isEmpty() && text.contains(word);
}

void DrawReceivedLine(TRichEdit& transcript, const ChatLineView& line, QByteArrayView mentionName) {
    DrawReceivedLineWithMention(transcript, line, Mentions(line.MessageText, mentionName));
}

void DrawReceivedLineWithMention(TRichEdit& transcript, const ChatLineView& line, bool mention) {
    TTextAttributes& attributes = transcript.SelAttributes;
    if (line.SenderField == NoticeSender) {
        attributes.Italic = true;
    } else {
        attributes.Italic = false;
        attributes.Bold = mention;
    }
    attributes.Color = LineColor(line);
    transcript.InsertAtSelection(line.SenderField);
    attributes.Color = 0;
    transcript.InsertAtSelection(line.MessageText);
    transcript.InsertAtSelection("\r\n");
    attributes.Italic = false;
    attributes.Bold = false;
}

void ShowLocalEcho(TRichEdit& transcript, int32_t color, QByteArrayView name, QByteArrayView text) {
    transcript.SelAttributes.Color = color;
    transcript.InsertAtSelection(name);
    transcript.InsertAtSelection("> ");
    transcript.SelAttributes.Color = 0;
    transcript.InsertAtSelection(text);
    transcript.InsertAtSelection("\r\n");
}

void AppendStatusLine(TRichEdit& transcript, QByteArrayView text) {
    transcript.AppendLine(text);
}
