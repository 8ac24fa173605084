/*
 * Turns what the view reports, such as moves, growth, window changes and dropped paragraphs, into
 * a row to scroll to, a line to mark and caret positions. Moves set or lift the pause, and growth
 * is then either noted as missed or answered with a new first row. The caret must be told of
 * appends and drops to stay valid, while stepping and the mention search only read the text passed
 * in.
 */
#include "ui/transcript/transcriptfollow.h"

#include <QCoreApplication>
#include <algorithm>
#include <cctype>

void TranscriptFollow::UserMoved(bool atBottom) {
    held_ = !atBottom;
    if (atBottom)
        matchShown_ = false;
}

void TranscriptFollow::Resume() {
    held_ = false;
    matchShown_ = false;
}

bool TranscriptFollow::Missed() {
    // Asking also clears the flag, since UserMoved and Resume leave it alone; it stays set while
    // paused.
    if (!Paused())
        missed_ = false;
    return missed_;
}

std::optional<int> TranscriptFollow::Grown(int endRow, int totalRows, int fitRows, bool overflows) {
    // Taken before the pause test, so the mark is set even while the user reads higher up. It is
    // taken once: 20 fitting rows out of 23 give 20, and later resizes leave it.
    if (mark_ == 0 && overflows)
        mark_ = std::min(fitRows, totalRows - 1);
    if (Paused()) {
        missed_ = true;
        return std::nullopt;
    }
    if (mark_ == 0 || endRow <= mark_) // all of it fits, or the end is in sight from the top
        return std::nullopt;
    // With the end on row 25 and a mark of 20 the view starts at row 5; if only 8 rows fit by now,
    // it starts at 17.
    return endRow - std::min({mark_, fitRows, endRow});
}

void NewLinesWatch::WindowDeactivated() {
    watching_ = true;
    firstNew_ = -1;
}

void NewLinesWatch::LineArrived(int64_t line) {
    // Later lines must not replace the first; -1 stands for none, so line numbers have to be 0 or
    // more.
    if (watching_ && firstNew_ < 0)
        firstNew_ = line;
}

std::optional<int64_t> NewLinesWatch::WindowActivated() {
    if (!watching_)
        return std::nullopt;
    watching_ = false;
    const int64_t first = std::exchange(firstNew_, -1);
    return first >= 0 ? std::optional<int64_t>(first) : std::nullopt;
}

void TranscriptCaret::MoveTo(TextPosition to, bool extend) {
    caret_ = to;
    if (!extend)
        anchor_ = caret_;
}

void TranscriptCaret::TextAppended(TextPosition oldEnd, TextPosition newEnd) {
    if (caret_ == oldEnd && anchor_ == oldEnd)
        caret_ = anchor_ = newEnd;
}

void TranscriptCaret::OldestDropped(int paragraphs) {
    const auto shift = [paragraphs](TextPosition p) {
        return p.Paragraph < paragraphs ? TextPosition{0, 0}
                                        : TextPosition{p.Paragraph - paragraphs, p.Offset};
    };
    caret_ = shift(caret_);
    anchor_ = shift(anchor_);
}

namespace {
bool IsWordByte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x80 || std::isalnum(byte) || c == '_';
}
} // namespace

// By word: to the start of the previous or next word.
TextPosition TranscriptCaret::Step(const TranscriptText& text, TextPosition at, bool forward, bool byWord) {
    at = text.Clamp(at);
    const ParagraphBytes& bytes = text.At(at.Paragraph).Bytes;
    // Reads the byte before k, so k must lie between 1 and size - 1; both loops below ensure that.
    // In "ab cd", going back from 5 stops at 3, as does going forward from 0.
    const auto wordStart = [&bytes](int k) {
        return IsWordByte(bytes[size_t(k)]) && !IsWordByte(bytes[size_t(k) - 1]);
    };
    if (!forward) {
        if (at.Offset == 0)
            return at.Paragraph == 0 ? at
                                     : TextPosition{at.Paragraph - 1, int(text.At(at.Paragraph - 1).Bytes.size())};
        --at.Offset;
        while (byWord && at.Offset > 0 && !wordStart(at.Offset))
            --at.Offset;
        return at;
    }
    if (at.Offset == int(bytes.size()))
        return at.Paragraph + 1 == text.ParagraphCount() ? at : TextPosition{at.Paragraph + 1, 0};
    ++at.Offset;
    while (byWord && at.Offset < int(bytes.size()) && !wordStart(at.Offset))
        ++at.Offset;
    return at;
}

std::pair<int, int> TranscriptCaret::WordAround(const ParagraphBytes& bytes, int offset) {
    int start = std::clamp(offset, 0, int(bytes.size()));
    int end = start;
    while (start > 0 && IsWordByte(bytes[size_t(start) - 1]))
        --start;
    while (end < int(bytes.size()) && IsWordByte(bytes[size_t(end)]))
        ++end;
    return {start, end};
}

namespace {
// A line that mentions the user: the drawing rule made some of it bold.
bool IsMention(const TranscriptText::Paragraph& p) {
    for (const auto& run : p.Runs)
        if (run.Look & TranscriptText::kBoldBit)
            return true;
    return false;
}
} // namespace

MentionJump FindMention(const TranscriptText& text, int from, bool forward) {
    MentionJump jump;
    for (int i = from + (forward ? 1 : -1); i >= 0 && i < text.ParagraphCount(); i += forward ? 1 : -1)
        if (IsMention(text.At(i))) {
            jump.Line = i;
            break;
        }
    // A second pass over the whole text fills Count even when no jump was found, which lets Notice
    // tell no mention at all from none in that direction.
    for (int i = 0; i < text.ParagraphCount(); ++i)
        if (IsMention(text.At(i))) {
            ++jump.Count;
            if (jump.Line >= 0 && i <= jump.Line)
                ++jump.Number;
        }
    return jump;
}

QString MentionJump::Notice(bool forward) const {
    if (Line >= 0)
        return QCoreApplication::translate("TranscriptFollow", "Mention %1 sur %2").arg(Number).arg(Count);
    return Count == 0 ? QCoreApplication::translate("TranscriptFollow", "Aucune mention")
           : forward  ? QCoreApplication::translate("TranscriptFollow", "Pas de mention plus récente")
                      : QCoreApplication::translate("TranscriptFollow", "Pas de mention plus ancienne");
}
