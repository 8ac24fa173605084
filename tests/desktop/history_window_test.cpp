// The window "Historique" on a real X display: a search typed as a user types it, the results
// newest first with their matches, a result clicked open in the day view; the picture is left
// as screenshots/history.png in the test's folder (the README's).
#include "history/history.h"
#include "ui/historywindow.h"
#include "ui/transcript/transcript.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The condition is tested once more after the loop, so one that comes true during the last 10 ms
// wait still counts. It runs many times and must be repeatable; qWait keeps the event loop going
// between tests.
bool PumpUntil(const std::function<bool()>& done, int ms = 3000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QTest::qWait(10);
    return done();
}

// Sender and text are decoded as UTF-8 because the callers' literals hold accents, as in
// "Céline>"; Latin-1 would split each accented letter in two.
HistoryRecord Record(int64_t t, HistoryKind kind, const char* colour, const char* sender, const char* text) {
    HistoryRecord r;
    r.Time = t;
    r.Kind = kind;
    r.Colour = QString::fromLatin1(colour);
    r.Sender = QString::fromUtf8(sender);
    r.Text = QString::fromUtf8(text);
    return r;
}

TEST(HistoryWindowTest, SearchThenOpenADay) {
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/history");
    History history(folder, 0);
    const QDate today = QDate::currentDate();
    // Gives local time as seconds since the epoch: at(1, 14, 3) is yesterday at 14:03. The date is
    // read once, so all records and later day checks share the same "today".
    const auto at = [&](int daysBack, int h, int m) {
        return QDateTime(today.addDays(-daysBack), QTime(h, m)).toSecsSinceEpoch();
    };
    // Added oldest first, so newest-first results need a reversal. Three lines hold both searched
    // words: the 9:14 one, the capitals at 14:03, and the 10:30 one with the words in the other
    // order. The 9:15 line has only "café" and must stay out.
    const HistoryRecord lines[] = {
        Record(at(2, 9, 12), HistoryKind::Status, "", "", "Connecté à 192.168.1.20"),
        Record(at(2, 9, 13), HistoryKind::Notice, "00000000", "System>", " Ana viens de se connecter"),
        Record(at(2, 9, 14), HistoryKind::Message, "00c00000", "Ana>", " Quelqu'un veut un café noir ?"),
        Record(at(2, 9, 15), HistoryKind::Echo, "000080ff", "Moi>", " Oui, un café, merci"),
        Record(at(1, 14, 2), HistoryKind::Message, "00008000", "Bruno>", " La réunion est à 15 h"),
        Record(at(1, 14, 3), HistoryKind::Mention, "00c00000", "Ana>", " Moi, tu prends le CAFE NOIR pour <b>tous</b> ?"),
        Record(at(1, 14, 4), HistoryKind::Message, "00008000", "Bruno>", " et des croissants"),
        Record(at(0, 10, 30), HistoryKind::Message, "00ff00ff", "Céline>", " noir ou pas, le café est prêt"),
        Record(at(0, 10, 31), HistoryKind::Message, "00008000", "Bruno>", " j'arrive"),
    };
    for (const HistoryRecord& r : lines)
        history.Add(r);
    history.Flush();

    HistoryWindow window;
    window.SetHistory(&history);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    window.edtRecherche->setFocus();
    // Typed without the accent, yet it must find "café". "cafe" alone is in four lines, so a count
    // of three shows that the second word narrows the search.
    QTest::keyClicks(window.edtRecherche, QStringLiteral("cafe noir"));
    ASSERT_TRUE(PumpUntil([&] { return window.lstResultats->count() == 3; }))
        << window.lblResultat->text().toStdString();
    EXPECT_EQ(window.lblResultat->text(), QStringLiteral("3 lignes trouv\u00e9es"));
    // Newest first, the matched words marked.
    ASSERT_EQ(window.Results().size(), 3);
    EXPECT_EQ(window.Results()[0].Record.Sender, QStringLiteral("C\u00e9line>"));
    // \x01 and \x02 enclose each match. The literal is split after \x01 because C, A, F and E are
    // hex digits and would be read as part of the escape.
    EXPECT_EQ(window.Results()[1].Marked, QStringLiteral(" Moi, tu prends le \x01" "CAFE\x02 \x01" "NOIR\x02 pour <b>tous</b> ?"));
    EXPECT_EQ(window.Results()[2].Record.Sender, QStringLiteral("Ana>"));

    // A click on the second result opens its day around it.
    const QRect second = window.lstResultats->visualItemRect(window.lstResultats->item(1));
    // visualItemRect gives viewport coordinates, so the click goes to the viewport and not to the
    // list itself.
    QTest::mouseClick(window.lstResultats->viewport(), Qt::LeftButton, {}, second.center());
    ASSERT_TRUE(PumpUntil([&] { return window.ShownDay() == today.addDays(-1); }));
    // Paragraphs count from zero: that day holds 14:02, 14:03 and 14:04, and the clicked line is
    // the middle one.
    EXPECT_EQ(window.redJour->Caret().Paragraph, 1);
    EXPECT_TRUE(window.redJour->SelectedText().endsWith(QStringLiteral("<b>tous</b> ?")))
        << window.redJour->SelectedText().toStdString();
    EXPECT_TRUE(window.redJour->Text().Runs(1).front().Look.Bold); // drawn as the transcript drew it
    // Yesterday has records on both sides, two days ago and today, so both directions are open.
    EXPECT_TRUE(window.btnJourPrecedent->isEnabled());
    EXPECT_TRUE(window.btnJourSuivant->isEnabled());
    QTest::mouseClick(window.btnJourPrecedent, Qt::LeftButton);
    EXPECT_EQ(window.ShownDay(), today.addDays(-2));
    EXPECT_TRUE(window.redJour->Text().Runs(1).front().Look.Italic); // the notice
    window.OpenResult(1); // back on the result, for the picture
    QTest::qWait(200);

    // QPixmap::save does not create folders, so this one must exist first.
    QDir().mkpath(QStringLiteral("screenshots"));
    ASSERT_TRUE(window.grab().save(QStringLiteral("screenshots/history.png")));
}

} // namespace
