// The transcript redMesgs: insertion at the end in runs of one look, the drawing rule for
// received lines, the echo, status lines, and the view over them (rows, painting, the mouse and
// the keys); what it decides without a widget is in transcriptfollow.
#include "ui/transcript/transcript.h"

#include "protocol/cp1252.h"
#include "ui/transcript/transcriptaccessible.h"
#include "ui/transcript/transcriptlinks.h"
#include "ui/transcript/transcriptoverlays.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDesktopServices>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleHints>
#include <QTimer>
#include <QToolTip>
#include <algorithm>
#include <cctype>
#include <climits>

namespace {

constexpr int kPaintIntervalMs = 40;
constexpr int kMargin = 4; // around the text, inside the view
using Span = TranscriptLayout::Span;

// The marker's text in the transcript's own bytes: "— nouveaux messages —".
constexpr QByteArrayView kMarkerBytes{"\x97 nouveaux messages \x97"};

// The light background the colours of the senders were chosen for, whatever the desktop theme.
void UseLightBackground(QWidget& widget) {
    QPalette palette = widget.palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Base, Qt::white);
        palette.setColor(group, QPalette::Text, Qt::black);
    }
    widget.setPalette(palette);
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
    setAccessibleName(TRichEdit::tr("Conversation"));
    viewport()->setMouseTracking(true); // links under the mouse
    OpenLink = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    overlays_ = new TranscriptOverlays(*this);
    connect(overlays_->NewLinesButton(), &QPushButton::clicked, this, &TRichEdit::ScrollToEnd);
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

// The program's text goes at the end, whatever the user has put the caret on or selected.
void TRichEdit::InsertAtEnd(QByteArrayView text) {
    const bool tell = QAccessible::isActive();
    const TextPosition start = text_.End();
    NoteArrival(start);
    const TextPosition end = text_.Insert(start, text, SelAttributes);
    caret_.TextAppended(start, end);
    if (tell)
        NotifyTranscriptInsertion(*this, start, end);
    TextGrew();
}

void TRichEdit::AppendLine(QByteArrayView text) {
    const bool tell = QAccessible::isActive();
    const TextPosition start = text_.End();
    TextPosition end = start;
    const TTextAttributes plain;
    NoteArrival({end.Paragraph + (end.Offset > 0 ? 1 : 0), 0});
    if (end.Offset > 0)
        end = text_.Insert(end, "\n", plain);
    end = text_.Insert(end, text, plain);
    end = text_.Insert(end, "\n", plain);
    caret_.TextAppended(start, end);
    if (tell)
        NotifyTranscriptInsertion(*this, start, end);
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
    if (findChangedPending_) {
        findChangedPending_ = false;
        emit FindChanged();
    }
}

// ---- Rows and scrolling ---------------------------------------------------------------------

int TRichEdit::RowOfPosition(TextPosition position) const {
    position = text_.Clamp(position);
    const auto& p = text_.At(position.Paragraph);
    const int marker = text_.MarkerRows(position.Paragraph);
    const int row = text_.RowsOf(position.Paragraph) > 1 + marker ? TranscriptLayout::RowOf(layout_.RowStarts(p), position.Offset) : 0;
    return text_.RowsBefore(position.Paragraph) + marker + row;
}

int TRichEdit::CaretLine() const {
    return RowOfPosition(caret_.From());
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
    UserMovedView();
    viewport()->update();
}

// The user scrolled: above the newest lines the view stays where they put it; back at the
// bottom it follows them again.
void TRichEdit::UserMovedView() {
    follow_.UserMoved(top_ >= LastTop());
    UpdateNewLinesButton();
}

void TRichEdit::ScrollToEnd() {
    follow_.Resume();
    jumped_ = -1;
    SetFirstVisibleLine(LastTop());
    UpdateNewLinesButton();
    viewport()->update();
}

void TRichEdit::UpdateNewLinesButton() { overlays_->ShowNewLines(follow_.Missed()); }

QString TRichEdit::NoticeText() const { return overlays_->NoticeText(); }
QPushButton* TRichEdit::NewLinesButton() const { return overlays_->NewLinesButton(); }

