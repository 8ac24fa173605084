// Rows of the transcript: every Windows-1252 byte is one glyph of the face of its run, placed by
// the advance measured for it; rows break after a blank, or anywhere in a word wider than a row.
#include "ui/transcript/transcriptlayout.h"

#include "protocol/cp1252.h"
#include "ui/transcript/readablecolour.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPainter>
#include <QPalette>
#include <cmath>

namespace {

constexpr uint32_t kBoldBit = TranscriptText::kBoldBit;
constexpr uint32_t kItalicBit = TranscriptText::kItalicBit;
constexpr qreal kTabStop = 80; // as Qt's text views
// In 1/64 pixel like the other bounds, so about 16.7 million pixels. A tab's real advance depends
// on where it stands, so this bound sends its paragraph to Wrap instead.
constexpr uint32_t kTabBound = 1u << 30;

bool IsBlank(unsigned char byte) { return byte == ' ' || byte == '\t'; }

void DrawGlyphs(QPainter& painter, const QRawFont& font, const QList<quint32>& glyphs,
                const QList<QPointF>& positions, QPointF origin, const QColor& colour) {
    if (glyphs.isEmpty())
        return;
    QGlyphRun run;
    run.setRawFont(font);
    run.setGlyphIndexes(glyphs);
    run.setPositions(positions);
    painter.setPen(colour);
    painter.drawGlyphRun(origin, run);
}

// Controls take no room and are not drawn: the view shows text, never what a control would do.
bool IsControl(QChar c) { return c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() <= 0x9F); }

} // namespace

const QColor TranscriptLayout::kFoundBack(0xFF, 0xEE, 0x58);
const QColor TranscriptLayout::kCurrentBack(0xFF, 0x96, 0x32);
const QColor TranscriptLayout::kBandBack(0xDC, 0xE8, 0xFA);
const QColor TranscriptLayout::kLinkColour(0x06, 0x45, 0xAD);
const QColor TranscriptLayout::kTimeColour(0x6E, 0x6E, 0x6E);
const QColor TranscriptLayout::kMarkerColour(0xB3, 0x26, 0x1E);

// Steps through a paragraph's bytes, keeping the look of the run each one belongs to.
class TranscriptLayout::Walk {
public:
    // Keeps a reference to the paragraph and only ever moves forward through its runs, so offsets
    // must be asked for in rising order; going back takes a new Walk.
    Walk(const Paragraph& p, int from) : p_(p) {
        while (run_ + 1 < p_.Runs.size() && int(p_.Runs[run_ + 1].Start) <= from)
            ++run_;
    }
    uint32_t LookAt(int offset) {
        while (run_ + 1 < p_.Runs.size() && int(p_.Runs[run_ + 1].Start) <= offset)
            ++run_;
        return p_.Runs.empty() ? 0 : p_.Runs[run_].Look;
    }

private:
    const Paragraph& p_;
    qsizetype run_ = 0;
};

