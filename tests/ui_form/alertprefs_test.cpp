// The alert preferences in the main window, with lines from raw clients on port 2200: desktop
// notifications (against a fake service on a private session bus), the sound and flash only
// while inactive, the extra mention words and the tray icon. With every preference at its
// default the window makes no D-Bus call and alerts as before.
#include "alerts/notifier.h"
#include "tests/support/fakenotifications.h"
#include "tests/support/nodefixture.h"
#include "ui/preferencesdialog.h"
#include "ui/transcript/transcript.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QLineEdit>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

PrivateBus* Bus = nullptr;

class AlertPrefsTest : public NodeFixture {
protected:
    static void SetUpTestSuite() {
        Bus = new PrivateBus;
        // The form reaches the user's session bus; here it is the test's own.
        qputenv("DBUS_SESSION_BUS_ADDRESS", Bus->Address.toUtf8());
    }
    static void TearDownTestSuite() {
        delete Bus;
        Bus = nullptr;
    }
    void SetUp() override {
        ASSERT_FALSE(Bus->Address.isEmpty()) << "dbus-daemon did not start";
        ASSERT_TRUE(prefsDir.isValid());
        SetPreferencesPath(prefsDir.filePath(QStringLiteral("jaselle.conf"))); // absent: defaults
        QApplication::setQuitOnLastWindowClosed(false);
        NodeFixture::SetUp();
        server = std::make_unique<FakeNotificationServer>(Bus->Address);
        ASSERT_TRUE(server->Register());
        form->FirstShowDone = true; // no settings file read; the listener starts only when asked
        form->edtNom->setText(QStringLiteral("Moi"));
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        other.setWindowTitle(QStringLiteral("autre"));
        other.resize(100, 100);
        other.show();
        form->StartServer();
    }
    void TearDown() override {
        NodeFixture::TearDown();
        server.reset();
        other.hide();
        SetPreferencesPath(QString());
    }

    void MakeActive(QWidget* window) {
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    }
    // Sends one line and waits until it is drawn.
    void Receive(RawPeer& peer, const QByteArray& line) {
        const int before = int(form->redMesgs->Text().ParagraphCount());
        peer.Send(line + "\r\n");
        ASSERT_TRUE(PumpUntil([&] { return form->redMesgs->Text().ParagraphCount() > before; }));
        Settle(100); // a notification's call reaches the fake
    }
    bool LastLineBold() const {
        const TranscriptText& text = form->redMesgs->Text();
        const std::vector<TextRun> runs = text.Runs(text.ParagraphCount() - 2); // last is empty
        return !runs.empty() && runs.front().Look.Bold && runs.back().Look.Bold;
    }

    QTemporaryDir prefsDir;
    std::unique_ptr<FakeNotificationServer> server;
    QWidget other; // takes the activation away from the form
};

TEST_F(AlertPrefsTest, MentionsNotifyWhileInactiveWithTheNameAndTheExtraWords) {
    Preferences p;
    p.Notify = NotifyMode::Mentions;
    p.HighlightWords = {QStringLiteral("caf\u00e9"), QStringLiteral("urgent")};
    form->SetPreferences(p);
    RawPeer& peer = AddPeer();
    MakeActive(&other);

    struct Case {
        QByteArray line;
        bool notified, bold;
        const char* summary;
        QString body;
    };
    const Case cases[] = {
        {"000000ffBob> salut Moi", true, true, "Bob", QStringLiteral("salut Moi")},
        {"000000ffBob> rien pour toi", false, false, "", {}},
        {"000000ffBob> salut moi", false, false, "", {}}, // the name's case counts
        {"0000ff00Eve> un caf\xE9 ?", true, true, "Eve", QStringLiteral("un caf\u00e9 ?")},
        {"0000ff00Eve> c'est urgentissime", true, true, "Eve", QStringLiteral("c'est urgentissime")},
        {"00ff0000System> Moi viens de se connecter", false, false, "", {}}, // notices are not
        {"000000ffMoi> un mot de Moi>", true, true, "Moi", QStringLiteral("un mot de Moi&gt;")},
    };
    size_t expectedCalls = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.constData());
        Receive(peer, c.line);
        EXPECT_EQ(LastLineBold(), c.bold);
        if (c.notified) {
            ++expectedCalls;
            ASSERT_TRUE(PumpUntil([&] { return server->Calls.size() == expectedCalls; }));
            EXPECT_EQ(server->Calls.back().Summary, QString::fromLatin1(c.summary));
            EXPECT_EQ(server->Calls.back().Body, c.body);
        }
        EXPECT_EQ(server->Calls.size(), expectedCalls);
    }
    // Eve's second line replaced her first notification.
    ASSERT_EQ(server->Calls.size(), 4u);
    EXPECT_EQ(server->Calls[2].ReplacesId, server->Calls[1].Id);

    // While the window is the active one, nothing goes to the desktop.
    MakeActive(form.get());
    Receive(peer, "000000ffBob> encore Moi");
    EXPECT_TRUE(LastLineBold());
    EXPECT_EQ(server->Calls.size(), 4u);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(" | ").toStdString();
}

