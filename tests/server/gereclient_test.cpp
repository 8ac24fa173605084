// The relay and its TGereClients against a recording observer, without the form: what reaches
// the other clients, what the relay reports for each line and at the end of a session, its
// limits, and two relays in one process. The listeners take free ports, so these tests do not
// hold the port-2200 lock.
#include "platform/wsocket.h"
#include "server/gereclient.h"
#include "server/relay.h"
#include "tests/support/rawpeer.h"
#include "tests/support/recordingview.h"

#include <QElapsedTimer>
#include <QObject>
#include <cerrno>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

class GereClientTest : public ::testing::Test {
protected:
    void SetUp() override { relay.Listen("127.0.0.1", 0); }
    void TearDown() override {
        peers.clear();
        PumpUntil([&] { return relay.Count() == 0; }, 1000);
    }
    RawPeer& AddPeer(Relay& to) {
        const int before = to.Count();
        peers.push_back(std::make_unique<RawPeer>());
        EXPECT_TRUE(peers.back()->Connect(to.SrvWSocket.BoundPort()));
        EXPECT_TRUE(PumpUntil([&] { return to.Count() > before; }));
        return *peers.back();
    }
    RawPeer& AddPeer() { return AddPeer(relay); }
    int Count() const { return relay.Count(); }

    RecordingView view;
    Relay relay{view};
    std::vector<std::unique_ptr<RawPeer>> peers;
};

TEST_F(GereClientTest, EachLineIsRelayedThenDrawnThenAlertsAreRaised) {
    RawPeer& p = AddPeer();
    RawPeer& q = AddPeer();
    RawPeer& r = AddPeer();
    const QByteArray bytes = "000000ffQ> salut Bob\r\n00000000System> Ana viens de se connecter\n";
    q.Send(bytes);
    ASSERT_TRUE(r.WaitForBytes(bytes.size()));
    ASSERT_TRUE(p.WaitForBytes(bytes.size()));
    EXPECT_EQ(r.Received, bytes) << "relayed byte for byte";
    EXPECT_EQ(p.Received, bytes);
    ASSERT_TRUE(PumpUntil([&] { return view.Calls.size() >= 4; }));
    EXPECT_EQ(view.Calls, (QStringList{"draw 000000ff|Q>| salut Bob\r @Bob",
                                       "alerts sound=1 flash=0",
                                       "draw 00000000|System>| Ana viens de se connecter @Bob",
                                       "alerts sound=1 flash=0"}));
    q.Poll();
    EXPECT_TRUE(q.Received.isEmpty()) << "never back to the sender";
}

// The view leaves a line undrawn (an ignored sender): relayed all the same, no alert for it.
TEST_F(GereClientTest, ALineTheViewDoesNotShowRaisesNoAlert) {
    view.Hidden = {"Troll>"};
    RawPeer& p = AddPeer();
    RawPeer& q = AddPeer();
    const QByteArray bytes = "000000ffTroll> spam\r\n000000ffQ> salut\r\n";
    q.Send(bytes);
    ASSERT_TRUE(p.WaitForBytes(bytes.size()));
    EXPECT_EQ(p.Received, bytes);
    ASSERT_TRUE(PumpUntil([&] { return view.Calls.size() >= 3; }));
    EXPECT_EQ(view.Calls, (QStringList{"hide 000000ff|Troll>| spam\r @Bob", "draw 000000ff|Q>| salut\r @Bob",
                                       "alerts sound=1 flash=0"}));
}

// Each end is reported once, with its code (0 for a close, the reset's code), after the client
// left the count.
TEST_F(GereClientTest, EachClientLeavingIsReportedOnceWithItsCode) {
    RawPeer& p = AddPeer();
    RawPeer& q = AddPeer();
    q.Close();
    ASSERT_TRUE(PumpUntil([&] { return Count() == 1; }));
    EXPECT_EQ(view.Calls, QStringList{"left 0"});
    p.Reset();
    ASSERT_TRUE(PumpUntil([&] { return Count() == 0; }));
    EXPECT_EQ(view.Calls, (QStringList{"left 0", "left 10054"}));
    EXPECT_EQ(relay.Newest(), nullptr);
}

