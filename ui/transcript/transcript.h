#pragma once
// The transcript redMesgs and the one drawing rule for received lines.

#include "protocol/chatline.h"
#include "ui/transcript/transcriptlayout.h"
#include "ui/transcript/transcripttext.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QByteArrayView>
#include <cstdint>


// The auto-scroll state kept for the life of the process: 0 until the text first grows past the
// view, then the caret's line at that moment.
extern int ScrollMark;

// Read-only rich-text view: the user selects, scrolls and copies; only the system inserts. It
// paints just the rows in sight, so a line costs the same however much text is held. Owns its
// text and layout; points to nothing.
class TRichEdit : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit TRichEdit(QWidget* parent = nullptr);

    TTextAttributes SelAttributes;
    // Beyond this many lines the oldest ones go, so a client flooding the node cannot make its
    // memory grow without end.
    int MaxLines = 100000;

    // Inserts Windows-1252 text at the selection (replacing a selected range) with SelAttributes,
    // as plain text: "\r\n" and "\n" break the line, any other CR shows as nothing.
    void InsertAtSelection(QByteArrayView text);
    // Lines.Add: appends the text as a new last line (no colour or style set); caret to the end.
    void AppendLine(QByteArrayView text);

    const TranscriptText& Text() const { return text_; }
    QString toPlainText() const { return text_.PlainText(); }

    // The selection: the caret and its other end, equal when nothing is selected.
    TextPosition Caret() const { return caret_; }
    TextPosition Anchor() const { return anchor_; }
    void SetSelection(TextPosition anchor, TextPosition caret);
    QString SelectedText() const;
    void SelectAll();
    void Copy() const;

    // Visual line (wrapped rows counted, from 0) of the caret or the start of the selection.
    int CaretLine() const;
    // Visual line shown at the top of the view.
    int FirstVisibleLine() const;
    // Scrolls so that this visual line is at the top, as far as the text allows.
    void SetFirstVisibleLine(int row);
    // Where a position stands (a caret-sized box), in the viewport's coordinates.
    QRect CursorRect(TextPosition position) const;
    QRect cursorRect() const { return CursorRect(caret_); }
    TextPosition PositionAt(QPoint viewportPoint) const;
    // Scrolls just enough to show the caret.
    void ShowCaret();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    void TextGrew();
    void redMesgsResizeRequest();
    void TrimOldestLines();
    void Relayout();
    int LastTop() const;
    void SyncScrollBar();
    void ScrollBarMoved(int value);
    void RequestPaint();
    void Repaint();
    void MoveCaret(TextPosition to, bool extend);
    void OfferSelection() const;
    TextPosition Moved(int key, bool byWord) const;
    TextPosition RowEdge(TextPosition from, bool end) const;
    TextPosition OtherRow(TextPosition from, int rows) const;
    int RowOfPosition(TextPosition position) const;
    int RowsInView() const;
    qreal ViewHeight() const;

    TranscriptText text_;
    TranscriptLayout layout_;
    TextPosition caret_;
    TextPosition anchor_;
    int top_ = 0; // first visible row; the scroll bar follows it
    bool syncing_ = false;
    bool scrollPending_ = false;
    bool selecting_ = false;
    bool caretShown_ = false;
    QBasicTimer blink_;
    QTimer* paintThrottle_ = nullptr;
    bool repaintPending_ = false;
};

// Draws one received line: sender field in its colour, text in black, notice italic, mention
// bold; leaves the insertion attributes black with bold and italic off.
void DrawReceivedLine(TRichEdit& transcript, const ChatLineView& line, QByteArrayView mentionName);
void DrawReceivedLine(TRichEdit& transcript, const ChatLine& line, QByteArrayView mentionName);
// The same with the mention decided by the caller (the name or another word the user follows).
void DrawReceivedLineWithMention(TRichEdit& transcript, const ChatLineView& line, bool mention);
// The mention test: the word's bytes anywhere in the text, case-sensitive; an empty word never
// occurs.
bool Mentions(QByteArrayView text, QByteArrayView word);
// The local echo of a line the user sent.
void ShowLocalEcho(TRichEdit& transcript, int32_t color, QByteArrayView name, QByteArrayView text);
// A status line appended as a new last line.
void AppendStatusLine(TRichEdit& transcript, QByteArrayView text);
