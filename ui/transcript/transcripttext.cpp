// The transcript's paragraphs and runs: insertion and removal at any place, the oldest
// paragraphs dropped in one step, and the counts (rows, characters) kept as the text changes.
#include "ui/transcript/transcripttext.h"

#include "protocol/cp1252.h"

#include <QDateTime>
#include <algorithm>
#include <climits>
#include <cstring>

namespace {

using Paragraph = TranscriptText::Paragraph;
using Run = TranscriptText::Run;

constexpr uint32_t kColorMask = TranscriptText::kColorMask;
constexpr uint32_t kBoldBit = TranscriptText::kBoldBit;
constexpr uint32_t kItalicBit = TranscriptText::kItalicBit;

uint32_t EndOfRun(const Paragraph& p, qsizetype i) { return TranscriptText::RunEnd(p, i); }

// The runs of the bytes [from, to) of a paragraph, counted from `from`.
std::vector<Run> Slice(const Paragraph& p, uint32_t from, uint32_t to) {
    std::vector<Run> out;
    for (qsizetype i = 0; i < p.Runs.size(); ++i) {
        const uint32_t start = std::max(p.Runs[i].Start, from);
        const uint32_t end = std::min(EndOfRun(p, i), to);
        if (start < end)
            out.push_back({start - from, p.Runs[i].Look});
    }
    return out;
}

// Appends bytes, with their runs counted from the first of them; a run in the look of the
// paragraph's last run carries that run on.
void Append(Paragraph& p, std::string_view bytes, const std::vector<Run>& runs) {
    if (bytes.empty())
        return;
    const auto base = uint32_t(p.Bytes.size());
    p.Bytes.append(bytes);
    for (const Run& run : runs)
        if (p.Runs.empty() || p.Runs.back().Look != run.Look)
            p.Runs.push_back({base + run.Start, run.Look});
}

void Truncate(Paragraph& p, uint32_t at) {
    p.Bytes.resize(at);
    while (!p.Runs.empty() && p.Runs.back().Start >= at)
        p.Runs.pop_back();
}

// The bytes without their CRs, cut at every LF.
std::vector<std::string> Segments(QByteArrayView bytes) {
    std::vector<std::string> segments(1);
    for (const char c : bytes) {
        if (c == '\n')
            segments.emplace_back();
        else if (c != '\r')
            segments.back().push_back(c);
    }
    return segments;
}

QString Decoded(const Paragraph& p, uint32_t from, uint32_t to) {
    return FromWire(QByteArrayView(p.Bytes.data() + from, qsizetype(to - from)));
}

} // namespace

QColor ColorFromWindows(int32_t color) {
    const auto value = static_cast<uint32_t>(color);
    return QColor(int(value & 0xFF), int((value >> 8) & 0xFF), int((value >> 16) & 0xFF));
}

int32_t ColorToWindows(const QColor& color) {
    const QColor rgb = color.toRgb();
    const auto value = uint32_t(rgb.red()) | uint32_t(rgb.green()) << 8 | uint32_t(rgb.blue()) << 16;
    return static_cast<int32_t>(value);
}

TranscriptText::TranscriptText()
    : paragraphs_(1), rowCounter_([](const Paragraph&) { return 1u; }),
      clock_([] { return QDateTime::currentSecsSinceEpoch(); }) {}

uint32_t TranscriptText::Pack(TTextAttributes look) {
    return (uint32_t(look.Color) & kColorMask) | (look.Bold ? kBoldBit : 0) |
           (look.Italic ? kItalicBit : 0);
}

TTextAttributes TranscriptText::Unpack(uint32_t look) {
    return {int32_t(look & kColorMask), (look & kBoldBit) != 0, (look & kItalicBit) != 0};
}

TextPosition TranscriptText::End() const {
    return {ParagraphCount() - 1, int(paragraphs_.back().Bytes.size())};
}

TextPosition TranscriptText::Clamp(TextPosition position) const {
    if (position.Paragraph < 0)
        return {0, 0};
    if (position.Paragraph >= ParagraphCount())
        return End();
    const int size = int(At(position.Paragraph).Bytes.size());
    return {position.Paragraph, std::clamp(position.Offset, 0, size)};
}

