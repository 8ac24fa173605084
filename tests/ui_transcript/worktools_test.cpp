// What the transcript offers to work through a conversation: search ignoring case and accents,
// the jump to mentions, the new-lines marker across deactivation, the auto-scroll held while the
// user looks elsewhere, web links, arrival times, readable colours and the saved file.
#include "ui/transcript/readablecolour.h"
#include "ui/transcript/transcript.h"
#include "ui/transcript/transcriptexport.h"
#include "ui/transcript/transcriptlinks.h"

#include <QAccessible>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace {

// Feeds one line as it comes off the wire: eight hex digits for the colour, the text in
// Windows-1252 bytes, then a carriage return. A `mention` left empty marks no line as a mention.
void Draw(TRichEdit& transcript, const QByteArray& line, QByteArrayView mention = "") {
    DrawReceivedLine(transcript, ParseChatLine(line), mention);
}

// Seconds since 1970 of a local time today, so that the times shown do not depend on the zone.
int64_t At(int hour, int minute) {
    return QDateTime(QDate(2024, 3, 5), QTime(hour, minute)).toSecsSinceEpoch();
}

// Gives each test a fresh 400 by 200 view that is really on screen, since rows, scroll positions
// and cursor rectangles are only worth checking once the view has a real size.
class ShownTest : public ::testing::Test {
protected:
    void SetUp() override {
        transcript.resize(400, 200);
        transcript.show();
        // A fatal failure in SetUp keeps the test body from running, so no test measures a window
        // that never appeared.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&transcript));
    }
    // Draws the lines numbered `from` up to but not including `to`, so Lines(0, 100) followed by
    // Lines(100, 105) leaves no gap and no duplicate. Events are processed once after the whole
    // batch, so the view takes the lines in together before the caller looks at it.
    void Lines(int from, int to) {
        for (int i = from; i < to; ++i)
            Draw(transcript, "000000ffBob> ligne " + QByteArray::number(i) + "\r");
        QCoreApplication::processEvents();
    }
    bool AtEnd() const { return transcript.verticalScrollBar()->value() == transcript.verticalScrollBar()->maximum(); }
    TRichEdit transcript;
};

// ---- Search ---------------------------------------------------------------------------------

TEST(FindTest, QueriesIgnoreCaseAndAccents) {
    TRichEdit transcript;
    // The lines hold Windows-1252 bytes while the queries below are UTF-8, so a match also shows
    // that both sides are brought to the same characters before they are compared.
    for (const char* line : {"000000ffBob> Caf\xE9 au lait\r", "000000ffAna> CAFE noir, un caf\xE9 ?\r",
                             "000000ffZo\xE9> la cafeti\xE8re \xC9L\xC9PHANT\r", "00000000System> \x8C" "uf et \x9C" "uvre",
                             "000000ffEve> rien\r"}) // \x8C \x9C: Œ œ
        Draw(transcript, line);
    AppendStatusLine(transcript, "Connect\xE9 \xE0 10.0.0.1");
    const struct {
        const char* query;
        int count;
    } cases[] = {
        {"cafe", 4},       {"CAF\xC3\x89", 4}, // UTF-8 "CAFÉ"
        {"caf\xC3\xA9 au", 1},
        {"\xC3\xA9l\xC3\xA9phant", 1}, {"elephant", 1}, {"zoe", 1},   {"ZOE>", 1},
        {"\xC5\x93uf", 1}, // "œuf" finds "Œuf"
        {"connecte a", 1}, {"e", 17},        {"th\xC3\xA9", 0},
        {"\xE4\xB8\xAD", 0}, // a character Windows-1252 lacks
        {"\xC5\x9D", 2},     // "ŝ" is an s with an accent: finds the two of "System"
        {"", 0},
    };
    // The 17 matches for "e" are 1, 2, 6, 3 and 3 in the five chat lines and 2 in the status line.
    // Names count as text, and œ does not count as an e: "Œuf et œuvre" gives two, plus one for
    // "System".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        transcript.SetFindText(QString::fromUtf8(c.query));
        EXPECT_EQ(transcript.FindCount(), c.count);
        // The match number starts at 1; 0 means there is no current match, which must go together
        // with a count of 0.
        EXPECT_EQ(transcript.FindNumber() > 0, c.count > 0);
    }
}