// The limits: a connection past the total or its address's share is closed at once; the first
// of a burst is reported at once, the others together once the address has been quiet for a
// second (a client reconnecting in a loop must not flood the log); a leave makes room again.
TEST_F(GereClientTest, TheLimitsRefuseConnectionsAndALeaveMakesRoom) {
    struct Case {
        RelayLimits limits;
        RelayRefusal::Cause cause;
    };
    for (const Case& c : {Case{{2, 0, true}, RelayRefusal::Cause::TotalLimit},
                          Case{{0, 2, true}, RelayRefusal::Cause::AddressLimit}}) {
        RecordingView limited;
        Relay small(limited, c.limits);
        small.Listen("127.0.0.1", 0);
        RawPeer& a = AddPeer(small);
        AddPeer(small);
        for (int i = 0; i < 5; ++i) {
            RawPeer third;
            ASSERT_TRUE(third.Connect(small.SrvWSocket.BoundPort()));
            ASSERT_TRUE(third.WaitForClose());
        }
        EXPECT_EQ(small.Count(), 2);
        const QString first = QStringLiteral("refused %1 0").arg(int(c.cause));
        EXPECT_EQ(limited.Calls, QStringList{first});
        ASSERT_TRUE(PumpUntil([&] { return limited.Calls.size() == 2; }, 3000));
        EXPECT_EQ(limited.Calls, (QStringList{first, QStringLiteral("refused %1 4 more").arg(int(c.cause))}));
        limited.Calls.clear();
        a.Close();
        ASSERT_TRUE(PumpUntil([&] { return small.Count() == 1; }));
        AddPeer(small);
        EXPECT_EQ(small.Count(), 2);
        if (c.limits.MaxPerAddress > 0) {
            EXPECT_EQ(small.CountFrom("127.0.0.1"), 2);
        }
        peers.clear();
        ASSERT_TRUE(PumpUntil([&] { return small.Count() == 0; }));
    }
}

// A connection reset before it was taken has no peer address: it is closed at once and
// refused, never a client outside the per-address limit whose lines are relayed.
TEST_F(GereClientTest, AConnectionGoneBeforeItIsTakenIsRefused) {
    RawPeer& a = AddPeer();
    RawPeer gone;
    ASSERT_TRUE(gone.Connect(relay.SrvWSocket.BoundPort()));
    gone.Send("00000000gone> pas moi\r\n");
    gone.Reset(); // before the relay's loop runs: the kernel still has it in the backlog
    view.Calls.clear();
    RawPeer& b = AddPeer();
    ASSERT_FALSE(view.Calls.isEmpty());
    EXPECT_EQ(view.Calls.first(),
              QStringLiteral("refused %1 %2").arg(int(RelayRefusal::Cause::Gone)).arg(ENOTCONN));
    EXPECT_EQ(Count(), 2);
    const QByteArray line = "00000000B> moi\r\n";
    b.Send(line);
    ASSERT_TRUE(a.WaitForBytes(line.size()));
    EXPECT_EQ(a.Received, line);
}

// The hub's rule for "Termine": a client's exact line "Termine" is what a server says at its
// stop, and is held back, reported once per client; "Termine\r" and the rest pass. Without the
// rule (the desktop node) it is relayed and reported as any line.
TEST_F(GereClientTest, AClientsShutdownLineIsHeldOnlyWhenTheRelaySaysSo) {
    const QByteArray sent = "Termine\n00000000A> un\r\nTermine\nTermine\r\n";
    for (const bool hold : {false, true}) {
        RecordingView v;
        RelayLimits limits;
        limits.HoldClientShutdownLine = hold;
        Relay r(v, limits);
        r.Listen("127.0.0.1", 0);
        RawPeer& a = AddPeer(r);
        RawPeer& b = AddPeer(r);
        v.Calls.clear();
        a.Send(sent);
        const QByteArray want = hold ? QByteArray("00000000A> un\r\nTermine\r\n") : sent;
        ASSERT_TRUE(b.WaitForBytes(want.size())) << hold;
        PumpUntil([] { return false; }, 100);
        EXPECT_EQ(b.Received, want) << hold;
        EXPECT_EQ(v.Calls.count(QStringLiteral("held Termine")), hold ? 1 : 0);
        EXPECT_EQ(v.Calls.filter(QStringLiteral("draw ")).size(), hold ? 2 : 4);
        EXPECT_EQ(r.Count(), 2);
        peers.clear();
        ASSERT_TRUE(PumpUntil([&] { return r.Count() == 0; }));
    }
}