void TranscriptLayout::SetFont(const QFont& font) {
    // Reset first, because the loop only raises these two: the tallest of the four faces sets one
    // row height and one baseline, whatever mix of looks a row holds.
    rowHeight_ = 1;
    ascent_ = 0;
    for (int variant = 0; variant < 4; ++variant) {
        QFont f = font;
        // Bit 0 is bold and bit 1 italic; FaceOf builds its index the same way, so the two must
        // change together.
        f.setBold(variant & 1);
        f.setItalic(variant & 2);
        f.setKerning(false); // each glyph has one advance, wherever it stands
        Face& face = faces_[size_t(variant)];
        face.Raw = QRawFont::fromFont(f, QFontDatabase::Latin);
        const QFontMetricsF metrics(f);
        rowHeight_ = std::max(rowHeight_, int(std::ceil(metrics.lineSpacing())));
        ascent_ = std::max(ascent_, metrics.ascent());
        for (int byte = 0; byte < 256; ++byte) {
            const char c = char(byte);
            const QString text = FromWire(QByteArrayView(&c, 1));
            // Glyph 0 means "draw nothing" to the painting code. Controls, and bytes that do not
            // map to exactly one glyph, keep it along with a zero advance.
            face.Glyph[size_t(byte)] = 0;
            face.Advance[size_t(byte)] = 0;
            if (IsControl(text[0]) || !face.Raw.isValid())
                continue;
            const QList<quint32> glyphs = face.Raw.glyphIndexesForString(text);
            const QList<QPointF> advances = face.Raw.advancesForGlyphIndexes(glyphs);
            if (glyphs.size() == 1 && advances.size() == 1) {
                face.Glyph[size_t(byte)] = glyphs[0];
                face.Advance[size_t(byte)] = advances[0].x();
            }
        }
        // Rounded up so that a sum of bounds can't fall below the real width: 7.3 pixels is 467.2
        // sixty-fourths and becomes 468. The tab's entry is replaced afterwards, as its advance in
        // the table is 0.
        for (int byte = 0; byte < 256; ++byte)
            face.Bound[size_t(byte)] = uint32_t(std::ceil(std::max<qreal>(0, face.Advance[size_t(byte)]) * 64));
        face.Bound['\t'] = kTabBound;
    }
    tabStop_ = kTabStop;
    // Needs the plain face measured above. The widest digit stands in for all four, so the time
    // column keeps its width as the time changes.
    qreal digit = 0;
    for (char c = '0'; c <= '9'; ++c)
        digit = std::max(digit, faces_[0].Advance[size_t(c)]);
    timeWidth_ = 4 * digit + faces_[0].Advance[':'] + faces_[0].Advance[' '];
}

void TranscriptLayout::SetReadableColours(bool on) {
    readable_ = on;
}

QColor TranscriptLayout::ColourOf(uint32_t look) const {
    const QColor colour = ColorFromWindows(TranscriptText::Unpack(look).Color);
    if (!readable_)
        return colour;
    // The bold and italic bits are masked off, so all looks of one colour share an entry. Entries
    // depend on the colour alone and stay valid when the setting is switched off and on.
    const uint32_t key = look & TranscriptText::kColorMask;
    auto it = readableCache_.constFind(key);
    if (it == readableCache_.constEnd())
        it = readableCache_.insert(key, ReadableOnWhite(colour));
    return *it;
}

qreal TranscriptLayout::PlainWidth(QByteArrayView bytes) const {
    qreal x = 0;
    for (const char c : bytes)
        x += Advance(faces_[0], static_cast<unsigned char>(c), x);
    return x;
}

void TranscriptLayout::PaintPlain(QPainter& painter, QByteArrayView bytes, QPointF origin,
                                  const QColor& colour) const {
    const Face& face = faces_[0];
    QList<quint32> glyphs;
    QList<QPointF> positions;
    qreal x = 0;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // Only the drawing is skipped; x still moves on below, which keeps the following glyphs
        // where PlainWidth measures them.
        if (face.Glyph[byte] != 0 && byte != '\t') {
            glyphs.push_back(face.Glyph[byte]);
            positions.push_back(QPointF(x, ascent_));
        }
        x += Advance(face, byte, x);
    }
    DrawGlyphs(painter, face.Raw, glyphs, positions, origin, colour);
}

const TranscriptLayout::Face& TranscriptLayout::FaceOf(uint32_t look) const {
    return faces_[((look & kBoldBit) ? 1 : 0) | ((look & kItalicBit) ? 2 : 0)];
}

qreal TranscriptLayout::Advance(const Face& face, unsigned char byte, qreal x) const {
    // x must be counted from the start of the row. With stops every 80 pixels, a tab at 30
    // advances 50, and one standing exactly on a stop advances a full 80, never 0.
    if (byte == '\t')
        return tabStop_ - std::fmod(x, tabStop_);
    return face.Advance[byte];
}

