// The main window: layout, commands, the popup menu, the settings file at start and close, and
// the sound options command.
#include "protocol/chatline.h"
#include "server/gereclient.h"
#include "alerts/mediaplayer.h"
#include "tests/support/nodefixture.h"
#include "ui/options.h"
#include "tests/support/testwav.h"
#include "ui/transcript/transcript.h"
#include "platform/wsocket.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// Drives a real main window through its own controls and menu actions, then checks what socket
// peers receive, what the transcript shows and what the settings file holds. The fixture removes
// that file around every test, so each starts as on a first run. Two derived fixtures add an
// upstream server with two clients, and the sound options dialog. Clicks and triggers act at once,
// but socket traffic arrives later, so tests wait for a byte count, a state or a line before
// comparing. Dialogs are answered by replacing their callbacks or by a queued timer, which keeps a
// modal box from blocking the run.
QString ConfigPath() { return QCoreApplication::applicationDirPath() + "/jasel.cfg"; }

// Returns an empty array when the file cannot be opened, so a missing file fails a comparison with
// expected bytes in the same way as an empty one.
QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class FormTest : public NodeFixture {
protected:
    // The file goes before the window is built, because a leftover from an interrupted run would
    // be read at the first showing. Several tests close the only window; with Qt's default setting
    // that would make the application quit and end the event loops that later waits depend on.
    void SetUp() override {
        QFile::remove(ConfigPath());
        QApplication::setQuitOnLastWindowClosed(false);
        NodeFixture::SetUp();
    }
    // The file is removed last, so that anything the window writes while the base fixture takes it
    // down does not reach the next test.
    void TearDown() override {
        NodeFixture::TearDown();
        QFile::remove(ConfigPath());
    }
    // Keyboard focus and shortcuts work only in the active window, so tests that send keys or move
    // the focus call this instead of a plain show().
    void ShowAndActivate() {
        form->show();
        QApplication::setActiveWindow(form.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }
};

// Positions are relative to the parent panel, not to the window: MessageEdit at (8, 8) lies in
// Panel2, which itself starts at y 449.
struct Placed {
    const char* name;
    QRect geometry;
    QString caption;
    bool captionMayGrow = false; // a wider substitute font widens it, up to the next control
};

TEST_F(FormTest, LayoutFollowsTheDesign) {
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Jaselle"));
    form->show();
    EXPECT_EQ(form->size(), QSize(572, 490));
    const Placed table[] = {
        {"RunningRadioButton", {10, 4, 95, 17}, "Client et &Serveur", true},
        {"StoppedRadioButton", {10, 20, 49, 17}, "C&lient", true},
        {"Label1", {124, 12, 66, 13}, "Connecter sur", true},
        {"ServerEdit", {202, 8, 101, 21}, "localhost"},
        {"ConnectButton", {316, 8, 77, 21}, "&Connecter"},
        {"lblNom", {408, 12, 48, 13}, "Votre nom", true},
        {"edtNom", {464, 8, 97, 21}, ""},
        {"MessageEdit", {8, 8, 489, 21}, ""},
        {"SendButton", {504, 8, 57, 21}, "&Envoyer"},
    };
    // Looked up with at(), which throws for an unknown name, so a table row without a widget fails
    // the test instead of being skipped.
    const std::map<QString, QWidget*> widgets = {
        {"RunningRadioButton", form->RunningRadioButton}, {"StoppedRadioButton", form->StoppedRadioButton},
        {"Label1", form->Label1}, {"ServerEdit", form->ServerEdit}, {"ConnectButton", form->ConnectButton},
        {"lblNom", form->lblNom}, {"edtNom", form->edtNom}, {"MessageEdit", form->MessageEdit},
        {"SendButton", form->SendButton}};
    for (const Placed& row : table) {
        QWidget* w = widgets.at(row.name);
        // Only the width is relaxed for these rows; the position and the height must still match
        // exactly.
        if (row.captionMayGrow) {
            EXPECT_EQ(w->pos(), row.geometry.topLeft()) << row.name;
            EXPECT_EQ(w->height(), row.geometry.height()) << row.name;
            EXPECT_GE(w->width(), row.geometry.width()) << row.name;
        } else {
            EXPECT_EQ(w->geometry(), row.geometry) << row.name;
        }
        QString caption;
        // A control is at most one of these three kinds, so a single cast succeeds and sets the
        // caption. For a line edit the caption is its initial text.
        if (auto* b = qobject_cast<QAbstractButton*>(w)) caption = b->text();
        if (auto* l = qobject_cast<QLabel*>(w)) caption = l->text();
        if (auto* e = qobject_cast<QLineEdit*>(w)) caption = e->text();
        EXPECT_EQ(caption, row.caption) << row.name;
    }
    // The three bands stack without a gap over the window's 490 pixels: 0 + 41 = 41, 41 + 408 =
    // 449 and 449 + 41 = 490.
    EXPECT_EQ(form->Panel1->geometry(), QRect(0, 0, 572, 41));
    EXPECT_EQ(form->redMesgs->geometry(), QRect(0, 41, 572, 408));
    EXPECT_EQ(form->Panel2->geometry(), QRect(0, 449, 572, 41));
    EXPECT_FALSE(form->SendButton->isEnabled());
    EXPECT_FALSE(form->MessageEdit->isEnabled());
    EXPECT_FALSE(form->RunningRadioButton->isChecked() && form->StoppedRadioButton->isChecked());
}

// Follows Qt's focus chain from ServerEdit and compares each stop with the expected order. The
// chain is a ring, so a control that is out of place shows up as a mismatch at its position.
TEST_F(FormTest, TabOrderRunsThroughBothBarsThenTheTranscript) {
    const std::vector<QWidget*> expected = {form->ServerEdit, form->ConnectButton, form->edtNom,
                                            form->RunningRadioButton, form->StoppedRadioButton,
                                            form->MessageEdit, form->SendButton, form->redMesgs};
    QWidget* w = expected.front();
    for (size_t i = 1; i < expected.size(); ++i) {
        // The chain also links labels, panels and the window itself, which the Tab key does not
        // stop at, so they are stepped over. The loop ends because the ring leads back to controls
        // that accept the focus.
        do
            w = w->nextInFocusChain();
        while (w->focusPolicy() == Qt::NoFocus || w == form.get());
        EXPECT_EQ(w, expected[i]) << "position " << i;
    }
}

// The items of the first version keep their order and keys; the conversation's own commands
// come in a group of their own before "&Quitter", the last two only on a link or a sender; the
// nodes found on the network in one more group.
TEST_F(FormTest, PopupMenuItemsOrderChecksAndShortcuts) {
    // An empty caption stands for a separator; the loop below derives the isSeparator()
    // expectation from it.
    struct Item { QString caption; bool checkable; bool checked; QString shortcut; bool visible = true; };
    const Item expected[] = {
        {"&Notification de changement de nom", true, true, "Ctrl+N"},
        {"Avertissement &sonore", true, true, "Ctrl+S"},
        {"Avertissement &visuel", true, false, "Ctrl+V"},
        {"", false, false, ""},
        {"&Changer de couleur...", false, false, "Ctrl+C"},
        {"&Options sonores...", false, false, "Ctrl+O"},
        {"&Pr\u00e9f\u00e9rences...", false, false, "Ctrl+P"},
        {"", false, false, ""},
        {"&Rechercher...", false, false, "Ctrl+F"},
        {"&Mention pr\u00e9c\u00e9dente", false, false, "Alt+Up"},
        {"Mention s&uivante", false, false, "Alt+Down"},
        {"&Enregistrer la conversation...", false, false, ""},
        {"&Historique...", false, false, "Ctrl+H"},
        {"Ouvrir le &lien", false, false, "", false},
        {"&Ignorer", false, false, "", false},
        {"", false, false, ""},
        {"&N\u0153uds du r\u00e9seau...", false, false, ""},
        {"", false, false, ""},
        {"&Quitter", false, false, "Ctrl+Q"},
    };
    const QList<QAction*> actions = form->ppmOptions->actions();
    // Fatal on purpose: the loop indexes the actions by the expected table and would run past the
    // end of a shorter menu.
    ASSERT_EQ(actions.size(), qsizetype(std::size(expected)));
    for (size_t i = 0; i < std::size(expected); ++i) {
        QAction* a = actions[qsizetype(i)];
        EXPECT_EQ(a->isSeparator(), expected[i].caption.isEmpty()) << i;
        EXPECT_EQ(a->text(), expected[i].caption) << i;
        EXPECT_EQ(a->isChecked(), expected[i].checked) << i;
        EXPECT_EQ(a->shortcut().toString(), expected[i].shortcut) << i;
        EXPECT_EQ(a->isVisible(), expected[i].visible) << i;
    }
}

// The offsets come from the design width: 572 - 68 = 504 for the button, and 504 - 15 = 489 for
// the width of MessageEdit. The edit starts at 8 and ends at 497, which leaves 7 pixels before the
// button at any width. The top bar is left as it is, even where edtNom at x 464 lies beyond a 400
// pixel window.
TEST_F(FormTest, ResizeKeepsTheSendButtonAtTheRightEdge) {
    form->show();
    form->resize(400, 300);
    EXPECT_EQ(form->SendButton->x(), form->Panel2->width() - 68);
    EXPECT_EQ(form->MessageEdit->width(), form->SendButton->x() - 15);
    EXPECT_EQ(form->MessageEdit->x(), 8);
    EXPECT_EQ(form->edtNom->geometry(), QRect(464, 8, 97, 21)) << "the top bar does not move";
}

// A message travels as eight hex digits of colour, the name, "> ", the text and CR LF, in
// Windows-1252. Colour 255 gives "000000ff". The transcript shows the same line without the colour
// digits.
TEST_F(FormTest, SendGoesToEveryClientAndIsEchoed) {
    form->StartServer();
    RawPeer& a = AddPeer();
    RawPeer& b = AddPeer();
    form->edtNom->setText(QStringLiteral("Zoé"));
    form->cdlCouleur.Color = 255;
    form->MessageEdit->setText(QStringLiteral("ça va ? €"));
    form->SendButton->click();
    // The literal is split after \xE7 because the "a" that follows is a hex digit and would be
    // taken into the escape. The euro sign is the single byte 0x80 in Windows-1252.
    const QByteArray line = "000000ffZo\xE9> \xE7" "a va ? \x80\r\n";
    ASSERT_TRUE(a.WaitForBytes(line.size()));
    ASSERT_TRUE(b.WaitForBytes(line.size()));
    EXPECT_EQ(a.Received, line);
    EXPECT_EQ(b.Received, line);
    EXPECT_EQ(TranscriptLines().last(), QStringLiteral("Zoé> ça va ? €"));
    EXPECT_TRUE(form->MessageEdit->text().isEmpty());

    form->SendButton->click(); // an empty message is sent and echoed like any other
    // The second line is 15 bytes: 8 for the colour, 3 for the name, 2 for "> " and 2 for CR LF.
    // Received keeps growing, so the first line is skipped before comparing.
    ASSERT_TRUE(a.WaitForBytes(line.size() + 15));
    EXPECT_EQ(a.Received.mid(line.size()), QByteArray("000000ffZo\xE9> \r\n"));
    EXPECT_EQ(TranscriptLines().last(), QStringLiteral("Zoé> "));
    EXPECT_EQ(alerts.Beeps, 0) << "the echo raises no alert";
}

// The send button stays enabled once a client has been there, so sending with nobody left must
// still echo the line and clear the field.
TEST_F(FormTest, SendAfterTheLastClientLeftOnlyEchoes) {
    form->StartServer();
    RawPeer& a = AddPeer();
    a.Close();
    // The window learns of the closed socket only when its events are processed, so the count has
    // to reach zero before the send.
    ASSERT_TRUE(PumpUntil([&] { return ClientCount() == 0; }));
    ASSERT_TRUE(form->SendButton->isEnabled());
    form->edtNom->setText("Bob");
    form->MessageEdit->setText("seul");
    form->SendButton->click();
    EXPECT_EQ(TranscriptLines().last(), QStringLiteral("Bob> seul"));
    EXPECT_TRUE(form->MessageEdit->text().isEmpty());
}

// No peer is connected, so the button and the field, both disabled at the start, are enabled by
// hand. Return then takes the same path as a click, and the echo shows that it ran.
TEST_F(FormTest, EnterSendsWhileTheSendButtonIsEnabled) {
    ShowAndActivate();
    form->SendButton->setEnabled(true);
    form->MessageEdit->setEnabled(true);
    form->MessageEdit->setFocus();
    form->edtNom->setText("Bob");
    QTest::keyClicks(form->MessageEdit, "coucou");
    QTest::keyClick(form->MessageEdit, Qt::Key_Return);
    EXPECT_EQ(TranscriptLines().last(), QStringLiteral("Bob> coucou"));
    EXPECT_TRUE(form->MessageEdit->hasFocus()) << "the focus stays where it was";
}

// Puts the window in both roles at once: two clients hang on its own listener while it is itself
// connected to an upstream server. A name change can then be watched in both directions.
class NameChangeTest : public FormTest {
protected:
    void SetUp() override {
        FormTest::SetUp();
        form->StartServer();
        a = &AddPeer();
        b = &AddPeer();
        // Changing to the client role makes the button connect upstream. The two clients accepted
        // before stay connected, which the later checks on them rely on.
        form->StoppedRadioButton->setChecked(true);
        ASSERT_TRUE(server.Listen(2200));
        form->edtNom->setText("Bob");
        // Matches the text of edtNom, so leaving the field untouched counts as no change.
        form->PreviousName = "Bob";
        form->ServerEdit->setText("127.0.0.1");
        form->ConnectButton->setText("&Connecter"); // as after the listener's caption reset
        form->ConnectButton->click();
        ASSERT_TRUE(server.WaitForPeer());
        // The server can see its peer before the window has handled the connection on its own
        // side, so both ends are waited for.
        ASSERT_TRUE(PumpUntil([&] { return form->CliWSocket().State() == wsConnected; }));
        // The arrival line is taken in whole and then dropped, so that a test compares only what
        // its own steps send.
        ASSERT_TRUE(server.Peer.WaitForBytes(arrival.size()));
        server.Peer.Received.clear();
    }
    // Collects the name stored on each connected client, which is how a test sees that a change
    // reached the relay's own records and not just the wire.
    std::vector<QByteArray> LocalNames() const {
        std::vector<QByteArray> names;
        form->Server().ForEachClient([&](RelayClient& c) { names.push_back(c.LocalName); });
        return names;
    }
    RawServer server;
    RawPeer* a = nullptr;
    RawPeer* b = nullptr;
    const QByteArray arrival = "00000000System> Bob viens de se connecter\n";
};

// One exit from the field must send the same bytes to all three peers, update both clients'
// LocalName and move PreviousName on to the new name. The transcript stays as it was.
TEST_F(NameChangeTest, NoticeGoesUpstreamThenToEveryClient) {
    form->edtNom->setText("Robert");
    form->edtNomExit();
    const QByteArray notice = "00000000System> Bob a chang\xE9 son pseudo en : Robert\n";
    ASSERT_TRUE(server.Peer.WaitForBytes(notice.size()));
    ASSERT_TRUE(a->WaitForBytes(notice.size()));
    ASSERT_TRUE(b->WaitForBytes(notice.size()));
    EXPECT_EQ(server.Peer.Received, notice);
    EXPECT_EQ(a->Received, notice);
    EXPECT_EQ(b->Received, notice);
    EXPECT_EQ(LocalNames(), (std::vector<QByteArray>{"Robert", "Robert"}));
    EXPECT_EQ(form->PreviousName, QByteArray("Robert"));
    EXPECT_EQ(TranscriptLines().last(), QStringLiteral("Connecté au serveur")) << "nothing shown";
}

// While the command is off, PreviousName stays at "Bob" through both edits. Once it is on again
// the next exit compares "Robert" with "Bob", so the notice spans the whole change and "Bobby" is
// never announced.
TEST_F(NameChangeTest, UnchangedOrSwitchedOffSendsNothingAndSwitchedOnAnnouncesTheWholeChange) {
    form->edtNomExit(); // unchanged
    form->mnuChgtNom->trigger(); // off
    ASSERT_FALSE(form->mnuChgtNom->isChecked());
    form->edtNom->setText("Bobby");
    form->edtNomExit();
    form->edtNom->setText("Robert");
    form->edtNomExit();
    // Silence gives nothing to wait for, so pending events are left to run first and the sockets
    // are read afterwards. Polling at once could miss a notice still on its way.
    Settle();
    server.Peer.Poll();
    a->Poll();
    EXPECT_TRUE(server.Peer.Received.isEmpty());
    EXPECT_TRUE(a->Received.isEmpty());
    EXPECT_EQ(form->PreviousName, QByteArray("Bob"));
    EXPECT_EQ(LocalNames(), (std::vector<QByteArray>{"", ""}));
    form->mnuChgtNom->trigger(); // on again
    form->edtNomExit();
    const QByteArray notice = "00000000System> Bob a chang\xE9 son pseudo en : Robert\n";
    ASSERT_TRUE(server.Peer.WaitForBytes(notice.size()));
    EXPECT_EQ(server.Peer.Received, notice);
}

// Qt reports a focus loss for a popup as well as for a move to another control; only the second
// may announce the name. The empty PreviousName makes "Eve" a change, so a wrong exit would be
// visible.
TEST_F(FormTest, NameExitRunsWhenTheFocusMovesToAnotherControlOnly) {
    ShowAndActivate();
    form->PreviousName = "";
    RawPeer& a = AddPeer(); // the first showing started the listener
    form->edtNom->setFocus(Qt::TabFocusReason);
    form->edtNom->setText("Eve");
    form->ppmOptions->popup(form->mapToGlobal(QPoint(10, 10)));
    Settle();
    form->ppmOptions->close();
    Settle();
    a.Poll();
    EXPECT_TRUE(a.Received.isEmpty()) << "a menu popping up is not an exit";
    form->ServerEdit->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(a.WaitForBytes(10));
    EXPECT_TRUE(a.Received.endsWith(" a chang\xE9 son pseudo en : Eve\n"));
}

// Colours are stored with red in the lowest byte and blue in the third: 0x0000ff00 is pure green
// and 0x00ff0000 pure blue, as the palette checks show.
TEST_F(FormTest, CancelledColourDialogKeepsTheColour) {
    form->cdlCouleur.Color = 0x0000ff00;
    int shown = 0;
    // Replaces the dialog. The reference carries the current colour in and the chosen one out, and
    // a false result means cancelled.
    form->cdlCouleur.Execute = [&](QWidget*, int32_t& color) {
        ++shown;
        EXPECT_EQ(color, 0x0000ff00) << "opens on the current colour";
        return false;
    };
    form->Changerdecouleur1->trigger();
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(form->cdlCouleur.Color, 0x0000ff00);
    EXPECT_EQ(form->edtNom->palette().color(QPalette::Text), QColor(0, 255, 0));
    // This time the dialog is accepted with another colour, and a double click on the name field
    // must reach the same command as the menu.
    form->cdlCouleur.Execute = [](QWidget*, int32_t& color) { color = 0x00ff0000; return true; };
    form->edtNomDblClick();
    EXPECT_EQ(form->edtNom->palette().color(QPalette::Text), QColor(0, 0, 255));
}

// A line edit normally takes these two keys for copy and paste. The selected text gives a copy
// something to act on, and the unchanged text at the end shows that no paste took place.
TEST_F(FormTest, CtrlCAndCtrlVInTheMessageBoxRunTheMenuCommands) {
    ShowAndActivate();
    int shown = 0;
    form->cdlCouleur.Execute = [&](QWidget*, int32_t&) { ++shown; return false; };
    form->MessageEdit->setEnabled(true);
    form->MessageEdit->setFocus();
    form->MessageEdit->setText("texte");
    form->MessageEdit->selectAll();
    QTest::keyClick(form->MessageEdit, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(shown, 1);
    QTest::keyClick(form->MessageEdit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_TRUE(form->mnuFlash->isChecked());
    EXPECT_EQ(form->MessageEdit->text(), QStringLiteral("texte")) << "nothing pasted";
}

// Every client's line alerts with the menu's switches as they are when it arrives, whenever the
// client came.
TEST_F(FormTest, MenuSwitchesReachEveryConnectedClient) {
    form->StartServer();
    RawPeer& early = AddPeer();
    AddPeer();
    // The sound starts on and the flash off, so one trigger each reverses both. This happens
    // between the arrival of the early client and the late one, to show that neither keeps the
    // switches it connected under.
    form->mnuSon->trigger();
    form->mnuFlash->trigger();
    ASSERT_FALSE(form->mnuSon->isChecked());
    ASSERT_TRUE(form->mnuFlash->isChecked());
    RawPeer& late = AddPeer();
    for (RawPeer* peer : {&early, &late}) {
        const int lines = int(TranscriptLines().size());
        // Stopped in each round, so that an active timer is due to this peer's line and not to the
        // one before.
        form->tmrFlash->stop();
        peer->Send("00000000Q> salut\r\n");
        ASSERT_TRUE(WaitForLines(lines + 1));
        EXPECT_EQ(alerts.Beeps, 0) << "the sound is off";
        EXPECT_TRUE(form->tmrFlash->isActive()) << "the flash is on";
    }
}

// ---- Settings at start and close ------------------------------------------------------------

TEST_F(FormTest, FirstCloseWithoutASettingsFileWritesTheDefaults) {
    form->show();
    EXPECT_TRUE(form->FirstShowDone);
    EXPECT_TRUE(form->RunningRadioButton->isChecked());
    EXPECT_EQ(form->ServerEdit->text(), QStringLiteral("localhost"));
    EXPECT_TRUE(form->PreviousName.isEmpty());
    form->close();
    // Four fields in a fixed order: colour, name, server and sound file. Name and sound file are
    // empty here, and every field ends in CR CR LF.
    EXPECT_EQ(ReadFile(ConfigPath()),
              QByteArray("00000000\r\r\n\r\r\nlocalhost\r\r\n\r\r\n"));
}

// The input ends its fields with CR LF while the written file uses CR CR LF, so the two are
// compared by content and not byte for byte. The wave file must be real, because start-up opens
// it.
TEST_F(FormTest, SettingsAreReadAtFirstShowingAndWrittenBackAtClose) {
    QTemporaryDir dir;
    const QString wav = dir.path() + "/bip.wav";
    ASSERT_TRUE(WriteFile(wav, PcmWave(400)));
    ASSERT_TRUE(WriteFile(ConfigPath(), "0000ff00\r\nZo\xE9\r\nserveur.local\r\n" + QFile::encodeName(wav) + "\r\n"));
    form->show();
    EXPECT_EQ(form->edtNom->text(), QStringLiteral("Zoé"));
    EXPECT_EQ(form->ServerEdit->text(), QStringLiteral("serveur.local"));
    EXPECT_EQ(form->cdlCouleur.Color, 0x0000ff00);
    EXPECT_EQ(form->mplSon->FileName, wav);
    EXPECT_TRUE(form->mplSon->IsOpen());
    // Set to the name just read, so leaving edtNom without an edit announces nothing.
    EXPECT_EQ(form->PreviousName, QByteArray("Zo\xE9"));
    form->hide();
    form->show(); // a second showing runs none of the start-up steps
    EXPECT_TRUE(errors.isEmpty());
    form->close();
    EXPECT_EQ(ReadFile(ConfigPath()),
              "0000ff00\r\r\nZo\xE9\r\r\nserveur.local\r\r\n" + QFile::encodeName(wav) + "\r\r\n");
}

// A path that leads to no file empties FileName, and the close then writes an empty fourth field.
// A file that exists but cannot be played is treated differently, as the next test shows.
TEST_F(FormTest, MissingSoundFileSelectsTheDefaultBeepAndIsDropped) {
    ASSERT_TRUE(WriteFile(ConfigPath(), "00000000\r\nBob\r\nlocalhost\r\n/nonexistent/bip.wav\r\n"));
    form->show();
    EXPECT_TRUE(form->mplSon->FileName.isEmpty());
    form->close();
    EXPECT_EQ(ReadFile(ConfigPath()), QByteArray("00000000\r\r\nBob\r\r\nlocalhost\r\r\n\r\r\n"));
}

// The settings are read and the player is then opened; its failure ends start-up there. The steps
// after it do not run: no role is selected, nothing listens, and PreviousName stays empty although
// the file names Bob. FileName keeps the path.
TEST_F(FormTest, UnopenableSoundFileStopsTheStartUpWithAnErrorBox) {
    QTemporaryDir dir;
    const QString notWav = dir.path() + "/faux.wav";
    ASSERT_TRUE(WriteFile(notWav, "pas du son"));
    ASSERT_TRUE(WriteFile(ConfigPath(), "00000000\r\nBob\r\nlocalhost\r\n" + QFile::encodeName(notWav) + "\r\n"));
    form->show();
    EXPECT_EQ(errors.size(), 1);
    EXPECT_FALSE(form->RunningRadioButton->isChecked());
    EXPECT_FALSE(form->StoppedRadioButton->isChecked());
    EXPECT_NE(form->SrvWSocket->State(), wsListening);
    EXPECT_TRUE(form->PreviousName.isEmpty());
    EXPECT_EQ(form->mplSon->FileName, notWav);
}

TEST_F(FormTest, ClosingTellsClientsAndUpstreamBeforeWritingTheSettings) {
    form->show();
    RawPeer& a = AddPeer();
    form->StoppedRadioButton->setChecked(true);
    RawServer server;
    ASSERT_TRUE(server.Listen(2200));
    form->edtNom->setText("Bob");
    form->ServerEdit->setText("127.0.0.1");
    form->ConnectButton->setText("&Connecter");
    form->ConnectButton->click();
    ASSERT_TRUE(server.WaitForPeer());
    ASSERT_TRUE(PumpUntil([&] { return form->CliWSocket().State() == wsConnected; }));
    form->close();
    // "Termine" and its line feed make 8 bytes, the whole farewell a client gets.
    ASSERT_TRUE(a.WaitForBytes(8));
    EXPECT_EQ(a.Received, QByteArray("Termine\n"));
    // Waiting for the close ensures that the last upstream line has arrived before the end of the
    // received bytes is compared.
    ASSERT_TRUE(server.Peer.WaitForClose());
    EXPECT_TRUE(server.Peer.Received.endsWith("00000000System> Bob est parti(e)\n"));
    EXPECT_EQ(TranscriptLines().last(), QStringLiteral("Déconnecté"));
    EXPECT_TRUE(ReadFile(ConfigPath()).contains("Bob\r\r\n127.0.0.1\r\r\n"));
}

// ---- The sound options command --------------------------------------------------------------

class SoundOptionsTest : public FormTest {
protected:
    // frmOptions is a global that the answers in the tests reach directly, so the dialog has to
    // exist before the command is triggered.
    void SetUp() override {
        FormTest::SetUp();
        frmOptions = new TfrmOptions;
        form->StartServer();
        AddPeer();
    }
    // The dialog goes before the window, and the global is cleared so that no pointer to a deleted
    // dialog is left for the next test.
    void TearDown() override {
        delete frmOptions;
        frmOptions = nullptr;
        FormTest::TearDown();
    }
    // Runs the command with the dialog answered by `answer` once it is shown.
    void RunCommand(std::function<void()> answer) {
        // Queued before the trigger because the command does not return while the dialog is open.
        // The timer fires inside the dialog's own event loop, waits until it is visible and then
        // clicks its buttons. With frmOptions as its context, the timer is dropped if the dialog
        // is deleted first.
        QTimer::singleShot(0, frmOptions, [answer] {
            PumpUntil([] { return frmOptions->isVisible(); }, 2000);
            answer();
        });
        form->mnuFicSon->trigger();
    }
    // The sound switch a client's line alerts with: the menu's, read for every line.
    int32_t ClientSound() const { return form->mnuSon->isChecked() ? 1 : 0; }
};

// A file name and a switched-off sound are set beforehand, so that both effects of OK can be seen:
// the name is emptied and the sound comes back on.
TEST_F(SoundOptionsTest, OkWithTheDefaultSound) {
    form->mplSon->FileName = "/tmp/x.wav";
    form->mnuSon->setChecked(false);
    RunCommand([] { frmOptions->bbtOk->click(); });
    EXPECT_TRUE(form->mplSon->FileName.isEmpty());
    EXPECT_TRUE(form->mnuSon->isChecked());
    EXPECT_EQ(ClientSound(), 1);
}

TEST_F(SoundOptionsTest, OkWithAWavFileOpensIt) {
    QTemporaryDir dir;
    const QString wav = dir.path() + "/bip.wav";
    ASSERT_TRUE(WriteFile(wav, PcmWave(400)));
    // Stands in for the file chooser; its result is what the browse button puts in the file field.
    frmOptions->odlOuvrir = [wav](QWidget*) { return wav; };
    RunCommand([] {
        frmOptions->rbtFichier->click();
        frmOptions->btnParcourir->click();
        frmOptions->bbtOk->click();
    });
    EXPECT_EQ(form->mplSon->FileName, wav);
    EXPECT_TRUE(form->mplSon->IsOpen());
    EXPECT_TRUE(errors.isEmpty());
}

// The player is opened before the menu switch is set, so its error leaves the switch alone. It
// starts unchecked here, since OK would otherwise have turned it on.
TEST_F(SoundOptionsTest, OkWithAnEmptyFileFieldShowsThePlayerErrorAndSkipsTheRest) {
    form->mnuSon->setChecked(false);
    RunCommand([] {
        frmOptions->rbtFichier->click();
        frmOptions->bbtOk->click();
    });
    EXPECT_EQ(errors.size(), 1);
    EXPECT_TRUE(form->mplSon->FileName.isEmpty());
    EXPECT_FALSE(form->mnuSon->isChecked());
    EXPECT_EQ(ClientSound(), 0);
}

// The check box opens with the menu's switch, which is on by default, so one click clears it.
TEST_F(SoundOptionsTest, OkWithTheSoundUncheckedClearsEveryAlert) {
    RunCommand([] {
        frmOptions->ckbSon->click();
        frmOptions->bbtOk->click();
    });
    EXPECT_FALSE(form->mnuSon->isChecked());
    EXPECT_EQ(ClientSound(), 0);
}

// The box is changed before cancelling, so a dialog that applied its state on the way out would
// turn the sound off and fail here.
TEST_F(SoundOptionsTest, CancelChangesNothing) {
    form->mplSon->FileName = "/tmp/x.wav";
    RunCommand([] {
        frmOptions->ckbSon->click();
        frmOptions->bbtAnnuler->click();
    });
    EXPECT_EQ(form->mplSon->FileName, QStringLiteral("/tmp/x.wav"));
    EXPECT_TRUE(form->mnuSon->isChecked());
    EXPECT_EQ(ClientSound(), 1);
}

} // namespace