// The line at the top of the view stays there when the rows change width.
void TRichEdit::Relayout() {
    int rowInParagraph = 0;
    const int topParagraph = text_.ParagraphOfRow(top_, &rowInParagraph);
    layout_.SetWidth(std::max<qreal>(1, viewport()->width() - TextLeft() - kMargin));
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
    caret_.OldestDropped(excess);
    top_ = std::max(0, top_ - rows);
    RequestPaint();
    if (jumped_ >= 0 && jumped_ < text_.Dropped())
        jumped_ = -1;
}

// Once per pass of the loop that added lines: the oldest go, the search catches up, and the view
// follows the end as TranscriptFollow says.
void TRichEdit::redMesgsResizeRequest() {
    scrollPending_ = false;
    TrimOldestLines();
    if (find_.Active()) {
        find_.Sync(text_);
        findChangedPending_ = true;
    }
    if (!isVisible() || Archive)
        return; // no view yet to grow past, or none that follows the conversation
    const int fit = int(ViewHeight()) / layout_.RowHeight();
    const std::optional<int> top =
        follow_.Grown(RowOfPosition(text_.End()), text_.TotalRows(), fit,
                      text_.TotalRows() * layout_.RowHeight() > ViewHeight());
    if (follow_.Paused())
        UpdateNewLinesButton();
    else if (top)
        SetFirstVisibleLine(*top);
}

void TRichEdit::scrollContentsBy(int, int) {
    // top_ moves with the scroll bar (ScrollBarMoved); the picture follows in paintEvent
}

void TRichEdit::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    Relayout();
    overlays_->Place();
}

void TRichEdit::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        layout_.SetFont(font());
        Relayout();
    }
}

// The window's widgets hear of its activation as WindowActivate and WindowDeactivate.
bool TRichEdit::event(QEvent* event) {
    if (Archive) {
        // stored lines: nothing new to mark
    } else if (event->type() == QEvent::WindowDeactivate) {
        watch_.WindowDeactivated();
    } else if (event->type() == QEvent::WindowActivate) {
        if (const std::optional<int64_t> first = watch_.WindowActivated())
            PlaceMarker(int(std::max<int64_t>(0, *first - text_.Dropped())));
    }
    return QAbstractScrollArea::event(event);
}

void TRichEdit::NoteArrival(TextPosition start) { watch_.LineArrived(text_.Dropped() + start.Paragraph); }

// One marker at a time: it moves from the lines it stood above to the new ones. The rows in
// sight stay, unless the view was following the newest lines, which it goes on showing.
void TRichEdit::PlaceMarker(int paragraph) {
    const bool atEnd = !AutoScrollPaused() && top_ >= LastTop();
    int rowInParagraph = 0;
    const int topParagraph = text_.ParagraphOfRow(top_, &rowInParagraph);
    const int oldMarkerRows = text_.MarkerRows(topParagraph);
    const bool tell = QAccessible::isActive();
    if (tell && text_.Marker() >= 0)
        NotifyTranscriptMarker(*this, false);
    text_.SetMarker(paragraph);
    if (tell && text_.Marker() >= 0)
        NotifyTranscriptMarker(*this, true);
    top_ = text_.RowsBefore(topParagraph) + rowInParagraph + text_.MarkerRows(topParagraph) - oldMarkerRows;
    top_ = std::clamp(atEnd ? LastTop() : top_, 0, LastTop());
    RequestPaint();
}

qreal TRichEdit::TextLeft() const {
    return kMargin + (timestamps_ ? layout_.TimeWidth() : 0);
}

void TRichEdit::SetTimestamps(bool on) {
    if (on == timestamps_)
        return;
    timestamps_ = on;
    Relayout();
}

void TRichEdit::SetReadableColours(bool on) {
    layout_.SetReadableColours(on);
    viewport()->update();
}

// ---- Painting -------------------------------------------------------------------------------

