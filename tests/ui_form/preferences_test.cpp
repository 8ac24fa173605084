// jaselle.conf at the window: read when the form is made, the dialog "Préférences" from the menu
// and from Ctrl+P, the file written only when a preference changes, and jasel.cfg the same
// whatever the preferences.
#include "platform/wsocket.h"
#include "server/gereclient.h"
#include "server/gereclient.h"
#include "tests/support/nodefixture.h"
#include "tests/support/testwav.h"
#include "ui/preferencesdialog.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/socket.h>

namespace {

// The path sits beside the test program, not in the temporary folder, so a file left by one case
// would still be there for the next; SetUp and TearDown both remove it.
QString ConfigPath() { return QCoreApplication::applicationDirPath() + "/jasel.cfg"; }

// A file that cannot be opened gives an empty array, the same as an empty file, so a missing file
// shows up as a failed comparison in the caller.
QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The accented word and the two lists make a save and reload prove the encoding and the separators
// as well as the plain switches.
Preferences AllChanged() {
    Preferences p;
    p.Reconnect = true;
    p.KeepAlive = false;
    p.Notify = NotifyMode::All;
    p.OnlyWhenInactive = true;
    p.HighlightWords = {"caf\u00e9", "midi"};
    p.TrayEnabled = true;
    p.StatusBar = true;
    p.Timestamps = true;
    p.ReadableColours = true;
    p.Ignored = {"Ana", "Bob", "Eve"};
    return p;
}

class PreferencesFormTest : public NodeFixture {
protected:
    // The path has to be set before the base SetUp: the form made there reads the preferences in
    // its constructor, so a later call would leave it with those of another file. Quitting on the
    // last closed window is turned off because cases close the form and then go on running event
    // loops.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        SetPreferencesPath(PrefsPath());
        QFile::remove(ConfigPath());
        QApplication::setQuitOnLastWindowClosed(false);
        NodeFixture::SetUp();
    }
    // The base goes first, while the path still names a file in this case's folder. The path is
    // shared by the whole process and must not go on naming a folder that is deleted with the
    // fixture.
    void TearDown() override {
        NodeFixture::TearDown();
        SetPreferencesPath(QString());
        TWSocket::SetDefaultKeepAlive(true); // a form sets it for the whole process
        QFile::remove(ConfigPath());
    }
    QString PrefsPath() const { return dir.filePath("jaselle.conf"); }
    // A new form that reads the file as it stands.
    void Restart() {
        // The old form is destroyed before the new one is built; with the assignment alone,
        // make_unique would construct the second while the first still lived. Pointers and
        // references taken from the old form are dead after this call.
        form.reset();
        Settle(20);
        form = std::make_unique<TCausinoForm>();
    }
    // Opens the dialog with `open` and, once its loop runs, lets `answer` work it; a watchdog
    // ends a dialog left open, so a broken case fails instead of hanging. False when no dialog
    // came up.
    bool RunDialog(const std::function<void()>& open,
                   const std::function<void(PreferencesDialog&)>& answer) {
        // The lambda below holds this flag and `answer` by reference, so `open` has to block in
        // the dialog's loop until the dialog is closed.
        bool shown = false;
        // The zero timer is queued before open() is called, so it fires inside the nested loop
        // that the modal dialog runs, when the dialog is already the active modal widget. With the
        // form as context, the call is dropped if the form goes first.
        QTimer::singleShot(0, form.get(), [&] {
            auto* dialog = qobject_cast<PreferencesDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr)
                return;
            shown = true;
            answer(*dialog);
        });
        QTimer watchdog;
        watchdog.setSingleShot(true);
        // The cast is to QDialog and not to PreferencesDialog, so an unexpected message box that
        // blocks the loop is ended too.
        QObject::connect(&watchdog, &QTimer::timeout, [] {
            if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                d->reject();
        });
        watchdog.start(5000);
        open();
        // The watchdog is single-shot: if it is still active, the dialog was closed by `answer`
        // within the 5 seconds. A dialog that the watchdog had to reject gives false even though
        // it was shown.
        return shown && watchdog.isActive();
    }
    bool RunDialog(const std::function<void(PreferencesDialog&)>& answer) {
        return RunDialog([this] { form->mnuPreferences->trigger(); }, answer);
    }
    QTemporaryDir dir;
};

