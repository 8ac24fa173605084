// The transcript as the user sees it: runs of text with their colour and style, line breaks,
// hostile markup shown literally, insertion at the end whatever the user's caret, and the
// auto-scroll.
#include "ui/transcript/transcript.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// One block per "|": each run as "{rrggbb[B][I]}text", adjacent runs of one look merged.
std::string Describe(const TRichEdit& transcript) {
    const TranscriptText& text = transcript.Text();
    std::string out;
    for (int i = 0; i < text.ParagraphCount(); ++i) {
        std::string last;
        for (const TextRun& run : text.Runs(i)) {
            // built in steps: GCC 12 at -O3 warns falsely (-Wrestrict) on "{" + std::string
            std::string look = ColorFromWindows(run.Look.Color).name().mid(1).toStdString();
            look.insert(0, 1, '{');
            look += run.Look.Bold ? "B" : "";
            look += run.Look.Italic ? "I}" : "}";
            if (look != last)
                out += look;
            last = look;
            out += run.Text.toStdString();
        }
        if (i + 1 < text.ParagraphCount())
            out += "|";
    }
    return out;
}

TextPosition EndOf(const TRichEdit& transcript, int paragraph) {
    return {paragraph, int(transcript.Text().At(paragraph).Bytes.size())};
}

void ExpectReset(const TTextAttributes& a) {
    EXPECT_EQ(a.Color, 0);
    EXPECT_FALSE(a.Bold);
    EXPECT_FALSE(a.Italic);
}

TEST(WindowsColorTest, RedIsTheLowestByte) {
    EXPECT_EQ(ColorFromWindows(0x000000FF), QColor(255, 0, 0));
    EXPECT_EQ(ColorFromWindows(0x00FF0000), QColor(0, 0, 255));
    EXPECT_EQ(ColorFromWindows(0x00123456), QColor(0x56, 0x34, 0x12));
    EXPECT_EQ(ColorToWindows(QColor(0x56, 0x34, 0x12)), 0x00123456);
    EXPECT_EQ(ColorToWindows(ColorFromWindows(0x00ABCDEF)), 0x00ABCDEF);
}

struct DrawCase {
    const char* what;
    const char* line;
    const char* mention;
    bool boldBefore;
    const char* runs;
};

TEST(DrawReceivedLineTest, RunsColourAndStyle) {
    const DrawCase cases[] = {
        {"notice italic, bold left off", "00000000System> Bob viens de se connecter", "Al", false,
         "{000000I}System> Bob viens de se connecter|"},
        {"notice keeps bold that was on", "00000000System> Bob est parti(e)", "Bob", true,
         "{000000BI}System> Bob est parti(e)|"},
        {"mention inside a longer word", "000000ffBob> Alors\r", "Al", false,
         "{ff0000B}Bob>{000000B} Alors|"},
        {"mention in another case", "000000ffBob> alors\r", "Al", true,
         "{ff0000}Bob>{000000} alors|"},
        {"empty name never bold", "0000ff00Bob> tout le monde\r", "", true,
         "{00ff00}Bob>{000000} tout le monde|"},
        {"sender field not searched", "00ff0000Al> salut\r", "Al", false,
         "{0000ff}Al>{000000} salut|"},
        {"line without '>' all black", "000000ffpas de chevron 123", "Al", false,
         "{000000}000000ffpas de chevron 123|"},
        {"'System' user italic in their colour", "00ff0000System> salut\r", "Al", false,
         "{0000ffI}System>{000000I} salut|"},
        {"colour that is no hex gives black", "zz!00000Bob> x\r", "", false,
         "{000000}Bob> x|"},
        {"name as sender and text: bold", "000000ffAl> Al ?\r", "Al", false,
         "{ff0000B}Al>{000000B} Al ?|"},
    };
    for (const DrawCase& c : cases) {
        SCOPED_TRACE(c.what);
        TRichEdit transcript;
        transcript.SelAttributes.Bold = c.boldBefore;
        DrawReceivedLine(transcript, ParseChatLine(c.line), c.mention);
        EXPECT_EQ(Describe(transcript), c.runs);
        ExpectReset(transcript.SelAttributes);
    }
}

TEST(DrawReceivedLineTest, LinesFollowEachOtherWithoutBlankLinesOrCarriageReturns) {
    TRichEdit transcript;
    DrawReceivedLine(transcript, ParseChatLine("000000ffBob> Al\r"), "Al");
    DrawReceivedLine(transcript, ParseChatLine("00000000System> Eve viens de se connecter"), "Al");
    DrawReceivedLine(transcript, ParseChatLine("0000ff00Eve> x\r"), "Al");
    EXPECT_EQ(transcript.toPlainText(),
              "Bob> Al\nSystem> Eve viens de se connecter\nEve> x\n");
    EXPECT_EQ(Describe(transcript),
              "{ff0000B}Bob>{000000B} Al|{000000I}System> Eve viens de se connecter|"
              "{00ff00}Eve>{000000} x|");
    EXPECT_FALSE(transcript.toPlainText().contains(QChar('\r')));
}

