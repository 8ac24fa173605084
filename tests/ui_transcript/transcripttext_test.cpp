// The transcript's text store on its own: paragraphs cut at LFs, runs split and merged, removal
// across paragraphs, the oldest paragraphs dropped, and the counts of rows and characters kept
// right however the changes and the queries interleave.
#include "ui/transcript/transcripttext.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <utility>

namespace {

// Three looks, written A, B and C in the descriptions.
const TTextAttributes kLooks[] = {{}, {0x000000FF, true, false}, {0x0000FF00, false, true}};

// Takes only the letters A to C, since the letter is used directly as an index.
TTextAttributes LookOf(char letter) { return kLooks[letter - 'A']; }

// Runs store their look packed, so the known looks are packed for the comparison. Any other look
// becomes a question mark, which then shows up as a difference in the description.
char LetterOf(uint32_t packed) {
    for (int i = 0; i < 3; ++i)
        if (TranscriptText::Pack(kLooks[i]) == packed)
            return char('A' + i);
    return '?';
}

// Paragraphs joined by "|", each run as "{L}bytes", exactly as stored (neighbours not merged).
std::string Describe(const TranscriptText& text) {
    std::string out;
    for (int i = 0; i < text.ParagraphCount(); ++i) {
        const TranscriptText::Paragraph& p = text.At(i);
        for (qsizetype r = 0; r < p.Runs.size(); ++r) {
            // A run stores only its start, so it ends where the next one starts or, for the last,
            // at the end of the bytes. In "{A}ab{B}cd" the starts are 0 and 2, and the second run
            // ends at 4.
            const uint32_t end = r + 1 < p.Runs.size() ? p.Runs[r + 1].Start : uint32_t(p.Bytes.size());
            out += std::string("{") + LetterOf(p.Runs[r].Look) + "}" +
                   p.Bytes.substr(p.Runs[r].Start, end - p.Runs[r].Start);
        }
        // Written only between paragraphs, so a trailing bar means that the text ends in an empty
        // paragraph.
        if (i + 1 < text.ParagraphCount())
            out += "|";
    }
    return out;
}

// Builds a text from a description, appending at the end.
void Build(TranscriptText& text, const std::string& description) {
    char look = 'A';
    std::string bytes;
    // Must run before the look changes, as the collected bytes belong to the look before the
    // brace. It may insert nothing at all, as it does at a leading brace.
    const auto flush = [&] {
        text.Insert(text.End(), bytes, LookOf(look));
        bytes.clear();
    };
    for (size_t i = 0; i < description.size(); ++i) {
        const char c = description[i];
        if (c == '{') {
            flush();
            look = description[i + 1];
            // Together with the loop's own step this passes the letter and the closing brace.
            // Braces and bars are therefore notation and can't be part of a described text.
            i += 2;
        } else if (c == '|') {
            bytes += '\n';
        } else {
            bytes += c;
        }
    }
    flush();
}

// An empty paragraph still takes one row, and a full row opens another: with 3 bytes per row, 2
// bytes give 1 row and 3 bytes give 2.
uint32_t RowsForBytes(size_t bytes, int perRow) { return uint32_t(1 + bytes / size_t(perRow)); }

// The width is copied into the counter, so a new width needs a new counter. The calls variable is
// only pointed to and must live as long as the counter is used.
TranscriptText::RowCounter CounterOf(int perRow, int* calls = nullptr) {
    return [perRow, calls](const TranscriptText::Paragraph& p) {
        if (calls)
            ++*calls;
        return RowsForBytes(p.Bytes.size(), perRow);
    };
}

// Everything the text derives from its bytes, checked against the bytes themselves: the runs'
// order, the rows of a counter giving 1 + bytes / perRow, rows <-> paragraphs, characters <->
// positions, and Text() against PlainText().
void ExpectConsistent(const TranscriptText& text, int perRow) {
    const QString plain = text.PlainText();
    EXPECT_EQ(text.CharacterCount(), plain.size());
    int row = 0;
    int character = 0;
    std::vector<TextPosition> positions;
    for (int i = 0; i < text.ParagraphCount(); ++i) {
        SCOPED_TRACE("paragraph " + std::to_string(i));
        const TranscriptText::Paragraph& p = text.At(i);
        ASSERT_EQ(std::string_view(p.Bytes).find_first_of("\r\n"), std::string::npos);
        // An empty paragraph has no run, and one with bytes has at least one.
        ASSERT_EQ(p.Runs.empty(), p.Bytes.empty());
        for (qsizetype r = 0; r < p.Runs.size(); ++r) {
            // The first run starts at 0 and no other does, so every byte belongs to a run.
            EXPECT_EQ(r == 0, p.Runs[r].Start == 0);
            // With the strictly rising starts checked below, this rules out empty runs.
            EXPECT_LT(p.Runs[r].Start, p.Bytes.size());
            if (r > 0) {
                EXPECT_GT(p.Runs[r].Start, p.Runs[r - 1].Start);
                EXPECT_NE(p.Runs[r].Look, p.Runs[r - 1].Look) << "equal neighbours not merged";
            }
        }
        const int rows = int(RowsForBytes(p.Bytes.size(), perRow));
        EXPECT_EQ(text.RowsOf(i), rows);
        EXPECT_EQ(text.RowsBefore(i), row);
        for (int r = 0; r < rows; ++r) {
            // Starts at a value that is no row, so a call that leaves it unset fails the check.
            int inParagraph = -1;
            EXPECT_EQ(text.ParagraphOfRow(row + r, &inParagraph), i);
            EXPECT_EQ(inParagraph, r);
        }
        row += rows;
        // The offset just past the last byte counts too, because it stands for the line break. For
        // "ab|c" the positions {0, 0} to {0, 2} are characters 0 to 2, and {1, 0} is character 3.
        for (int offset = 0; offset <= int(p.Bytes.size()); ++offset, ++character) {
            const TextPosition at{i, offset};
            EXPECT_EQ(text.CharacterOffset(at), character);
            EXPECT_EQ(text.PositionOfCharacter(character), at);
            positions.push_back(at);
        }
    }
    EXPECT_EQ(text.TotalRows(), row);
    EXPECT_EQ(text.RowsBefore(text.ParagraphCount()), row);
    // The last paragraph has an end position but no break after it, so there is one position more
    // than characters: 5 for the 4 of "ab|c".
    EXPECT_EQ(character, plain.size() + 1);
    EXPECT_EQ(text.PositionOfCharacter(character + 5), text.End());
    // Some hundreds of ranges, whatever the length.
    const size_t stepA = std::max<size_t>(3, positions.size() / 20);
    // The steps grow with the text so that the number of pairs stays bounded, and the minimum
    // keeps short texts from being compared at every position.
    const size_t stepB = std::max<size_t>(2, positions.size() / 40);
    for (size_t a = 0; a < positions.size(); a += stepA)
        for (size_t b = a; b < positions.size(); b += stepB) {
            // An index into the positions is also a character index, so the expected text can be
            // cut straight out of the plain text.
            const QString expected = plain.mid(qsizetype(a), qsizetype(b - a));
            EXPECT_EQ(text.Text(positions[a], positions[b]), expected);
            // The two ends may be given in either order and must give the same text.
            EXPECT_EQ(text.Text(positions[b], positions[a]), expected);
        }
}

// One edit as data, so the case table can mix all three kinds. The kind decides which of the other
// fields are used.
struct Op {
    enum Kind { Insert, Remove, Drop } kind;
    TextPosition a;
    TextPosition b; // Remove: the other end
    const char* bytes = ""; // Insert
    char look = 'A'; // Insert
    int count = 0; // Drop
};

Op Ins(TextPosition at, const char* bytes, char look) { return {Op::Insert, at, {}, bytes, look}; }
Op Rem(TextPosition from, TextPosition to) { return {Op::Remove, from, to}; }
// The fields before the count are only filled in to reach it, since the initialiser goes by
// position.
Op Drop(int count) { return {Op::Drop, {}, {}, "", 'A', count}; }

// The texts before and after use the notation of Describe, so a case checks the paragraphs, the
// runs and their looks in one comparison.
struct EditCase {
    const char* what;
    const char* before;
    Op op;
    const char* after;
    TextPosition returned = {-1, -1}; // Insert: where it says the new text ends
};

TEST(TranscriptTextTest, EditsSplitAndMergeParagraphsAndRuns) {
    const EditCase cases[] = {
        {"LF in the middle splits the paragraph", "{A}hello world", Ins({0, 5}, "X\nY", 'B'),
         "{A}hello{B}X|{B}Y{A} world", {1, 1}},
        {"CRLF breaks, lone CR dropped", "{A}abcd|{B}z", Ins({0, 2}, "1\r2\r\n\r3", 'A'),
         "{A}ab12|{A}3cd|{B}z", {1, 1}},
        {"several LFs, empty paragraphs between", "{A}ab", Ins({0, 1}, "\n\nx\n", 'B'),
         "{A}a||{B}x|{A}b", {3, 0}},
        {"LF at the start of a paragraph", "{A}ab|{B}cd", Ins({1, 0}, "\n", 'C'), "{A}ab||{B}cd",
         {2, 0}},
        {"same look inside a run merges", "{A}abcd", Ins({0, 2}, "xx", 'A'), "{A}abxxcd", {0, 4}},
        {"other look inside a run splits it", "{A}abcd", Ins({0, 2}, "x", 'B'), "{A}ab{B}x{A}cd",
         {0, 3}},
        {"at a boundary, look of the left run", "{A}ab{B}cd", Ins({0, 2}, "x", 'A'), "{A}abx{B}cd",
         {0, 3}},
        {"at a boundary, look of the right run", "{A}ab{B}cd", Ins({0, 2}, "x", 'B'), "{A}ab{B}xcd",
         {0, 3}},
        {"at the start, look of the first run", "{B}ab", Ins({0, 0}, "x", 'B'), "{B}xab", {0, 1}},
        {"at the end: same look carried on", "{A}a|{B}b", Ins({1, 1}, "c\r\nd", 'B'), "{A}a|{B}bc|{B}d",
         {2, 1}},
        {"at the end: the new line has no run until text", "{A}a", Ins({0, 1}, "x\n", 'B'),
         "{A}a{B}x|", {1, 0}},
        {"nothing but CRs adds nothing", "{A}ab", Ins({0, 1}, "\r\r", 'B'), "{A}ab", {0, 1}},
        {"empty insertion in the middle", "{A}ab|{B}c", Ins({0, 1}, "", 'C'), "{A}ab|{B}c", {0, 1}},
        {"null insertion in the middle", "{A}ab|{B}c", Ins({1, 0}, nullptr, 'C'), "{A}ab|{B}c", {1, 0}},
        {"null insertion at the end", "{A}ab", Ins({0, 2}, nullptr, 'C'), "{A}ab", {0, 2}},
        {"past the end: clamped to the end", "{A}ab|{B}c", Ins({7, 9}, "d", 'C'), "{A}ab|{B}c{C}d",
         {1, 2}},
        {"offset past a paragraph: clamped to its end", "{A}ab|{B}c", Ins({0, 9}, "d", 'A'),
         "{A}abd|{B}c", {0, 3}},
        {"across paragraphs: joined, runs kept", "{A}ab{B}cd|{C}ef|{A}gh{B}ij", Rem({0, 3}, {2, 1}),
         "{A}ab{B}c{A}h{B}ij"},
        {"ends given backwards", "{A}ab{B}cd|{C}ef|{A}gh{B}ij", Rem({2, 1}, {0, 3}),
         "{A}ab{B}c{A}h{B}ij"},
        {"join merges equal neighbours", "{A}ab|{B}x|{A}cd", Rem({0, 2}, {2, 0}), "{A}abcd"},
        {"removing a whole run merges its neighbours", "{A}ab{B}x{A}cd", Rem({0, 2}, {0, 3}),
         "{A}abcd"},
        {"just the break", "{A}ab|{B}cd", Rem({0, 2}, {1, 0}), "{A}ab{B}cd"},
        {"everything", "{A}ab|{B}cd", Rem({0, 0}, {1, 2}), ""},
        {"empty range", "{A}ab|{B}cd", Rem({1, 1}, {1, 1}), "{A}ab|{B}cd"},
        {"clamped ends", "{A}ab|{B}cd", Rem({0, 1}, {5, 0}), "{A}a"},
        {"drop keeps the later text and runs", "{A}a|{B}b|{A}c{B}d{C}e|", Drop(2), "{A}c{B}d{C}e|"},
        {"drop more than held keeps the last", "{A}a|{B}b|{A}c{B}d", Drop(10), "{A}c{B}d"},
        {"drop nothing", "{A}a|{B}b", Drop(0), "{A}a|{B}b"},
        {"drop a negative count", "{A}a|{B}b", Drop(-3), "{A}a|{B}b"},
    };
    constexpr int kPerRow = 3; // short texts still take several rows
    for (const EditCase& c : cases) {
        // Counted before the change, or the change lands on rows still to count.
        for (const bool countedFirst : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (countedFirst ? " (counted first)" : ""));
            TranscriptText text;
            // Set before the text is built, so the row counts have to keep up with the insertions
            // of Build as well.
            text.SetRowCounter(CounterOf(kPerRow));
            Build(text, c.before);
            // Makes sure that the starting text is the one described, or the result of the edit
            // would mean nothing.
            ASSERT_EQ(Describe(text), c.before);
            if (countedFirst)
                ExpectConsistent(text, kPerRow);
            switch (c.op.kind) {
            case Op::Insert:
                // The returned position is the end of the inserted text, not of the paragraph:
                // "X\nY" put into "hello world" at 5 gives {1, 1}, right after the Y and before
                // the rest of the old line.
                EXPECT_EQ(text.Insert(c.op.a, c.op.bytes, LookOf(c.op.look)), c.returned);
                break;
            case Op::Remove:
                text.Remove(c.op.a, c.op.b);
                break;
            case Op::Drop:
                text.DropOldest(c.op.count);
                break;
            }
            EXPECT_EQ(Describe(text), c.after);
            ExpectConsistent(text, kPerRow);
        }
    }
}