TEST_F(AlertPrefsTest, AllNotifiesEveryLineWithTheTextEscaped) {
    Preferences p;
    p.Notify = NotifyMode::All;
    form->SetPreferences(p);
    RawPeer& peer = AddPeer();
    MakeActive(&other);
    Receive(peer, "000000ffBob> <b>gras</b> & <img src=x>\r");
    Receive(peer, "00ff0000System> Eve viens de se connecter");
    Receive(peer, "ligne sans champ");
    ASSERT_TRUE(PumpUntil([&] { return server->Calls.size() == 3; }));
    EXPECT_EQ(server->Calls[0].Summary, QStringLiteral("Bob"));
    EXPECT_EQ(server->Calls[0].Body, QStringLiteral("&lt;b&gt;gras&lt;/b&gt; &amp; &lt;img src=x&gt;"));
    EXPECT_EQ(server->Calls[1].Summary, QStringLiteral("System"));
    EXPECT_EQ(server->Calls[1].Body, QStringLiteral("Eve viens de se connecter"));
    EXPECT_EQ(server->Calls[2].Summary, QStringLiteral("Jaselle")); // a line with no sender
    EXPECT_EQ(server->Calls[2].Body, QStringLiteral("ligne sans champ"));
}

TEST_F(AlertPrefsTest, AClickOnTheNotificationRaisesAndActivatesTheWindow) {
    Preferences p;
    p.Notify = NotifyMode::All;
    form->SetPreferences(p);
    RawPeer& peer = AddPeer();
    form->showMinimized();
    MakeActive(&other);
    Receive(peer, "000000ffBob> tu es l\xE0 ?");
    ASSERT_TRUE(PumpUntil([&] { return server->Calls.size() == 1; }));
    Settle(100);
    server->Click(server->Calls[0].Id);
    EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
    EXPECT_FALSE(form->isMinimized());
}

// Off again: the notifier goes, later lines notify nothing.
TEST_F(AlertPrefsTest, SwitchingNotificationsOffStopsThem) {
    Preferences p;
    p.Notify = NotifyMode::All;
    form->SetPreferences(p);
    ASSERT_NE(form->Notifier(), nullptr);
    form->SetPreferences(Preferences{});
    EXPECT_EQ(form->Notifier(), nullptr);
    RawPeer& peer = AddPeer();
    MakeActive(&other);
    Receive(peer, "000000ffBob> Moi ?");
    EXPECT_TRUE(server->Calls.empty());
}

TEST_F(AlertPrefsTest, OnlyWhenInactiveHoldsTheSoundAndFlashWhileTheWindowIsActive) {
    form->mnuFlash->setChecked(true); // the client takes the menu's state when it is accepted
    struct Case {
        bool onlyWhenInactive, active;
        int beeps;
        bool flash;
    };
    const Case cases[] = {{false, true, 1, true}, {false, false, 1, true},
                          {true, true, 0, false}, {true, false, 1, true}};
    RawPeer& peer = AddPeer();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.onlyWhenInactive << c.active);
        Preferences p;
        p.OnlyWhenInactive = c.onlyWhenInactive;
        form->SetPreferences(p);
        MakeActive(c.active ? static_cast<QWidget*>(form.get()) : &other);
        form->tmrFlash->stop();
        alerts.Beeps = 0;
        Receive(peer, "000000ffBob> bip");
        EXPECT_EQ(alerts.Beeps, c.beeps);
        EXPECT_EQ(form->tmrFlash->isActive(), c.flash);
    }
    form->tmrFlash->stop();
}

