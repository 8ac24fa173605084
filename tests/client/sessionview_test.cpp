// ClientSession against a recording view, without the form: the sequence of captions, status
// lines and send-control changes over a connection's life, against a fake server on
// 127.0.0.1:2200 (the session always connects to port 2200).
#include "client/clientsession.h"
#include "platform/wsocket.h"
#include "tests/support/rawpeer.h"
#include "server/relay.h"
#include "tests/support/recordingview.h"

#include <QObject>
#include <gtest/gtest.h>

namespace {

class SessionViewTest : public ::testing::Test {
protected:
    // Press, then a fake server's accept and the arrival notice.
    void Connect() {
        ASSERT_TRUE(server.Listen(2200));
        session.ConnectButtonClick();
        ASSERT_TRUE(server.WaitForPeer());
        ASSERT_TRUE(server.Peer.WaitForBytes(arrival.size()));
        ASSERT_TRUE(PumpUntil([&] { return view.SendOn; }));
    }
    bool WaitForCalls(qsizetype n) { return PumpUntil([&] { return view.Calls.size() >= n; }); }

    QObject owner;
    RecordingView view;
    Relay relay{view}; // not listening: this node is a client only
    ClientSession session{&owner, view, relay, kNodePort};
    RawServer server;
    const QByteArray arrival = "00000000System> Bob viens de se connecter\n";
};

TEST_F(SessionViewTest, ConnectThenTermineFromTheServer) {
    Connect();
    EXPECT_EQ(server.Peer.Received, arrival);
    EXPECT_EQ(view.Calls, (QStringList{"caption D\u00e9connecter", "status Connect\u00e9 au serveur",
                                       "send on"}));
    view.Calls.clear();
    view.Flash = true;
    server.Peer.Send("000000ffAna> salut Bob\nTermine\n");
    ASSERT_TRUE(WaitForCalls(7)) << view.Calls.join(" / ").toStdString();
    EXPECT_EQ(view.Calls, (QStringList{"draw 000000ff|Ana>| salut Bob @Bob", "alerts sound=1 flash=1",
                                       "insert Le serveur a coup\u00e9\r\n",
                                       "caption Connecter", "send off",
                                       "status D\u00e9connect\u00e9", "alerts sound=1 flash=1"}));
}

TEST_F(SessionViewTest, TheButtonWhileConnectedSendsTheDepartureAndCloses) {
    Connect();
    view.Calls.clear();
    session.ConnectButtonClick();
    ASSERT_TRUE(server.Peer.WaitForClose());
    EXPECT_EQ(server.Peer.Received, arrival + "00000000System> Bob est parti(e)\n");
    EXPECT_EQ(view.Calls, (QStringList{"caption Connecter", "send off",
                                       "status D\u00e9connect\u00e9"}));
}

TEST_F(SessionViewTest, ARefusedConnectOutOfConversationSaysOnlyThat) {
    session.ConnectButtonClick();
    ASSERT_TRUE(PumpUntil([&] { return view.Offered; }));
    EXPECT_EQ(view.Calls, (QStringList{"caption D\u00e9connecter", "status Aucun serveur disponible",
                                       "caption Connecter"}));
}

TEST_F(SessionViewTest, ARefusedConnectInAConversationEndsIt) {
    view.SendOn = true; // a client of this node is connected
    session.ConnectButtonClick();
    ASSERT_TRUE(PumpUntil([&] { return !view.SendOn; }));
    EXPECT_EQ(view.Calls, (QStringList{"caption D\u00e9connecter", "status Aucun serveur disponible",
                                       "caption Connecter", "send off",
                                       "status D\u00e9connect\u00e9"}));
}

} // namespace