TEST_F(ShownTest, NextAndPreviousGoRoundWithANotice) {
    for (int i = 0; i < 60; ++i)
        Draw(transcript, "000000ffBob> " + QByteArray(i % 20 == 5 ? "un mot cible, cible\r" : "rien\r"));
    QCoreApplication::processEvents();
    std::vector<bool> wraps;
    // The signal carries the direction in which the search went round, so the vector records both
    // that it happened and which way.
    QObject::connect(&transcript, &TRichEdit::FindWrapped, [&](bool forward) { wraps.push_back(forward); });

    transcript.SetFindText("cible"); // 3 lines with two each; the view shows the end: the newest
    EXPECT_EQ(transcript.FindCount(), 6);
    EXPECT_EQ(transcript.FindNumber(), 6);
    // In "Bob> un mot cible, cible" the first match starts at offset 12 and the second at 19, so
    // match 6 is the second one of paragraph 45.
    EXPECT_EQ(*transcript.FindCurrent(), (TextPosition{45, 19}));
    const struct {
        bool forward;
        int number;
        bool wrapped;
    } steps[] = {{true, 1, true}, {true, 2, false}, {true, 3, false}, {false, 2, false},
                 {false, 1, false}, {false, 6, true}, {false, 5, false}};
    // Starting from match 6, the steps go 1, 2, 3, 2, 1, 6, 5. Going forward from 6 and back from
    // 1 each cross an end and must give one notice; the other steps must give none. The list is
    // cleared before each step so that an earlier notice is not counted again.
    for (const auto& step : steps) {
        wraps.clear();
        step.forward ? transcript.FindNext() : transcript.FindPrevious();
        EXPECT_EQ(transcript.FindNumber(), step.number);
        EXPECT_EQ(wraps, step.wrapped ? std::vector<bool>{step.forward} : std::vector<bool>{});
        // the current match is in sight
        EXPECT_TRUE(transcript.viewport()->rect().contains(transcript.CursorRect(*transcript.FindCurrent())));
    }
    // Lines keep coming: the count follows, the current match stays where it is.
    const TextPosition current = *transcript.FindCurrent();
    // The new match goes after the others, so the count becomes 7 while the current match keeps
    // both its number, 5, and its position.
    Draw(transcript, "000000ffAna> encore une cible\r");
    QCoreApplication::processEvents();
    EXPECT_EQ(transcript.FindCount(), 7);
    EXPECT_EQ(transcript.FindNumber(), 5);
    EXPECT_EQ(*transcript.FindCurrent(), current);
}

// The oldest lines go past the bound: their matches go with them, the current one moves on to
// the oldest match left.
TEST(FindTest, MatchesTrimmedWithTheOldestLines) {
    TRichEdit transcript;
    Draw(transcript, "000000ffBob> ancien message\r");
    Draw(transcript, "000000ffBob> un autre ancien\r");
    // With the two lines above this makes MaxLines + 2 lines, slightly past the bound. The count
    // of 3 checked below shows that such a small surplus does not yet push out the oldest lines,
    // so the matches can be found before they are trimmed.
    for (int i = 0; i < transcript.MaxLines; ++i)
        Draw(transcript, i == 50000 ? "000000ffAna> ancien mais gard\xE9\r" : "000000ffBob> ligne\r");
    QCoreApplication::processEvents();
    transcript.SetFindText("ANCIEN");
    ASSERT_EQ(transcript.FindCount(), 3);
    // Walks to the oldest match, because the test needs the current match to be one of those about
    // to go. Three steps are enough to go round three matches, and the bound keeps a broken search
    // from looping for ever.
    for (int i = 0; i < 3 && transcript.FindNumber() != 1; ++i)
        transcript.FindNext();
    ASSERT_EQ(transcript.FindNumber(), 1);
    // A further tenth of MaxLines, plus one, makes the surplus large enough for a trim, which
    // brings the paragraphs back to exactly MaxLines.
    for (int i = 0; i < transcript.MaxLines / 10 + 1; ++i)
        Draw(transcript, "000000ffBob> ligne\r");
    QCoreApplication::processEvents();
    ASSERT_EQ(transcript.Text().ParagraphCount(), transcript.MaxLines); // trimmed
    EXPECT_EQ(transcript.FindCount(), 1);
    EXPECT_EQ(transcript.FindNumber(), 1);
    // The paragraph's number changed with the trim, so it is read from the current match. The end
    // offset 99 is past the 22 characters of the line and stands for its end.
    EXPECT_EQ(transcript.Text().Text({transcript.FindCurrent()->Paragraph, 0}, {transcript.FindCurrent()->Paragraph, 99}),
              QStringLiteral("Ana> ancien mais gardé"));
}

