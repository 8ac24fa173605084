// [window] status_bar and [upstream] reconnect at the window: the bar below the bottom bar with
// the window grown by its height, its texts as the listener, the clients and the upstream link
// change, and a lost link retried from the window's button and transcript.
#include "tests/support/nodefixture.h"

#include "platform/wsocket.h"
#include "ui/statusbar.h"
#include "ui/transcript/transcript.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTemporaryDir>

namespace {

class StatusBarTest : public NodeFixture {
protected:
    // The preferences are saved before the base SetUp, because the form it makes reads them as it
    // is built and has to start with the bar and with reconnection on.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        SetPreferencesPath(dir.filePath("jaselle.conf"));
        Preferences p;
        p.StatusBar = true;
        p.Reconnect = true;
        ASSERT_TRUE(SavePreferences(dir.filePath("jaselle.conf"), p));
        QApplication::setQuitOnLastWindowClosed(false);
        NodeFixture::SetUp();
        form->FirstShowDone = true; // no jasel.cfg, no listener unless a test asks
        form->edtNom->setText("Bob");
    }
    void TearDown() override {
        NodeFixture::TearDown();
        SetPreferencesPath(QString());
    }
    // The three texts in the order listener, clients, upstream server, so that a case can compare
    // the whole bar at once.
    QStringList Parts() const {
        return {form->StatusBar()->Listener->text(), form->StatusBar()->Clients->text(), form->StatusBar()->Server->text()};
    }
    // Checking this button stops the form's listener, which leaves port 2200 free for `server`.
    void ClientMode() { form->StoppedRadioButton->setChecked(true); }
    // The caption decides what a click does, so it is set first and the click is a connection
    // attempt whatever the button said before.
    void PressConnect(const QString& name) {
        form->ServerEdit->setText(name);
        form->ConnectButton->setText(QStringLiteral("&Connecter"));
        form->ConnectButton->click();
    }
    QTemporaryDir dir;
    // Plays the upstream node; it holds no port until a case calls Listen.
    RawServer server;
};

TEST_F(StatusBarTest, TheWindowGrowsByTheBarAndTheDesignedLayoutKeepsItsSize) {
    ASSERT_NE(form->StatusBar(), nullptr);
    form->show();
    // The height comes from the bar itself, since it depends on font and style. The lower bound
    // keeps a bar of no height from passing the size checks that follow.
    const int bar = form->StatusBar()->height();
    EXPECT_GT(bar, 10);
    EXPECT_EQ(form->size(), QSize(572, 490 + bar));
    // Two rounds of off and on: a height added or taken away once too often would show in the
    // second. The designed parts fill 41 + 408 + 41 = 490 pixels, and the bar starts right at 490.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(form->Panel1->geometry(), QRect(0, 0, 572, 41));
        EXPECT_EQ(form->redMesgs->geometry(), QRect(0, 41, 572, 408));
        EXPECT_EQ(form->Panel2->geometry(), QRect(0, 449, 572, 41));
        EXPECT_EQ(form->StatusBar()->geometry(), QRect(0, 490, 572, bar));
        // Starts from the form's current set, so that the switch of the bar is the one difference
        // handed back.
        Preferences p = form->CurrentPreferences();
        p.StatusBar = false;
        form->SetPreferences(p);
        EXPECT_EQ(form->size(), QSize(572, 490)) << "off: the designed window again";
        // The bar is hidden and not destroyed, so StatusBar() still gives a pointer that can be
        // used while the preference is off.
        EXPECT_TRUE(form->StatusBar()->isHidden());
        EXPECT_EQ(form->redMesgs->geometry(), QRect(0, 41, 572, 408));
        p.StatusBar = true;
        form->SetPreferences(p);
        EXPECT_EQ(form->size(), QSize(572, 490 + bar));
    }
}

