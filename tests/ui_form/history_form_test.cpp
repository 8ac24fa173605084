// The history at the window: nothing written without [history] keep; with it, every line the
// transcript shows, as shown (ignored senders left out), found again in the window "Historique".
#include "tests/support/nodefixture.h"

#include "history/history.h"
#include "ui/historyrecorder.h"
#include "ui/historywindow.h"
#include "ui/preferencesdialog.h"
#include "ui/transcript/transcript.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Holds a short conversation with a real window and checks what reaches the history folder, first
// by reading the day files and then through the history window and the preferences dialog. A
// temporary preferences file keeps the user's own settings out of it. Each test sets its
// preferences before it converses, because a line is recorded or left out as it is shown. Records
// are flushed before the files are read.
class HistoryFormTest : public NodeFixture {
protected:
    // The preferences path is set before the base fixture builds the window, so the window starts
    // from the temporary file. FirstShowDone is set by hand to skip the start-up steps; the
    // listener is started directly instead.
    void SetUp() override {
        ASSERT_TRUE(prefsDir.isValid());
        SetPreferencesPath(prefsDir.filePath(QStringLiteral("jaselle.conf")));
        QDir(HistoryRecorder::Folder()).removeRecursively();
        NodeFixture::SetUp();
        form->FirstShowDone = true;
        form->edtNom->setText(QStringLiteral("Moi"));
        form->StartServer();
    }
    // The window is taken down before the folder is removed, so nothing is still recording into
    // it.
    void TearDown() override {
        NodeFixture::TearDown();
        SetPreferencesPath(QString());
        QDir(HistoryRecorder::Folder()).removeRecursively();
    }
    void Converse() {
        RawPeer& peer = AddPeer();
        const int before = int(TranscriptLines().size());
        // One send carries five kinds of line: one that names the user, a system notice, one from
        // a sender a test may ignore, one with escape and markup characters, and one too long to
        // keep whole. The literal breaks after \xE9 because the next "e" is a hex digit.
        peer.Send("000000ffBob> un caf\xE9 pour Moi\r\n"
                  "00000000System> Al viens de se connecter\n"
                  "00ff0000Zo\xE9> je suis ignor\xE9" "e\r\n"
                  "000000ffBob> \x1b[31m<b>gras</b>\tonglet\r\n" +
                  QByteArray("000000ffBob> ") + QByteArray(1100, 'z') + "\r\n");
        ASSERT_TRUE(WaitForLines(before + 4)); // one of the five is ignored
        form->MessageEdit->setText(QStringLiteral("r\u00e9ponse"));
        form->SendButtonClick();
    }
    QTemporaryDir prefsDir;
};

// Both the conversation and the opening of the history window must leave the folder uncreated,
// hence the second check at the end.
TEST_F(HistoryFormTest, WithoutThePreferenceNothingIsWritten) {
    Converse();
    EXPECT_EQ(form->HistoryRecording()->Current(), nullptr);
    EXPECT_FALSE(QDir(HistoryRecorder::Folder()).exists());
    // The window says why it finds nothing.
    form->mnuHistorique->trigger();
    ASSERT_NE(form->HistoryForm(), nullptr);
    EXPECT_FALSE(form->HistoryForm()->edtRecherche->isEnabled());
    EXPECT_TRUE(form->HistoryForm()->lblResultat->text().contains(QStringLiteral("n'est pas gard")));
    EXPECT_FALSE(QDir(HistoryRecorder::Folder()).exists());
}