// ---- Mentions, the marker, the auto-scroll ----------------------------------------------------

TEST_F(ShownTest, JumpsGoFromMentionToMention) {
    for (int i = 0; i < 80; ++i)
        Draw(transcript, "000000ffBob> " + QByteArray(i == 3 || i == 30 || i == 60 ? "salut Moi\r" : "rien\r"), "Moi");
    QCoreApplication::processEvents();
    const struct {
        bool forward;
        int line; // paragraph jumped to; -1: stays
        const char* notice;
    } steps[] = {{false, 60, "Mention 3 sur 3"}, {false, 30, "Mention 2 sur 3"}, {false, 3, "Mention 1 sur 3"},
                 {false, 3, "Pas de mention plus ancienne"}, {true, 30, "Mention 2 sur 3"}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.notice);
        transcript.JumpToMention(step.forward);
        EXPECT_EQ(transcript.JumpedLine(), step.line);
        EXPECT_EQ(transcript.NoticeText(), QString::fromUtf8(step.notice));
        EXPECT_TRUE(transcript.viewport()->rect().contains(transcript.CursorRect({step.line, 0})));
    }
    EXPECT_TRUE(transcript.accessibleDescription().startsWith("Mention 2 sur 3 : Bob> salut Moi"));
    // Jumping moves the view and the jumped line but not the caret, which must stay at the end of
    // the text.
    EXPECT_EQ(transcript.Caret(), transcript.Text().End()) << "the next lines still go at the end";
    EXPECT_TRUE(transcript.AutoScrollPaused());
}

// Away from the window, lines arrive: the marker stands above the first of them once it is
// active again, one marker at a time, and a screen reader reads it as a line of its own.
TEST(MarkerTest, AboveTheFirstLineThatCameWhileInactive) {
    TRichEdit transcript;
    // A second window to take the activation away from the transcript, which is how the test makes
    // it inactive.
    QWidget other;
    transcript.resize(400, 300);
    other.resize(100, 100);
    transcript.show();
    other.show();
    // Activation is granted by the window system some time after it is asked for, so the result of
    // the wait is returned and asserted at each call. Lines drawn before the change took effect
    // would count as seen.
    const auto activate = [](QWidget& w) {
        w.activateWindow();
        return QTest::qWaitForWindowActive(&w);
    };
    for (const char* l : {"000000ffA> un\r", "000000ffB> deux\r"})
        Draw(transcript, l);
    ASSERT_TRUE(activate(transcript));
    EXPECT_EQ(transcript.Text().Marker(), -1);

    // Leaving and coming back with no line in between must not set a marker.
    ASSERT_TRUE(activate(other));
    ASSERT_TRUE(activate(transcript)); // nothing came
    EXPECT_EQ(transcript.Text().Marker(), -1);

    // Counted before the marker exists, so that its row can be told apart from the rows of the new
    // lines.
    const int rows = transcript.Text().TotalRows();
    ASSERT_TRUE(activate(other));
    Draw(transcript, "000000ffC> trois\r");
    // The literal is cut after \xE9 because the next letter, c, is a hex digit and would be read
    // as part of the escape.
    AppendStatusLine(transcript, "D\xE9" "connect\xE9");
    ASSERT_TRUE(activate(transcript));
    // Paragraphs 0 and 1 were there before, so the first line that came while inactive is
    // paragraph 2. The status line after it does not move the marker.
    EXPECT_EQ(transcript.Text().Marker(), 2);
    EXPECT_EQ(transcript.Text().TotalRows(), rows + 2 + 1) << "the marker's row";
    EXPECT_EQ(transcript.toPlainText(), "A> un\nB> deux\nC> trois\nDéconnecté\n") << "not in the text";
    QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(&transcript)->textInterface();
    EXPECT_EQ(text->text(0, text->characterCount()),
              QStringLiteral("A> un\nB> deux\n\u2014 nouveaux messages \u2014\nC> trois\nDéconnecté\n"));
    // A point 14 pixels above the middle of the first new line falls on the marker's row, which
    // has no text position of its own and gives the start of the line below it.
    EXPECT_EQ(transcript.PositionAt(transcript.CursorRect({2, 0}).center() - QPoint(0, 14)), (TextPosition{2, 0}));
    transcript.grab();

    ASSERT_TRUE(activate(other));
    // Paragraphs 2 and 3 have been seen by now, so this line is paragraph 4. The total then grows
    // by three lines since `rows` was taken, but still by one marker row.
    Draw(transcript, "000000ffE> cinq\r");
    ASSERT_TRUE(activate(transcript));
    EXPECT_EQ(transcript.Text().Marker(), 4) << "moved, not added";
    EXPECT_EQ(transcript.Text().TotalRows(), rows + 3 + 1);
}