TEST_F(PreferencesFormTest, WithoutAFileTheDefaultsAndNoFileIsWritten) {
    EXPECT_EQ(form->CurrentPreferences(), Preferences{});
    form->show();
    EXPECT_EQ(form->size(), QSize(572, 490));
    // The file is looked for after the close, so that a write made on the way out would be caught
    // too.
    form->close();
    EXPECT_FALSE(QFile::exists(PrefsPath())) << "nothing changed, nothing written";

    // OK on an unchanged dialog changes nothing either.
    ASSERT_TRUE(RunDialog([](PreferencesDialog& d) { d.OkButton->click(); }));
    EXPECT_FALSE(QFile::exists(PrefsPath()));
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(PreferencesFormTest, TheFileIsReadWhenTheFormIsMade) {
    // The file is saved with values that differ from the defaults, so a form that ignored it could
    // not pass the next comparison.
    ASSERT_TRUE(SavePreferences(PrefsPath(), AllChanged()));
    Restart();
    EXPECT_EQ(form->CurrentPreferences(), AllChanged());
    // The section header lacks its closing bracket. The key below it is well formed, yet Reconnect
    // has to stay false: nothing is picked out of a file that does not parse.
    ASSERT_TRUE(WriteFile(PrefsPath(), "[upstream\nreconnect=true\n"));
    Restart();
    EXPECT_EQ(form->CurrentPreferences(), Preferences{}) << "a damaged file gives the defaults";
}

TEST_F(PreferencesFormTest, TheDialogShowsTheCurrentPreferencesAndOkWritesThem) {
    ASSERT_TRUE(RunDialog([](PreferencesDialog& d) {
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Pr\u00e9f\u00e9rences"));
        EXPECT_EQ(d.ChosenPreferences(), Preferences{}) << "opens on the current preferences";
        // The clicks toggle, so their result depends on the defaults: Reconnect goes from false to
        // true, KeepAlive from true to false.
        d.ReconnectBox->click();
        d.KeepAliveBox->click();
        d.NotifyChoice->setCurrentIndex(1);
        d.StatusBarBox->click();
        // The words are tidied on the way out: spaces around them go, the empty entry between the
        // two commas is dropped and the second "café" is not repeated, which leaves "café" and
        // "midi".
        d.WordsEdit->setText(QStringLiteral(" caf\u00e9 , midi,, caf\u00e9"));
        d.OkButton->click();
    }));
    Preferences expected;
    expected.Reconnect = true;
    expected.KeepAlive = false;
    expected.Notify = NotifyMode::Mentions;
    expected.StatusBar = true;
    expected.HighlightWords = {"caf\u00e9", "midi"};
    EXPECT_EQ(form->CurrentPreferences(), expected);
    // Reading the file back shows that saving and loading agree; the raw text below is checked as
    // well, because a writer and a reader that shared the same mistake would still agree with each
    // other.
    EXPECT_EQ(LoadPreferences(PrefsPath()), expected);
    const QByteArray written = ReadFile(PrefsPath());
    EXPECT_TRUE(written.contains("[upstream]\nreconnect=true\n")) << written.toStdString();
    EXPECT_TRUE(written.contains("notify=mentions\n")) << written.toStdString();

    // Annuler, after changing everything, leaves the file and the preferences alone.
    ASSERT_TRUE(RunDialog([](PreferencesDialog& d) {
        // The box is filled from the stored list, not from what was typed: two words joined by a
        // comma and a space.
        EXPECT_EQ(d.WordsEdit->text(), QStringLiteral("caf\u00e9, midi"));
        // ShowPreferences fills the controls and applies nothing, so Annuler has a dialog full of
        // changes to throw away.
        d.ShowPreferences(AllChanged());
        d.CancelButton->click();
    }));
    EXPECT_EQ(form->CurrentPreferences(), expected);
    EXPECT_EQ(ReadFile(PrefsPath()), written);
}

TEST_F(PreferencesFormTest, IgnoredNamesAreListedAndRemoved) {
    Preferences p;
    p.Ignored = {"Ana", "Bob", "Eve"};
    form->SetPreferences(p);
    ASSERT_TRUE(RunDialog([](PreferencesDialog& d) {
        // An ASSERT in here leaves just the lambda. The dialog then stays open until the watchdog
        // rejects it, and the ASSERT_TRUE around RunDialog fails in turn.
        ASSERT_EQ(d.IgnoredList->count(), 3);
        EXPECT_FALSE(d.RemoveButton->isEnabled()) << "nothing chosen yet";
        d.IgnoredList->setCurrentRow(1);
        EXPECT_TRUE(d.RemoveButton->isEnabled());
        d.RemoveButton->click();
        ASSERT_EQ(d.IgnoredList->count(), 2);
        // Removing row 1, Bob, leaves Ana and Eve with row 1 still current, now Eve. The next
        // click removes Eve, the last row, and the one after it removes Ana, so the choice has to
        // move up when there is no row below.
        EXPECT_EQ(d.IgnoredList->currentItem()->text(), QStringLiteral("Eve"))
            << "the next row takes the removed one's place";
        d.RemoveButton->click();
        d.RemoveButton->click();
        EXPECT_EQ(d.IgnoredList->count(), 0);
        EXPECT_FALSE(d.RemoveButton->isEnabled());
        d.OkButton->click();
    }));
    EXPECT_TRUE(form->CurrentPreferences().Ignored.isEmpty());
    // An emptied list is written as a key with nothing after the equals sign; the line itself is
    // not left out.
    EXPECT_TRUE(ReadFile(PrefsPath()).contains("ignored=\n"));
}

TEST_F(PreferencesFormTest, CtrlPOpensTheDialogFromTheEditBoxes) {
    form->show();
    // The box is enabled by hand because a disabled widget cannot take the focus.
    form->MessageEdit->setEnabled(true);
    for (QLineEdit* edit : {form->ServerEdit, form->edtNom, form->MessageEdit}) {
        SCOPED_TRACE(edit->accessibleName().toStdString());
        QApplication::setActiveWindow(form.get());
        // The keyboard focus belongs to the active window, and the dialog of the round before took
        // the activation away, so it is won back for each box.
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        edit->setFocus();
        const QString before = edit->text();
        // keyClick returns after the dialog has closed, since the shortcut runs the dialog's loop
        // inside the key event. The answer is a rejection, so the preferences are the same for the
        // next box.
        EXPECT_TRUE(RunDialog([edit] { QTest::keyClick(edit, Qt::Key_P, Qt::ControlModifier); },
                              [](PreferencesDialog& d) { d.reject(); }));
        // The key must open the dialog without also acting on the text of the box that had the
        // focus.
        EXPECT_EQ(edit->text(), before);
    }
}

TEST_F(PreferencesFormTest, AFileThatCannotBeWrittenShowsWhyAndThePreferencesStillApply) {
    // A plain file stands where the folder should be, so the save fails for any user, even one
    // whom file permissions would not stop.
    ASSERT_TRUE(WriteFile(dir.filePath("plain"), "not a folder"));
    // The path changes after the form was made, so its preferences are still the defaults and the
    // click on TimesBox turns Timestamps on.
    SetPreferencesPath(dir.filePath("plain/jaselle.conf"));
    ASSERT_TRUE(RunDialog([](PreferencesDialog& d) {
        d.TimesBox->click();
        d.OkButton->click();
    }));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith(QStringLiteral("Impossible d'enregistrer les pr\u00e9f\u00e9rences")))
        << errors[0].toStdString();
    EXPECT_TRUE(form->CurrentPreferences().Timestamps);
}

