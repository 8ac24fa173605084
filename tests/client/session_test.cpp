// The upstream session against a fake server on 127.0.0.1:2200 (the node in client mode, so the
// port is free for the fake server).
#include "protocol/chatline.h"
#include "tests/support/nodefixture.h"
#include "ui/transcript/transcript.h"
#include "platform/wsocket.h"

#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace {

// QPushButton::text() keeps the mnemonic marker, so the ampersand belongs to these captions or no
// comparison would match.
const QString kConnect = QStringLiteral("&Connecter");
const QString kDisconnect = QStringLiteral("&Déconnecter");

// The form and the fake server share one process and port 2200, so a test that needs server on
// 2200 must leave listening mode first. A press is judged by the caption, the transcript lines and
// the bytes each raw peer received.
class SessionTest : public NodeFixture {
protected:
    // The base set-up comes first because form is used right after it. The name must stay Bob,
    // since arrival and the expected departure notice spell it out.
    void SetUp() override {
        NodeFixture::SetUp();
        form->edtNom->setText("Bob");
    }
    void ClientMode() { form->StoppedRadioButton->setChecked(true); }
    // Listens, accepts `n` clients, then stops listening so the fake server can take the port.
    // The caption is set back to "&Connecter", as when the listener's last client has gone.
    void ClientsThenClientMode(int n) {
        // Peers need a listener to connect to, so the mode changes only after the last one is in.
        // The accepted connections outlive that change: later tests still read "Termine" from
        // them.
        form->StartServer();
        for (int i = 0; i < n; ++i)
            AddPeer();
        ClientMode();
        form->ConnectButton->setText(kConnect);
    }
    // click() emits its signal before returning, so what the handler does directly can be checked
    // on the next line. Anything that waits for the network needs the event loop pumped first.
    void Press() { form->ConnectButton->click(); }
    // Client mode, a fake server, a press, an accepted connection with its arrival notice.
    void ConnectToFakeServer() {
        // A failed ASSERT returns from this helper only; the calling test carries on after it.
        ASSERT_TRUE(server.Listen(2200));
        form->ServerEdit->setText("127.0.0.1");
        Press();
        ASSERT_TRUE(server.WaitForPeer());
        // The server can accept before the client socket reports wsConnected. Tests that press
        // again need that state, because a press during a pending attempt takes another path.
        ASSERT_TRUE(PumpUntil([&] { return form->CliWSocket().State() == wsConnected; }));
        ASSERT_TRUE(server.Peer.WaitForBytes(arrival.size()));
    }
    // Counts whole lines equal to the text, not lines that contain it.
    int Count(const QString& line) const { return int(TranscriptLines().count(line)); }

    RawServer server;
    // The eight leading digits travel on the wire but are not displayed: "00000000Eve> encore"
    // appears as "Eve> encore". Received accumulates, so later comparisons start with these 42
    // bytes.
    const QByteArray arrival = "00000000System> Bob viens de se connecter\n";
};

TEST_F(SessionTest, LocalhostWhileListeningIsRefusedAsSelfConnection) {
    form->StartServer();
    Press();
    ASSERT_TRUE(WaitForLines(1));
    EXPECT_EQ(TranscriptLines(), QStringList{QStringLiteral("Vous essayez de vous connecter à vous-même !!!!")});
    EXPECT_EQ(form->ConnectButton->text(), kConnect);
    // Gives a connection started by mistake time to arrive. It would reach this node's own
    // listener and be counted as a client.
    Settle();
    EXPECT_EQ(ClientCount(), 0) << "no connection attempted";
    EXPECT_NE(form->CliWSocket().State(), wsConnecting);
}

TEST_F(SessionTest, LocalhostInClientModeConnectsAndAnnouncesArrival) {
    ClientMode();
    ASSERT_TRUE(server.Listen(2200));
    Press();
    // The caption changes inside the click, before any connection exists, so "Déconnecter" alone
    // does not mean connected.
    EXPECT_EQ(form->ConnectButton->text(), kDisconnect);
    ASSERT_TRUE(server.WaitForPeer());
    ASSERT_TRUE(server.Peer.WaitForBytes(arrival.size()));
    EXPECT_EQ(server.Peer.Received, arrival);
    ASSERT_TRUE(WaitForLines(1));
    EXPECT_EQ(TranscriptLines().last(), QStringLiteral("Connecté au serveur"));
    EXPECT_TRUE(form->SendButton->isEnabled());
    EXPECT_TRUE(form->MessageEdit->isEnabled());
}

