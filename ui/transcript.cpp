// The transcript redMesgs: insertion with character formats, the drawing rule for received
// lines, the echo, status lines, the auto-scroll and the alert rule.
#include "transcript.h"

#include "alerts.h"
#include "cp1252.h"
#include "mediaplayer.h"

#include <QAbstractTextDocumentLayout>
#include <QPalette>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <algorithm>

int ScrollMark = 0;

namespace {
constexpr int kPaintIntervalMs = 40;

}
int FlashCountdown = 10;

QColor ColorFromWindows(int32_t color) {
    const auto value = static_cast<uint32_t>(color);
    return QColor(int(value & 0xFF), int((value >> 8) & 0xFF), int((value >> 16) & 0xFF));
}

int32_t ColorToWindows(const QColor& color) {
    const QColor rgb = color.toRgb();
    const auto value = uint32_t(rgb.red()) | uint32_t(rgb.green()) << 8 | uint32_t(rgb.blue()) << 16;
    return static_cast<int32_t>(value);
}

namespace {

// The document behind redMesgs: refuses every external resource (images, style sheets), so no
// text that arrives from the network can make the view open a file or a URL. Owns nothing.
class TranscriptDocument : public QTextDocument {
public:
    explicit TranscriptDocument(QObject* parent) : QTextDocument(parent) {
        // Our own provider, so a process-wide default provider is never asked either.
        setResourceProvider([](const QUrl&) { return QVariant(); });
    }
    int Requests = 0;

protected:
    QVariant loadResource(int, const QUrl&) override {
        ++Requests;
        return {};
    }
};

QTextCharFormat PlainFormat() {
    QTextCharFormat format;
    format.setForeground(QColor(Qt::black));
    format.setFontWeight(QFont::Normal);
    format.setFontItalic(false);
    return format;
}

// The light background the colours of the senders were chosen for, whatever the desktop theme.
void UseLightBackground(QWidget& widget) {
    QPalette palette = widget.palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Base, Qt::white);
        palette.setColor(group, QPalette::Text, Qt::black);
    }
    widget.setPalette(palette);
}

// Lays the block out when it is not yet (its row count is then exact) and returns its layout.
QTextLayout* LaidOut(QTextDocument& document, const QTextBlock& block) {
    document.documentLayout()->blockBoundingRect(block);
    return block.layout();
}

int RowInBlock(QTextLayout* layout, int positionInBlock) {
    if (!layout || layout->lineCount() == 0)
        return 0;
    const QTextLine row = layout->lineForTextPosition(positionInBlock);
    return row.isValid() ? row.lineNumber() : layout->lineCount() - 1;
}

// Makes the insertions of one line a single change of the document, so that its layout hears
// of a new block once instead of once per run (a run added inside a block would give that block
// a layout object of its own long before it is ever shown).
class OneChange {
public:
    explicit OneChange(QTextDocument* document) : cursor_(document) { cursor_.beginEditBlock(); }
    ~OneChange() { cursor_.endEditBlock(); }
    OneChange(const OneChange&) = delete;
    OneChange& operator=(const OneChange&) = delete;

private:
    QTextCursor cursor_;
};

} // namespace

TRichEdit::TRichEdit(QWidget* parent) : QPlainTextEdit(parent) {
    auto* document = new TranscriptDocument(this);
    document->setDocumentLayout(new QPlainTextDocumentLayout(document));
    setDocument(document);
    setUndoRedoEnabled(false);
    setReadOnly(true);
    // Clicking, selecting and moving the caret by keyboard stay possible; typing does not.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    viewport()->setCursor(Qt::ArrowCursor);
    UseLightBackground(*this);
    UseLightBackground(*viewport());
    setAccessibleName(QStringLiteral("Conversation"));
    paintThrottle_ = new QTimer(this);
    paintThrottle_->setSingleShot(true);
    paintThrottle_->setInterval(kPaintIntervalMs);
    connect(paintThrottle_, &QTimer::timeout, this, [this] {
        if (!repaintPending_)
            return;
        repaintPending_ = false;
        viewport()->setUpdatesEnabled(true); // repaints what grew meanwhile
        paintThrottle_->start();
    });
}

QVariant TRichEdit::loadResource(int, const QUrl&) {
    ++static_cast<TranscriptDocument*>(document())->Requests;
    return {};
}

int TRichEdit::ResourceRequests() const {
    return static_cast<const TranscriptDocument*>(document())->Requests;
}

QTextCharFormat TRichEdit::InsertionFormat() const {
    QTextCharFormat format;
    format.setForeground(ColorFromWindows(SelAttributes.Color));
    format.setFontWeight(SelAttributes.Bold ? QFont::Bold : QFont::Normal);
    format.setFontItalic(SelAttributes.Italic);
    return format;
}

// Plain text only: LF (with the CR before it) starts a new block, any other CR is dropped.
void TRichEdit::InsertPlain(QTextCursor& cursor, const QString& text, const QTextCharFormat& format) {
    if (cursor.hasSelection())
        cursor.removeSelectedText();
    const QString clean = QString(text).remove(u'\r');
    qsizetype start = 0;
    for (;;) {
        const qsizetype lineFeed = clean.indexOf(u'\n', start);
        const qsizetype end = lineFeed < 0 ? clean.size() : lineFeed;
        if (end > start)
            cursor.insertText(clean.mid(start, end - start), format);
        if (lineFeed < 0)
            return;
        cursor.insertBlock(QTextBlockFormat(), format);
        start = lineFeed + 1;
    }
}

