// The conversation tools from the window, as a keyboard user drives them: the find bar, the jumps
// to mentions, saving the conversation, ignoring a sender from the popup menu, and what the
// preferences leave unchanged on the wire and in jasel.cfg.
#include "protocol/chatline.h"
#include "tests/support/nodefixture.h"
#include "ui/transcript/findbar.h"
#include "ui/transcript/readablecolour.h"
#include "ui/transcript/transcript.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace {

QString ConfigPath() { return QCoreApplication::applicationDirPath() + "/jasel.cfg"; }

class WorkToolsTest : public NodeFixture {
protected:
    // Both files are removed before the base SetUp makes the form, which would otherwise start
    // with the preferences that an earlier case left behind.
    void SetUp() override {
        QFile::remove(PreferencesPath()); // in the tests' own configuration folder
        QFile::remove(ConfigPath());
        QApplication::setQuitOnLastWindowClosed(false);
        NodeFixture::SetUp();
        form->FirstShowDone = true;
    }
    void TearDown() override {
        NodeFixture::TearDown();
        QFile::remove(PreferencesPath());
        QFile::remove(ConfigPath());
    }
    // An ASSERT in here ends just this helper and the case runs on. Activation matters because Key
    // sends to the focus widget, and there is none while no window of the program is active.
    void ShowAndActivate() {
        form->show();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }
    // Feeds a line to the form without any socket. "Moi" is passed as the user's own name, the one
    // that mentions are matched against.
    void Draw(const QByteArray& line) { form->DrawReceivedLine(SplitChatLine(line), "Moi"); }
    // The key goes to whatever has the focus, as from a real keyboard, so a focus that moved to
    // the wrong place makes the case fail.
    void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
    }
};

TEST_F(WorkToolsTest, FindBarFromTheKeyboard) {
    ShowAndActivate();
    form->EnableSendControls(true);
    for (int i = 0; i < 40; ++i)
        Draw("000000ffBob> " + QByteArray(i % 10 == 2 ? "une Cible\r" : "rien\r"));
    QCoreApplication::processEvents(); // the view follows the newest lines
    form->MessageEdit->setFocus();
    FindBar& bar = *form->fbrRecherche;
    ASSERT_FALSE(bar.isVisible());

    Key(Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(bar.isVisible());
    ASSERT_EQ(QApplication::focusWidget(), bar.Field);
    QTest::keyClicks(bar.Field, "CIBL");
    bar.Field->insert(QStringLiteral("\u00e9")); // "CIBLé": accents and case aside
    QCoreApplication::processEvents();
    // The rows are one sequence, each going on from the match before it: 4, past the end to 1,
    // then 2 and 3, back to 2 and 1, and past the start to 4. The first row presses no key and
    // checks what typing alone found. The literal with "début" is split because the b would
    // otherwise be read as part of the hex escape.
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char* count;
    } steps[] = {
        {Qt::Key_unknown, {}, "4 sur 4"}, // from the view: the newest
        {Qt::Key_Return, {}, "1 sur 4, reprise au d\xC3\xA9" "but"},
        {Qt::Key_Return, {}, "2 sur 4"},
        {Qt::Key_F3, {}, "3 sur 4"},
        {Qt::Key_Return, Qt::ShiftModifier, "2 sur 4"},
        {Qt::Key_F3, Qt::ShiftModifier, "1 sur 4"},
        {Qt::Key_Enter, Qt::ShiftModifier, "4 sur 4, reprise \xC3\xA0 la fin"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.count);
        if (step.key != Qt::Key_unknown)
            Key(step.key, step.modifiers);
        EXPECT_EQ(bar.Count->text(), QString::fromUtf8(step.count));
        EXPECT_EQ(bar.Count->accessibleName(), bar.Count->text());
        EXPECT_EQ(bar.Field->accessibleDescription(), bar.Count->text()) << "what a screen reader hears";
    }
    // The 40 lines drawn plus the empty paragraph after the last line end make 41; a message sent
    // by Enter would add to them.
    EXPECT_EQ(form->redMesgs->Text().ParagraphCount(), 41) << "Enter sent nothing";
    EXPECT_TRUE(form->MessageEdit->text().isEmpty());

    // One more letter makes the text match nothing, and the count is updated while typing, without
    // Enter.
    QTest::keyClicks(bar.Field, "x");
    EXPECT_EQ(bar.Count->text(), QStringLiteral("Aucun r\u00e9sultat"));
    // The menu's keys win here as in the other edit boxes: Ctrl+V is "Avertissement visuel".
    const bool flash = form->mnuFlash->isChecked();
    Key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_NE(form->mnuFlash->isChecked(), flash);
    // The key changed the menu item and pasted nothing into the field.
    EXPECT_EQ(bar.Field->text(), QStringLiteral("CIBL\u00e9x"));

    Key(Qt::Key_Escape);
    EXPECT_FALSE(bar.isVisible());
    EXPECT_FALSE(form->redMesgs->Finding());
    EXPECT_EQ(QApplication::focusWidget(), form->MessageEdit) << "the focus goes back";

    form->MessageEdit->setFocus();
    Key(Qt::Key_F3); // opens the bar again on the last search
    EXPECT_TRUE(bar.isVisible());
    // The text is kept even though its last search found nothing.
    EXPECT_EQ(bar.Field->text(), QStringLiteral("CIBL\u00e9x"));
}

