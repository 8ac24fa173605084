// Splitting received lines, the colour text both ways, and the bytes of every line we send.
#include "protocol/chatline.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// Checks the chat line format in both directions: received lines are split into colour, sender and
// message, and outgoing lines are compared byte for byte. The colour text has its own tests,
// because HexToInt accepts odd digits and rewrites the buffer it is given. The last tests tie the
// halves together by parsing built lines back and by recognising the shutdown line.
struct ParseCase {
    const char* what;
    QByteArray line;
    QByteArray color, sender, message;
};

// gtest finds PrintTo by argument-dependent lookup, so it has to stay in the same namespace as
// ParseCase; failures then show the case name instead of raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.what; }

class ParseChatLineTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseChatLineTest, SplitsIntoThreeFields) {
    const ParseCase& c = GetParam();
    const ChatLine parsed = ParseChatLine(c.line);
    EXPECT_EQ(parsed.ColorText, c.color);
    EXPECT_EQ(parsed.SenderField, c.sender);
    EXPECT_EQ(parsed.MessageText, c.message);
    const ChatLineView split = SplitChatLine(c.line); // the same fields, as views
    EXPECT_EQ(split.ColorText.toByteArray(), c.color);
    EXPECT_EQ(split.SenderField.toByteArray(), c.sender);
    EXPECT_EQ(split.MessageText.toByteArray(), c.message);
    // LineColor accepts the owning line and the views alike, and both must give the same number.
    EXPECT_EQ(LineColor(split), LineColor(parsed));
}

// The colour is the first eight bytes, or the whole line when it is shorter. The message starts
// after the first '>' anywhere in the line, or is the whole line when there is none. The sender
// runs from the ninth byte through that '>'. So in "0000>000Bob> x" the first '>' lies inside the
// colour, which leaves the sender empty and makes the message "000Bob> x".
INSTANTIATE_TEST_SUITE_P(Lines, ParseChatLineTest, ::testing::Values(
    ParseCase{"chat", "00ff0000Bob> salut\r", "00ff0000", "Bob>", " salut\r"},
    ParseCase{"notice", "00000000System> Bob est parti(e)", "00000000", "System>", " Bob est parti(e)"},
    ParseCase{"no_gt", "00000000hello there", "00000000", "", "00000000hello there"},
    ParseCase{"short", "abc", "abc", "", "abc"},
    ParseCase{"short_with_gt", "ab>cd", "ab>cd", "", "cd"},
    ParseCase{"exactly_eight", "12345678", "12345678", "", "12345678"},
    ParseCase{"gt_in_color", "0000>000Bob> x", "0000>000", "", "000Bob> x"},
    ParseCase{"gt_first_byte", ">", ">", "", ""},
    ParseCase{"several_gt", "000000ffA>B> x>y", "000000ff", "A>", "B> x>y"},
    ParseCase{"empty_name", "00000000> hi\r", "00000000", ">", " hi\r"},
    ParseCase{"gt_last", "00000000Bob>", "00000000", "Bob>", ""},
    ParseCase{"empty", "", "", "", ""},
    ParseCase{"high_bytes", QByteArray("00000000R\xE9mi> \xE0 toi"), "00000000", QByteArray("R\xE9mi>"),
              QByteArray(" \xE0 toi")}),
    [](const auto& tp) { return std::string(tp.param.what); });

TEST(LineColorTest, ColorTextTurnsIntoValue) {
    EXPECT_EQ(LineColor(ParseChatLine("00ff0000Bob> x")), 0xff0000);
    EXPECT_EQ(LineColor(ParseChatLine("0000>000Bob> x")), 0); // '>' is no digit
    EXPECT_EQ(LineColor(ParseChatLine("")), 0);
    EXPECT_EQ(LineColor(SplitChatLine(QByteArrayView())), 0); // a view of nothing at all
    EXPECT_EQ(LineColor(ParseChatLine("ff")), 255);
}

// HexToInt upper-cases its argument in place, so LineColor has to convert a copy; otherwise
// ColorText would read "00ABCDEF" afterwards.
TEST(LineColorTest, LeavesTheParsedLineAlone) {
    const ChatLine parsed = ParseChatLine("00abcdefBob> x");
    EXPECT_EQ(LineColor(parsed), 0xabcdef);
    EXPECT_EQ(parsed.ColorText, "00abcdef");
}

struct ColorCase {
    int32_t value;
    const char* hex;
};

void PrintTo(const ColorCase& c, std::ostream* os) { *os << c.hex; }

class ColorToHexTest : public ::testing::TestWithParam<ColorCase> {};

TEST_P(ColorToHexTest, EightLowerCaseDigitsAndBack) {
    const ColorCase& c = GetParam();
    QByteArray hex = ColorToHex(c.value);
    // Compared before HexToInt runs, since that call turns the digits of hex into upper case.
    EXPECT_EQ(hex, c.hex);
    EXPECT_EQ(HexToInt(hex), c.value);
}

INSTANTIATE_TEST_SUITE_P(Values, ColorToHexTest, ::testing::Values(
    ColorCase{0, "00000000"}, ColorCase{255, "000000ff"}, ColorCase{0xff0000, "00ff0000"},
    ColorCase{0x00abcdef, "00abcdef"}, ColorCase{0x12345678, "12345678"}, ColorCase{-1, "ffffffff"},
    ColorCase{std::numeric_limits<int32_t>::min(), "80000000"},
    ColorCase{std::numeric_limits<int32_t>::max(), "7fffffff"}));

struct HexCase {
    QByteArray text;
    int32_t value;
};