TEST_F(SessionTest, DottedAddressIsLookedUpInsideTheClick) {
    ClientMode();
    ASSERT_TRUE(server.Listen(2200));
    form->ServerEdit->setText("127.0.0.1");
    Press();
    EXPECT_EQ(form->CliWSocket().State(), wsConnecting) << "connect started before the click returned";
}

TEST_F(SessionTest, UnknownHostName) {
    ClientMode();
    form->ServerEdit->setText("nonexistent.invalid");
    Press();
    // The .invalid domain is reserved and never resolves, but a resolver may be slow to say so,
    // hence the longer limit.
    ASSERT_TRUE(WaitForLines(1, 10000));
    EXPECT_EQ(TranscriptLines(), QStringList{QStringLiteral("Nom de serveur inconnu")});
    EXPECT_EQ(form->ConnectButton->text(), kConnect);
}

TEST_F(SessionTest, NothingListeningWithoutClients) {
    ClientMode();
    form->ServerEdit->setText("127.0.0.1");
    Press();
    // The press has already changed the caption, so this waits for the refusal to restore it
    // instead of passing at once.
    ASSERT_TRUE(PumpUntil([&] { return form->ConnectButton->text() == kConnect; }));
    Settle();
    EXPECT_EQ(TranscriptLines(), QStringList{QStringLiteral("Aucun serveur disponible")});
}

TEST_F(SessionTest, NothingListeningWithClientsAlsoDisconnectsTheSendControls) {
    ClientsThenClientMode(1);
    form->ServerEdit->setText("127.0.0.1");
    Press();
    ASSERT_TRUE(PumpUntil([&] { return Count(QStringLiteral("Déconnecté")) == 1; }));
    const QStringList lines = TranscriptLines();
    // Skips the one line written before the refusal. With a client present the refusal also ends
    // the conversation, which adds "Déconnecté" and turns the send controls off.
    EXPECT_EQ(lines.mid(1), (QStringList{"Aucun serveur disponible", "Déconnecté"}));
    EXPECT_FALSE(form->SendButton->isEnabled());
    EXPECT_FALSE(form->MessageEdit->isEnabled());
    EXPECT_EQ(form->ConnectButton->text(), kConnect);
}

TEST_F(SessionTest, DisconnectByTheButtonSendsDepartureThenTermineToClients) {
    ClientsThenClientMode(2);
    ConnectToFakeServer();
    Press();
    // the close handling ran inside the click, before "Termine" went to the clients
    EXPECT_EQ(TranscriptLines().last(), QStringLiteral("Déconnecté"));
    EXPECT_EQ(form->ConnectButton->text(), kConnect);
    ASSERT_TRUE(server.Peer.WaitForClose());
    // Comparing everything received also shows that the server gets the departure notice but no
    // "Termine", which is for the clients alone.
    EXPECT_EQ(server.Peer.Received, arrival + "00000000System> Bob est parti(e)\n");
    for (auto& peer : peers) {
        ASSERT_TRUE(peer->WaitForBytes(8));
        EXPECT_EQ(peer->Received, QByteArray("Termine\n"));
    }
    // Counted again after the event loop has run, so a second close handling would show up as 2.
    EXPECT_EQ(Count(QStringLiteral("Déconnecté")), 1);
}

TEST_F(SessionTest, TermineFromTheServerWithLinesBehindIt) {
    ClientsThenClientMode(1);
    ConnectToFakeServer();
    const int before = alerts.Beeps;
    // Both lines go out in one send, so the second can already be in the client's hands when the
    // first closes the connection. It must still be drawn, after "Déconnecté".
    server.Peer.Send("Termine\n00000000Eve> encore\r\n");
    ASSERT_TRUE(PumpUntil([&] { return TranscriptLines().contains("Eve> encore"); }));
    const QStringList lines = TranscriptLines();
    const qsizetype at = lines.indexOf(QStringLiteral("Le serveur a coupé"));
    ASSERT_GE(at, 0);
    EXPECT_EQ(lines.mid(at), (QStringList{"Le serveur a coupé", "Déconnecté", "Eve> encore"}));
    EXPECT_EQ(alerts.Beeps - before, 2) << "one alert for Termine, one for the line behind it";
    EXPECT_EQ(form->ConnectButton->text(), kConnect);
    ASSERT_TRUE(server.Peer.WaitForClose());
    Settle();
    EXPECT_TRUE(peers[0]->Poll());
    EXPECT_TRUE(peers[0]->Received.isEmpty()) << "lines from upstream are never relayed";
}