TEST_F(StatusBarTest, TheListenerAndTheClients) {
    EXPECT_EQ(form->StatusBar()->Listener->text(), QStringLiteral("Pas d'\u00e9coute"));
    form->StartServer();
    EXPECT_EQ(Parts(), (QStringList{"En \u00e9coute sur le port 2200", "Aucun client",
                                    "Pas de connexion \u00e0 un serveur"}));
    AddPeer();
    EXPECT_EQ(form->StatusBar()->Clients->text(), QStringLiteral("1 client"));
    RawPeer& second = AddPeer();
    EXPECT_EQ(form->StatusBar()->Clients->text(), QStringLiteral("2 clients"));
    second.Close();
    // The form learns of the close through the event loop, so the text is waited for; after
    // AddPeer the count is right as soon as the call returns.
    EXPECT_TRUE(PumpUntil([&] { return form->StatusBar()->Clients->text() == QStringLiteral("1 client"); }))
        << form->StatusBar()->Clients->text().toStdString();
    // Has to come before server.Listen below, which needs the port that the form gives up here.
    ClientMode();
    EXPECT_EQ(form->StatusBar()->Listener->text(), QStringLiteral("Pas d'\u00e9coute : mode client"));

    ASSERT_TRUE(server.Listen(2200)); // another program holds the port
    form->RunningRadioButton->setChecked(true);
    // The form wants to listen again and finds the port taken. The bar names the port, while the
    // transcript reports the same failure as a Jaselle already running as server.
    EXPECT_EQ(form->StatusBar()->Listener->text(), QStringLiteral("Pas d'\u00e9coute : port 2200 occup\u00e9"));
    EXPECT_TRUE(TranscriptLines().contains(QStringLiteral("Jaselle tourne d\u00e9j\u00e0 en tant que serveur")));
}

TEST_F(StatusBarTest, TheUpstreamLinkAndItsRetries) {
    // Shortens the waits between retries; it is put back to 1 further down, where the announced
    // delay itself is checked.
    form->Upstream->RetryDelayScale = 0.05;
    ClientMode();
    ASSERT_TRUE(server.Listen(2200));
    PressConnect(QStringLiteral("127.0.0.1"));
    // Read straight after the click, before the event loop has run, while the link is still being
    // made.
    EXPECT_EQ(form->StatusBar()->Server->text(), QStringLiteral("Connexion \u00e0 127.0.0.1..."));
    ASSERT_TRUE(server.WaitForPeer());
    ASSERT_TRUE(PumpUntil([&] { return form->Upstream->Connected(); }));
    EXPECT_EQ(form->StatusBar()->Server->text(), QStringLiteral("Connect\u00e9 \u00e0 127.0.0.1"));

    form->ConnectButton->setText(QStringLiteral("&D\u00e9connecter"));
    form->ConnectButton->click(); // the user's own disconnection: no retry
    EXPECT_EQ(form->StatusBar()->Server->text(), QStringLiteral("Pas de connexion \u00e0 un serveur"));

    PressConnect(QStringLiteral("localhost"));
    ASSERT_TRUE(server.WaitForPeer());
    ASSERT_TRUE(PumpUntil([&] { return form->Upstream->Connected(); }));
    // A name is followed by the address it resolved to; an address typed as such, as above, is not
    // repeated in brackets.
    EXPECT_EQ(form->StatusBar()->Server->text(), QStringLiteral("Connect\u00e9 \u00e0 localhost (127.0.0.1)"));

    // The server leaves: the window says when the next try comes, the button offers to connect.
    form->Upstream->RetryDelayScale = 1;
    // Taken before the server's last line is sent, so the announced time is measured from a moment
    // before the loss.
    const QDateTime lost = QDateTime::currentDateTime();
    server.Peer.Send("Termine\n");
    ASSERT_TRUE(PumpUntil([&] { return form->StatusBar()->Server->text().startsWith("Nouvelle tentative"); }));
    EXPECT_EQ(form->ConnectButton->text(), QStringLiteral("&Connecter"));
    const QStringList lines = TranscriptLines();
    // The order counts: the server's leaving, the closed link, then the announced retry, with its
    // delay of 2 s at scale 1.
    EXPECT_EQ(lines.mid(lines.size() - 3),
              (QStringList{"Le serveur a coup\u00e9", "D\u00e9connect\u00e9",
                           "Nouvelle tentative de connexion dans 2 s"}));
    const QString prefix = QStringLiteral("Nouvelle tentative vers localhost \u00e0 ");
    ASSERT_TRUE(form->StatusBar()->Server->text().startsWith(prefix)) << form->StatusBar()->Server->text().toStdString();
    // What follows the prefix has to be a time and nothing else, or the parse gives an invalid
    // QTime.
    const QTime at = QTime::fromString(form->StatusBar()->Server->text().mid(prefix.size()), "HH:mm:ss");
    ASSERT_TRUE(at.isValid());
    const int ahead = lost.time().secsTo(at);
    // The bar shows whole seconds and the loss takes a moment to be noticed, so the 2 s delay is
    // given one second either way.
    EXPECT_GE(ahead, 1);
    EXPECT_LE(ahead, 3);

    // A press connects at once, with the arrival notice.
    form->ConnectButton->click();
    // The limit of 1 second is below the 2 s delay, so a connection that arrives in time comes
    // from the press and not from the retry.
    ASSERT_TRUE(server.WaitForPeer(1000));
    ASSERT_TRUE(server.Peer.WaitForBytes(40));
    // Eight digits of colour come before the text, and Bob is the name that SetUp put in the name
    // box.
    EXPECT_EQ(server.Peer.Received, QByteArray("00000000System> Bob viens de se connecter\n"));
    ASSERT_TRUE(PumpUntil([&] { return form->Upstream->Connected(); }));
    EXPECT_EQ(TranscriptLines().last(), QStringLiteral("Connect\u00e9 au serveur"));
    EXPECT_EQ(form->ConnectButton->text(), QStringLiteral("&D\u00e9connecter"));
}