TEST_F(ShownTest, AutoScrollHeldWhileScrolledUpAndBackWithTheButton) {
    Lines(0, 100);
    ASSERT_TRUE(AtEnd());
    // qWait runs the event loop for 60 ms, which lets timers fire as well as events already
    // queued.
    QTest::qWait(60);
    transcript.verticalScrollBar()->setValue(10); // the user scrolls up
    EXPECT_TRUE(transcript.AutoScrollPaused());
    EXPECT_FALSE(transcript.NewLinesButton()->isVisible()) << "nothing new yet";
    Lines(100, 105);
    // The view keeps its top row while five lines go in below it, and the button is what tells the
    // user about them.
    EXPECT_EQ(transcript.FirstVisibleLine(), 10);
    EXPECT_TRUE(transcript.NewLinesButton()->isVisible());
    EXPECT_EQ(transcript.NewLinesButton()->text(), QStringLiteral("nouveaux messages \u2193"));

    QTest::mouseClick(transcript.NewLinesButton(), Qt::LeftButton);
    QTest::qWait(60);
    EXPECT_TRUE(AtEnd());
    EXPECT_FALSE(transcript.NewLinesButton()->isVisible());
    // The click must do more than scroll once: lines that come later have to keep the view at the
    // end too.
    Lines(105, 110);
    QTest::qWait(60);
    EXPECT_TRUE(AtEnd()) << "following again";

    // Scrolling back down by hand ends the pause as well, without the button.
    transcript.verticalScrollBar()->setValue(10);
    transcript.verticalScrollBar()->setValue(transcript.verticalScrollBar()->maximum()); // back down
    EXPECT_FALSE(transcript.AutoScrollPaused());
}

TEST_F(ShownTest, AMatchShownHoldsTheView) {
    // The only match is in the oldest line, with a hundred lines after it, so showing it takes the
    // view well away from the end.
    Draw(transcript, "000000ffBob> la cible\r");
    Lines(0, 100);
    transcript.SetFindText("cible");
    const int top = transcript.FirstVisibleLine();
    EXPECT_TRUE(transcript.AutoScrollPaused());
    Lines(100, 120);
    EXPECT_EQ(transcript.FirstVisibleLine(), top);
    EXPECT_TRUE(transcript.NewLinesButton()->isVisible());
    // Ending the search does not scroll, so the pause now rests on the scroll position alone and
    // lasts until ScrollToEnd.
    transcript.EndFind();
    EXPECT_TRUE(transcript.AutoScrollPaused()) << "still scrolled up";
    transcript.ScrollToEnd();
    Lines(120, 125);
    QTest::qWait(60);
    EXPECT_TRUE(AtEnd());
}

// ---- Links ----------------------------------------------------------------------------------

TEST(LinkTest, WhatIsALink) {
    const struct {
        const char* text;
        std::vector<const char*> links;
    } cases[] = {
        {"http://exemple.fr au d\xE9" "but", {"http://exemple.fr"}},
        {"voir https://exemple.fr/a?b=1&c=2#d", {"https://exemple.fr/a?b=1&c=2#d"}},
        {"fin de phrase https://exemple.fr/page.", {"https://exemple.fr/page"}},
        {"(voir http://exemple.fr/x), merci", {"http://exemple.fr/x"}},
        {"https://fr.wikipedia.org/wiki/Caf\xE9_(boisson))", {"https://fr.wikipedia.org/wiki/Caf\xE9_(boisson)"}},
        {"<https://exemple.fr> et \"http://a.b\"", {"https://exemple.fr", "http://a.b"}},
        {"deux: http://a.fr, https://b.fr!", {"http://a.fr", "https://b.fr"}},
        {"HTTPS://EXEMPLE.FR", {"HTTPS://EXEMPLE.FR"}},
        {"javascript:alert(1) file:///etc/passwd ftp://x.fr mailto:a@b.fr", {}},
        {"javascript:http://x.fr", {"http://x.fr"}},
        {"xhttp://x.fr http:// https://? http:x.fr", {}},
        {"[http://[::1]:80/]", {"http://[::1]:80/"}},
        {"http://[::1 http://h\xF4te.fr/caf\xE9", {"http://h\xF4te.fr/caf\xE9"}}, // not an address, then one
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string_view bytes(c.text);
        std::vector<std::string> found;
        // From and To are byte offsets into the line, To being one past the last byte, so their
        // difference is the length.
        for (const LinkSpan& link : FindLinks(bytes))
            found.emplace_back(bytes.substr(size_t(link.From), size_t(link.To - link.From)));
        EXPECT_EQ(found, std::vector<std::string>(c.links.begin(), c.links.end()));
    }
}

