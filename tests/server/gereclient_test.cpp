// TGereClient against a recording view, without the form: what reaches the other clients, and
// what the relay asks of the window for each line and at the end of a session. The listener
// takes a free port, so these tests do not hold the port-2200 lock.
#include "platform/wsocket.h"
#include "server/clientlist.h"
#include "server/gereclient.h"
#include "tests/support/rawpeer.h"
#include "tests/support/recordingview.h"

#include <QObject>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

class GereClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        listener.SetAddr("127.0.0.1");
        listener.SetPort("0");
        listener.OnSessionAvailable = [this](TWSocket*, uint16_t) {
            auto* client = new TGereClient(&owner, view, "Bob", listener.Accept());
            client->SoundAlert = true;
        };
        listener.Listen();
    }
    void TearDown() override {
        peers.clear();
        PumpUntil([] { return ClientList == nullptr; }, 1000);
        while (ClientList != nullptr)
            RemoveClient(ClientList->Client);
    }
    RawPeer& AddPeer() {
        const int before = Count();
        peers.push_back(std::make_unique<RawPeer>());
        EXPECT_TRUE(peers.back()->Connect(listener.BoundPort()));
        EXPECT_TRUE(PumpUntil([&] { return Count() > before; }));
        return *peers.back();
    }
    static int Count() {
        int n = 0;
        for (TClientNode* node = ClientList; node != nullptr; node = node->Next)
            ++n;
        return n;
    }

    QObject owner; // owns the clients, as the form does
    TWSocket listener;
    RecordingView view;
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

TEST_F(GereClientTest, OnlyTheLastClientLeavingOffersToConnectAgain) {
    RawPeer& p = AddPeer();
    RawPeer& q = AddPeer();
    q.Close();
    ASSERT_TRUE(PumpUntil([] { return Count() == 1; }));
    EXPECT_TRUE(view.Calls.isEmpty()) << view.Calls.join(" / ").toStdString();
    p.Reset();
    ASSERT_TRUE(PumpUntil([] { return Count() == 0; }));
    EXPECT_EQ(view.Calls, (QStringList{"caption Connecter", "enable connect"}));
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
