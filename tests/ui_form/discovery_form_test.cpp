// The nodes found on the network at the window, without a daemon (the network itself is tested
// by tests/discovery): the list window's message, the announcement only with [network]
// announce, and a node chosen from the list connected as "Connecter" does.
#include "tests/support/nodefixture.h"

#include "discovery/announcer.h"
#include "discovery/browser.h"
#include "platform/wsocket.h"
#include "ui/networknodes.h"

#include <QAction>
#include <QCompleter>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTreeWidget>

namespace {

class DiscoveryFormTest : public NodeFixture {
protected:
    void SetUp() override {
        // No system bus: what a machine without Avahi gives.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/jaselle-test-bus");
        ASSERT_TRUE(dir.isValid());
        SetPreferencesPath(dir.filePath("jaselle.conf"));
        NodeFixture::SetUp();
        form->edtNom->setText("Bob");
    }
    void TearDown() override {
        NodeFixture::TearDown();
        SetPreferencesPath(QString());
        qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
    QTemporaryDir dir;
};

TEST_F(DiscoveryFormTest, WithoutADaemonTheListSaysSoAndTheRestWorks) {
    form->Browser->Start();
    form->StartServer();
    form->mnuNoeuds->trigger();
    ASSERT_NE(form->frmNoeuds, nullptr);
    EXPECT_TRUE(form->frmNoeuds->isVisible());
    EXPECT_EQ(form->frmNoeuds->windowTitle(), QStringLiteral("Nœuds du réseau"));
    EXPECT_FALSE(form->frmNoeuds->lblEtat->isHidden());
    EXPECT_EQ(form->frmNoeuds->lblEtat->text(),
              QStringLiteral("La découverte n'est pas disponible (Avahi ne fonctionne pas)"));
    EXPECT_EQ(form->frmNoeuds->lstNoeuds->topLevelItemCount(), 0);
    EXPECT_EQ(form->frmNoeuds->lstNoeuds->columnCount(), 4);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(" | ").toStdString();
    // The chat goes on.
    AddPeer();
    EXPECT_EQ(ClientCount(), 1);
    // "Connecter sur" keeps its text and its name; the completer offers nothing.
    EXPECT_EQ(form->ServerEdit->completer(), reinterpret_cast<QCompleter*>(form->ServerCompleter));
    EXPECT_EQ(form->ServerEdit->text(), QStringLiteral("localhost"));
    EXPECT_EQ(form->ServerCompleter->model()->rowCount(), 0);
}

// With the defaults the node announces nothing; with [network] announce, only while it listens.
TEST_F(DiscoveryFormTest, TheNodeIsAnnouncedOnlyWhenAskedAndWhileItListens) {
    form->StartServer();
    EXPECT_EQ(form->Announcer(), nullptr);
    Preferences p = form->CurrentPreferences();
    p.Announce = true;
    form->SetPreferences(p);
    ASSERT_NE(form->Announcer(), nullptr);
    EXPECT_TRUE(form->Announcer()->Running());
    form->StoppedRadioButton->setChecked(true);
    EXPECT_EQ(form->Announcer(), nullptr) << "not listening: nothing to announce";
    form->RunningRadioButton->setChecked(true);
    EXPECT_NE(form->Announcer(), nullptr);
    p.Announce = false;
    form->SetPreferences(p);
    EXPECT_EQ(form->Announcer(), nullptr);
}

// A choice in the list connects even while the button says "Déconnecter" for a client, and it
// keeps the port in "Connecter sur".
TEST_F(DiscoveryFormTest, ANodeChosenInTheListIsJoined) {
    form->StartServer();
    AddPeer(); // the caption now reads "Déconnecter"
    RawServer hub;
    ASSERT_TRUE(hub.Listen(2201));
    form->JoinNode(QStringLiteral("127.0.0.1:2201"));
    ASSERT_TRUE(hub.WaitForPeer());
    const QByteArray arrival = "00000000System> Bob viens de se connecter\n";
    ASSERT_TRUE(hub.Peer.WaitForBytes(arrival.size()));
    EXPECT_EQ(hub.Peer.Received, arrival);
    EXPECT_EQ(form->ServerEdit->text(), QStringLiteral("127.0.0.1:2201"));
    ASSERT_TRUE(PumpUntil([&] { return form->Upstream->Connected(); }));
    EXPECT_EQ(form->ConnectButton->text(), QStringLiteral("&Déconnecter"));
    EXPECT_TRUE(peers.front()->Received.isEmpty()) << "the client got no \"Termine\"";

    // Another choice leaves the first node (its departure notice), then joins.
    RawServer other;
    ASSERT_TRUE(other.Listen(2202));
    form->JoinNode(QStringLiteral("127.0.0.1:2202"));
    ASSERT_TRUE(hub.Peer.WaitForClose());
    EXPECT_EQ(hub.Peer.Received, arrival + "00000000System> Bob est parti(e)\n");
    ASSERT_TRUE(other.WaitForPeer());

    // jasel.cfg keeps the server name as typed, port and all.
    const QString cfg = QCoreApplication::applicationDirPath() + "/jasel.cfg";
    form->WriteSettings();
    QFile file(cfg);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("00000000\r\r\nBob\r\r\n127.0.0.1:2202\r\r\n\r\r\n"));
    file.close();
    QFile::remove(cfg);
}

TEST(NetworkNodes, TextsOfANode) {
    FoundNode node;
    node.Name = QStringLiteral("salle");
    node.Address = QStringLiteral("10.0.0.5");
    node.Port = 2200;
    EXPECT_EQ(CompletionText(node), QStringLiteral("salle (10.0.0.5:2200)"));
    EXPECT_EQ(ConnectText(node), QStringLiteral("10.0.0.5"));
    node.Port = 2201;
    EXPECT_EQ(ConnectText(node), QStringLiteral("10.0.0.5:2201"));
}

} // namespace