TEST_F(WorkToolsTest, MentionKeysFromTheMessageBox) {
    ShowAndActivate();
    form->EnableSendControls(true);
    for (int i = 0; i < 60; ++i)
        Draw("000000ffBob> " + QByteArray(i == 5 || i == 40 ? "Moi, tu viens ?\r" : "rien\r"));
    // Lets the view reach the newest line, so the first jump upwards starts below both mentions
    // and lands on 40.
    QCoreApplication::processEvents();
    form->MessageEdit->setFocus();
    Key(Qt::Key_Up, Qt::AltModifier);
    EXPECT_EQ(form->redMesgs->JumpedLine(), 40);
    Key(Qt::Key_Up, Qt::AltModifier);
    EXPECT_EQ(form->redMesgs->JumpedLine(), 5);
    Key(Qt::Key_Down, Qt::AltModifier);
    EXPECT_EQ(form->redMesgs->JumpedLine(), 40);
    EXPECT_EQ(form->redMesgs->NoticeText(), QStringLiteral("Mention 2 sur 2"));
    // The jumps move the view alone: the focus stays in the message box and the keys leave no text
    // there.
    EXPECT_EQ(QApplication::focusWidget(), form->MessageEdit);
    EXPECT_EQ(form->MessageEdit->text(), QString());
}

// The transcript inside the window hears of the window's activation: lines that came while
// another window was active get the marker above them.
TEST_F(WorkToolsTest, MarkerAfterAnotherWindowWasActive) {
    ShowAndActivate();
    Draw("000000ffBob> avant\r");
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    Draw("000000ffBob> pendant\r");
    // No marker yet while the window is inactive; it is set when the window becomes active again,
    // above paragraph 1, "pendant", the first line that came in between.
    EXPECT_EQ(form->redMesgs->Text().Marker(), -1);
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    EXPECT_EQ(form->redMesgs->Text().Marker(), 1);
}

TEST_F(WorkToolsTest, SaveWritesWhereTheUserChoseOrTellsWhyNot) {
    QTemporaryDir dir;
    Draw("000000ffBob> salut\r");
    QString answer = dir.filePath("conversation.txt");
    // Replaces the file dialog, so nothing opens. The lambda holds `answer` by reference, and
    // changing the variable sends the next save elsewhere.
    form->sdlConversation.Execute = [&](QWidget*) { return answer; };
    form->mnuEnregistrer->trigger();
    QFile file(answer);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The colour digits are not part of the saved text, the line end becomes a plain \n, and the
    // empty last paragraph adds no line.
    EXPECT_EQ(file.readAll(), "Bob> salut\n");
    EXPECT_TRUE(errors.isEmpty());

    // The folder "absent" does not exist and is not created for the user, so the save has to fail.
    answer = dir.filePath("absent/conversation.html");
    form->mnuEnregistrer->trigger();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith("La conversation n'a pas pu \u00eatre enregistr\u00e9e dans " + answer + " : "))
        << errors[0].toStdString();
    EXPECT_FALSE(QFile::exists(answer));

    answer.clear(); // cancelled
    form->mnuEnregistrer->trigger();
    // The count still stands at the one error of the failed save: cancelling reports nothing.
    EXPECT_EQ(errors.size(), 1);
}

