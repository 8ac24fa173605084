/*
 * Compares bytes through a 256-entry fold table, so a query folded once is matched against the raw
 * paragraph bytes without decoding them. SetQuery counts the matches of each paragraph, and the
 * counts then let stepping and numbering skip paragraphs without a match. Match positions are not
 * stored: they are found again in the one paragraph that needs them. After the text changes, Sync
 * has to run before the selecting and stepping methods, because they use one index for both
 * counts_ and the text.
 */
#include "ui/transcript/transcriptfind.h"

#include "protocol/cp1252.h"

#include <algorithm>
#include <array>
#include <climits>

namespace {

// Case and accents away from one character: its decomposition's first character, case-folded.
QChar FoldChar(QChar c) {
    const QString decomposed = QString(c).normalized(QString::NormalizationForm_D);
    return decomposed.isEmpty() ? c : decomposed.front().toCaseFolded();
}

// Byte 0xC9 ("É") maps to 0x65 ("e"). "Ø" has no decomposition, so it loses only its case and
// becomes "ø", not "o".
const std::array<unsigned char, 256> kFold = [] {
    std::array<unsigned char, 256> table{};
    for (int byte = 0; byte < 256; ++byte) {
        const char c = char(byte);
        const QChar folded = FoldChar(FromWire(QByteArrayView(&c, 1)).front());
        const QByteArray back = ToWire(QString(folded));
        // A fold with no Windows-1252 byte of its own keeps the byte as it is.
        const bool exact = FromWire(back) == QString(folded);
        table[size_t(byte)] = exact ? static_cast<unsigned char>(back[0]) : static_cast<unsigned char>(byte);
    }
    return table;
}();

} // namespace

unsigned char FoldByte(unsigned char byte) { return kFold[byte]; }

std::optional<QByteArray> FoldQuery(const QString& query) {
    QByteArray folded;
    // Decomposing first makes "é" the same query whether it came as one character or as a letter
    // plus an accent: "Été" gives "ete".
    const QString decomposed = query.normalized(QString::NormalizationForm_D);
    for (const QChar c : decomposed) {
        if (c.category() == QChar::Mark_NonSpacing)
            continue; // the accent of the letter before it
        const QString one(c.toCaseFolded());
        const QByteArray byte = ToWire(one);
        // The round trip through bytes shows whether Windows-1252 can hold the character; one that
        // it can't hold rules out the whole query.
        if (FromWire(byte) != one)
            return std::nullopt;
        folded += char(FoldByte(static_cast<unsigned char>(byte[0])));
    }
    return folded;
}

std::vector<TranscriptLayout::Span> FindMatches(std::string_view bytes, const QByteArray& folded) {
    std::vector<TranscriptLayout::Span> matches;
    const size_t n = size_t(folded.size());
    // An empty query stops here, before folded[0] is read.
    if (n == 0 || bytes.size() < n)
        return matches;
    const auto first = static_cast<unsigned char>(folded[0]);
    for (size_t i = 0; i + n <= bytes.size();) {
        if (kFold[static_cast<unsigned char>(bytes[i])] != first) {
            ++i;
            continue;
        }
        size_t k = 1;
        while (k < n && kFold[static_cast<unsigned char>(bytes[i + k])] == static_cast<unsigned char>(folded[qsizetype(k)]))
            ++k;
        if (k == n) {
            matches.push_back({int(i), int(i + n)});
            // Going on behind the match prevents overlaps: "aa" in "aaa" gives only {0, 2}.
            i += n;
        } else {
            // One byte on, not k, since a match may begin inside the failed stretch: "ab" in "aab"
            // fails at 0 and matches at 1.
            ++i;
        }
    }
    return matches;
}

bool TranscriptFind::SetQuery(const QString& query, const TranscriptText& text) {
    Clear();
    const std::optional<QByteArray> folded = FoldQuery(query);
    // An empty query returns true but leaves the search inactive; one that can't match returns
    // false.
    if (!folded || folded->isEmpty())
        return folded.has_value();
    active_ = true;
    folded_ = *folded;
    base_ = text.Dropped();
    Rescan(text, 0);
    return true;
}

void TranscriptFind::Clear() {
    active_ = false;
    folded_.clear();
    counts_.clear();
    total_ = 0;
    current_ = -1;
    number_ = -1;
}

void TranscriptFind::Rescan(const TranscriptText& text, int from) {
    // Counts before `from` are kept. With counts 2, 0, 3 and `from` 1, total_ falls from 5 to 2
    // before the rest is counted again.
    from = std::clamp(from, 0, int(counts_.size()));
    for (size_t i = size_t(from); i < counts_.size(); ++i)
        total_ -= counts_[i];
    counts_.resize(size_t(from));
    for (int i = from; i < text.ParagraphCount(); ++i) {
        const auto found = uint32_t(FindMatches(text.At(i).Bytes, folded_).size());
        counts_.push_back(found);
        total_ += found;
    }
}

