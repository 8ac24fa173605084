#pragma once
// The text of the transcript: paragraphs of Windows-1252 bytes, each cut into runs of one look.

#include <QByteArrayView>
#include <QColor>
#include <QString>
#include <QVarLengthArray>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Insertion attributes of the transcript, and the look of a run: the colour and the two styles.
struct TTextAttributes {
    int32_t Color = 0; // Windows colour value 0x00BBGGRR; black is 0
    bool Bold = false;
    bool Italic = false;
    bool operator==(const TTextAttributes&) const = default;
};

// Windows colour values (0x00BBGGRR, red in the lowest byte) and Qt colours, converted here only.
QColor ColorFromWindows(int32_t color);
int32_t ColorToWindows(const QColor& color);

// A place in the text: a paragraph, counted from the oldest one held, and a byte inside it.
struct TextPosition {
    int Paragraph = 0;
    int Offset = 0;
    auto operator<=>(const TextPosition&) const = default;
};

// Part of one paragraph in one look, as handed to readers of the text.
struct TextRun {
    QString Text;
    TTextAttributes Look;
};

// The bytes of one paragraph, held in place up to a chat line's usual length, so that most
// lines drawn allocate nothing; a longer paragraph holds all of them elsewhere.
class ParagraphBytes {
public:
    static constexpr size_t npos = std::string_view::npos;

    size_t size() const { return size_t(bytes_.size()); }
    bool empty() const { return bytes_.isEmpty(); }
    const char* data() const { return bytes_.constData(); }
    char operator[](size_t i) const { return bytes_[qsizetype(i)]; }
    operator std::string_view() const { return {data(), size()}; }
    std::string substr(size_t from, size_t count = npos) const {
        return std::string(std::string_view(*this).substr(from, count));
    }
    void append(const char* bytes, size_t count) { bytes_.append(bytes, qsizetype(count)); }
    void append(std::string_view bytes) { append(bytes.data(), bytes.size()); }
    void resize(size_t count) { bytes_.resize(qsizetype(count)); }

private:
    QVarLengthArray<char, 64> bytes_;
};

// Owns the paragraphs and their row counts; knows nothing of fonts or widgets. The text never
// holds a CR or an LF: an LF starts a new paragraph and a CR shows as nothing, so it is dropped.
// A paragraph costs a fixed 136 bytes with up to 64 of its own and two runs; more of either
// go elsewhere. Each paragraph keeps the time its first bytes arrived, and one paragraph may
// carry the new-lines marker: a row of its own above it, drawn by the view, not part of the text.
class TranscriptText {
public:
    // Runs start at increasing offsets, the first at 0; neighbours differ in look.
    struct Run {
        uint32_t Start;
        uint32_t Look; // see Pack
    };
    struct Paragraph {
        ParagraphBytes Bytes;
        QVarLengthArray<Run, 2> Runs; // a received line has two: its sender and its text
        uint32_t Rows = 0; // rows the paragraph takes in the view; 0 until counted
        uint32_t Arrival = 0; // seconds since 1970 (UTC) when its first bytes came; 0: empty
    };
    using RowCounter = std::function<uint32_t(const Paragraph&)>;
    using Clock = std::function<int64_t()>; // seconds since 1970 (UTC)

    TranscriptText();

    // A look is the colour in the low 24 bits, then the bold and italic bits.
    static constexpr uint32_t kColorMask = 0x00FFFFFF;
    static constexpr uint32_t kBoldBit = 1u << 24;
    static constexpr uint32_t kItalicBit = 1u << 25;
    static uint32_t Pack(TTextAttributes look);
    static TTextAttributes Unpack(uint32_t look);
    // Where run i of a paragraph ends: the next run's start, or the paragraph's end.
    static uint32_t RunEnd(const Paragraph& p, qsizetype i) {
        return i + 1 < p.Runs.size() ? p.Runs[i + 1].Start : uint32_t(p.Bytes.size());
    }

    int ParagraphCount() const { return int(paragraphs_.size()); }
    const Paragraph& At(int paragraph) const { return paragraphs_[size_t(paragraph)]; }
    TextPosition End() const;
    TextPosition Clamp(TextPosition position) const;
    int TotalRows() const;
    // Rows of one paragraph.
    int RowsOf(int paragraph) const;
    int CharacterCount() const { return characters_; }

    // Inserts the bytes in one look; returns the position right after them.
    TextPosition Insert(TextPosition at, QByteArrayView bytes, TTextAttributes look);
    // Removes the text between two positions (in either order).
    void Remove(TextPosition from, TextPosition to);
    // Drops the oldest paragraphs, always keeping the last one.
    void DropOldest(int count);
    // Counts the rows of every paragraph anew (the view's width or font changed).
    void SetRowCounter(RowCounter counter);
    // Where arrival times come from (the system clock unless replaced).
    void SetClock(Clock clock);

    // The paragraph with the marker above it, or -1; its rows count the marker's row first.
    int Marker() const { return marker_; }
    void SetMarker(int paragraph);
    int MarkerRows(int paragraph) const { return paragraph == marker_ ? 1 : 0; }

    // Paragraphs dropped from the front since the start: an index plus this names a paragraph
    // for as long as no paragraph is inserted or removed before it.
    int64_t Dropped() const { return dropped_; }
    // The first paragraph whose bytes changed, or that moved, since the last call (an index
    // after the drops since then; INT_MAX when none did).
    int TakeRevisedFrom();

    QString PlainText() const; // paragraphs joined by "\n"
    QString Text(TextPosition from, TextPosition to) const;
    std::vector<TextRun> Runs(int paragraph) const;
    uint32_t LookAt(int paragraph, int offset) const;

    // Rows of all the paragraphs before this one.
    int RowsBefore(int paragraph) const;
    // The paragraph that holds a row, and the row's number inside it.
    int ParagraphOfRow(int row, int* rowInParagraph) const;
    // Characters before a position, counting one for each paragraph break, as in PlainText.
    int CharacterOffset(TextPosition position) const;
    TextPosition PositionOfCharacter(int offset) const;

private:
    TextPosition AppendAtEnd(QByteArrayView bytes, uint32_t look);
    void Changed(int first, int last, int oldCharacters);
    // Counts the rows of the changed paragraphs: once per query, not once per insertion, since
    // a line is inserted in several pieces.
    void Count() const;
    void Uncount(int first, int last);
    int RowsOf(int first, int last) const;
    int CharactersOf(int first, int last) const;
    uint32_t Now() const;

    mutable std::deque<Paragraph> paragraphs_;
    RowCounter rowCounter_;
    mutable int totalRows_ = 0; // of the counted paragraphs
    mutable int uncountedFrom_ = 0; // the paragraphs that may be uncounted: [from, to]
    mutable int uncountedTo_ = 0;
    int characters_ = 0;
    Clock clock_;
    int marker_ = -1;
    int64_t dropped_ = 0;
    int revisedFrom_ = 0;
};