// The popup menu on a sender's name offers to ignore that sender; the list goes to jaselle.conf
// and the next lines of that sender are not drawn.
TEST_F(WorkToolsTest, IgnoreFromThePopupMenu) {
    ShowAndActivate();
    // The name box tells the form which sender is the user, which the last of the places below
    // depends on.
    form->edtNom->setText("Moi");
    Draw("000000ffTroll> spam\r");
    Draw("00000000System> Ana viens de se connecter");
    Draw("000000ffMoi> mon propre message\r");
    QCoreApplication::processEvents();
    TRichEdit& transcript = *form->redMesgs;
    // The cursor rectangle lies before the character at the offset; two pixels to the right put
    // the point on the character itself.
    const auto pointOn = [&](int paragraph, int offset) { return transcript.CursorRect({paragraph, offset}).center() + QPoint(2, 0); };
    // In "Troll> spam" offset 1 is in the name and offset 7 is the s of the message, so just the
    // first gets the offer. The System line and the user's own name get none.
    const struct {
        QPoint at;
        bool offered;
    } places[] = {{pointOn(0, 1), true}, {pointOn(0, 7), false}, {pointOn(1, 1), false}, {pointOn(2, 1), false}};
    for (const auto& place : places) {
        emit transcript.customContextMenuRequested(place.at);
        EXPECT_EQ(form->mnuIgnorer->isVisible(), place.offered);
        form->ppmOptions->hide();
    }
    // The last place tried was the user's own name, so the menu is asked for again on Troll before
    // the item is used.
    emit transcript.customContextMenuRequested(pointOn(0, 1));
    EXPECT_EQ(form->mnuIgnorer->text(), QStringLiteral("&Ignorer Troll"));
    form->mnuIgnorer->trigger();
    form->ppmOptions->hide();
    EXPECT_EQ(form->CurrentPreferences().Ignored, QStringList{"Troll"});
    EXPECT_EQ(LoadPreferences(PreferencesPath()).Ignored, QStringList{"Troll"});
    EXPECT_FALSE(form->DrawReceivedLine(SplitChatLine("000000fftroll> encore\r"), "Moi")) << "in any case";
    // The whole name is compared: "troll" is ignored like "Troll", but "Trolleur", which merely
    // begins with it, is drawn.
    EXPECT_TRUE(form->DrawReceivedLine(SplitChatLine("000000ffTrolleur> autre\r"), "Moi"));
    EXPECT_EQ(TranscriptLines().last(), QStringLiteral("Trolleur> autre"));
}

// Readable colours change only what is drawn: the user's colour goes out and is saved as chosen,
// a relayed line keeps its bytes.
TEST_F(WorkToolsTest, ReadableColoursLeaveTheWireAndTheSettingsFile) {
    Preferences preferences;
    preferences.ReadableColours = true;
    form->SetPreferences(preferences);
    form->StartServer();
    RawPeer& a = AddPeer();
    RawPeer& b = AddPeer();
    // The low byte is red and the next one green, so both at full strength give yellow, a colour
    // that is hard to read on white; on the wire it is written as 0000ffff.
    form->cdlCouleur.Color = 0x0000FFFF; // yellow
    form->edtNom->setText("Moi");
    form->MessageEdit->setText("oui");
    form->SendButton->click();
    const QByteArray mine = "0000ffffMoi> oui\r\n";
    ASSERT_TRUE(a.WaitForBytes(mine.size()));
    EXPECT_EQ(a.Received, mine);
    const QByteArray relayed = "0000ffffJaune> salut\r\n";
    a.Send(relayed);
    // The second client receives the user's own line first and then the relayed one, so the wait
    // is for the sum of the two sizes.
    ASSERT_TRUE(b.WaitForBytes(mine.size() + relayed.size()));
    EXPECT_EQ(b.Received, mine + relayed);
    const TranscriptText& text = form->redMesgs->Text();
    // The last paragraph is the empty one after the final line end, so the relayed line is the one
    // before it, at the count minus 2.
    const uint32_t look = text.At(text.ParagraphCount() - 2).Runs[0].Look;
    // The stored look keeps the colour as received; it is adapted in DrawnColour, on the way to
    // the screen, to a contrast of at least 4.5 to 1, the usual minimum for normal text.
    EXPECT_EQ(TranscriptText::Unpack(look).Color, 0x0000FFFF);
    EXPECT_GE(ContrastOnWhite(form->redMesgs->DrawnColour(look)), 4.5);

    // Written by a direct call, since this case never closes the window. The colour and the name
    // are the first two lines of the file.
    form->WriteSettings();
    QFile cfg(ConfigPath());
    ASSERT_TRUE(cfg.open(QIODevice::ReadOnly));
    EXPECT_TRUE(cfg.readAll().startsWith("0000ffff\r\r\nMoi\r\r\n"));
}

} // namespace