int TranscriptText::TotalRows() const {
    Count();
    return totalRows_;
}

int TranscriptText::RowsOf(int paragraph) const {
    Count();
    return int(At(paragraph).Rows);
}

void TranscriptText::Count() const {
    if (uncountedFrom_ > uncountedTo_)
        return;
    const int last = std::min(uncountedTo_, ParagraphCount() - 1);
    for (int i = std::max(uncountedFrom_, 0); i <= last; ++i) {
        Paragraph& p = paragraphs_[size_t(i)];
        if (p.Rows == 0) {
            p.Rows = rowCounter_(p) + uint32_t(MarkerRows(i));
            totalRows_ += int(p.Rows);
        }
    }
    uncountedFrom_ = 1;
    uncountedTo_ = 0;
}

// Takes the rows of these paragraphs out of the total, to be counted again when asked for.
void TranscriptText::Uncount(int first, int last) {
    for (int i = first; i <= last; ++i) {
        Paragraph& p = paragraphs_[size_t(i)];
        totalRows_ -= int(p.Rows);
        p.Rows = 0;
    }
    if (uncountedFrom_ > uncountedTo_) {
        uncountedFrom_ = first;
        uncountedTo_ = last;
    } else {
        uncountedFrom_ = std::min(uncountedFrom_, first);
        uncountedTo_ = std::max(uncountedTo_, last);
    }
}

int TranscriptText::RowsOf(int first, int last) const {
    Count();
    int rows = 0;
    for (int i = first; i <= last; ++i)
        rows += int(At(i).Rows);
    return rows;
}

int TranscriptText::CharactersOf(int first, int last) const {
    int characters = last - first; // the breaks between them
    for (int i = first; i <= last; ++i)
        characters += int(At(i).Bytes.size());
    return characters;
}

void TranscriptText::Changed(int first, int last, int oldCharacters) {
    Uncount(first, last);
    characters_ += CharactersOf(first, last) - oldCharacters;
}

TextPosition TranscriptText::Insert(TextPosition at, QByteArrayView bytes, TTextAttributes look) {
    if (at >= End()) // past the end is the end
        return AppendAtEnd(bytes, Pack(look));
    at = Clamp(at);
    const int oldCharacters = CharactersOf(at.Paragraph, at.Paragraph);
    const std::vector<std::string> segments = Segments(bytes);
    const std::vector<Run> oneLook{{0, Pack(look)}};

    Paragraph& first = paragraphs_[size_t(at.Paragraph)];
    const bool firstWasEmpty = first.Bytes.empty();
    const auto offset = uint32_t(at.Offset);
    const auto size = uint32_t(first.Bytes.size());
    const std::string tailBytes = first.Bytes.substr(offset);
    const std::vector<Run> tailRuns = Slice(first, offset, size);
    Truncate(first, offset);
    Append(first, segments.front(), oneLook);
    if (firstWasEmpty && !first.Bytes.empty())
        first.Arrival = Now();
    if (segments.size() > 1) {
        const auto where = paragraphs_.begin() + at.Paragraph + 1;
        const auto added = paragraphs_.insert(where, segments.size() - 1, Paragraph{});
        for (size_t i = 1; i < segments.size(); ++i)
            Append(*(added + qsizetype(i - 1)), segments[i], oneLook);
        if (marker_ > at.Paragraph)
            marker_ += int(segments.size()) - 1;
    }
    const int lastIndex = at.Paragraph + int(segments.size()) - 1;
    Paragraph& last = paragraphs_[size_t(lastIndex)];
    const TextPosition after{lastIndex, int(last.Bytes.size())};
    Append(last, tailBytes, tailRuns);
    for (int i = at.Paragraph + 1; i <= lastIndex; ++i)
        if (Paragraph& added = paragraphs_[size_t(i)]; !added.Bytes.empty())
            added.Arrival = Now();
    revisedFrom_ = std::min(revisedFrom_, at.Paragraph);
    if (uncountedTo_ > at.Paragraph && uncountedFrom_ <= uncountedTo_)
        uncountedTo_ += lastIndex - at.Paragraph; // the new paragraphs pushed these along
    Changed(at.Paragraph, lastIndex, oldCharacters);
    return after;
}

