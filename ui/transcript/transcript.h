#pragma once
// The transcript redMesgs and the one drawing rule for received lines.

#include "protocol/chatline.h"
#include "ui/transcript/transcriptfind.h"
#include "ui/transcript/transcriptfollow.h"
#include "ui/transcript/transcriptlayout.h"
#include "ui/transcript/transcripttext.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QByteArrayView>
#include <QUrl>
#include <cstdint>
#include <functional>

class QPushButton;
class TranscriptOverlays;

// Read-only rich-text view: the user selects, scrolls and copies; only the system inserts. It
// paints just the rows in sight, so a line costs the same however much text is held. Besides the
// text it shows what helps to work through it: the matches of a search, the line jumped to, the
// web links, the arrival times, and a marker above the lines that came while the window was
// inactive. Owns its text, layout and overlays; points to nothing.
class TRichEdit : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit TRichEdit(QWidget* parent = nullptr);

    TTextAttributes SelAttributes;
    // Beyond this many lines the oldest ones go, so a client flooding the node cannot make its
    // memory grow without end.
    int MaxLines = 100000;
    // A view of stored lines (the history's day view) rather than the live conversation: it
    // neither follows the newest line, nor takes ScrollMark, nor marks what came while inactive.
    bool Archive = false;

    // Inserts Windows-1252 text at the end with SelAttributes, as plain text: "\r\n" and "\n"
    // break the line, any other CR shows as nothing. The user's caret and selection stay where
    // they are (a caret at the end with nothing selected stays at the end).
    void InsertAtEnd(QByteArrayView text);
    // Lines.Add: appends the text as a new last line (no colour or style set), as InsertAtEnd.
    void AppendLine(QByteArrayView text);

    const TranscriptText& Text() const { return text_; }
    QString toPlainText() const { return text_.PlainText(); }

    // The selection: the caret and its other end, equal when nothing is selected.
    TextPosition Caret() const { return caret_.Caret(); }
    TextPosition Anchor() const { return caret_.Anchor(); }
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
    QRect cursorRect() const { return CursorRect(caret_.Caret()); }
    TextPosition PositionAt(QPoint viewportPoint) const;
    // Scrolls just enough to show the caret.
    void ShowCaret();

    // ---- How it looks (the node's preferences; both off at start)
    // The arrival time ("14:03 ") in grey before each line; copies include it while shown.
    void SetTimestamps(bool on);
    bool Timestamps() const { return timestamps_; }
    // Sender colours darkened, hue kept, until they read on white (the text keeps its colours).
    void SetReadableColours(bool on);
    bool ReadableColours() const { return layout_.ReadableColours(); }
    // The colour a run of this look is drawn in.
    QColor DrawnColour(uint32_t look) const { return layout_.ColourOf(look); }
    // Where arrival times come from (the system clock unless replaced).
    void SetClock(TranscriptText::Clock clock) { text_.SetClock(std::move(clock)); }

    // ---- Links
    // Opens a link the user clicked (the desktop's browser unless replaced). Nothing else ever
    // opens or fetches an address.
    std::function<void(const QUrl&)> OpenLink;
    // The address of the link under a point of the viewport; empty when none.
    QUrl LinkAt(QPoint viewportPoint) const;
    // The sender's name when the point lies on the sender field ("Bob>") of a line; else empty.
    QString SenderAt(QPoint viewportPoint) const;

    // ---- Search: every match highlighted in the rows in sight, the current one distinct
    void SetFindText(const QString& text);
    void FindNext();
    void FindPrevious();
    void EndFind();
    bool Finding() const { return find_.Active(); }
    int64_t FindCount() const { return find_.Count(); }
    int64_t FindNumber() { return find_.CurrentNumber(text_); } // from 1; 0: no current match
    std::optional<TextPosition> FindCurrent() const { return find_.Current(text_); }

    // ---- Lines that mention the user (drawn bold)
    // Shows the previous or next one from the line last jumped to (else from the view) on a band
    // of its own, and tells where it is ("Mention 2 sur 5") or that there is none that way.
    bool JumpToMention(bool forward);
    // The line jumped to, or -1.
    int JumpedLine() const;
    QString NoticeText() const;

    // ---- Following the newest lines
    // The newest lines scroll into sight unless the user has scrolled up or shows a match; the
    // button "nouveaux messages ↓" then appears once lines arrive, and brings the view back.
    bool AutoScrollPaused() const { return follow_.Paused(); }
    // Rows kept between the first visible one and the end: 0 until the text first grows past
    // the view.
    int FollowMark() const { return follow_.Mark(); }
    void ScrollToEnd();
    QPushButton* NewLinesButton() const;

signals:
    // The search's count or current match changed (at most once a picture).
    void FindChanged();
    // The search went round past the end (forward) or the start.
    void FindWrapped(bool forward);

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
    bool viewportEvent(QEvent* event) override;
    bool event(QEvent* event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

private:
    // A byte under a point of the viewport: its paragraph and offset, or a paragraph of -1.
    TextPosition ByteAt(QPoint viewportPoint) const;
    struct LinkHit {
        int Paragraph = -1;
        TranscriptLayout::Span Span;
    };
    LinkHit LinkHitAt(QPoint viewportPoint) const;
    qreal TextLeft() const;
    void NoteArrival(TextPosition start);
    void PlaceMarker(int paragraph);
    void UserMovedView();
    void ShowRow(int row);
    void ShowCurrentMatch();
    void FindStep(bool forward);
    void UpdateNewLinesButton();
    void PaintMarker(QPainter& painter, int y) const;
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
    TranscriptCaret caret_;
    int top_ = 0; // first visible row; the scroll bar follows it
    bool syncing_ = false;
    bool scrollPending_ = false;
    bool selecting_ = false;
    bool caretShown_ = false;
    QBasicTimer blink_;
    QTimer* paintThrottle_ = nullptr;
    bool repaintPending_ = false;

    bool timestamps_ = false;
    TranscriptFind find_;
    bool findChangedPending_ = false;
    TranscriptFollow follow_;
    NewLinesWatch watch_;
    int64_t jumped_ = -1;    // the line jumped to, as Dropped() + index
    LinkHit pressedLink_;
    TranscriptOverlays* overlays_ = nullptr;
};

// The arrival time as shown before a line: "14:03 " in local time.
QByteArray ArrivalText(uint32_t arrival);
// The new-lines marker as the view draws it and a screen reader reads it.
QString MarkerText();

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