TEST_F(ShownTest, AClickOpensTheWholeAddressAndNothingElse) {
    std::vector<QUrl> opened;
    // The recorder takes the place of the handler, so clicks fill `opened` and the test can check
    // exactly which addresses were asked for.
    transcript.OpenLink = [&](const QUrl& url) { opened.push_back(url); };
    transcript.resize(200, 200); // the address is longer than a row
    const QByteArray url = "https://exemple.fr/un/chemin/assez/long/pour/deux/rangs?q=caf%C3%A9";
    Draw(transcript, "000000ffBob> lien : " + url + " et file:///etc/passwd\r");
    QCoreApplication::processEvents();
    ASSERT_GE(transcript.Text().RowsOf(0), 2);
    const int start = int(transcript.Text().At(0).Bytes.size()) - int(url.size()) - 22;
    const TextPosition onLink{0, start + 3};
    const TextPosition onLastRow{0, start + int(url.size()) - 2};
    const TextPosition onFile{0, int(transcript.Text().At(0).Bytes.size()) - 4};
    // CursorRect gives the place of a caret before the character, so two pixels to the right puts
    // the point on the character itself.
    const auto point = [&](TextPosition p) { return transcript.CursorRect(p).center() + QPoint(2, 0); };
    EXPECT_EQ(transcript.LinkAt(point(onLink)), QUrl(QString::fromLatin1(url)));
    // A point on the last row must give the whole address, not just the piece that row shows.
    EXPECT_EQ(transcript.LinkAt(point(onLastRow)), QUrl(QString::fromLatin1(url)));
    EXPECT_TRUE(transcript.LinkAt(point(onFile)).isEmpty());

    const TextPosition caret = transcript.Caret();
    QTest::mouseClick(transcript.viewport(), Qt::LeftButton, {}, point(onLastRow));
    ASSERT_EQ(opened.size(), 1u);
    // Compared in encoded form, so %C3%A9 has to reach the handler as it was written.
    EXPECT_EQ(opened[0].toEncoded(), url);
    EXPECT_EQ(transcript.Caret(), caret) << "the next lines still go where they went";
    QTest::mouseClick(transcript.viewport(), Qt::LeftButton, {}, point(onFile));
    EXPECT_EQ(opened.size(), 1u);
    QTest::mouseMove(transcript.viewport(), point(onLink));
    EXPECT_EQ(transcript.viewport()->cursor().shape(), Qt::PointingHandCursor);
}

// ---- Arrival times, readable colours --------------------------------------------------------

TEST_F(ShownTest, TimesShownBeforeTheLinesAndCopiedWithThem) {
    // The clock captures `now` by reference, so changing it between two lines gives each its own
    // arrival time. The second is earlier than the first on purpose to the eye: 09:05 also needs
    // its leading zero.
    int64_t now = At(14, 3);
    transcript.SetClock([&] { return now; });
    Draw(transcript, "000000ffBob> bonjour\r");
    now = At(9, 5);
    AppendStatusLine(transcript, "Connect\xE9 au serveur");
    QCoreApplication::processEvents();
    const QRect before = transcript.CursorRect({0, 0});
    EXPECT_EQ(transcript.Text().At(0).Arrival, uint32_t(At(14, 3)));

    transcript.SetTimestamps(true);
    EXPECT_GT(transcript.CursorRect({0, 0}).x(), before.x() + 20) << "the text moves right of the time";
    // Turning a position into a point and back must give the same position, so the mouse has to
    // allow for the width of the time as the drawing does.
    EXPECT_EQ(transcript.PositionAt(transcript.CursorRect({0, 3}).center()), (TextPosition{0, 3}));
    transcript.SelectAll();
    EXPECT_EQ(transcript.SelectedText(), "14:03 Bob> bonjour\n09:05 Connecté au serveur\n");
    // The selection starts inside the first line, after its time, so that time is not copied. It
    // runs over the start of the second line, whose "09:05 " is.
    transcript.SetSelection({0, 3}, {1, 3});
    EXPECT_EQ(transcript.SelectedText(), "> bonjour\n09:05 Con");
    EXPECT_EQ(transcript.toPlainText(), "Bob> bonjour\nConnecté au serveur\n") << "not in the text";

    transcript.SetTimestamps(false);
    EXPECT_EQ(transcript.CursorRect({0, 0}), before);
    transcript.SelectAll();
    EXPECT_EQ(transcript.SelectedText(), "Bob> bonjour\nConnecté au serveur\n");
}

