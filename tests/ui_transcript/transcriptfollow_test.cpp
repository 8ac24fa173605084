// What the transcript decides without a widget: following the newest lines, the new-lines
// marker across deactivation, and the user's caret as the program's lines come.
#include "ui/transcript/transcriptfollow.h"

#include <gtest/gtest.h>

namespace {

// The view holds 10 rows; the text grows a row at a time.
TEST(TranscriptFollowTest, TheMarkIsTakenAtTheFirstOverflowAndTheEndKeptThatFarDown) {
    // Up to 10 rows fit the view, so each growth asks for no scrolling and the mark stays 0, its
    // value until it is taken.
    TranscriptFollow follow;
    for (int rows = 1; rows <= 10; ++rows)
        EXPECT_EQ(follow.Grown(rows - 1, rows, 10, false), std::nullopt) << rows;
    EXPECT_EQ(follow.Mark(), 0);
    // The answer is the new top row: the end is on row 11 and the mark is 10, so 11 - 10 = 1.
    EXPECT_EQ(follow.Grown(11, 12, 10, true), 1) << "the end's row 10 rows below the top";
    EXPECT_EQ(follow.Mark(), 10);
    EXPECT_EQ(follow.Grown(20, 21, 10, true), 10);
    // The mark alone would give 21 - 10 = 11 and show rows 11 to 14 only. The view's 4 rows are
    // the smaller distance, so the top becomes 21 - 4 = 17.
    EXPECT_EQ(follow.Grown(21, 22, 4, true), 17) << "a smaller view still shows the newest rows";
    EXPECT_EQ(follow.Mark(), 10) << "taken once";
}

TEST(TranscriptFollowTest, HeldByTheUserOrAMatchUntilBackAtTheBottom) {
    TranscriptFollow follow;
    // Takes the mark of 10 that the last check of this test relies on.
    follow.Grown(30, 31, 10, true);
    EXPECT_FALSE(follow.Missed());
    follow.UserMoved(false);
    EXPECT_TRUE(follow.Paused());
    // While paused, growth gives no row to scroll to and is remembered as missed instead.
    EXPECT_EQ(follow.Grown(31, 32, 10, true), std::nullopt);
    EXPECT_TRUE(follow.Missed()) << "the button shows";
    follow.UserMoved(true);
    EXPECT_FALSE(follow.Paused());
    EXPECT_FALSE(follow.Missed());

    // The hold set by a match outlasts ShownFor(true). It takes UserMoved(true) or Resume() to end
    // it, and both are tried below.
    follow.MatchShown(true);
    follow.ShownFor(true);
    EXPECT_TRUE(follow.Paused()) << "a match holds the view even at the bottom";
    follow.Grown(32, 33, 10, true);
    EXPECT_TRUE(follow.Missed());
    follow.UserMoved(true);
    EXPECT_FALSE(follow.Paused()) << "scrolling back down lets it go";
    follow.MatchShown(true);
    follow.Resume();
    EXPECT_FALSE(follow.Paused());
    // The mark survived all the pauses: 33 - 10 = 23.
    EXPECT_EQ(follow.Grown(33, 34, 10, true), 23);
}

TEST(NewLinesWatchTest, TheFirstLineThatCameWhileInactive) {
    NewLinesWatch watch;
    // A line that comes before any deactivation must not be remembered.
    watch.LineArrived(3);
    EXPECT_EQ(watch.WindowActivated(), std::nullopt) << "never inactive";
    watch.WindowDeactivated();
    EXPECT_EQ(watch.WindowActivated(), std::nullopt) << "nothing came";
    watch.WindowDeactivated();
    // Two lines come while inactive, and the first must win, because the marker belongs above
    // everything unread.
    watch.LineArrived(7);
    watch.LineArrived(8);
    EXPECT_EQ(watch.WindowActivated(), 7);
    watch.LineArrived(9);
    EXPECT_EQ(watch.WindowActivated(), std::nullopt) << "active again: no marker to place";
}

TEST(TranscriptCaretTest, OnlyACaretRestingAtTheEndFollowsTheText) {
    TranscriptCaret caret;
    // The arguments are the old and the new end of the text. The caret starts at the old end, so
    // it moves along.
    caret.TextAppended({0, 0}, {1, 0});
    EXPECT_EQ(caret.Caret(), (TextPosition{1, 0}));
    // With false the anchor moves too and nothing is selected. With true, further down, the anchor
    // stays at {0, 2} and a selection opens.
    caret.MoveTo({0, 2}, false);
    caret.TextAppended({1, 0}, {2, 0});
    EXPECT_EQ(caret.Caret(), (TextPosition{0, 2}));
    caret.MoveTo({2, 0}, true); // a selection that ends at the end
    caret.TextAppended({2, 0}, {3, 0});
    EXPECT_EQ(caret.Anchor(), (TextPosition{0, 2}));
    EXPECT_EQ(caret.Caret(), (TextPosition{2, 0})) << "a selection keeps its text";
    // The anchor's paragraph is gone, so it falls to the start of the text, while the caret only
    // moves up by one paragraph.
    caret.OldestDropped(1);
    EXPECT_EQ(caret.Anchor(), (TextPosition{0, 0}));
    EXPECT_EQ(caret.Caret(), (TextPosition{1, 0}));
}

TEST(TranscriptCaretTest, StepsByByteAndByWordAcrossLines) {
    TranscriptText text;
    // The first line has 17 bytes, with words at 0, 5, 10 and 13. From 5 a word step passes the
    // accented byte and the space to reach 10, and from 10 it passes the hyphen to reach 13.
    text.Insert({0, 0}, "Bob> caf\xE9 au-lait\nx", {});
    const struct {
        TextPosition from;
        bool forward, byWord;
        TextPosition to;
    } cases[] = {
        {{0, 0}, false, false, {0, 0}},  {{0, 5}, true, true, {0, 10}},
        {{0, 10}, true, true, {0, 13}},  {{0, 17}, true, false, {1, 0}},
        {{1, 0}, false, false, {0, 17}}, {{0, 13}, false, true, {0, 10}},
        {{1, 1}, true, true, {1, 1}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TranscriptCaret::Step(text, c.from, c.forward, c.byWord), c.to)
            << c.from.Paragraph << ":" << c.from.Offset << (c.forward ? " right" : " left");
    EXPECT_EQ(TranscriptCaret::WordAround(text.At(0).Bytes, 7), std::pair(5, 9)) << "caf\xE9";
    // Offset 3 is just behind the name, and a position touching the end of a word still finds that
    // word.
    EXPECT_EQ(TranscriptCaret::WordAround(text.At(0).Bytes, 3), std::pair(0, 3));
}

TEST(MentionJumpTest, NextAndPreviousWithTheirNumber) {
    TranscriptText text;
    const TTextAttributes bold{0, true, false};
    TextPosition at{0, 0};
    // Insert returns where the new text ends, which is where the next line goes. The bold look is
    // what makes a line a mention here.
    for (const bool mention : {false, true, false, true, true}) // lines 1, 3, 4
        at = text.Insert(at, "Bob> x\n", mention ? bold : TTextAttributes{});
    const MentionJump next = FindMention(text, 1, true);
    EXPECT_EQ(next.Line, 3);
    EXPECT_EQ(next.Notice(true), QStringLiteral("Mention 2 sur 3"));
    EXPECT_EQ(FindMention(text, 3, false).Line, 1);
    EXPECT_EQ(FindMention(text, -1, true).Line, 1) << "from above the first line";
    EXPECT_EQ(FindMention(text, 4, true).Notice(true), QStringLiteral("Pas de mention plus r\u00e9cente"));
    EXPECT_EQ(FindMention(text, 1, false).Notice(false), QStringLiteral("Pas de mention plus ancienne"));
    // Without any mention the notice says so, whichever direction was asked for.
    EXPECT_EQ(FindMention(TranscriptText(), 0, true).Notice(true), QStringLiteral("Aucune mention"));
}

} // namespace