TEST(InsertAtSelectionTest, LineBreaksAndLoneCarriageReturns) {
    struct {
        const char* bytes;
        const char* plain;
    } cases[] = {
        {"a\r\nb", "a\nb"},
        {"a\nb", "a\nb"},
        {"a\rb", "ab"},
        {"a\r\r\n", "a\n"},
        {"\r", ""},
        {"caf\xE9 \x80", "caf\u00E9 \u20AC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        TRichEdit transcript;
        transcript.InsertAtEnd(c.bytes);
        EXPECT_EQ(transcript.toPlainText(), QString::fromUtf8(c.plain));
    }
}

TEST(HostileMarkupTest, ShownLiterallyAndNothingLoaded) {
    const char* texts[] = {
        R"(<img src="file:///etc/passwd"><b>x</b>&amp;)",
        "<table><tr><td>1</td><td>2</td></tr></table>",
        R"(<a href="http://127.0.0.1:9/">lien</a>)",
        R"(<style>p{background:url(file:///etc/passwd)}</style>)",
        "<html><body bgcolor=black><font color=white>x</font>",
        "&lt;script&gt;alert(1)&lt;/script&gt; <!-- <br> -->",
        "# Titre **gras** ![i](file:///etc/passwd) [l](http://x/)",
    };
    TRichEdit transcript;
    transcript.resize(400, 300);
    transcript.show();
    QString expected;
    for (const char* text : texts) {
        DrawReceivedLine(transcript, ParseChatLine(QByteArray("000000ffEve> ") + text), "");
        expected += QStringLiteral("Eve> ") + QString::fromLatin1(text) + "\n";
    }
    QCoreApplication::processEvents();
    transcript.grab(); // paint everything that is visible
    EXPECT_EQ(transcript.toPlainText(), expected);
    // Each line is its two runs, the sender's colour and black, with the markup as text.
    for (int i = 0; i + 1 < transcript.Text().ParagraphCount(); ++i) {
        const std::vector<TextRun> runs = transcript.Text().Runs(i);
        ASSERT_EQ(runs.size(), 2u);
        EXPECT_EQ(runs[0].Text, "Eve>");
        EXPECT_EQ(runs[1].Text, QStringLiteral(" ") + QString::fromLatin1(texts[i]));
        EXPECT_EQ(runs[1].Look, TTextAttributes{});
    }
}

TEST(TranscriptViewTest, ReadOnlyAndLight) {
    TRichEdit transcript;
    transcript.show();
    EXPECT_EQ(transcript.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QTest::mouseMove(transcript.viewport(), QPoint(10, 10));
    EXPECT_EQ(transcript.viewport()->cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(transcript.viewport()->palette().color(QPalette::Base), QColor(Qt::white));
    EXPECT_EQ(transcript.viewport()->palette().color(QPalette::Text), QColor(Qt::black));

    // A dark desktop theme arriving later leaves the transcript light.
    QPalette dark;
    dark.setColor(QPalette::Base, Qt::black);
    dark.setColor(QPalette::Text, Qt::white);
    const QPalette before = QApplication::palette();
    QApplication::setPalette(dark);
    EXPECT_EQ(transcript.viewport()->palette().color(QPalette::Base), QColor(Qt::white));
    EXPECT_EQ(transcript.palette().color(QPalette::Text), QColor(Qt::black));
    QApplication::setPalette(before);

    // Typing changes nothing, nor do the keys that edit elsewhere; the program's insertions do.
    transcript.setFocus();
    QTest::keyClicks(&transcript, "abc");
    for (int key : {Qt::Key_Backspace, Qt::Key_Delete, Qt::Key_Return, Qt::Key_Tab})
        QTest::keyClick(&transcript, Qt::Key(key));
    QTest::keyClick(&transcript, Qt::Key_V, Qt::ControlModifier);
    EXPECT_TRUE(transcript.toPlainText().isEmpty());
    transcript.AppendLine("ok");
    EXPECT_EQ(transcript.toPlainText(), "ok\n");
}

TEST(EchoAndStatusTest, EchoRunsKeepTheStyle) {
    TRichEdit transcript;
    transcript.SelAttributes.Italic = true;
    ShowLocalEcho(transcript, 0x0000FF00, "Moi", "salut");
    ShowLocalEcho(transcript, 0x0000FF00, "Moi", "");
    EXPECT_EQ(Describe(transcript), "{00ff00I}Moi> {000000I}salut|{00ff00I}Moi> |");
    EXPECT_EQ(transcript.SelAttributes.Color, 0);
    EXPECT_TRUE(transcript.SelAttributes.Italic);
}

TEST(EchoAndStatusTest, StatusLineIsPlainAndLeavesTheAttributes) {
    TRichEdit transcript;
    transcript.SelAttributes = {0x000000FF, true, true};
    transcript.InsertAtEnd("sans fin de ligne");
    AppendStatusLine(transcript, "Connect\xE9 au serveur");
    AppendStatusLine(transcript, "D\xE9" "connect\xE9");
    EXPECT_EQ(Describe(transcript),
              "{ff0000BI}sans fin de ligne|{000000}Connecté au serveur|{000000}Déconnecté|");
    EXPECT_EQ(transcript.SelAttributes.Color, 0x000000FF);
    EXPECT_TRUE(transcript.SelAttributes.Bold);
}

// The user clicks into the transcript, moves the caret there and selects a range: received lines,
// the echo and status lines still go at the end, and the caret and the selection stay on the
// text the user chose.
TEST(InsertionPointTest, AlwaysAtTheEndWhereverTheUsersCaretIs) {
    TRichEdit transcript;
    transcript.resize(400, 300);
    transcript.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&transcript));
    transcript.setFocus();
    for (const char* l : {"000000ffA> un\r", "000000ffB> deux\r", "000000ffC> trois\r"})
        DrawReceivedLine(transcript, ParseChatLine(l), "");
    QCoreApplication::processEvents();
    QString expected = "A> un\nB> deux\nC> trois\n";

    // A click inside a line, then the keys: the next lines still follow the last one.
    QTest::mouseClick(transcript.viewport(), Qt::LeftButton, {}, transcript.CursorRect({0, 1}).center());
    DrawReceivedLine(transcript, ParseChatLine("000000ffD> quatre\r"), "");
    QTest::keyClick(&transcript, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(&transcript, Qt::Key_Down);
    const TextPosition caret = transcript.Caret();
    ShowLocalEcho(transcript, 0x000000FF, "Moi", "salut");
    AppendStatusLine(transcript, "Le serveur a coup\xE9");
    expected += "D> quatre\nMoi> salut\nLe serveur a coup\u00e9\n";
    EXPECT_EQ(transcript.toPlainText(), expected);
    EXPECT_EQ(transcript.Caret(), caret);
    EXPECT_EQ(transcript.Anchor(), caret);

    // A selection is neither replaced nor moved.
    const QPoint start = transcript.CursorRect({1, 0}).center();
    const QPoint end = transcript.CursorRect(EndOf(transcript, 1)).center();
    QTest::mouseClick(transcript.viewport(), Qt::LeftButton, {}, start);
    QTest::mouseClick(transcript.viewport(), Qt::LeftButton, Qt::ShiftModifier, end);
    ASSERT_EQ(transcript.SelectedText(), "B> deux");
    DrawReceivedLine(transcript, ParseChatLine("000000ffE> cinq\r"), "");
    AppendStatusLine(transcript, "Connect\xE9 au serveur");
    expected += "E> cinq\nConnect\u00e9 au serveur\n";
    EXPECT_EQ(transcript.toPlainText(), expected);
    EXPECT_EQ(transcript.SelectedText(), "B> deux");

    // A caret resting at the end with nothing selected stays at the end.
    QTest::keyClick(&transcript, Qt::Key_End, Qt::ControlModifier);
    DrawReceivedLine(transcript, ParseChatLine("000000ffF> six\r"), "");
    EXPECT_EQ(transcript.Caret(), transcript.Text().End());
}

class ScrollTest : public ::testing::Test {
protected:
    void SetUp() override {
        transcript.resize(300, 200);
        transcript.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&transcript));
    }
    void Draw(int lines, const QByteArray& text = "un message\r") {
        for (int i = 0; i < lines; ++i)
            DrawReceivedLine(transcript, ParseChatLine("000000ffBob> " + text), "");
    }
    // The last drawn line lies inside the view.
    bool NewestVisible() {
        const int last = transcript.Text().ParagraphCount() - 2;
        return transcript.viewport()->rect().contains(transcript.CursorRect(EndOf(transcript, last)));
    }
    TRichEdit transcript;
};