// Rows are counted when asked for, and only for the paragraphs that changed: a line costs the
// same however long the transcript is.
TEST(TranscriptTextTest, RowsCountedLazilyAndOnlyWhereChanged) {
    // Declared before the text, whose counter keeps a pointer to it.
    int calls = 0;
    TranscriptText text;
    for (int i = 0; i < 50; ++i)
        text.Insert(text.End(), "0123456789abc\n", {});
    text.SetRowCounter(CounterOf(10, &calls));
    // Setting a counter counts nothing by itself.
    EXPECT_EQ(calls, 0);
    // Each line has 13 bytes, which at 10 per row makes 1 + 13 / 10 = 2 rows. The last LF leaves
    // an empty paragraph with a row of its own, so there are 101 rows in 51 paragraphs.
    EXPECT_EQ(text.TotalRows(), 50 * 2 + 1);
    EXPECT_EQ(calls, 51);

    // Gives the number of paragraphs counted again after a change. Each measurement ends with
    // everything counted, so the next one starts clean and the order of the checks below matters.
    const auto callsFor = [&](auto&& change) {
        calls = 0;
        change();
        text.TotalRows();
        text.RowsBefore(25);
        return calls;
    };
    EXPECT_EQ(callsFor([&] { text.Insert(text.End(), "x", {}); }), 1);
    // The last paragraph changes twice but is counted once, as no query comes in between. The
    // second count is for the new empty paragraph.
    EXPECT_EQ(callsFor([&] {
                  text.Insert(text.End(), "y", {});
                  text.Insert(text.End(), "z\n", {});
              }), 2);
    // A split leaves two changed halves, and both need counting.
    EXPECT_EQ(callsFor([&] { text.Insert({10, 3}, "\n", {}); }), 2);
    // Three paragraphs become one, so only the joined one is counted.
    EXPECT_EQ(callsFor([&] { text.Remove({3, 1}, {5, 2}); }), 1);
    // The paragraphs that stay have not changed, so their counts remain valid although their
    // numbers shift.
    EXPECT_EQ(callsFor([&] { text.DropOldest(7); }), 0);
    EXPECT_EQ(callsFor([] {}), 0);
    ExpectConsistent(text, 10);
}