// The usual case: more text at the very end, with nothing to cut or move and nothing to allocate
// but the bytes themselves. Gives the same paragraphs and runs as an insertion anywhere else.
TextPosition TranscriptText::AppendAtEnd(QByteArrayView bytes, uint32_t look) {
    if (bytes.isEmpty())
        return End(); // an empty view may hold no data at all, which memchr must not be given
    const int first = ParagraphCount() - 1;
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    for (;;) {
        const auto* lf = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        const char* const stop = lf ? lf : end;
        Paragraph& last = paragraphs_.back();
        while (p < stop) {
            const auto* cr = static_cast<const char*>(std::memchr(p, '\r', size_t(stop - p)));
            const char* const pieceEnd = cr ? cr : stop;
            if (pieceEnd > p) {
                if (last.Bytes.empty())
                    last.Arrival = Now();
                if (last.Runs.empty() || last.Runs.back().Look != look)
                    last.Runs.push_back({uint32_t(last.Bytes.size()), look});
                last.Bytes.append(p, size_t(pieceEnd - p));
                characters_ += int(pieceEnd - p);
            }
            p = cr ? cr + 1 : stop;
        }
        if (!lf)
            break;
        paragraphs_.emplace_back();
        ++characters_; // the break
        p = lf + 1;
    }
    Uncount(first, ParagraphCount() - 1);
    revisedFrom_ = std::min(revisedFrom_, first);
    return End();
}

void TranscriptText::Remove(TextPosition from, TextPosition to) {
    from = Clamp(from);
    to = Clamp(to);
    if (to < from)
        std::swap(from, to);
    if (from == to)
        return;
    Count(); // the paragraphs that go take their rows with them
    Uncount(from.Paragraph, to.Paragraph);
    const int oldCharacters = CharactersOf(from.Paragraph, to.Paragraph);
    const Paragraph& end = At(to.Paragraph);
    const auto endSize = uint32_t(end.Bytes.size());
    const std::string tailBytes = end.Bytes.substr(size_t(to.Offset));
    const std::vector<Run> tailRuns = Slice(end, uint32_t(to.Offset), endSize);
    const uint32_t endArrival = end.Arrival;
    Paragraph& start = paragraphs_[size_t(from.Paragraph)];
    Truncate(start, uint32_t(from.Offset));
    if (start.Bytes.empty())
        start.Arrival = tailBytes.empty() ? 0 : endArrival;
    Append(start, tailBytes, tailRuns);
    paragraphs_.erase(paragraphs_.begin() + from.Paragraph + 1, paragraphs_.begin() + to.Paragraph + 1);
    if (marker_ > to.Paragraph)
        marker_ -= to.Paragraph - from.Paragraph;
    else if (marker_ > from.Paragraph)
        marker_ = from.Paragraph; // its paragraph joined this one
    uncountedFrom_ = uncountedTo_ = from.Paragraph;
    revisedFrom_ = std::min(revisedFrom_, from.Paragraph);
    characters_ += CharactersOf(from.Paragraph, from.Paragraph) - oldCharacters;
}

void TranscriptText::DropOldest(int count) {
    count = std::min(count, ParagraphCount() - 1);
    if (count <= 0)
        return;
    totalRows_ -= RowsOf(0, count - 1); // counts what was pending first
    characters_ -= CharactersOf(0, count - 1) + 1;
    paragraphs_.erase(paragraphs_.begin(), paragraphs_.begin() + count);
    dropped_ += count;
    marker_ = marker_ >= count ? marker_ - count : -1;
    if (revisedFrom_ != INT_MAX)
        revisedFrom_ = std::max(0, revisedFrom_ - count);
}

void TranscriptText::SetMarker(int paragraph) {
    if (paragraph < 0 || paragraph >= ParagraphCount())
        paragraph = -1;
    if (paragraph == marker_)
        return;
    Count(); // every paragraph counted: the marker's row moves from one count to the other
    for (const int i : {marker_, paragraph}) {
        if (i < 0)
            continue;
        Paragraph& p = paragraphs_[size_t(i)];
        const int change = i == paragraph ? 1 : -1;
        p.Rows = uint32_t(int(p.Rows) + change);
        totalRows_ += change;
    }
    marker_ = paragraph;
}