TEST_F(SessionTest, ServerGoingAwayWithoutTermine) {
    ClientMode();
    ConnectToFakeServer();
    // The second piece has no line ending. It is dropped at the close, so only "Eve> dernier" is
    // expected.
    server.Peer.Send("00000000Eve> dernier\r\n00000000Eve> coup");
    server.Peer.Close();
    ASSERT_TRUE(PumpUntil([&] { return Count(QStringLiteral("Déconnecté")) == 1; }));
    EXPECT_EQ(TranscriptLines().mid(1), (QStringList{"Eve> dernier", "Déconnecté"}));
    Settle();
    EXPECT_EQ(Count(QStringLiteral("Déconnecté")), 1) << "one close handling per connection";
}

TEST_F(SessionTest, TermineWithACarriageReturnOrBlankIsAnOrdinaryLine) {
    ClientMode();
    ConnectToFakeServer();
    // Lines are cut at the line feed alone, so the first is "Termine" plus a carriage return and
    // the second has a trailing blank. Neither equals the bare word, and the connection stays up.
    server.Peer.Send("Termine\r\nTermine \n");
    ASSERT_TRUE(WaitForLines(3));
    Settle();
    EXPECT_EQ(TranscriptLines().mid(1), (QStringList{"Termine", "Termine "}));
    EXPECT_EQ(form->CliWSocket().State(), wsConnected);
}

TEST_F(SessionTest, UnfinishedLineOfAnEndedConnectionIsNotGluedOntoTheNext) {
    ClientMode();
    ConnectToFakeServer();
    server.Peer.Send("00000000Eve> coup");
    // Lets the unfinished piece arrive and be held before the close; otherwise there might be no
    // leftover to test.
    Settle();
    server.Peer.Close();
    ASSERT_TRUE(PumpUntil([&] { return form->ConnectButton->text() == kConnect; }));
    // ConnectToFakeServer listens on 2200 again, so the first listener has to go.
    server.Close();
    ConnectToFakeServer();
    server.Peer.Send("00000000Ann> neuf\r\n");
    // A leftover kept from the first connection would give "Eve> coup00000000Ann> neuf", and this
    // wait would time out.
    ASSERT_TRUE(PumpUntil([&] { return TranscriptLines().last() == "Ann> neuf"; }));
}

TEST_F(SessionTest, PressWhileALookupIsPendingOnlySendsTermineToClients) {
    ClientsThenClientMode(1);
    ASSERT_TRUE(server.Listen(2200));
    Press(); // "localhost": resolved later, from the loop
    ASSERT_EQ(form->ConnectButton->text(), kDisconnect);
    // The caption offers to disconnect but nothing is connected yet: this press neither cancels
    // the lookup nor restores the caption.
    Press();
    EXPECT_EQ(form->ConnectButton->text(), kDisconnect);
    ASSERT_TRUE(peers[0]->WaitForBytes(8));
    EXPECT_EQ(peers[0]->Received, QByteArray("Termine\n"));
    // the pending lookup goes on and connects
    ASSERT_TRUE(server.WaitForPeer());
    ASSERT_TRUE(server.Peer.WaitForBytes(arrival.size()));
}

TEST_F(SessionTest, EmptyServerNameReachesTheExceptionDisplay) {
    ClientMode();
    form->ServerEdit->clear();
    Press();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0], QStringLiteral("DNS lookup: invalid host name."));
    // The caption had changed before the lookup threw, and nothing sets it back.
    EXPECT_EQ(form->ConnectButton->text(), kDisconnect);
    Settle();
    EXPECT_TRUE(Transcript().isEmpty());
}