void TRichEdit::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    const QPalette palette = viewport()->palette();
    const TextPosition from = caret_.From();
    const TextPosition to = caret_.To();
    const int height = viewport()->height();
    const int rowHeight = layout_.RowHeight();
    const qreal left = TextLeft();
    const std::optional<TextPosition> current = find_.Current(text_);
    const int jumped = JumpedLine();
    int rowInParagraph = 0;
    int i = text_.ParagraphOfRow(top_, &rowInParagraph);
    for (int y = kMargin; i < text_.ParagraphCount() && y < height; ++i, rowInParagraph = 0) {
        const auto& p = text_.At(i);
        const int markerRows = text_.MarkerRows(i);
        const std::vector<int> starts = layout_.RowStarts(p);
        const std::vector<Span> links = FindLinks(p.Bytes);
        std::vector<Span> found;
        TranscriptLayout::Marks marks;
        if (find_.Active()) {
            found = FindMatches(p.Bytes, find_.Folded());
            for (size_t k = 0; current && current->Paragraph == i && k < found.size(); ++k)
                if (found[k].From == current->Offset)
                    marks.Current = int(k);
        }
        marks.Found = found;
        marks.Links = links;
        const int rows = markerRows + int(starts.size());
        for (int row = rowInParagraph; row < rows && y < height; ++row, y += rowHeight) {
            if (row < markerRows) {
                PaintMarker(painter, y);
                continue;
            }
            const int textRow = row - markerRows;
            if (i == jumped)
                painter.fillRect(QRect(0, y, viewport()->width(), rowHeight), TranscriptLayout::kBandBack);
            if (textRow == 0 && timestamps_ && p.Arrival != 0 && !p.Bytes.empty())
                layout_.PaintPlain(painter, ArrivalText(p.Arrival), QPointF(kMargin, y), TranscriptLayout::kTimeColour);
            const int start = starts[size_t(textRow)];
            const int end = TranscriptLayout::RowEnd(p, starts, textRow);
            marks.Selection = {};
            if (i >= from.Paragraph && i <= to.Paragraph) {
                marks.Selection.From = i == from.Paragraph ? from.Offset : 0;
                marks.Selection.To = i == to.Paragraph ? to.Offset : int(p.Bytes.size());
                marks.Selection.Break = i < to.Paragraph && end == int(p.Bytes.size());
            }
            layout_.PaintRow(painter, p, start, end, QPointF(left, y), marks, palette);
        }
    }
    if (caretShown_ && hasFocus())
        painter.fillRect(cursorRect(), palette.color(QPalette::Text));
}

// A rule across the view with the words in its middle.
void TRichEdit::PaintMarker(QPainter& painter, int y) const {
    const qreal width = layout_.PlainWidth(kMarkerBytes);
    const qreal x = std::max<qreal>(kMargin, (viewport()->width() - width) / 2);
    const qreal middle = y + layout_.RowHeight() / 2.0;
    painter.setPen(QPen(TranscriptLayout::kMarkerColour, 1));
    painter.drawLine(QPointF(kMargin, middle), QPointF(x - 6, middle));
    painter.drawLine(QPointF(x + width + 6, middle), QPointF(viewport()->width() - kMargin, middle));
    layout_.PaintPlain(painter, kMarkerBytes, QPointF(x, y), TranscriptLayout::kMarkerColour);
}

QRect TRichEdit::CursorRect(TextPosition position) const {
    position = text_.Clamp(position);
    const auto& p = text_.At(position.Paragraph);
    const std::vector<int> starts = layout_.RowStarts(p);
    const int rowStart = starts[size_t(TranscriptLayout::RowOf(starts, position.Offset))];
    const int row = RowOfPosition(position) - top_;
    const int x = int(TextLeft() + layout_.X(p, rowStart, position.Offset));
    return QRect(x, kMargin + row * layout_.RowHeight(), 1, layout_.RowHeight());
}