TEST_F(HistoryFormTest, EveryLineShownIsKeptAsShown) {
    Preferences p;
    p.HistoryKeep = true;
    p.Ignored = {QStringLiteral("Zo\u00e9")};
    form->SetPreferences(p);
    Converse();
    History* history = form->HistoryRecording()->Current();
    ASSERT_NE(history, nullptr);
    history->Flush();
    const QList<QDate> days = HistoryFiles::Days(history->Folder());
    ASSERT_EQ(days.size(), 1);
    const HistoryDay day = ReadHistoryDay(history->Folder(), days[0]);
    QStringList kept;
    // Each record becomes "kind|sender|text", with the text cut at 40 characters. For the long
    // line that is a space and 39 times "z".
    for (const HistoryRecord& r : day.Records)
        kept << QString(QChar(static_cast<char>(r.Kind))) + u'|' + r.Sender + u'|' + r.Text.left(40);
    const QStringList expected = {
        QStringLiteral("s||Connect\u00e9 \u00e0 127.0.0.1"),
        QStringLiteral("b|Bob>| un caf\u00e9 pour Moi"),
        QStringLiteral("n|System>| Al viens de se connecter"),
        QStringLiteral("m|Bob>| \x1b[31m<b>gras</b>\tonglet"),
        QStringLiteral("m|Bob>| ") + QString(39, u'z'),
        QStringLiteral("e|Moi>| r\u00e9ponse"),
    };
    EXPECT_EQ(kept, expected);
    // A line longer than the receiver holds is kept as the node shows it: cut as drawn.
    EXPECT_LT(day.Records[4].Text.size(), 1100);
    // Records keep the order of the transcript, so index 4 is the long line. Sender and text put
    // together give exactly the line shown.
    EXPECT_TRUE(TranscriptLines().contains(day.Records[4].Sender + day.Records[4].Text));
    EXPECT_EQ(day.Unreadable, 0);

    // "&Historique..." (Ctrl+H): the window searches what was kept.
    form->mnuHistorique->trigger();
    HistoryWindow* window = form->HistoryForm();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    // Finds "café" without its accent and in capitals, while "de:bob" limits the search to that
    // sender.
    window->edtRecherche->setText(QStringLiteral("CAFE de:bob"));
    window->Search();
    ASSERT_EQ(window->lstResultats->count(), 1);
    EXPECT_EQ(window->lblResultat->text(), QStringLiteral("1 ligne trouv\u00e9e"));
    window->lstResultats->setCurrentRow(0);
    EXPECT_EQ(window->ShownDay(), days[0]);
    // Paragraphs count from zero: the connection line is 0 and the line found is 1.
    EXPECT_EQ(window->redJour->Caret().Paragraph, 1);
    EXPECT_TRUE(window->redJour->SelectedText().endsWith(QStringLiteral(" Bob> un caf\u00e9 pour Moi")))
        << window->redJour->SelectedText().toStdString();

    // Switched off: the file stays, nothing more is written.
    p.HistoryKeep = false;
    form->SetPreferences(p);
    EXPECT_EQ(form->HistoryRecording()->Current(), nullptr);
    EXPECT_FALSE(window->edtRecherche->isEnabled());
    // Would add a seventh record if recording were still on; the file must keep its six.
    form->AppendStatusLine("plus rien");
    EXPECT_EQ(ReadHistoryDay(HistoryRecorder::Folder(), days[0]).Records.size(), expected.size());
}

// "Effacer l'historique" in the preferences: nothing goes unless the user confirms.
TEST_F(HistoryFormTest, ClearingAsksFirst) {
    Preferences p;
    p.HistoryKeep = true;
    form->SetPreferences(p);
    Converse();
    form->HistoryRecording()->Current()->Flush();
    ASSERT_FALSE(HistoryFiles::Days(HistoryRecorder::Folder()).isEmpty());
    PreferencesDialog dialog;
    dialog.ShowPreferences(p);
    dialog.ShowHistoryFolder(HistoryRecorder::Folder());
    EXPECT_TRUE(dialog.FolderLabel->text().contains(HistoryRecorder::Folder()));
    // The dialog reaches the recorder only through this callback, so the test exercises the real
    // clearing of the files.
    dialog.ClearHistory = [this](QString* error) { return form->HistoryRecording()->Clear(error); };
    int asked = 0;
    // The count is raised before the comparison: the first call gives 1 > 1, a refusal, and the
    // second 2 > 1, a consent.
    dialog.ConfirmClear = [&](QWidget*) { return ++asked > 1; }; // no, then yes
    dialog.ClearHistoryButton->click();
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(HistoryFiles::Days(HistoryRecorder::Folder()).isEmpty());
    dialog.ClearHistoryButton->click();
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(HistoryFiles::Days(HistoryRecorder::Folder()).isEmpty());
    // Clearing empties the search index along with the files, and the recorder stays in place for
    // the lines that follow.
    EXPECT_EQ(form->HistoryRecording()->Current()->Index().LineCount(), 0);
    EXPECT_FALSE(dialog.ClearHistoryButton->isEnabled());
    // The node goes on keeping what comes next.
    form->AppendStatusLine("encore");
    EXPECT_EQ(HistoryFiles::Days(HistoryRecorder::Folder()).size(), 1);
}

} // namespace
