#pragma once
// Searching the transcript: matching that ignores case and accents on Windows-1252 bytes, and the
// count of the matches kept up to date while lines arrive and the oldest go.

#include "ui/transcript/transcriptlayout.h"
#include "ui/transcript/transcripttext.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>
#include <vector>

// The byte a Windows-1252 byte compares as: lower case, without its accent ("É" as "e").
unsigned char FoldByte(unsigned char byte);

// The query as folded bytes; nothing when it holds a character that no transcript byte folds to
// (it can never match). An empty query finds nothing.
std::optional<QByteArray> FoldQuery(const QString& query);

// Where a folded query matches in a paragraph's bytes, left to right, without overlaps.
std::vector<TranscriptLayout::Span> FindMatches(std::string_view bytes, const QByteArray& folded);

// The matches of one query over the whole text: a count per paragraph and one current match.
// Paragraphs are named by index plus TranscriptText::Dropped(), which outlives the trim.
class TranscriptFind {
public:
    // A new query (the current match is dropped); false when it can never match.
    bool SetQuery(const QString& query, const TranscriptText& text);
    void Clear();
    bool Active() const { return active_; }
    const QByteArray& Folded() const { return folded_; }

    // Brings the counts up to date with what changed in the text since the last call.
    void Sync(TranscriptText& text);

    int64_t Count() const { return total_; }
    // The current match, and its number among all of them (from 1; 0 when none).
    std::optional<TextPosition> Current(const TranscriptText& text) const;
    int64_t CurrentNumber(const TranscriptText& text);
    int CurrentLength() const { return int(folded_.size()); }

    // The current match := the last one in the paragraphs up to `paragraph`, else the first
    // one after it. False when there is no match.
    bool SelectNear(const TranscriptText& text, int paragraph);
    // The current match := the first one at or after the position, else the last one before it.
    bool SelectFrom(const TranscriptText& text, TextPosition at);
    // The next (or previous) match; true when it went round past the end (or the start).
    bool Step(const TranscriptText& text, bool forward);

private:
    void Rescan(const TranscriptText& text, int from);
    void SetCurrent(int64_t paragraph, int offset) {
        current_ = paragraph;
        currentOffset_ = offset;
        number_ = -1;
    }

    bool active_ = false;
    QByteArray folded_;
    std::deque<uint32_t> counts_; // one per paragraph
    int64_t base_ = 0;             // Dropped() when counts_[0] was that paragraph
    int64_t total_ = 0;
    int64_t current_ = -1; // a paragraph as Dropped() + index, or -1
    int currentOffset_ = 0;
    int64_t number_ = -1; // the current match's number less one, -1 until counted
};