// A screen reader reads what the screen shows: the times while they are drawn, and each link as
// a link (blue and underlined in the text's attributes, a child with its address that opens it).
TEST_F(ShownTest, AScreenReaderGetsTheTimesAndTheLinks) {
    std::vector<QUrl> opened;
    transcript.OpenLink = [&](const QUrl& url) { opened.push_back(url); };
    transcript.SetClock([] { return At(14, 3); });
    Draw(transcript, "000000ffBob> voir https://exemple.fr/a et la suite\r");
    AppendStatusLine(transcript, "Connect\xE9 au serveur");
    QCoreApplication::processEvents();
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&transcript);
    QAccessibleTextInterface* text = face->textInterface();
    ASSERT_NE(text, nullptr);

    transcript.SetTimestamps(true);
    // Each line gains the six characters "14:03 " in the accessible text, so offsets there differ
    // from positions in the transcript.
    const QString shown = QStringLiteral("14:03 Bob> voir https://exemple.fr/a et la suite\n"
                                         "14:03 Connect\u00e9 au serveur\n");
    EXPECT_EQ(text->text(0, text->characterCount()), shown);
    EXPECT_EQ(text->characterCount(), shown.size());
    // The first line takes 6 + 42 characters and its break, and the second time six more, so {1,
    // 0} to {1, 8} becomes 55 to 63. Without that shift the reader would announce the wrong words.
    transcript.SetSelection({1, 0}, {1, 8});
    int from = 0;
    int to = 0;
    text->selection(0, &from, &to);
    EXPECT_EQ(text->text(from, to), QStringLiteral("Connect\u00e9"));
    int start = 0;
    int end = 0;
    const QColor grey = TranscriptLayout::kTimeColour;
    EXPECT_TRUE(text->attributes(2, &start, &end)
                    .contains(QStringLiteral("color:rgb(%1,%2,%3)").arg(grey.red()).arg(grey.green()).arg(grey.blue())));
    EXPECT_EQ(std::pair(start, end), std::pair(0, 6)) << "the time is a run of its own";

    // The address starts at 6 + 5 + 5 = 16, after the time, "Bob> " and "voir ", and is 20
    // characters long, so its run goes from 16 to 36.
    const int link = int(shown.indexOf(QLatin1String("https")));
    const QString onLink = text->attributes(link + 3, &start, &end);
    EXPECT_EQ(std::pair(start, end), std::pair(link, link + 20));
    EXPECT_TRUE(onLink.contains("text-underline-type:single")) << onLink.toStdString();
    const QColor blue = TranscriptLayout::kLinkColour;
    EXPECT_TRUE(onLink.contains(QStringLiteral("color:rgb(%1,%2,%3)").arg(blue.red()).arg(blue.green()).arg(blue.blue())))
        << onLink.toStdString();
    // Asked for at the first character after the address, where a new run must begin without the
    // underline.
    const QString after = text->attributes(link + 20, &start, &end);
    EXPECT_FALSE(after.contains("underline")) << after.toStdString();
    EXPECT_EQ(start, link + 20);

    QAccessibleInterface* child = nullptr;
    // The view can have children of other kinds, so the link is looked up by its role and not by a
    // fixed index.
    for (int i = 0; i < face->childCount(); ++i)
        if (face->child(i) != nullptr && face->child(i)->role() == QAccessible::Link)
            child = face->child(i);
    ASSERT_NE(child, nullptr) << "the link is a child of the transcript";
    EXPECT_EQ(face->indexOfChild(child), face->childCount() - 1);
    EXPECT_EQ(child->text(QAccessible::Name), QStringLiteral("https://exemple.fr/a"));
    QAccessibleHyperlinkInterface* hyperlink = child->hyperlinkInterface();
    ASSERT_NE(hyperlink, nullptr);
    EXPECT_EQ(hyperlink->anchorTarget(), QStringLiteral("https://exemple.fr/a"));
    EXPECT_EQ(std::pair(hyperlink->startIndex(), hyperlink->endIndex()), std::pair(link, link + 20));
    ASSERT_NE(child->actionInterface(), nullptr);
    // Pressing the link through the accessible interface must reach the same OpenLink handler as a
    // click of the mouse.
    child->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl("https://exemple.fr/a"));

    transcript.SetTimestamps(false);
    EXPECT_EQ(text->text(0, text->characterCount()), transcript.toPlainText());
}