int TranscriptText::TakeRevisedFrom() {
    const int from = revisedFrom_;
    revisedFrom_ = INT_MAX;
    return from;
}

void TranscriptText::SetClock(Clock clock) { clock_ = std::move(clock); }

uint32_t TranscriptText::Now() const {
    return uint32_t(std::clamp<int64_t>(clock_(), 1, UINT32_MAX));
}

void TranscriptText::SetRowCounter(RowCounter counter) {
    rowCounter_ = std::move(counter);
    totalRows_ = 0;
    for (Paragraph& p : paragraphs_)
        p.Rows = 0;
    uncountedFrom_ = 0;
    uncountedTo_ = ParagraphCount() - 1;
}

QString TranscriptText::PlainText() const {
    return Text({0, 0}, End());
}

QString TranscriptText::Text(TextPosition from, TextPosition to) const {
    from = Clamp(from);
    to = Clamp(to);
    if (to < from)
        std::swap(from, to);
    QString out;
    for (int i = from.Paragraph; i <= to.Paragraph; ++i) {
        const Paragraph& p = At(i);
        const auto start = uint32_t(i == from.Paragraph ? from.Offset : 0);
        const auto end = uint32_t(i == to.Paragraph ? to.Offset : int(p.Bytes.size()));
        out += Decoded(p, start, end);
        if (i != to.Paragraph)
            out += u'\n';
    }
    return out;
}

std::vector<TextRun> TranscriptText::Runs(int paragraph) const {
    const Paragraph& p = At(paragraph);
    std::vector<TextRun> runs;
    for (qsizetype i = 0; i < p.Runs.size(); ++i)
        runs.push_back({Decoded(p, p.Runs[i].Start, EndOfRun(p, i)), Unpack(p.Runs[i].Look)});
    return runs;
}

uint32_t TranscriptText::LookAt(int paragraph, int offset) const {
    const Paragraph& p = At(paragraph);
    uint32_t look = 0;
    for (const Run& run : p.Runs) {
        if (run.Start > uint32_t(std::max(offset, 0)))
            break;
        look = run.Look;
    }
    return look;
}

int TranscriptText::RowsBefore(int paragraph) const {
    Count();
    paragraph = std::clamp(paragraph, 0, ParagraphCount());
    if (paragraph <= ParagraphCount() / 2)
        return paragraph == 0 ? 0 : RowsOf(0, paragraph - 1);
    return totalRows_ - (paragraph == ParagraphCount() ? 0 : RowsOf(paragraph, ParagraphCount() - 1));
}

// Walks from the nearer end, so the newest rows, the ones usually shown, are found at once.
int TranscriptText::ParagraphOfRow(int row, int* rowInParagraph) const {
    Count();
    row = std::clamp(row, 0, std::max(totalRows_ - 1, 0));
    int index = 0;
    int before = 0;
    if (row < totalRows_ / 2) {
        while (index + 1 < ParagraphCount() && before + int(At(index).Rows) <= row)
            before += int(At(index++).Rows);
    } else {
        index = ParagraphCount() - 1;
        before = totalRows_ - int(At(index).Rows);
        while (index > 0 && before > row)
            before -= int(At(--index).Rows);
    }
    if (rowInParagraph)
        *rowInParagraph = row - before;
    return index;
}

int TranscriptText::CharacterOffset(TextPosition position) const {
    position = Clamp(position);
    if (position.Paragraph <= ParagraphCount() / 2)
        return (position.Paragraph == 0 ? 0 : CharactersOf(0, position.Paragraph - 1) + 1) +
               position.Offset;
    const int fromHere = CharactersOf(position.Paragraph, ParagraphCount() - 1);
    return characters_ - fromHere + position.Offset;
}

TextPosition TranscriptText::PositionOfCharacter(int offset) const {
    offset = std::clamp(offset, 0, characters_);
    for (int i = 0; i < ParagraphCount(); ++i) {
        const int size = int(At(i).Bytes.size());
        if (offset <= size)
            return {i, offset};
        offset -= size + 1;
    }
    return End();
}