void TRichEdit::InsertAtSelection(QByteArrayView text) {
    QTextCursor cursor = textCursor();
    InsertPlain(cursor, FromWire(text), InsertionFormat());
    // The caret normally moves along with text inserted at its place; set it only when not.
    if (textCursor() != cursor)
        setTextCursor(cursor);
    TextGrew();
}

void TRichEdit::AppendLine(QByteArrayView text) {
    const OneChange change(document());
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    const QTextCharFormat plain = PlainFormat();
    if (end.block().length() > 1)
        end.insertBlock(QTextBlockFormat(), plain);
    InsertPlain(end, FromWire(text), plain);
    end.insertBlock(QTextBlockFormat(), plain);
    if (textCursor() != end)
        setTextCursor(end);
    TextGrew();
}

// Growth is handled once per pass of the event loop, after all the lines of that pass, so the
// cost of a line does not include finding and scrolling the view.
void TRichEdit::TextGrew() {
    ThrottlePaint();
    if (scrollPending_)
        return;
    scrollPending_ = true;
    QMetaObject::invokeMethod(this, &TRichEdit::redMesgsResizeRequest, Qt::QueuedConnection);
}

// The transcript can grow by thousands of lines a second, and each picture of it costs far more
// than a line; the screen gets at most one picture per interval, the first one at once.
void TRichEdit::ThrottlePaint() {
    if (!paintThrottle_->isActive()) {
        paintThrottle_->start();
        return;
    }
    if (!repaintPending_) {
        repaintPending_ = true;
        viewport()->setUpdatesEnabled(false);
    }
}

int TRichEdit::LineOfPosition(int position) {
    const QTextBlock block = document()->findBlock(position);
    QTextLayout* layout = LaidOut(*document(), block);
    return block.firstLineNumber() + RowInBlock(layout, position - block.position());
}

int TRichEdit::CaretLine() {
    return LineOfPosition(textCursor().selectionStart());
}

int TRichEdit::FirstVisibleLine() const {
    return verticalScrollBar()->value();
}

qreal TRichEdit::ViewHeight() const {
    return viewport()->height() - document()->documentMargin() - 1;
}

bool TRichEdit::TextOverflowsView() {
    const qreal room = ViewHeight();
    qreal needed = 0;
    for (QTextBlock block = document()->lastBlock(); block.isValid(); block = block.previous()) {
        needed += document()->documentLayout()->blockBoundingRect(block).height();
        if (needed > room)
            return true;
    }
    return false;
}

// The caret's line at the moment the text, growing at its end, first became taller than the
// view: the pass that notices the overflow may come some lines later.
int TRichEdit::FirstOverflowRow() {
    const qreal room = ViewHeight();
    qreal used = 0;
    int row = 0;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        QTextLayout* layout = LaidOut(*document(), block);
        for (int i = 0; i < layout->lineCount(); ++i, ++row) {
            used += layout->lineAt(i).height();
            if (used > room)
                return row;
        }
    }
    return row;
}

// How many of the `wanted` rows right above the caret's row fit in the view. Lays out the
// blocks it walks through, so the row numbers used for scrolling count wrapped rows exactly.
int TRichEdit::RowsThatFitAbove(int position, int wanted) {
    const qreal room = ViewHeight();
    QTextBlock block = document()->findBlock(position);
    QTextLayout* layout = LaidOut(*document(), block);
    int row = RowInBlock(layout, position - block.position());
    int count = 0;
    qreal used = 0;
    for (;;) {
        for (int i = row - 1; i >= 0; --i) {
            const qreal height = layout->lineAt(i).height();
            if (count == wanted || used + height > room)
                return count;
            used += height;
            ++count;
        }
        block = block.previous();
        if (!block.isValid())
            return count;
        layout = LaidOut(*document(), block);
        row = layout->lineCount();
    }
}

// Keeps the caret's line ScrollMark rows below the first visible line. The mark is taken when
// the text first grows past the view; a view made smaller than the mark since then still
// scrolls far enough to show the rows right above the caret, the newest text.
// The oldest lines go a tenth of MaxLines at a time, once per pass of the loop, so that a full
// transcript costs no more per line than a young one.
void TRichEdit::TrimOldestLines() {
    QTextDocument* doc = document();
    if (doc->blockCount() <= MaxLines + MaxLines / 10)
        return;
    QTextCursor oldest(doc);
    oldest.setPosition(doc->findBlockByNumber(doc->blockCount() - MaxLines).position(),
                       QTextCursor::KeepAnchor);
    oldest.removeSelectedText();
}

void TRichEdit::redMesgsResizeRequest() {
    scrollPending_ = false;
    TrimOldestLines();
    if (!isVisible())
        return; // no view yet to grow past
    const int position = textCursor().selectionStart();
    if (ScrollMark == 0 && TextOverflowsView())
        ScrollMark = textCursor().atEnd() ? FirstOverflowRow() : LineOfPosition(position);
    const int below = RowsThatFitAbove(position, ScrollMark);
    const int line = LineOfPosition(position);
    if (line > ScrollMark)
        verticalScrollBar()->setValue(line - below);
}

TranscriptBatch::TranscriptBatch(TRichEdit& transcript) : cursor_(transcript.document()) {
    cursor_.beginEditBlock();
}

TranscriptBatch::~TranscriptBatch() { cursor_.endEditBlock(); }

void DrawReceivedLine(TRichEdit& transcript, const ChatLine& line, QByteArrayView mentionName) {
    const OneChange change(transcript.document());
    TTextAttributes& attributes = transcript.SelAttributes;
    if (QByteArrayView(line.SenderField) == NoticeSender) {
        attributes.Italic = true;
    } else {
        attributes.Italic = false;
        attributes.Bold = !mentionName.isEmpty() && line.MessageText.contains(mentionName);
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
    const OneChange change(transcript.document());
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