TEST(ReadableColourTest, DarkEnoughOnWhiteWithTheSameHue) {
    // The list mixes colours too light for white, greys that have no hue, and colours already dark
    // enough, so both branches of the loop are taken.
    const QColor colours[] = {Qt::yellow, Qt::white, QColor(0xC0, 0xC0, 0xC0), Qt::cyan, Qt::green,
                              QColor(0xFF, 0xA5, 0x00), Qt::red, QColor(0xFF, 0x80, 0xC0),
                              Qt::blue, QColor(0x80, 0x00, 0x00), Qt::black};
    for (const QColor& colour : colours) {
        SCOPED_TRACE(colour.name().toStdString());
        const QColor drawn = ReadableOnWhite(colour);
        EXPECT_GE(ContrastOnWhite(drawn), 4.5);
        // A colour that already reaches 4.5 must come back unchanged, not merely close to itself.
        if (ContrastOnWhite(colour) >= 4.5) {
            EXPECT_EQ(drawn, colour);
            continue;
        }
        EXPECT_LT(ContrastOnWhite(drawn), 4.8) << "darkened no more than needed";
        // Only the brightness may change. The small tolerances leave room for rounding when the
        // darker colour is stored in whole channel values.
        EXPECT_NEAR(drawn.hsvHue(), colour.hsvHue(), 2);
        EXPECT_NEAR(drawn.hsvSaturation(), colour.hsvSaturation(), 3);
    }
    // Black on white and white on white are the two ends of the contrast scale, 21 and 1, and
    // check the measure the rest of the test relies on.
    EXPECT_NEAR(ContrastOnWhite(Qt::black), 21, 0.01);
    EXPECT_NEAR(ContrastOnWhite(Qt::white), 1, 0.01);
}

TEST(ReadableColourTest, DrawnDarkerTheTextKeepsItsColour) {
    TRichEdit transcript;
    Draw(transcript, "0000ffffJaune> salut\r");
    // The look is taken before the setting changes and used again after it: the same stored look
    // must be drawn differently, which shows the darkening is applied when the colour is asked
    // for.
    const uint32_t look = transcript.Text().At(0).Runs[0].Look;
    EXPECT_EQ(transcript.DrawnColour(look), QColor(Qt::yellow));
    transcript.SetReadableColours(true);
    EXPECT_GE(ContrastOnWhite(transcript.DrawnColour(look)), 4.5);
    // Red is in the lowest byte and green in the next, so 0x0000FFFF is yellow, still as received.
    EXPECT_EQ(transcript.Text().Runs(0)[0].Look.Color, 0x0000FFFF);
}

// ---- The saved file -------------------------------------------------------------------------

class SaveTest : public ::testing::Test {
protected:
    // One line for each thing the files must carry: characters HTML has to escape along with
    // accents, a System line shown in italics, a mention shown in bold, and a status line with no
    // colour. The fixed clock makes the expected text exact.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        transcript.SetClock([] { return At(14, 3); });
        Draw(transcript, "000000ffBob> <b>caf\xE9</b> & th\xE9\r");
        Draw(transcript, "00000000System> Ana est partie", "Moi");
        Draw(transcript, "0000ffffAna> oui Moi\r", "Moi");
        AppendStatusLine(transcript, "D\xE9" "connect\xE9");
    }
    QByteArray Read(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
    }
    QTemporaryDir dir;
    TRichEdit transcript;
};