TextPosition TRichEdit::PositionAt(QPoint point) const {
    const int row = top_ + std::max(0, point.y() - kMargin) / layout_.RowHeight();
    if (row >= text_.TotalRows())
        return text_.End();
    int rowInParagraph = 0;
    const int i = text_.ParagraphOfRow(row, &rowInParagraph);
    const auto& p = text_.At(i);
    rowInParagraph -= text_.MarkerRows(i);
    if (rowInParagraph < 0)
        return {i, 0}; // on the marker: the start of its line
    const std::vector<int> starts = layout_.RowStarts(p);
    const int start = starts[size_t(rowInParagraph)];
    const int end = TranscriptLayout::RowEnd(p, starts, rowInParagraph);
    return {i, layout_.OffsetAt(p, start, end, point.x() - TextLeft())};
}

TextPosition TRichEdit::ByteAt(QPoint point) const {
    const TextPosition at = PositionAt(point);
    if (point.y() < kMargin || top_ + (point.y() - kMargin) / layout_.RowHeight() >= text_.TotalRows())
        return {-1, 0};
    const auto& p = text_.At(at.Paragraph);
    const std::vector<int> starts = layout_.RowStarts(p);
    const int row = TranscriptLayout::RowOf(starts, at.Offset);
    const int rowStart = starts[size_t(row)];
    const int rowEnd = TranscriptLayout::RowEnd(p, starts, row);
    const qreal x = point.x() - TextLeft();
    // The boundary nearest to x: the byte under x is the one before or after it.
    for (const int k : {at.Offset - 1, at.Offset})
        if (k >= rowStart && k < rowEnd && layout_.X(p, rowStart, k) <= x && x < layout_.X(p, rowStart, k + 1))
            return {at.Paragraph, k};
    return {-1, 0};
}

TRichEdit::LinkHit TRichEdit::LinkHitAt(QPoint point) const {
    const TextPosition at = ByteAt(point);
    if (at.Paragraph < 0)
        return {};
    for (const Span& link : FindLinks(text_.At(at.Paragraph).Bytes))
        if (at.Offset >= link.From && at.Offset < link.To)
            return {at.Paragraph, link};
    return {};
}

QUrl TRichEdit::LinkAt(QPoint point) const {
    const LinkHit hit = LinkHitAt(point);
    return hit.Paragraph < 0 ? QUrl() : LinkUrl(text_.At(hit.Paragraph).Bytes, hit.Span);
}

QString TRichEdit::SenderAt(QPoint point) const {
    const TextPosition at = ByteAt(point);
    if (at.Paragraph < 0)
        return {};
    const ParagraphBytes& bytes = text_.At(at.Paragraph).Bytes;
    const size_t end = std::string_view(bytes).find('>');
    if (end == ParagraphBytes::npos || end == 0 || size_t(at.Offset) > end)
        return {};
    return FromWire(QByteArrayView(bytes.data(), qsizetype(end)));
}

// ---- The user's selection -------------------------------------------------------------------

void TRichEdit::SetSelection(TextPosition anchor, TextPosition caret) {
    caret_.Select(text_.Clamp(anchor), text_.Clamp(caret));
    viewport()->update();
}

// With the arrival times shown, each line copied from its start carries its time.
QString TRichEdit::SelectedText() const {
    if (!timestamps_)
        return text_.Text(caret_.Anchor(), caret_.Caret());
    const TextPosition from = caret_.From();
    const TextPosition to = caret_.To();
    QString out;
    for (int i = from.Paragraph; i <= to.Paragraph; ++i) {
        const auto& p = text_.At(i);
        const TextPosition start{i, i == from.Paragraph ? from.Offset : 0};
        const TextPosition end = i == to.Paragraph ? to : TextPosition{i, int(p.Bytes.size())};
        if (start.Offset == 0 && end.Offset > 0 && p.Arrival != 0)
            out += QString::fromLatin1(ArrivalText(p.Arrival));
        out += text_.Text(start, end);
        if (i != to.Paragraph)
            out += u'\n';
    }
    return out;
}

void TRichEdit::SelectAll() {
    SetSelection({0, 0}, text_.End());
}

void TRichEdit::Copy() const {
    if (caret_.HasSelection())
        QGuiApplication::clipboard()->setText(SelectedText());
}

