#pragma once
// The transcript redMesgs and the one drawing rule and alert rule for received lines.

#include "chatline.h"
#include <QByteArrayView>
#include <QColor>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextCharFormat>
#include <cstdint>

class QTimer;
class QWindow;
class TMediaPlayer;

// Windows colour values (0x00BBGGRR, red in the lowest byte) and Qt colours, converted here only.
QColor ColorFromWindows(int32_t color);
int32_t ColorToWindows(const QColor& color);

// Insertion attributes of the transcript: the colour and style the next insertion gets.
struct TTextAttributes {
    int32_t Color = 0; // Windows colour value 0x00BBGGRR; black is 0
    bool Bold = false;
    bool Italic = false;
};

// The auto-scroll state kept for the life of the process: 0 until the text first grows past the
// view, then the caret's line at that moment.
extern int ScrollMark;

// Read-only rich-text view that only grows. Owns its document; points to nothing.
class TRichEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TRichEdit(QWidget* parent = nullptr);

    TTextAttributes SelAttributes;
    // Beyond this many lines the oldest ones go, so a client flooding the node cannot make its
    // memory grow without end (100,000 lines of 200 bytes take about 60 MiB).
    int MaxLines = 100000;

    // Inserts Windows-1252 text at the selection (replacing a selected range) with SelAttributes,
    // as plain text: "\r\n" and "\n" break the line, any other CR shows as nothing.
    void InsertAtSelection(QByteArrayView text);
    // Lines.Add: appends the text as a new last line (no colour or style set); caret to the end.
    void AppendLine(QByteArrayView text);

    // Visual line (wrapped rows counted, from 0) of the caret or the start of the selection.
    int CaretLine();
    // Visual line shown at the top of the view.
    int FirstVisibleLine() const;
    // How many times the document asked for an external resource (always refused).
    int ResourceRequests() const;

    // Received text never names a resource this view would fetch.
    QVariant loadResource(int type, const QUrl& name) override;

private:
    QTextCharFormat InsertionFormat() const;
    void InsertPlain(QTextCursor& cursor, const QString& text, const QTextCharFormat& format);
    void TextGrew();
    void redMesgsResizeRequest();
    void TrimOldestLines();
    int LineOfPosition(int position);
    qreal ViewHeight() const;
    bool TextOverflowsView();
    int FirstOverflowRow();
    int RowsThatFitAbove(int position, int wanted);

    void ThrottlePaint();

    bool scrollPending_ = false;
    QTimer* paintThrottle_ = nullptr;
    bool repaintPending_ = false;
};

// Makes every insertion into the transcript while it lives one change of the document, so the
// lines that arrive together are laid out and shown together. Points to the transcript.
class TranscriptBatch {
public:
    explicit TranscriptBatch(TRichEdit& transcript);
    ~TranscriptBatch();
    TranscriptBatch(const TranscriptBatch&) = delete;
    TranscriptBatch& operator=(const TranscriptBatch&) = delete;

private:
    QTextCursor cursor_;
};

// Draws one received line: sender field in its colour, text in black, notice italic, mention
// bold; leaves the insertion attributes black with bold and italic off.
void DrawReceivedLine(TRichEdit& transcript, const ChatLine& line, QByteArrayView mentionName);
// The local echo of a line the user sent.
void ShowLocalEcho(TRichEdit& transcript, int32_t color, QByteArrayView name, QByteArrayView text);
// A status line appended as a new last line.
void AppendStatusLine(TRichEdit& transcript, QByteArrayView text);

// After every received line: sound (player's file or the default beep), then flash (restart).
// Throws what the player throws when it holds a file name but no open file.
void RaiseAlerts(bool soundOn, bool flashOn, TMediaPlayer& player, QTimer& flashTimer);

// The flash state kept for the life of the process.
extern int FlashCountdown; // 10 at start
// One tick of tmrFlash (500 ms): inverts the windows, and at the end of a run restores them,
// stops the timer and sets FlashCountdown back to 10.
void tmrFlashTimer(QTimer& flashTimer, QWindow* mainForm);