TEST_F(AlertPrefsTest, TheTrayCountsLinesWhileInactiveAndClearsOnActivation) {
    Preferences p;
    p.TrayEnabled = true;
    form->SetPreferences(p);
    QSystemTrayIcon* tray = form->TrayIcon();
    ASSERT_NE(tray, nullptr);
    EXPECT_EQ(tray->toolTip(), QStringLiteral("Jaselle"));
    const qint64 plainIcon = tray->icon().cacheKey();
    RawPeer& peer = AddPeer();

    MakeActive(form.get());
    Receive(peer, "000000ffBob> vu"); // read at once: not counted
    EXPECT_EQ(form->UnreadCount(), 0);

    MakeActive(&other);
    Receive(peer, "000000ffBob> un");
    EXPECT_EQ(tray->toolTip(), QStringLiteral("Jaselle : 1 nouveau message"));
    Receive(peer, "000000ffBob> deux");
    Receive(peer, "00ff0000System> Eve viens de se connecter");
    EXPECT_EQ(form->UnreadCount(), 3);
    EXPECT_EQ(tray->toolTip(), QStringLiteral("Jaselle : 3 nouveaux messages"));
    EXPECT_NE(tray->icon().cacheKey(), plainIcon);

    MakeActive(form.get());
    EXPECT_EQ(form->UnreadCount(), 0);
    EXPECT_EQ(tray->toolTip(), QStringLiteral("Jaselle"));

    // A click on the icon brings the window back.
    MakeActive(&other);
    Receive(peer, "000000ffBob> reviens");
    emit tray->activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
    EXPECT_EQ(form->UnreadCount(), 0);

    form->SetPreferences(Preferences{});
    EXPECT_EQ(form->TrayIcon(), nullptr);
}

// jaselle.conf switches them on when the window is made; the dialog switches them off.
TEST_F(AlertPrefsTest, TheFileAndTheDialogSwitchNotificationsAndTheTray) {
    Preferences p;
    p.Notify = NotifyMode::Mentions;
    p.TrayEnabled = true;
    ASSERT_TRUE(SavePreferences(PreferencesPath(), p));
    form.reset();
    form = std::make_unique<TCausinoForm>();
    EXPECT_NE(form->Notifier(), nullptr);
    ASSERT_NE(form->TrayIcon(), nullptr);
    EXPECT_EQ(form->TrayIcon()->toolTip(), QStringLiteral("Jaselle"));

    bool answered = false;
    QTimer::singleShot(0, form.get(), [&] {
        auto* dialog = qobject_cast<PreferencesDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr)
            return;
        answered = true;
        dialog->NotifyChoice->setCurrentIndex(0);
        dialog->TrayBox->click();
        dialog->OkButton->click();
    });
    QTimer watchdog; // a dialog left open fails the test instead of hanging it
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] {
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            d->reject();
    });
    watchdog.start(5000);
    form->mnuPreferences->trigger();
    ASSERT_TRUE(answered);
    EXPECT_EQ(form->Notifier(), nullptr);
    EXPECT_EQ(form->TrayIcon(), nullptr);
    EXPECT_EQ(LoadPreferences(PreferencesPath()), Preferences{});
}

// Run in a process of its own (ctest ui_alertprefs_defaults): no other test may have used the
// session bus before, so the bus shows whether the window connected to it.
TEST_F(AlertPrefsTest, DefaultsMakeNoBusCallNoTrayAndAlertAsBefore) {
    form->SetPreferences(Preferences{});
    EXPECT_EQ(form->Notifier(), nullptr);
    EXPECT_EQ(form->TrayIcon(), nullptr);
    RawPeer& peer = AddPeer();
    for (QWidget* w : {static_cast<QWidget*>(&other), static_cast<QWidget*>(form.get())}) {
        MakeActive(w);
        alerts.Beeps = 0;
        Receive(peer, "000000ffBob> salut Moi, un caf\xE9 ?");
        EXPECT_TRUE(LastLineBold());
        Receive(peer, "000000ffBob> un caf\xE9 ?");
        EXPECT_FALSE(LastLineBold());
        EXPECT_EQ(alerts.Beeps, 2);
    }
    EXPECT_TRUE(server->Calls.empty());
    const QStringList names = Bus->Names();
    EXPECT_EQ(names.size(), 2) << names.join(' ').toStdString(); // the fake's unique and well-known
}

// Closing the window ends the program also with the tray icon shown (own process:
// ui_alertprefs_close).
TEST_F(AlertPrefsTest, ClosingTheWindowWithTheTrayStillEndsTheProgram) {
    Preferences p;
    p.TrayEnabled = true;
    form->SetPreferences(p);
    other.hide();
    QApplication::setQuitOnLastWindowClosed(true);
    QTimer::singleShot(100, form.get(), [this] { form->close(); });
    QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(7); });
    EXPECT_EQ(QApplication::exec(), 0);
    QApplication::setQuitOnLastWindowClosed(false);
}

} // namespace