// A node on another port than 2200: the status bar and the retries keep the port.
TEST_F(StatusBarTest, AnotherPortIsShownAndRetried) {
    form->Upstream->RetryDelayScale = 0.05;
    form->StartServer(); // listening on 2200: localhost:2201 is not oneself
    ASSERT_TRUE(server.Listen(2201));
    PressConnect(QStringLiteral("localhost:2201"));
    EXPECT_EQ(form->StatusBar()->Server->text(), QStringLiteral("Connexion \u00e0 localhost:2201..."));
    ASSERT_TRUE(server.WaitForPeer());
    ASSERT_TRUE(PumpUntil([&] { return form->Upstream->Connected(); }));
    // A port other than 2200 appears twice, after the name as typed and after the resolved
    // address; the case above shows neither for 2200.
    EXPECT_EQ(form->StatusBar()->Server->text(),
              QStringLiteral("Connect\u00e9 \u00e0 localhost:2201 (127.0.0.1:2201)"));

    server.Peer.Send("Termine\n");
    ASSERT_TRUE(PumpUntil([&] { return form->StatusBar()->Server->text().startsWith("Nouvelle tentative"); }));
    EXPECT_TRUE(form->StatusBar()->Server->text().startsWith(
        QStringLiteral("Nouvelle tentative vers localhost:2201 \u00e0 ")));
    // Nothing is clicked here: the new connection has to come from the retry alone, and with the
    // shortened delay 3 seconds leave plenty of room.
    ASSERT_TRUE(server.WaitForPeer(3000)) << "the retry goes to port 2201";
    ASSERT_TRUE(PumpUntil([&] { return form->Upstream->Connected(); }));
    // The socket is asked too, so that a right text in the bar could not hide a connection made
    // elsewhere.
    EXPECT_EQ(form->CliWSocket().Port(), "2201");
}

} // namespace