// Gives -1 when the socket cannot be asked, which matches neither 0 nor 1, so a bad descriptor is
// not taken for keepalive being off.
int KeepAliveOf(int fd) {
    int on = -1;
    socklen_t len = sizeof on;
    return ::getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, &len) == 0 ? on : -1;
}

// [network] keepalive on the two kinds of connection the window opens: a client's and the
// upstream one.
TEST_F(PreferencesFormTest, KeepaliveFollowsThePreferenceOnBothKindsOfConnection) {
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on ? "keepalive=true" : "keepalive=false");
        Preferences p;
        p.KeepAlive = on;
        // The preference goes through the file and a new form because the form sets the
        // process-wide default that new sockets take.
        ASSERT_TRUE(SavePreferences(PrefsPath(), p));
        Restart();
        form->StartServer();
        AddPeer();
        EXPECT_EQ(KeepAliveOf(dynamic_cast<TGereClient*>(form->Server().Newest())->Handle()), on ? 1 : 0);
        peers.clear();
        // Client mode closes the form's own listener, which frees port 2200 for the RawServer
        // below. That server is local to the round, so the port is free again when the next round
        // calls StartServer.
        form->StoppedRadioButton->setChecked(true);
        RawServer server;
        ASSERT_TRUE(server.Listen(2200));
        form->ServerEdit->setText("127.0.0.1");
        form->ConnectButton->setText(QStringLiteral("&Connecter"));
        form->ConnectButton->click();
        ASSERT_TRUE(server.WaitForPeer());
        // The peer accepted by the server proves just the far end; the form's side has to report
        // the link too before its handle is read.
        ASSERT_TRUE(PumpUntil([&] { return form->Upstream->Connected(); }));
        EXPECT_EQ(KeepAliveOf(form->CliWSocket().Handle()), on ? 1 : 0);
    }
}