// One byte of a look in a model, one vector per paragraph.
using Bytes = std::vector<std::pair<char, char>>; // byte, look letter
using Model = std::vector<Bytes>;

std::string DescribeModel(const Model& model) {
    std::string out;
    for (size_t i = 0; i < model.size(); ++i) {
        // No look letter is 0, so the first byte of a paragraph always opens a run. Equal
        // neighbours share one run here, so matching this description also proves that the text
        // merged its runs.
        char look = 0;
        for (const auto& [byte, letter] : model[i]) {
            if (letter != look)
                out += std::string("{") + letter + "}";
            look = letter;
            out += byte;
        }
        if (i + 1 < model.size())
            out += "|";
    }
    return out;
}

// Random edits anywhere, against a model that holds one look per byte: the runs, the rows (the
// row width changing now and then) and the characters stay what the bytes say, whether the
// counts are asked for after every edit or only after many.
TEST(TranscriptTextTest, RandomEditsMatchAModel) {
    // A fixed seed makes every run do the same edits, so a failing round and step can be repeated.
    std::mt19937 random(2200);
    // Gives 0 to n - 1, so n must be at least 1.
    const auto below = [&](int n) { return int(random() % unsigned(n)); };
    const char* const pieces[] = {"a", "bc", "d e f", "\n", "g\nh", "\r\n", "ij\r\nkl\nm", "\r",
                                  "", "nopqrstuvwxyz"};
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TranscriptText text;
        // One empty paragraph, which is also what a new text holds.
        Model model(1);
        int perRow = 4;
        text.SetRowCounter(CounterOf(perRow));
        const auto anywhere = [&] {
            const int i = below(int(model.size()));
            // The extra 1 lets the end of a paragraph be chosen, and keeps the range from being
            // empty when the paragraph is.
            return TextPosition{i, below(int(model[size_t(i)].size()) + 1)};
        };
        for (int step = 0; step < 60; ++step) {
            // Of 20 equally likely values, 12 insert (4 of them surely at the end, as arriving
            // lines do), 5 remove, 2 drop the oldest and 1 changes the row width.
            const int what = below(20);
            if (what < 12) {
                const TextPosition at = what < 4 ? text.End() : anywhere();
                const char* bytes = pieces[below(int(std::size(pieces)))];
                const char look = char('A' + below(3));
                // Copied before the paragraph is cut, because the cut throws these bytes away and
                // they belong behind the inserted text.
                Bytes tail(model[size_t(at.Paragraph)].begin() + at.Offset,
                                                         model[size_t(at.Paragraph)].end());
                model[size_t(at.Paragraph)].resize(size_t(at.Offset));
                size_t i = size_t(at.Paragraph);
                for (const char* c = bytes; *c; ++c) {
                    // The model follows the same rules as the text: an LF opens a paragraph after
                    // the current one, a CR disappears, and any other byte takes the new look.
                    if (*c == '\n')
                        model.insert(model.begin() + qsizetype(++i), Bytes());
                    else if (*c != '\r')
                        model[i].push_back({*c, look});
                }
                // Taken before the tail is put back, while the end of the paragraph is still the
                // end of the insertion.
                const TextPosition after{int(i), int(model[i].size())};
                model[i].insert(model[i].end(), tail.begin(), tail.end());
                ASSERT_EQ(text.Insert(at, bytes, LookOf(look)), after);
            } else if (what < 17) {
                TextPosition from = anywhere();
                TextPosition to = anywhere();
                // The text gets the ends in whatever order they came. They are put in order
                // afterwards, for the model only.
                text.Remove(from, to);
                if (to < from)
                    std::swap(from, to);
                auto& start = model[size_t(from.Paragraph)];
                // Copied before the start is cut, since both ends may lie in the same paragraph.
                Bytes tail(model[size_t(to.Paragraph)].begin() + to.Offset,
                                                         model[size_t(to.Paragraph)].end());
                start.resize(size_t(from.Offset));
                start.insert(start.end(), tail.begin(), tail.end());
                // Erases the paragraphs after the first up to and including the last: from 2 to 4
                // that is 3 and 4, and within one paragraph none.
                model.erase(model.begin() + from.Paragraph + 1, model.begin() + to.Paragraph + 1);
            } else if (what < 19) {
                const int count = below(4);
                text.DropOldest(count);
                // One paragraph always stays: with 2 held and 3 to drop, only 1 goes.
                model.erase(model.begin(), model.begin() + std::min<qsizetype>(count, qsizetype(model.size()) - 1));
            } else {
                // Gives a width of 2 to 7. The variable and the counter must change together,
                // because the consistency check works out the expected rows from the variable.
                perRow = 2 + below(6);
                text.SetRowCounter(CounterOf(perRow));
            }
            ASSERT_EQ(Describe(text), DescribeModel(model)) << "step " << step;
            for (size_t i = 0; i < model.size(); ++i)
                for (size_t j = 0; j < model[i].size(); ++j)
                    ASSERT_EQ(LetterOf(text.LookAt(int(i), int(j))), model[i][j].second);
            // Even rounds ask for the counts after every edit. Odd rounds ask only after steps 14,
            // 29, 44 and 59, so the counts have to survive many edits in a row.
            if (round % 2 == 0 || step % 15 == 14)
                ExpectConsistent(text, perRow);
            // A failure inside the consistency check does not end this test by itself. Stopping
            // here keeps the first failing step from being buried under those that follow from it.
            if (::testing::Test::HasFailure())
                return;
        }
        ExpectConsistent(text, perRow);
    }
}

} // namespace
