#pragma once
// How the transcript's paragraphs become rows on the screen.

#include "ui/transcript/transcripttext.h"

#include <QByteArrayView>
#include <QColor>
#include <QFont>
#include <QHash>
#include <QRawFont>
#include <array>
#include <span>

class QPainter;
class QPalette;

// The transcript's four faces (plain, bold, italic, both) measured once per font, the breaking
// of a paragraph into rows, where a byte stands on its row, and the painting of a row. The same
// advances serve measuring and painting, so what is hit is what is seen. Owns its raw fonts.
class TranscriptLayout {
public:
    using Paragraph = TranscriptText::Paragraph;

    // Bytes [From, To) of a painted row that are selected; Break: the selection goes on past
    // the end of the paragraph.
    struct Selected {
        int From = 0;
        int To = 0;
        bool Break = false;
    };
    // Bytes [From, To) of a paragraph.
    struct Span {
        int From = 0;
        int To = 0;
        bool operator==(const Span&) const = default;
    };
    // What a painted row shows beyond its text: the selection, the matches of a search (one of
    // them the current one) and the links.
    struct Marks {
        Selected Selection;
        std::span<const Span> Found;
        int Current = -1; // index in Found
        std::span<const Span> Links;
    };

    static const QColor kFoundBack;
    static const QColor kCurrentBack;
    static const QColor kBandBack;
    static const QColor kLinkColour;
    static const QColor kTimeColour;
    static const QColor kMarkerColour;

    void SetFont(const QFont& font);
    // Room for text on one row, in pixels.
    void SetWidth(qreal width);
    qreal Width() const { return width_; }
    int RowHeight() const { return rowHeight_; }

    uint32_t CountRows(const Paragraph& p) const;
    // Where each row of the paragraph starts; the first row starts at 0.
    std::vector<int> RowStarts(const Paragraph& p) const;
    // The row of `offset` among those starts.
    static int RowOf(const std::vector<int>& starts, int offset);
    static int RowEnd(const Paragraph& p, const std::vector<int>& starts, int row);

    // Sender colours drawn dark enough to read on white (the text keeps its own colour value).
    void SetReadableColours(bool on);
    bool ReadableColours() const { return readable_; }
    QColor ColourOf(uint32_t look) const;

    qreal X(const Paragraph& p, int rowStart, int offset) const;
    // The byte boundary nearest to x on the row [rowStart, rowEnd).
    int OffsetAt(const Paragraph& p, int rowStart, int rowEnd, qreal x) const;
    // Paints the row with its top left corner at `origin`.
    void PaintRow(QPainter& painter, const Paragraph& p, int rowStart, int rowEnd, QPointF origin,
                  const Marks& marks, const QPalette& palette) const;

    // Plain Windows-1252 bytes outside the text (an arrival time, the marker), in the plain face.
    qreal PlainWidth(QByteArrayView bytes) const;
    void PaintPlain(QPainter& painter, QByteArrayView bytes, QPointF origin, const QColor& colour) const;
    // Room for "00:00 " whatever the digits.
    qreal TimeWidth() const { return timeWidth_; }

private:
    struct Face {
        QRawFont Raw;
        std::array<quint32, 256> Glyph{};
        std::array<qreal, 256> Advance{};
        // Advances in 1/64 pixel rounded up, a tab wider than any row: what can only overstate
        // the width of a row.
        std::array<uint32_t, 256> Bound{};
    };
    // Steps through the bytes of a paragraph with the face of each.
    class Walk;

    const Face& FaceOf(uint32_t look) const;
    qreal Advance(const Face& face, unsigned char byte, qreal x) const;
    template <class RowStarted> void Wrap(const Paragraph& p, RowStarted&& rowStarted) const;

    std::array<Face, 4> faces_;
    qreal width_ = 100;
    uint64_t boundWidth_ = 100 * 64;
    qreal ascent_ = 10;
    qreal tabStop_ = 80;
    int rowHeight_ = 14;
    qreal timeWidth_ = 30;
    bool readable_ = false;
    mutable QHash<uint32_t, QColor> readableCache_;
};