// Greedy breaking: blanks may hang past the edge, a row ends after its last blank, and a word
// that is wider than the whole row is cut where it reaches the edge.
template <class RowStarted>
void TranscriptLayout::Wrap(const Paragraph& p, RowStarted&& rowStarted) const {
    // Reports each row start except the first, which is always 0. With 10-pixel bytes and a width
    // of 50, "abc defg" overflows at "e": the row breaks after the blank, 4 is reported, and x
    // drops from 50 to 10, the width of the "d" carried down.
    Walk walk(p, 0);
    qreal x = 0;
    qreal xAfterBlank = 0;
    int start = 0;
    int afterBlank = -1;
    const int size = int(p.Bytes.size());
    for (int i = 0; i < size; ++i) {
        const auto byte = static_cast<unsigned char>(p.Bytes[size_t(i)]);
        const qreal w = Advance(FaceOf(walk.LookAt(i)), byte, x);
        if (IsBlank(byte)) {
            x += w;
            afterBlank = i + 1;
            xAfterBlank = x;
            continue;
        }
        // Requiring i > start leaves at least one byte on every row, even when a single glyph is
        // wider than the row.
        if (x + w > width_ && i > start) {
            if (afterBlank > start) {
                start = afterBlank;
                x -= xAfterBlank;
            } else {
                start = i;
                x = 0;
            }
            rowStarted(start);
            // The part of the word carried down may still leave no room for this byte. At a width
            // of 49, a 5-pixel blank and four 10-pixel letters reach 45; the fifth breaks after
            // the blank, then 40 + 10 is again too wide, so the word is cut and a second start is
            // reported.
            if (x + w > width_ && i > start) {
                start = i;
                x = 0;
                rowStarted(start);
            }
        }
        x += w;
    }
}

void TranscriptLayout::SetWidth(qreal width) {
    width_ = width;
    // Rounded down, while the byte bounds are rounded up, so the quick test in CountRows can err
    // only towards wrapping.
    boundWidth_ = uint64_t(std::floor(std::max<qreal>(0, width) * 64));
}

uint32_t TranscriptLayout::CountRows(const Paragraph& p) const {
    // Most paragraphs are one short line: a bound on its width settles it, in integers; the
    // others, and those near the edge, are wrapped.
    uint64_t x = 0;
    for (qsizetype i = 0; i < p.Runs.size(); ++i) {
        const Face& face = FaceOf(p.Runs[i].Look);
        const uint32_t end = TranscriptText::RunEnd(p, i);
        for (uint32_t j = p.Runs[i].Start; j < end; ++j)
            x += face.Bound[static_cast<unsigned char>(p.Bytes[j])];
    }
    // The real width is at most this bound, so Wrap would find no break either. An empty paragraph
    // sums to 0 and still counts as one row. The runs must cover all the bytes, since others would
    // not be added.
    if (x <= boundWidth_)
        return 1;
    uint32_t rows = 1;
    Wrap(p, [&rows](int) { ++rows; });
    return rows;
}

std::vector<int> TranscriptLayout::RowStarts(const Paragraph& p) const {
    // Shares Wrap with CountRows, so the number of starts agrees with the count as long as font
    // and width are unchanged.
    std::vector<int> starts{0};
    Wrap(p, [&starts](int start) { starts.push_back(start); });
    return starts;
}

int TranscriptLayout::RowOf(const std::vector<int>& starts, int offset) {
    int row = 0;
    // An offset equal to a row's start belongs to that row: with starts 0, 4 and 9, offset 3 is on
    // row 0 and 4 on row 1. Offsets past the end fall on the last row.
    while (row + 1 < int(starts.size()) && starts[size_t(row) + 1] <= offset)
        ++row;
    return row;
}

int TranscriptLayout::RowEnd(const Paragraph& p, const std::vector<int>& starts, int row) {
    return row + 1 < int(starts.size()) ? starts[size_t(row) + 1] : int(p.Bytes.size());
}

qreal TranscriptLayout::X(const Paragraph& p, int rowStart, int offset) const {
    Walk walk(p, rowStart);
    qreal x = 0;
    for (int i = rowStart; i < offset && i < int(p.Bytes.size()); ++i)
        x += Advance(FaceOf(walk.LookAt(i)), static_cast<unsigned char>(p.Bytes[size_t(i)]), x);
    return x;
}