TEST_F(ScrollTest, MarkSetOnceAtTheFirstOverflowThenKeptOnResize) {
    Draw(3);
    QCoreApplication::processEvents();
    EXPECT_EQ(transcript.FollowMark(), 0);
    EXPECT_EQ(transcript.FirstVisibleLine(), 0);

    int drawn = 3;
    while (transcript.FollowMark() == 0 && drawn < 200) {
        Draw(1);
        ++drawn;
        QCoreApplication::processEvents();
    }
    const int mark = transcript.FollowMark();
    ASSERT_GT(mark, 3);
    EXPECT_EQ(mark, drawn); // the caret's line: the empty line after the last one drawn
    EXPECT_TRUE(NewestVisible());

    for (int i = 0; i < 30; ++i) {
        Draw(1);
        QCoreApplication::processEvents();
        EXPECT_EQ(transcript.FirstVisibleLine(), transcript.CaretLine() - mark);
    }
    EXPECT_TRUE(NewestVisible());

    transcript.resize(300, 400); // the text can no longer scroll that far: it ends at the bottom
    QCoreApplication::processEvents();
    Draw(2);
    QCoreApplication::processEvents();
    EXPECT_EQ(transcript.FollowMark(), mark);
    QTest::qWait(60); // the scroll bar follows with the next picture
    EXPECT_EQ(transcript.FirstVisibleLine(), transcript.verticalScrollBar()->value());
    EXPECT_EQ(transcript.FirstVisibleLine(), transcript.verticalScrollBar()->maximum());
    EXPECT_LT(transcript.FirstVisibleLine(), transcript.CaretLine() - mark);
    EXPECT_TRUE(NewestVisible());

    transcript.resize(300, 100); // now smaller than the mark: the newest text must still show
    QCoreApplication::processEvents();
    Draw(2);
    QCoreApplication::processEvents();
    EXPECT_EQ(transcript.FollowMark(), mark);
    EXPECT_TRUE(NewestVisible());
}