// Input pacing: a client past its rate is not read until it has tokens again; its lines all
// arrive, in order, no faster than the rate allows after the burst.
TEST_F(GereClientTest, PacingReadsAFlooderAtItsRateAndLosesNothing) {
    RecordingView v;
    RelayLimits limits;
    limits.MaxLineRate = 200;
    limits.LineBurst = 20;
    Relay r(v, limits);
    r.Listen("127.0.0.1", 0);
    RawPeer& flooder = AddPeer(r);
    RawPeer& reader = AddPeer(r);
    QByteArray lines;
    for (int i = 0; i < 200; ++i)
        lines += "00000000F> " + QByteArray::number(i) + " " + QByteArray(90, 'x') + "\r\n";
    QElapsedTimer t;
    t.start();
    flooder.Send(lines);
    ASSERT_TRUE(reader.WaitForBytes(lines.size(), 10000));
    const qint64 took = t.elapsed();
    EXPECT_EQ(reader.Received, lines);
    // 180 lines past the burst at 200 a second, less the lines of one read (about ten): 0.85 s
    // at least.
    EXPECT_GE(took, 750) << "read faster than its rate";
    peers.clear();
    ASSERT_TRUE(PumpUntil([&] { return r.Count() == 0; }));
}

// A client that leaves inside a traversal (its queue bound, during the send) does not stop the
// walk; one that leaves before its turn is skipped.
TEST_F(GereClientTest, ATraversalGoesOnWhenClientsLeaveDuringIt) {
    AddPeer();
    AddPeer();
    AddPeer();
    std::vector<RelayClient*> visited;
    relay.ForEachClient([&](RelayClient& c) {
        visited.push_back(&c);
        if (visited.size() == 1) {
            RelayClient* next = nullptr;
            relay.ForEachClient([&](RelayClient& other) {
                if (&other != &c && next == nullptr)
                    next = &other;
            });
            next->CloseClient(); // the second goes before its turn
            c.CloseClient();     // and the current one inside its own turn
        }
    });
    EXPECT_EQ(visited.size(), 2u) << "the first, then the third";
    EXPECT_EQ(Count(), 1);
}

// Two relays in one process, each with its own clients; a line relayed by the first reaches the
// second through a client of the first that is a client of the second too (a bridge).
TEST_F(GereClientTest, TwoRelaysInOneProcessRelayBetweenThem) {
    RecordingView otherView;
    Relay other(otherView);
    other.Listen("127.0.0.1", 0);
    RawPeer& a = AddPeer();
    RawPeer& b = AddPeer(other);
    // The bridge: a connection from the first relay's process to the second, accepted by it.
    TWSocket bridgeOut;
    bridgeOut.SetAddr("127.0.0.1");
    bridgeOut.SetPort(QByteArray::number(other.SrvWSocket.BoundPort()));
    bridgeOut.SetProto("tcp");
    bridgeOut.Connect();
    ASSERT_TRUE(PumpUntil([&] { return other.Count() == 2 && bridgeOut.State() == wsConnected; }));
    // Whatever relay 1's client a says is passed on by hand into the bridge, as a node would.
    RawPeer& c = AddPeer();
    EXPECT_EQ(relay.Count(), 2);
    const QByteArray line = "00000000A> de un a deux\r\n";
    a.Send(line);
    ASSERT_TRUE(c.WaitForBytes(line.size()));
    bridgeOut.SendStr(c.Received);
    ASSERT_TRUE(b.WaitForBytes(line.size()));
    EXPECT_EQ(b.Received, line);
    EXPECT_EQ(otherView.Calls,
              (QStringList{"draw 00000000|A>| de un a deux\r @Bob", "alerts sound=1 flash=0"}));
    EXPECT_EQ(view.Calls.first(), "draw 00000000|A>| de un a deux\r @Bob");
    bridgeOut.Close();
    ASSERT_TRUE(PumpUntil([&] { return other.Count() == 1; }));
}

// The sound player's failure passes through the view to the socket layer, which ends that data
// event; the line was relayed before it, and the connection goes on.
TEST_F(GereClientTest, AnAlertThatThrowsEndsTheEventButNotTheSession) {
    RawPeer& p = AddPeer();
    RawPeer& q = AddPeer();
    int thrown = 0;
    view.OnRaiseAlerts = [&] {
        if (thrown++ == 0)
            throw std::runtime_error("no open file");
    };
    q.Send("00000000Q> un\n");
    ASSERT_TRUE(p.WaitForBytes(14));
    ASSERT_TRUE(PumpUntil([&] { return thrown == 1; }));
    q.Send("00000000Q> deux\n");
    ASSERT_TRUE(p.WaitForBytes(14 + 16));
    EXPECT_EQ(p.Received, "00000000Q> un\n00000000Q> deux\n");
    ASSERT_TRUE(PumpUntil([&] { return thrown == 2; }));
    EXPECT_EQ(Count(), 2);
}

} // namespace