TEST_F(SaveTest, TextAndHtmlFiles) {
    const QString text = dir.filePath("conversation.txt");
    // The capitals check that the choice between HTML and plain text does not depend on the case
    // of the extension.
    const QString html = dir.filePath("conversation.HTML");
    QString error;
    ASSERT_TRUE(SaveTranscript(transcript, text, &error)) << error.toStdString();
    // The saved text is UTF-8: the single byte \xE9 of the received line becomes \xC3\xA9. The
    // tags stay as typed here, while the HTML file has to escape them.
    EXPECT_EQ(Read(text), "Bob> <b>caf\xC3\xA9</b> & th\xC3\xA9\nSystem> Ana est partie\nAna> oui Moi\n"
                          "D\xC3\xA9" "connect\xC3\xA9\n");

    transcript.SetTimestamps(true);
    transcript.SetReadableColours(true);
    ASSERT_TRUE(SaveTranscript(transcript, html, &error)) << error.toStdString();
    const QString red = ReadableOnWhite(Qt::red).name(); // 4:1 on white: a little darker
    const QString yellow = ReadableOnWhite(Qt::yellow).name();
    EXPECT_EQ(QString::fromUtf8(Read(html)),
              "<!DOCTYPE html>\n<html lang=\"fr\">\n<head>\n<meta charset=\"utf-8\">\n"
              "<title>Conversation Jaselle</title>\n</head>\n"
              "<body style=\"background:#ffffff;color:#000000;font-family:sans-serif;white-space:pre-wrap\">\n"
              "<div><span style=\"color:#6e6e6e\">14:03 </span><span style=\"color:" + red + ";\">Bob&gt;</span> &lt;b&gt;café&lt;/b&gt; &amp; thé</div>\n"
              "<div><span style=\"color:#6e6e6e\">14:03 </span><span style=\"font-style:italic;\">System&gt; Ana est partie</span></div>\n"
              "<div><span style=\"color:#6e6e6e\">14:03 </span><span style=\"color:" + yellow + ";font-weight:bold;\">Ana&gt;</span>"
              "<span style=\"font-weight:bold;\"> oui Moi</span></div>\n"
              "<div><span style=\"color:#6e6e6e\">14:03 </span>Déconnecté</div>\n"
              "</body>\n</html>\n");
    // Saves over the first text file, so this also checks that an existing file is replaced and
    // that the times follow the setting in force when saving.
    ASSERT_TRUE(SaveTranscript(transcript, text, &error));
    EXPECT_TRUE(Read(text).startsWith("14:03 Bob> <b>caf\xC3\xA9</b>")) << "times in the text file too";
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2) << "no temporary file left";
}

// The disk fills up half-way (a file size limit stands in for it): the old file stays whole,
// no part of the new one is left, and the reason is told.
TEST_F(SaveTest, AWriteThatFailsPartWayLeavesTheOldFile) {
    const QString path = dir.filePath("conversation.txt");
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("ancien contenu\n");
    }
    // Each line takes 53 bytes in UTF-8, so 2000 of them make about 106,000 bytes. The 16 KiB
    // limit is reached after some 300 lines, with part of the file already produced.
    for (int i = 0; i < 2000; ++i)
        Draw(transcript, "000000ffBob> une ligne assez longue pour d\xE9passer la limite\r");
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    // Going past the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
    // write fail with an error that the code under test can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    // Only the soft limit is lowered; with the hard limit untouched, the process may raise it
    // again afterwards without special rights.
    small.rlim_cur = 16 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    QString error;
    const bool saved = SaveTranscript(transcript, path, &error);
    // The limit and the handler belong to the whole process, so both are put back before any check
    // on the result can write output or leave the test.
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(saved);
    EXPECT_TRUE(error.startsWith("La conversation n'a pas pu être enregistrée dans " + path + " : ")) << error.toStdString();
    // The message must be longer than its fixed beginning, so some reason follows the colon,
    // without tying the test to the system's wording.
    EXPECT_GT(error.size(), QString("La conversation n'a pas pu être enregistrée dans " + path + " : ").size());
    EXPECT_EQ(Read(path), "ancien contenu\n");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"conversation.txt"});

    // A missing folder fails in another way, when the file is to be created, and the message must
    // still name the path.
    EXPECT_FALSE(SaveTranscript(transcript, dir.filePath("absent/conversation.txt"), &error));
    EXPECT_TRUE(error.contains("absent/conversation.txt : ")) << error.toStdString();
}

} // namespace