// Some texts hold control or non-ASCII bytes, so they are printed as hex.
void PrintTo(const HexCase& c, std::ostream* os) { *os << '"' << c.text.toHex().constData() << '"'; }

class HexToIntTest : public ::testing::TestWithParam<HexCase> {};

TEST_P(HexToIntTest, Converts) {
    // A copy, because the parameter is const and HexToInt writes to its text.
    QByteArray text = GetParam().text;
    EXPECT_EQ(HexToInt(text), GetParam().value) << text.toHex().constData();
}

// Letters go on past F up to Z, worth 35, but each place still weighs 16, so "z0" is 35 * 16 =
// 560. The result keeps the low 32 bits, so digits beyond the last eight drop out. One byte that
// is neither digit nor letter, including a sign, space or CR, makes the whole result 0.
INSTANTIATE_TEST_SUITE_P(Texts, HexToIntTest, ::testing::Values(
    HexCase{"", 0}, HexCase{"0", 0}, HexCase{"f", 15}, HexCase{"10", 16},
    HexCase{"FFFFFFFF", -1}, HexCase{"ffFFffFF", -1}, HexCase{"00Ff00aB", 0xff00ab},
    HexCase{"G", 16}, HexCase{"z", 35}, HexCase{"z0", 35 * 16},
    HexCase{"zzzzzzzz", int32_t(0x55555553u)},                   // 35 * 0x11111111, wrapped
    HexCase{"123456789", 0x23456789}, HexCase{"1ffffffff", -1}, // ninth digit: no weight
    HexCase{"zzzzzzzzzzzz0000000f", 15},
    HexCase{"!00000000", 0}, HexCase{"-1", 0}, HexCase{" 1", 0}, HexCase{"1 ", 0},
    HexCase{"0000>000", 0}, HexCase{"0000000\r", 0}, HexCase{"\xE9", 0}, HexCase{"1\xFF", 0}));

TEST(HexToIntTest, UpperCasesTheCallersText) {
    QByteArray text = "00ff00zb";
    HexToInt(text);
    EXPECT_EQ(text, "00FF00ZB");

    char raw[] = "ab-\xE9z";
    EXPECT_EQ(HexToInt(raw), 0);
    EXPECT_STREQ(raw, "AB-\xE9Z"); // only a-z change, even when the text is invalid
}

TEST(HexToIntTest, StopsAtTheNul) {
    char raw[] = "ff\0zz";
    EXPECT_EQ(HexToInt(raw), 255);
    // The 'z' behind the NUL is still lower case, so neither the conversion nor the upper-casing
    // went past it.
    EXPECT_EQ(raw[3], 'z');
}

TEST(BuildersTest, BytesOnTheWire) {
    // Chat lines end in CR LF, while the notices and the shutdown line end in LF alone.
    EXPECT_EQ(BuildChatLine(255, "Bob", "salut"), "000000ffBob> salut\r\n");
    EXPECT_EQ(BuildChatLine(-1, "", ""), "ffffffff> \r\n");
    EXPECT_EQ(BuildArrivalNotice("Bob"), "00000000System> Bob viens de se connecter\n");
    EXPECT_EQ(BuildDepartureNotice("Bob"), "00000000System> Bob est parti(e)\n");
    EXPECT_EQ(BuildNameChangeNotice("Bob", "R\xE9mi"),
              QByteArray("00000000System> Bob a chang\xE9 son pseudo en : R\xE9mi\n"));
    EXPECT_EQ(BuildShutdownLine(), "Termine\n");
    // Only an LF is added: a received line has lost its LF but kept its CR, so this restores the
    // original bytes.
    EXPECT_EQ(BuildRelayedLine("000000ffBob> x\r"), "000000ffBob> x\r\n");
    EXPECT_EQ(BuildRelayedLine(""), "\n");
}

TEST(BuildersTest, NameChangeUsesOneByteForTheAccent) {
    const QByteArray line = BuildNameChangeNotice("a", "b");
    // 16 bytes of "00000000System> ", one for "a", 26 for the fixed text, one for "b" and one for
    // the LF. An accent in UTF-8 would add a byte.
    EXPECT_EQ(line.size(), 16 + 1 + 26 + 1 + 1);
    EXPECT_EQ(line.count('\xE9'), 1);
}

TEST(BuildersTest, BuiltLinesParseBack) {
    const QByteArray chat = BuildChatLine(0x00c08040, "Al>ice", "hi");
    // Drops the LF, as receiving does, and leaves the CR in the message. A '>' in a name does not
    // survive the trip: the split falls at the first one, so "Al>ice" comes back as sender "Al>"
    // and the rest joins the message.
    const ChatLine parsed = ParseChatLine(QByteArrayView(chat).chopped(1));
    EXPECT_EQ(LineColor(parsed), 0x00c08040);
    EXPECT_EQ(parsed.SenderField, "Al>");
    EXPECT_EQ(parsed.MessageText, "ice> hi\r");

    const QByteArray notice = BuildArrivalNotice("Bob");
    EXPECT_EQ(ParseChatLine(QByteArrayView(notice).chopped(1)).SenderField, NoticeSender);
}

TEST(IsShutdownLineTest, OnlyTheExactLine) {
    EXPECT_TRUE(IsShutdownLine("Termine"));
    for (const char* other : {"Termine\r", "Termine ", "termine", " Termine", "Termin", ""})
        EXPECT_FALSE(IsShutdownLine(other)) << other;
    // The length is given so that the NUL counts as an eighth byte; a plain C string would end
    // before it and match.
    EXPECT_FALSE(IsShutdownLine(QByteArrayView("Termine\0", 8)));
}

} // namespace