void TranscriptFind::Sync(TranscriptText& text) {
    const int revised = text.TakeRevisedFrom();
    if (!active_)
        return;
    // The oldest paragraphs went: their matches with them.
    const int64_t dropped = std::min<int64_t>(text.Dropped() - base_, int64_t(counts_.size()));
    for (int64_t i = 0; i < dropped; ++i) {
        total_ -= counts_.front();
        if (number_ >= 0)
            number_ -= counts_.front();
        counts_.pop_front();
    }
    base_ = text.Dropped();
    const bool lost = current_ >= 0 && current_ < base_;
    // When the revision starts at or past the counted paragraphs, only the newly added ones are
    // scanned.
    const int from = std::min(revised, int(counts_.size()));
    if (from < text.ParagraphCount() || int(counts_.size()) != text.ParagraphCount())
        Rescan(text, from);
    if (lost) {
        // Its line was trimmed: the oldest match left.
        current_ = -1;
        Step(text, true);
    } else if (current_ >= 0 && current_ - base_ >= from) {
        // Its paragraph changed: the first match from where it stood on, else the next one.
        const int paragraph = int(current_ - base_);
        number_ = -1;
        if (paragraph < text.ParagraphCount())
            for (const auto& m : FindMatches(text.At(paragraph).Bytes, folded_))
                if (m.From >= currentOffset_) {
                    currentOffset_ = m.From;
                    return;
                }
        // No match starts beyond INT_MAX, so Step leaves this paragraph and takes the next one
        // with a match, going round if needed. If the paragraph no longer exists, the last one
        // stands in for it.
        SetCurrent(std::min<int64_t>(current_, base_ + text.ParagraphCount() - 1), INT_MAX);
        Step(text, true);
    }
}

std::optional<TextPosition> TranscriptFind::Current(const TranscriptText& text) const {
    // Compares with the text's own Dropped(), not base_, so a trimmed paragraph gives nothing even
    // before Sync has run.
    if (current_ < 0 || current_ - text.Dropped() >= text.ParagraphCount() || current_ < text.Dropped())
        return std::nullopt;
    return TextPosition{int(current_ - text.Dropped()), currentOffset_};
}

int64_t TranscriptFind::CurrentNumber(const TranscriptText& text) {
    const std::optional<TextPosition> at = Current(text);
    if (!at)
        return 0;
    // Counted on first request, then kept. With counts 2, 0, 3 and the second match of the third
    // paragraph current, number_ is 2 + 1 = 3 and the result 4.
    if (number_ < 0) {
        number_ = 0;
        for (int i = 0; i < at->Paragraph && size_t(i) < counts_.size(); ++i)
            number_ += counts_[size_t(i)];
        for (const auto& m : FindMatches(text.At(at->Paragraph).Bytes, folded_))
            if (m.From < at->Offset)
                ++number_;
    }
    return number_ + 1;
}

bool TranscriptFind::SelectNear(const TranscriptText& text, int paragraph) {
    current_ = -1;
    number_ = -1;
    if (total_ == 0)
        return false;
    // A paragraph past the end is taken as the last one.
    const int last = std::min(paragraph, int(counts_.size()) - 1);
    for (int i = last; i >= 0; --i)
        if (counts_[size_t(i)] > 0) {
            SetCurrent(base_ + i, FindMatches(text.At(i).Bytes, folded_).back().From);
            return true;
        }
    return Step(text, true);
}

bool TranscriptFind::SelectFrom(const TranscriptText& text, TextPosition at) {
    current_ = -1;
    number_ = -1;
    if (total_ == 0 || at.Paragraph < 0 || at.Paragraph >= int(counts_.size()))
        return false;
    for (const auto& m : FindMatches(text.At(at.Paragraph).Bytes, folded_))
        if (m.From >= at.Offset) {
            SetCurrent(base_ + at.Paragraph, m.From);
            return true;
        }
    for (int i = at.Paragraph + 1; i < int(counts_.size()); ++i)
        if (counts_[size_t(i)] > 0) {
            SetCurrent(base_ + i, FindMatches(text.At(i).Bytes, folded_).front().From);
            return true;
        }
    // Nothing lies at or after the position, yet total_ is above 0, so the walk backwards from
    // this paragraph finds the last match before it.
    return SelectNear(text, at.Paragraph);
}

bool TranscriptFind::Step(const TranscriptText& text, bool forward) {
    if (total_ == 0) {
        current_ = -1;
        return false;
    }
    const std::optional<TextPosition> at = Current(text);
    // At least 1 here, since total_ is above 0; the remainders below rely on it.
    const int count = int(counts_.size());
    // Saved first because SetCurrent resets number_ to -1.
    const int64_t oldNumber = number_;
    if (at) {
        // Another match in the same paragraph.
        const auto matches = FindMatches(text.At(at->Paragraph).Bytes, folded_);
        if (forward) {
            for (const auto& m : matches)
                if (m.From > at->Offset) {
                    SetCurrent(current_, m.From);
                    number_ = oldNumber >= 0 ? oldNumber + 1 : -1;
                    return false;
                }
        } else {
            for (auto m = matches.rbegin(); m != matches.rend(); ++m)
                if (m->From < at->Offset) {
                    SetCurrent(current_, m->From);
                    number_ = oldNumber >= 0 ? oldNumber - 1 : -1;
                    return false;
                }
        }
    }
    // The nearest paragraph with a match, going round once.
    const int from = at ? at->Paragraph : (forward ? -1 : count);
    // Step number `count` comes back to the starting paragraph, so matches on the other side of
    // the current one, or the current one alone, are still reached.
    for (int step = 1; step <= count + 1; ++step) {
        const int raw = forward ? from + step : from - step;
        const bool wrapped = raw < 0 || raw >= count;
        // The added count keeps the index from going negative: with 5 paragraphs, raw -1 becomes
        // 4.
        const int i = ((raw % count) + count) % count;
        if (counts_[size_t(i)] == 0)
            continue;
        const auto matches = FindMatches(text.At(i).Bytes, folded_);
        SetCurrent(base_ + i, forward ? matches.front().From : matches.back().From);
        // Going round lands on the first or last match, whose number is known. Otherwise no match
        // lies between old and new, so a known number moves by one; an unknown one stays -1 for
        // CurrentNumber to count.
        if (wrapped)
            number_ = forward ? 0 : total_ - 1;
        else if (oldNumber >= 0 && at)
            number_ = forward ? oldNumber + 1 : oldNumber - 1;
        return wrapped && at.has_value();
    }
    return false;
}
