#pragma once
// What the transcript decides without a widget: whether the view follows the newest lines and
// how far, where the new-lines marker goes, and the user's caret and selection. Each is plain
// state the view feeds with rows and positions; none paints or scrolls.

#include "ui/transcript/transcripttext.h"

#include <cstdint>
#include <optional>
#include <utility>

// Following the newest lines. The view follows unless the user moved it up from the bottom or a
// match of the search is shown; lines that come meanwhile are "missed" (the button
// "nouveaux messages ↓" shows) until it follows again.
class TranscriptFollow {
public:
    bool Paused() const { return held_ || matchShown_; }
    // The user moved the view; atBottom: it shows the last row. Back at the bottom it follows
    // again, even over a match.
    void UserMoved(bool atBottom);
    // The view was moved for the user (a match, a mention jumped to).
    void ShownFor(bool atBottom) { held_ = !atBottom; }
    void MatchShown(bool shown) { matchShown_ = shown; }
    // Back to the newest lines.
    void Resume();
    // Whether lines came while it did not follow (cleared once it follows).
    bool Missed();

    // The text grew. endRow: the row of the end of the text, where the next line goes; fitRows:
    // the rows the view holds; overflows: the text is now taller than the view. Returns the new
    // first visible row, or nothing when the view stays.
    //
    // The end's row is kept Mark() rows below the first visible one. The mark is taken when the
    // text first grows past the view: the rows that fit then (the pass that notices may come some
    // lines late, so it is the first row that did not fit). A view made smaller than the mark
    // since then still shows the rows right above the end, the newest text.
    std::optional<int> Grown(int endRow, int totalRows, int fitRows, bool overflows);
    int Mark() const { return mark_; }

private:
    bool held_ = false;
    bool matchShown_ = false;
    bool missed_ = false;
    int mark_ = 0; // 0 until the text first grows past the view
};

// The new-lines marker: the point the reader had reached is where the window went inactive; the
// first line that comes after it gets the marker when the window is active again. Lines are
// named as TranscriptText::Dropped() + index, so they stay named while the oldest go.
class NewLinesWatch {
public:
    void WindowDeactivated();
    void LineArrived(int64_t line);
    // The line to put the marker above, if lines came while inactive.
    std::optional<int64_t> WindowActivated();

private:
    bool watching_ = false;
    int64_t firstNew_ = -1;
};

// The user's caret and the other end of the selection. Only the user moves them: the program's
// lines always go at the end, and a caret resting at the end with nothing selected stays at the
// end as the text grows.
class TranscriptCaret {
public:
    TextPosition Caret() const { return caret_; }
    TextPosition Anchor() const { return anchor_; }
    TextPosition From() const { return std::min(caret_, anchor_); }
    TextPosition To() const { return std::max(caret_, anchor_); }
    bool HasSelection() const { return caret_ != anchor_; }

    void Select(TextPosition anchor, TextPosition caret) {
        anchor_ = anchor;
        caret_ = caret;
    }
    // extend: the anchor stays (Shift).
    void MoveTo(TextPosition to, bool extend);
    // The text grew at its end, from oldEnd to newEnd.
    void TextAppended(TextPosition oldEnd, TextPosition newEnd);
    // The oldest paragraphs went: positions in them fall back to the start of what is left.
    void OldestDropped(int paragraphs);

    // One byte (or one word) left or right of a position, across paragraph breaks.
    static TextPosition Step(const TranscriptText& text, TextPosition from, bool forward, bool byWord);
    // The word around an offset (letters, digits, "_" and every byte from 0x80): [first, last).
    static std::pair<int, int> WordAround(const ParagraphBytes& bytes, int offset);

private:
    TextPosition caret_;
    TextPosition anchor_;
};

// The jump to a line that mentions the user (drawn bold): the first one after `from` (before it
// going back); -1 when there is none that way. Number: its place among them all, from 1.
struct MentionJump {
    int Line = -1;
    int Number = 0;
    int Count = 0;
    // "Mention 2 sur 5", or why there is none: "Aucune mention", "Pas de mention plus récente",
    // "Pas de mention plus ancienne".
    QString Notice(bool forward) const;
};
MentionJump FindMention(const TranscriptText& text, int from, bool forward);