TEST_F(SessionTest, LinesFromUpstreamUseTheCurrentNameForMentions) {
    ClientMode();
    ConnectToFakeServer();
    form->edtNom->setText("Zoe"); // typed, not yet announced
    server.Peer.Send("00000000Eve> Zoe ?\r\n");
    ASSERT_TRUE(WaitForLines(2));
    const TranscriptText& text = form->redMesgs->Text();
    // The text ends with a line break, so its last paragraph is empty. With two lines there are
    // three paragraphs, and 3 - 2 = 1 is the index of Eve's.
    EXPECT_TRUE(text.Runs(text.ParagraphCount() - 2).front().Look.Bold);
}

TEST_F(SessionTest, IgnoredSenderFromUpstreamIsNotDrawnNorAlerted) {
    Preferences preferences;
    preferences.Ignored = {QStringLiteral("Troll")};
    form->SetPreferences(preferences);
    ClientMode();
    ConnectToFakeServer();
    // The ignored line goes first: once Eve's is drawn, Troll's has already been handled, and
    // would stand before it if it were shown.
    server.Peer.Send("000000ffTroll> spam\r\n000000ffEve> bonjour\r\n");
    ASSERT_TRUE(WaitForLines(2));
    Settle();
    EXPECT_EQ(TranscriptLines(), (QStringList{"Connecté au serveur", "Eve> bonjour"}));
    // An absolute count: the connection's status line sounds no alert either.
    EXPECT_EQ(alerts.Beeps, 1);
}

} // namespace

namespace {

// "Connecter sur" with a port, while this node listens on 2200 and a fake server on 2201: the
// status line of each text, the caption back to "Connecter", the text left as typed.
TEST_F(SessionTest, HostAndPortTable) {
    form->StartServer();
    ASSERT_TRUE(server.Listen(2201));
    const QString self = QStringLiteral("Vous essayez de vous connecter à vous-même !!!!");
    const struct {
        const char* text;
        QString line;
    } cases[] = {
        {"localhost:0", QStringLiteral("Port invalide")},
        {"localhost:99999", QStringLiteral("Port invalide")},
        {"localhost:abc", QStringLiteral("Port invalide")},
        {"localhost:", QStringLiteral("Port invalide")},
        {"localhost", self},
        {"localhost:2200", self},
        {"127.0.0.1:2200", self},
        {"localhost:2202", QStringLiteral("Aucun serveur disponible")},
        {"nom-inconnu.invalid:2201", QStringLiteral("Nom de serveur inconnu")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        form->ServerEdit->setText(QString::fromUtf8(c.text));
        // The transcript grows from case to case, so each one looks only at what follows this
        // index. Settling before the comparison catches a surplus line.
        const auto before = TranscriptLines().size();
        Press();
        ASSERT_TRUE(WaitForLines(int(before) + 1, 10000));
        Settle();
        EXPECT_EQ(TranscriptLines().mid(before), QStringList{c.line});
        // Also what the next case relies on: its press must start a new attempt.
        EXPECT_EQ(form->ConnectButton->text(), kConnect);
        EXPECT_EQ(form->ServerEdit->text(), QString::fromUtf8(c.text));
        EXPECT_NE(form->CliWSocket().State(), wsConnected);
    }
    EXPECT_EQ(ClientCount(), 0) << "no try reached this node's own port";

    // Another port of this machine is not oneself.
    form->ServerEdit->setText("localhost:2201");
    Press();
    ASSERT_TRUE(server.WaitForPeer());
    ASSERT_TRUE(server.Peer.WaitForBytes(arrival.size()));
    EXPECT_EQ(server.Peer.Received, arrival);
    ASSERT_TRUE(PumpUntil([&] { return TranscriptLines().last() == QStringLiteral("Connecté au serveur"); }));
    EXPECT_EQ(form->CliWSocket().Port(), "2201");
}

// In client mode the loopback address on 2200 is tried, as a bare name is.
TEST_F(SessionTest, HostAndPortInClientModeIsTried) {
    // The table above refuses this same text as self; here the node is not listening, so the
    // address may belong to another server.
    ClientMode();
    ASSERT_TRUE(server.Listen(2200));
    form->ServerEdit->setText("127.0.0.1:2200");
    Press();
    ASSERT_TRUE(server.WaitForPeer());
    ASSERT_TRUE(server.Peer.WaitForBytes(arrival.size()));
    EXPECT_EQ(server.Peer.Received, arrival);
}

} // namespace
