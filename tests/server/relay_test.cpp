// The node's relay against real loopback clients: listener, the clients, relaying, drawing,
// alerts and the ends of client sessions.
#include "alerts/mediaplayer.h"
#include "protocol/chatline.h"
#include "server/gereclient.h"
#include "tests/support/nodefixture.h"
#include "ui/transcript/transcript.h"
#include "platform/wsocket.h"

#include <QPushButton>
#include <QLineEdit>
#include <QRadioButton>
#include <QAction>
#include <QThread>

#include <algorithm>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

namespace {

class RelayTest : public NodeFixture {
protected:
    void SetUp() override {
        NodeFixture::SetUp();
        form->StartServer();
        ASSERT_EQ(form->SrvWSocket->State(), wsListening);
    }
    // Clients P, Q, R accepted in this order.
    void ConnectPQR() {
        p = &AddPeer();
        q = &AddPeer();
        r = &AddPeer();
    }
    RawPeer* p = nullptr;
    RawPeer* q = nullptr;
    RawPeer* r = nullptr;
};

const QByteArray kChat = "000000ffQ> Bonjour \xE0 tous\r\n";

TEST_F(RelayTest, AcceptShowsAddressAndEnablesSending) {
    form->mnuFlash->setChecked(false);
    AddPeer();
    EXPECT_EQ(TranscriptLines(), QStringList{QStringLiteral("Connecté à 127.0.0.1")});
    EXPECT_EQ(form->ConnectButton->text(), QStringLiteral("&Déconnecter"));
    EXPECT_TRUE(form->SendButton->isEnabled());
    EXPECT_TRUE(form->MessageEdit->isEnabled());
    EXPECT_EQ(form->Server().Newest()->LocalName, form->UserName()) << "the name it will mention";
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(RelayTest, LineFromOneClientReachesTheOthersNewestFirstAndIsDrawnOnce) {
    ConnectPQR();
    // newest first: R, Q, P
    ASSERT_EQ(ClientCount(), 3);
    q->Send(kChat);
    ASSERT_TRUE(r->WaitForBytes(kChat.size()));
    ASSERT_TRUE(p->WaitForBytes(kChat.size()));
    EXPECT_EQ(r->Received, kChat);
    EXPECT_EQ(p->Received, kChat);
    Settle();
    q->Poll();
    EXPECT_TRUE(q->Received.isEmpty()) << "a client never gets its own line back";
    const QStringList lines = TranscriptLines();
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[3], QStringLiteral("Q> Bonjour à tous"));
    EXPECT_EQ(alerts.Beeps, 1);
}

TEST_F(RelayTest, TwoLinesInOneReadAreRelayedDrawnAndAlertedInOrder) {
    RawPeer& a = AddPeer();
    RawPeer& b = AddPeer();
    const QByteArray two = "00000000A> un\r\n00000000System> A est parti(e)\n";
    a.Send(two);
    ASSERT_TRUE(b.WaitForBytes(two.size()));
    EXPECT_EQ(b.Received, two);
    ASSERT_TRUE(WaitForLines(4));
    EXPECT_EQ(TranscriptLines().mid(2), (QStringList{"A> un", "System> A est parti(e)"}));
    EXPECT_EQ(alerts.Beeps, 2);
}

// A read's lines leave as one run; an alert that throws ends the event after its own line has
// been relayed, and the lines behind it are relayed, once each and in order, with the next data.
TEST_F(RelayTest, AThrowingAlertEndsTheEventAfterItsLineIsRelayed) {
    RawPeer& a = AddPeer();
    RawPeer& b = AddPeer();
    form->mplSon->FileName = "/nonexistent/son.wav"; // named, never opened: the sound alert throws
    const QByteArray l1 = "00000000A> un\r\n", l2 = "00000000A> deux\r\n", l3 = "00000000A> trois\r\n";
    a.Send(l1 + l2 + l3);
    ASSERT_TRUE(b.WaitForBytes(l1.size()));
    Settle();
    b.Poll();
    EXPECT_EQ(b.Received, l1);
    EXPECT_EQ(TranscriptLines().mid(2), QStringList{"A> un"});
    form->mplSon->FileName.clear();
    const QByteArray l4 = "00000000A> quatre\r\n";
    a.Send(l4);
    ASSERT_TRUE(b.WaitForBytes(l1.size() + l2.size() + l3.size() + l4.size()));
    Settle();
    b.Poll();
    EXPECT_EQ(b.Received, l1 + l2 + l3 + l4);
    EXPECT_EQ(TranscriptLines().mid(2), (QStringList{"A> un", "A> deux", "A> trois", "A> quatre"}));
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(RelayTest, TermineFromAClientIsAnOrdinaryLine) {
    RawPeer& a = AddPeer();
    RawPeer& b = AddPeer();
    a.Send("Termine\r\n");
    ASSERT_TRUE(b.WaitForBytes(9));
    EXPECT_EQ(b.Received, QByteArray("Termine\r\n"));
    ASSERT_TRUE(WaitForLines(3));
    EXPECT_EQ(TranscriptLines().last(), QStringLiteral("Termine"));
    Settle();
    EXPECT_EQ(ClientCount(), 2);
    EXPECT_TRUE(a.Poll());
    EXPECT_TRUE(b.Poll());
}

TEST_F(RelayTest, SecondListenerReportsARunningInstanceWithoutAnErrorBox) {
    TCausinoForm second;
    second.StartServer();
    EXPECT_EQ(second.redMesgs->toPlainText(),
              QStringLiteral("Jaselle tourne déjà en tant que serveur\n"));
    EXPECT_TRUE(second.StoppedRadioButton->isChecked());
    EXPECT_FALSE(second.RunningRadioButton->isChecked());
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(RelayTest, ClientModeRefusesNewConnectionsButKeepsRelaying) {
    RawPeer& a = AddPeer();
    RawPeer& b = AddPeer();
    form->StoppedRadioButton->setChecked(true);
    EXPECT_NE(form->SrvWSocket->State(), wsListening);
    EXPECT_FALSE(form->RunningRadioButton->isChecked());
    RawPeer late;
    EXPECT_FALSE(late.Connect(2200));
    a.Send(kChat);
    ASSERT_TRUE(b.WaitForBytes(kChat.size()));
    EXPECT_EQ(b.Received, kChat);

    // and back: listening again on the same port
    form->RunningRadioButton->setChecked(true);
    EXPECT_EQ(form->SrvWSocket->State(), wsListening);
    AddPeer();
    EXPECT_EQ(ClientCount(), 3);
}

TEST_F(RelayTest, LastClientLeavingResetsTheCaptionAndAddsNoLine) {
    RawPeer& a = AddPeer();
    RawPeer& b = AddPeer();
    form->ConnectButton->setText("&Déconnecter");
    a.Close();
    ASSERT_TRUE(PumpUntil([&] { return ClientCount() == 1; }));
    EXPECT_EQ(form->ConnectButton->text(), QStringLiteral("&Déconnecter")) << "another client remains";
    b.Close();
    ASSERT_TRUE(PumpUntil([&] { return ClientCount() == 0; }));
    EXPECT_EQ(form->ConnectButton->text(), QStringLiteral("&Connecter"));
    EXPECT_TRUE(form->ConnectButton->isEnabled());
    EXPECT_TRUE(form->SendButton->isEnabled());
    EXPECT_TRUE(form->MessageEdit->isEnabled());
    EXPECT_EQ(TranscriptLines().size(), 2) << "only the two accept lines";
}

TEST_F(RelayTest, LastLinesOfALeavingClientAreRelayedBeforeItGoes) {
    RawPeer& a = AddPeer();
    RawPeer& b = AddPeer();
    a.Send(kChat + "00000000A> unfinished");
    a.Close();
    ASSERT_TRUE(PumpUntil([&] { return ClientCount() == 1; }));
    ASSERT_TRUE(b.WaitForBytes(kChat.size()));
    Settle();
    b.Poll();
    EXPECT_EQ(b.Received, kChat) << "the unterminated last line is dropped";
}

TEST_F(RelayTest, ClientResetDuringSendToClientsLeavesTheListAndTheRestStillReceive) {
    ConnectPQR();
    q->Reset();
    QThread::msleep(50); // the reset arrives without the node seeing it yet
    const QByteArray line = BuildChatLine(0, "Moi", "salut");
    form->Server().SendToClients(line); // R, then Q (fails inside its send), then P
    EXPECT_EQ(ClientCount(), 2);
    ASSERT_TRUE(r->WaitForBytes(line.size()));
    ASSERT_TRUE(p->WaitForBytes(line.size()));
    EXPECT_EQ(p->Received, line);
    Settle(); // the released client is destroyed after the event
    EXPECT_EQ(ClientCount(), 2);
}

TEST_F(RelayTest, ResetClientsDuringARelayNeverBreakTheWalk) {
    // The relay from one client walks the list while other clients fail inside their sends.
    RawPeer& sender = AddPeer();
    std::vector<RawPeer*> healthy;
    std::vector<RawPeer*> failing;
    for (int i = 0; i < 6; ++i)
        (i % 2 ? failing : healthy).push_back(&AddPeer());
    for (RawPeer* f : failing)
        f->Reset();
    QThread::msleep(50);
    sender.Send(kChat);
    for (RawPeer* h : healthy) {
        ASSERT_TRUE(h->WaitForBytes(kChat.size()));
        EXPECT_EQ(h->Received, kChat);
    }
    ASSERT_TRUE(PumpUntil([&] { return ClientCount() == 4; }));
}

TEST_F(RelayTest, MentionUsesTheNameKnownWhenTheClientWasAccepted) {
    form->edtNom->setText("Al");
    RawPeer& a = AddPeer();
    AddPeer();
    a.Send("00000000A> Alors\r\n");
    ASSERT_TRUE(WaitForLines(3));
    // the sender run and the text run of the drawn line are bold
    const std::vector<TextRun> runs = form->redMesgs->Text().Runs(2);
    ASSERT_FALSE(runs.empty());
    for (const TextRun& run : runs)
        EXPECT_TRUE(run.Look.Bold) << run.Text.toStdString();
}

// A burst past the descriptor limit: the node takes what it has room for, refuses the rest at
// once and says so once; the listener stays, and once the burst has gone a new client is served.
TEST_F(RelayTest, BurstPastTheDescriptorLimitIsRefusedOnceAndTheNodeGoesOnServing) {
    RawPeer& healthy = AddPeer();
    std::vector<std::unique_ptr<RawPeer>> burst(20);
    for (auto& peer : burst) {
        peer = std::make_unique<RawPeer>();
        ASSERT_TRUE(peer->Connect(2200)); // waits in the backlog: the loop does not run
    }
    rlimit saved{};
    ::getrlimit(RLIMIT_NOFILE, &saved);
    rlimit low = saved;
    low.rlim_cur = 256;
    ::setrlimit(RLIMIT_NOFILE, &low);
    std::vector<int> held;
    for (int fd; (fd = ::dup(0)) >= 0;)
        held.push_back(fd);
    ::close(held.back()); // room for one connection
    held.pop_back();
    const auto closed = [&] {
        return std::count_if(burst.begin(), burst.end(), [](auto& peer) { return !peer->Poll(); });
    };
    const bool refused = PumpUntil([&] { return closed() == 19; });
    Settle();
    for (int fd : held)
        ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_TRUE(refused);
    EXPECT_EQ(ClientCount(), 2);
    const QStringList lines{"Connecté à 127.0.0.1", "Connecté à 127.0.0.1",
                            "Connexions refusées : trop de connexions ouvertes"};
    EXPECT_EQ(TranscriptLines(), lines);
    EXPECT_EQ(form->SrvWSocket->State(), wsListening);
    EXPECT_TRUE(form->RunningRadioButton->isChecked());
    EXPECT_TRUE(errors.isEmpty());

    burst.clear();
    ASSERT_TRUE(PumpUntil([&] { return ClientCount() == 1; }));
    RawPeer& next = AddPeer();
    healthy.Send(kChat);
    ASSERT_TRUE(next.WaitForBytes(kChat.size()));
    EXPECT_EQ(next.Received, kChat);
}

// This node ignores a sender: its lines still reach the others byte for byte (the hub serves
// everyone), and here they are neither drawn nor alerted, in whatever case the name comes.
TEST_F(RelayTest, IgnoredSenderIsRelayedButNotDrawnNorAlerted) {
    Preferences preferences;
    preferences.Ignored = {QStringLiteral("Troll")};
    form->SetPreferences(preferences);
    RawPeer& a = AddPeer();
    RawPeer& b = AddPeer();
    const QByteArray lines = "000000ffTroll> spam\r\n000000ffAna> salut Troll\r\n000000fftroll> encore\r\n";
    a.Send(lines);
    ASSERT_TRUE(b.WaitForBytes(lines.size()));
    EXPECT_EQ(b.Received, lines);
    ASSERT_TRUE(WaitForLines(3));
    Settle();
    EXPECT_EQ(TranscriptLines().mid(2), QStringList{"Ana> salut Troll"});
    EXPECT_EQ(alerts.Beeps, 1);
}

} // namespace