int TranscriptLayout::OffsetAt(const Paragraph& p, int rowStart, int rowEnd, qreal x) const {
    Walk walk(p, rowStart);
    qreal left = 0;
    for (int i = rowStart; i < rowEnd; ++i) {
        const qreal w =
            Advance(FaceOf(walk.LookAt(i)), static_cast<unsigned char>(p.Bytes[size_t(i)]), left);
        // The middle of a glyph decides: for a byte spanning 20 to 30, x = 24 gives its own offset
        // and 25 goes on to the next.
        if (x < left + w / 2)
            return i;
        left += w;
    }
    // Past the end of a row that goes on below: before its hanging blank, still on this row.
    const bool wrapped = rowEnd < int(p.Bytes.size());
    // rowEnd is also the next row's start, and RowOf would place it there. With starts 0 and 4, a
    // point past the end of the first row therefore gives 3.
    return wrapped && rowEnd > rowStart ? rowEnd - 1 : rowEnd;
}

void TranscriptLayout::PaintRow(QPainter& painter, const Paragraph& p, int rowStart, int rowEnd,
                                QPointF origin, const Marks& marks, const QPalette& palette) const {
    // Behind the text: the matches, the current one last so that it shows whole.
    const auto fillBytes = [&](int from, int to, const QColor& colour) {
        // Matches are given in paragraph offsets and may cross a row break; each row paints only
        // its own share.
        from = std::max(from, rowStart);
        to = std::min(to, rowEnd);
        if (from >= to)
            return;
        const qreal left = X(p, rowStart, from);
        painter.fillRect(QRectF(origin.x() + left, origin.y(), X(p, rowStart, to) - left, rowHeight_), colour);
    };
    for (size_t k = 0; k < marks.Found.size(); ++k)
        if (int(k) != marks.Current)
            fillBytes(marks.Found[k].From, marks.Found[k].To, kFoundBack);
    if (marks.Current >= 0 && size_t(marks.Current) < marks.Found.size())
        fillBytes(marks.Found[size_t(marks.Current)].From, marks.Found[size_t(marks.Current)].To, kCurrentBack);

    const Selected& selected = marks.Selection;
    const auto inSelection = [&](int i) { return i >= selected.From && i < selected.To; };
    const auto inLink = [&](int i) {
        for (const Span& link : marks.Links)
            if (i >= link.From && i < link.To)
                return true;
        return false;
    };
    Walk walk(p, rowStart);
    QList<quint32> glyphs;
    QList<QPointF> positions;
    qreal x = 0;
    int i = rowStart;
    while (i < rowEnd) {
        // One segment: the bytes of one look on one side of the selection's and the links' edges.
        const uint32_t look = walk.LookAt(i);
        const bool selectedHere = inSelection(i);
        const bool linked = inLink(i);
        const Face& face = FaceOf(look);
        const qreal left = x;
        glyphs.clear();
        positions.clear();
        int j = i;
        // The first byte always matches its own segment, so the outer loop moves on by at least
        // one. x is not reset between segments, which keeps tab stops counted from the row start.
        for (; j < rowEnd && walk.LookAt(j) == look && inSelection(j) == selectedHere && inLink(j) == linked; ++j) {
            const auto byte = static_cast<unsigned char>(p.Bytes[size_t(j)]);
            if (face.Glyph[byte] != 0 && byte != '\t') {
                glyphs.push_back(face.Glyph[byte]);
                positions.push_back(QPointF(x, ascent_));
            }
            x += Advance(face, byte, x);
        }
        // Filled before the glyphs are drawn, and over the match colours, so selected text hides a
        // match behind it.
        if (selectedHere)
            painter.fillRect(QRectF(origin.x() + left, origin.y(), x - left, rowHeight_),
                             palette.color(QPalette::Highlight));
        const QColor pen = selectedHere ? palette.color(QPalette::HighlightedText)
                           : linked     ? kLinkColour
                                        : ColourOf(look);
        DrawGlyphs(painter, face.Raw, glyphs, positions, origin, pen);
        if (linked) {
            const qreal y = origin.y() + ascent_ + 1.5;
            painter.setPen(QPen(pen, 1));
            painter.drawLine(QPointF(origin.x() + left, y), QPointF(origin.x() + x, y));
        }
        i = j;
    }
    // x now stands at the end of the row's text, so the selected break shows as a strip slightly
    // wider than a space, even in an empty paragraph.
    if (selected.Break)
        painter.fillRect(QRectF(origin.x() + x, origin.y(), faces_[0].Advance[' '] + 1, rowHeight_),
                         palette.color(QPalette::Highlight));
}