void TRichEdit::ShowCaret() {
    const int row = RowOfPosition(caret_.Caret());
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
    caret_.MoveTo(text_.Clamp(to), extend);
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
        rowInParagraph -= text_.MarkerRows(i);
        if (rowInParagraph < 0)
            return {i, 0};
        const std::vector<int> starts = layout_.RowStarts(p);
        return {i, layout_.OffsetAt(p, starts[size_t(rowInParagraph)],
                                    TranscriptLayout::RowEnd(p, starts, rowInParagraph),
                                    box.x() - TextLeft())};
    }
    return PositionAt(QPoint(box.x(), y));
}

TextPosition TRichEdit::Moved(int key, bool byWord) const {
    const TextPosition at = caret_.Caret();
    switch (key) {
    case Qt::Key_Left:
        return TranscriptCaret::Step(text_, at, false, byWord);
    case Qt::Key_Right:
        return TranscriptCaret::Step(text_, at, true, byWord);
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
        UserMovedView();
        if (event->modifiers() & Qt::ShiftModifier)
            OfferSelection();
        return;
    default:
        event->ignore(); // Enter and the rest are the form's
    }
}

// A click on a link opens it and leaves the caret, and so the place of the next lines, alone.
void TRichEdit::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    jumped_ = -1;
    pressedLink_ = event->modifiers() == Qt::NoModifier ? LinkHitAt(event->position().toPoint()) : LinkHit{};
    if (pressedLink_.Paragraph >= 0)
        return;
    selecting_ = true;
    MoveCaret(PositionAt(event->position().toPoint()), event->modifiers() & Qt::ShiftModifier);
}

void TRichEdit::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() == Qt::NoButton) {
        const bool onLink = LinkHitAt(event->position().toPoint()).Paragraph >= 0;
        viewport()->setCursor(onLink ? Qt::PointingHandCursor : Qt::ArrowCursor);
        return;
    }
    if (!selecting_ || !(event->buttons() & Qt::LeftButton))
        return;
    QPoint at = event->position().toPoint();
    if (at.y() < 0) {
        SetFirstVisibleLine(top_ - 1);
        UserMovedView();
    } else if (at.y() > viewport()->height()) {
        SetFirstVisibleLine(top_ + 1);
        UserMovedView();
    }
    at.setY(std::clamp(at.y(), 0, viewport()->height() - 1));
    caret_.MoveTo(PositionAt(at), true);
    viewport()->update();
}

void TRichEdit::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    if (pressedLink_.Paragraph >= 0) {
        const LinkHit hit = LinkHitAt(event->position().toPoint());
        const LinkHit pressed = std::exchange(pressedLink_, LinkHit{});
        if (hit.Paragraph == pressed.Paragraph && hit.Span == pressed.Span && OpenLink)
            OpenLink(LinkUrl(text_.At(hit.Paragraph).Bytes, hit.Span));
        return;
    }
    selecting_ = false;
    OfferSelection();
}

// The whole address of a link shows before it is clicked.
bool TRichEdit::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QUrl url = LinkAt(help->pos());
        if (url.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), url.toString(), viewport());
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

// Keyboard context menus open at the caret, where its link or sender is.
QVariant TRichEdit::inputMethodQuery(Qt::InputMethodQuery query) const {
    if (query == Qt::ImCursorRectangle)
        return cursorRect();
    return QAbstractScrollArea::inputMethodQuery(query);
}

// What the user selects is offered to middle-click pasting, as X11 programs do.
void TRichEdit::OfferSelection() const {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (caret_.HasSelection() && clipboard->supportsSelection())
        clipboard->setText(SelectedText(), QClipboard::Selection);
}

void TRichEdit::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    const TextPosition at = PositionAt(event->position().toPoint());
    const auto [start, end] = TranscriptCaret::WordAround(text_.At(at.Paragraph).Bytes, at.Offset);
    caret_.Select({at.Paragraph, start}, {at.Paragraph, end});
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

// ---- Search and mentions --------------------------------------------------------------------