// jasel.cfg is what the Windows nodes read: the same bytes whatever jaselle.conf says, and
// whatever is changed in the dialog during the run.
TEST_F(PreferencesFormTest, JaselCfgIsTheSameWhateverThePreferences) {
    // The name holds a single byte E9, which is not valid UTF-8 here, so a pass through the wrong
    // encoding would change it. Each \r\n comes back as \r\r\n, for instance "bureau-1\r\n" as
    // "bureau-1\r\r\n", which also proves that the file was rewritten and not merely left alone.
    const QByteArray settings = "0000ff00\r\nZo\xE9\r\nbureau-1\r\n\r\n";
    const QByteArray expected = "0000ff00\r\r\nZo\xE9\r\r\nbureau-1\r\r\n\r\r\n";
    for (const Preferences& p : {Preferences{}, AllChanged()}) {
        SCOPED_TRACE(p.StatusBar ? "every preference changed" : "defaults");
        ASSERT_TRUE(SavePreferences(PrefsPath(), p));
        ASSERT_TRUE(WriteFile(ConfigPath(), settings));
        Restart();
        form->show();
        // Both boxes toggle, so OK has a real change to save in either round: on from the
        // defaults, off from the changed set.
        ASSERT_TRUE(RunDialog([](PreferencesDialog& d) {
            d.TimesBox->click();
            d.ReconnectBox->click();
            d.OkButton->click();
        }));
        form->close();
        EXPECT_EQ(ReadFile(ConfigPath()), expected);
    }
}

// Every key of the table has its control: a key changed alone changes what the dialog shows, and
// the dialog answers with it.
TEST(PreferencesDialogTest, EveryKeyOfTheTableHasItsControl) {
    PreferencesDialog dialog;
    dialog.ShowPreferences(Preferences{});
    // The picture stands for all the controls at once, so the loop needs no list of which control
    // belongs to which key.
    const QImage defaults = dialog.grab().toImage();
    for (const PreferenceKey& key : PreferenceKeys()) {
        SCOPED_TRACE(key.Path().toStdString());
        Preferences changed;
        // The texts are tried in turn until one is accepted and moves the value off its default.
        // For a switch that is true by default, "true" is read but changes nothing, so the loop
        // goes on to "false".
        for (const char* text : {"true", "false", "all", "Zo\u00e9,Ana", "30", "en"})
            if (changed == Preferences{} && key.Read(changed, QString::fromUtf8(text)) && changed != Preferences{})
                break;
        ASSERT_NE(changed, Preferences{}) << "no value of another type changed it";
        dialog.ShowPreferences(changed);
        EXPECT_NE(dialog.grab().toImage(), defaults) << "no control shows it";
        // Going to the defaults and back shows that the dialog can be filled again and again: a
        // control that kept something from an earlier call would spoil the answer below.
        dialog.ShowPreferences(Preferences{});
        dialog.ShowPreferences(changed);
        Preferences chosen = dialog.ChosenPreferences();
        EXPECT_EQ(chosen, changed);
    }
}

} // namespace