// Lines drawn in one pass give the mark they would give one by one.
TEST_F(ScrollTest, ManyLinesInOnePassAndWrappedLinesEndAtTheBottom) {
    int oneByOne = 0;
    {
        TRichEdit other;
        other.resize(transcript.size());
        other.show();
        for (int i = 0; other.FollowMark() == 0 && i < 200; ++i) {
            DrawReceivedLine(other, ParseChatLine("000000ffBob> un message\r"), "");
            QCoreApplication::processEvents();
        }
        oneByOne = other.FollowMark();
    }
    Draw(100);
    QCoreApplication::processEvents();
    EXPECT_EQ(transcript.FollowMark(), oneByOne);
    EXPECT_TRUE(NewestVisible());
    EXPECT_EQ(transcript.FirstVisibleLine(), transcript.CaretLine() - transcript.FollowMark());

    Draw(20, QByteArray(300, 'x').replace(7, 1, " ") + " mot mot mot mot mot mot mot mot mot\r");
    QCoreApplication::processEvents();
    EXPECT_TRUE(NewestVisible());
    EXPECT_EQ(transcript.FirstVisibleLine(), transcript.CaretLine() - transcript.FollowMark());
}

TEST_F(ScrollTest, CaretAboveTheMarkDoesNotScroll) {
    Draw(100);
    QCoreApplication::processEvents();
    QTest::qWait(60); // the scroll bar shows where the view is, as the user sees it
    transcript.verticalScrollBar()->setValue(0);
    EXPECT_EQ(transcript.FirstVisibleLine(), 0);
    transcript.SetSelection({1, 0}, {1, 0});
    Draw(5);
    QCoreApplication::processEvents();
    EXPECT_EQ(transcript.FirstVisibleLine(), 0);
}

} // namespace

namespace {

// A flood never makes the transcript grow without end: past MaxLines and a tenth, the oldest
// lines go at once, the newest stay in sight.
TEST_F(ScrollTest, OldestLinesGoBeyondTheBound) {
    transcript.MaxLines = 100;
    for (int i = 0; i < 300; ++i) {
        DrawReceivedLine(transcript, ParseChatLine("000000ffBob> ligne " + QByteArray::number(i) + "\r"), "");
        QCoreApplication::processEvents();
        ASSERT_LE(transcript.Text().ParagraphCount(), 111);
    }
    const TranscriptText& text = transcript.Text();
    EXPECT_GE(text.ParagraphCount(), 100);
    EXPECT_EQ(text.Text({text.ParagraphCount() - 2, 0}, text.End()), QStringLiteral("Bob> ligne 299\n"));
    EXPECT_TRUE(NewestVisible());
    EXPECT_EQ(transcript.Caret(), text.End());
}

} // namespace