// Shows a row, a third down the view, unless it is in sight already.
void TRichEdit::ShowRow(int row) {
    if (row < top_ || row >= top_ + RowsInView())
        SetFirstVisibleLine(row - RowsInView() / 3);
    follow_.ShownFor(top_ >= LastTop());
    UpdateNewLinesButton();
    viewport()->update();
}

void TRichEdit::ShowCurrentMatch() {
    const std::optional<TextPosition> current = find_.Current(text_);
    follow_.MatchShown(current.has_value());
    if (current)
        ShowRow(RowOfPosition(*current));
    else
        UpdateNewLinesButton();
    viewport()->update();
    findChangedPending_ = false;
    emit FindChanged();
}

// A query typed on from the last one goes on from its match; a new one starts from the view:
// its newest match above the bottom of the view, else the oldest one below it.
void TRichEdit::SetFindText(const QString& text) {
    find_.Sync(text_);
    const std::optional<TextPosition> previous = find_.Current(text_);
    text_.TakeRevisedFrom(); // what follows counts the whole text
    find_.SetQuery(text, text_);
    if (previous)
        find_.SelectFrom(text_, *previous);
    else
        find_.SelectNear(text_, text_.ParagraphOfRow(top_ + RowsInView() - 1, nullptr));
    ShowCurrentMatch();
}

void TRichEdit::FindNext() { FindStep(true); }
void TRichEdit::FindPrevious() { FindStep(false); }

void TRichEdit::FindStep(bool forward) {
    find_.Sync(text_);
    const bool wrapped = find_.Step(text_, forward);
    ShowCurrentMatch();
    if (wrapped)
        emit FindWrapped(forward);
}

void TRichEdit::EndFind() {
    find_.Clear();
    follow_.MatchShown(false);
    UpdateNewLinesButton();
    viewport()->update();
}

int TRichEdit::JumpedLine() const {
    const int64_t line = jumped_ - text_.Dropped();
    return jumped_ >= 0 && line >= 0 && line < text_.ParagraphCount() ? int(line) : -1;
}

bool TRichEdit::JumpToMention(bool forward) {
    int from = JumpedLine();
    if (from < 0) // from the view: the lines in sight count as the next ones (or previous ones)
        from = forward ? text_.ParagraphOfRow(top_, nullptr) - 1
                       : text_.ParagraphOfRow(top_ + RowsInView() - 1, nullptr) + 1;
    const MentionJump jump = FindMention(text_, from, forward);
    if (jump.Line < 0) {
        overlays_->ShowNotice(jump.Notice(forward));
        return false;
    }
    const int found = jump.Line;
    jumped_ = text_.Dropped() + found;
    ShowRow(RowOfPosition({found, 0}));
    overlays_->ShowNotice(jump.Notice(forward));
    // What a screen reader says of the jump: where it went, and the line.
    setAccessibleDescription(jump.Notice(forward) + TRichEdit::tr(" : ") + text_.Text({found, 0}, {found, INT_MAX}));
    return true;
}

QByteArray ArrivalText(uint32_t arrival) {
    return QDateTime::fromSecsSinceEpoch(arrival).toString(QStringLiteral("HH:mm ")).toLatin1();
}

QString MarkerText() { return FromWire(kMarkerBytes); }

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
    transcript.InsertAtEnd(line.SenderField);
    attributes.Color = 0;
    transcript.InsertAtEnd(line.MessageText);
    transcript.InsertAtEnd("\r\n");
    attributes.Italic = false;
    attributes.Bold = false;
}

void ShowLocalEcho(TRichEdit& transcript, int32_t color, QByteArrayView name, QByteArrayView text) {
    transcript.SelAttributes.Color = color;
    transcript.InsertAtEnd(name);
    transcript.InsertAtEnd("> ");
    transcript.SelAttributes.Color = 0;
    transcript.InsertAtEnd(text);
    transcript.InsertAtEnd("\r\n");
}

void AppendStatusLine(TRichEdit& transcript, QByteArrayView text) {
    transcript.AppendLine(text);
}
