// [upstream] reconnect against a fake server on 127.0.0.1:2200 that drops the connection, refuses
// (closed), then accepts again, with a recording view: what each retry says and does, the waits
// (scaled down), the arrival notice on each success, and what stops the retries.
#include "client/clientsession.h"
#include "platform/wsocket.h"
#include "server/relay.h"
#include "tests/support/rawpeer.h"
#include "tests/support/recordingview.h"

#include <QElapsedTimer>
#include <QObject>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <ostream>
#include <utility>
#include <vector>

// Readable failure messages.
static void PrintTo(const QStringList& l, std::ostream* os) {
    *os << '[' << l.join(QStringLiteral(" | ")).toStdString() << ']';
}

namespace {

constexpr double kScale = 0.05; // a 2 s step waits 100 ms here
const QString kDrop = QStringLiteral("status D\u00e9connect\u00e9");

// A recording view that also notes when each try starts (its first step sets the caption).
class TimedView : public RecordingView {
public:
    void ShowDisconnectCaption() override {
        RecordingView::ShowDisconnectCaption();
        TryStarts.push_back(Clock.elapsed());
        if (OnTryStart)
            std::exchange(OnTryStart, nullptr)();
    }
    void AppendStatusLine(QByteArrayView text) override {
        RecordingView::AppendStatusLine(text);
        if (text.startsWith("Nouvelle tentative"))
            RetryScheduled.push_back(Clock.elapsed());
    }
    QElapsedTimer Clock;
    std::vector<qint64> TryStarts;
    std::vector<qint64> RetryScheduled;
    std::function<void()> OnTryStart; // once, as the next try starts (before its lookup)
};

// The seconds a "Nouvelle tentative de connexion dans N s" line gives, or -1.
int RetrySeconds(const QString& call) {
    static const QRegularExpression line(
        QStringLiteral("^status Nouvelle tentative de connexion dans (\\d+) s$"));
    const QRegularExpressionMatch m = line.match(call);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

class ReconnectTest : public ::testing::Test {
protected:
    void SetUp() override {
        view.Clock.start();
        session.SetReconnect(true);
        session.RetryDelayScale = kScale;
    }
    // The user's press, a fake server's accept and the arrival notice.
    void Connect() {
        ASSERT_TRUE(server.Listen(2200));
        session.ConnectButtonClick();
        ExpectAccepted();
    }
    // The fake server takes the next connection, which announces the user.
    void ExpectAccepted(int timeoutMs = 3000) {
        ASSERT_TRUE(server.WaitForPeer(timeoutMs));
        ASSERT_TRUE(server.Peer.WaitForBytes(arrival.size()));
        EXPECT_EQ(server.Peer.Received, arrival);
        ASSERT_TRUE(PumpUntil([&] { return session.Connected() && view.SendOn; }));
    }
    bool WaitFor(const QString& call, int timeoutMs = 3000) {
        return PumpUntil([&] { return view.Calls.contains(call); }, timeoutMs);
    }
    qsizetype Count(const QString& call) const { return view.Calls.count(call); }
    std::vector<int> Waits() const {
        std::vector<int> seconds;
        for (const QString& c : view.Calls)
            if (RetrySeconds(c) >= 0)
                seconds.push_back(RetrySeconds(c));
        return seconds;
    }

    QObject owner;
    TimedView view;
    Relay relay{view}; // not listening unless a test says so
    TWSocket& listener = relay.SrvWSocket;
    ClientSession session{&owner, view, relay, kNodePort};
    RawServer server;
    const QByteArray arrival = "00000000System> Bob viens de se connecter\n";
};

// The whole story: a reset, two refused retries, an accepted one. Each wait is a step of 2, 4,
// 8 s (within 10 %), shown in the transcript and kept by the timer.
TEST_F(ReconnectTest, ADroppedLinkIsRetriedThroughRefusalsUntilTheServerAcceptsAgain) {
    Connect();
    view.Calls.clear();
    server.Close(); // from now on a try is refused
    server.Peer.Reset();
    ASSERT_TRUE(PumpUntil([&] { return Waits().size() == 3; }, 5000))
        << view.Calls.join(" / ").toStdString();
    ASSERT_TRUE(server.Listen(2200));
    ExpectAccepted();

    const QStringList refused = {"caption D\u00e9connecter", "status Aucun serveur disponible",
                                 "caption Connecter"};
    QStringList expected = {"caption Connecter", "send off", kDrop, view.Calls[3]};
    expected << refused << view.Calls[7] << refused << view.Calls[11]
             << QStringList{"caption D\u00e9connecter", "status Connect\u00e9 au serveur", "send on"};
    EXPECT_EQ(view.Calls, expected);
    const std::vector<int> waits = Waits();
    EXPECT_EQ(waits[0], 2);
    EXPECT_EQ(waits[1], 4);
    EXPECT_GE(waits[2], 7);
    EXPECT_LE(waits[2], 9);

    // Each try came its wait (scaled) after the line that announced it.
    ASSERT_EQ(view.RetryScheduled.size(), 3u);
    ASSERT_EQ(view.TryStarts.size(), 4u) << "the press, then three retries";
    for (size_t i = 0; i < 3; ++i) {
        const qint64 waited = view.TryStarts[i + 1] - view.RetryScheduled[i];
        const double step = 2000.0 * (1 << i) * kScale;
        EXPECT_GE(waited, qint64(step * 0.9) - 2) << "try " << i;
        EXPECT_LE(waited, qint64(step * 1.1) + 150) << "try " << i;
    }
    EXPECT_EQ(session.LinkState(), ClientSession::Link::Connected);
}

TEST_F(ReconnectTest, TheWaitsDoubleUpToAMinuteAndStayThere) {
    session.RetryDelayScale = 0.005;
    Connect();
    server.Close();
    server.Peer.Reset();
    ASSERT_TRUE(PumpUntil([&] { return Waits().size() == 8; }, 5000));
    const int steps[] = {2, 4, 8, 16, 32, 60, 60, 60};
    for (size_t i = 0; i < std::size(steps); ++i) {
        EXPECT_GE(Waits()[i], int(steps[i] * 0.9)) << "wait " << i;
        EXPECT_LE(Waits()[i], std::min(60, int(steps[i] * 1.1 + 0.5))) << "wait " << i;
    }
}

TEST_F(ReconnectTest, TermineFromTheServerIsRetriedAndEachSuccessAnnouncesTheUser) {
    Connect();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        view.Calls.clear();
        server.Peer.Send("Termine\n");
        ASSERT_TRUE(WaitFor(QStringLiteral("status Connect\u00e9 au serveur")))
            << view.Calls.join(" / ").toStdString();
        EXPECT_EQ(view.Calls.mid(0, 5),
                  (QStringList{"insert Le serveur a coup\u00e9\r\n", "caption Connecter", "send off",
                               kDrop, "status Nouvelle tentative de connexion dans 2 s"}))
            << "a success starts the steps again from 2 s";
        EXPECT_EQ(view.Calls[5], QStringLiteral("alerts sound=1 flash=0"));
        ExpectAccepted(); // the arrival notice again, on the new connection
    }
}

TEST_F(ReconnectTest, NoRetryAfterTheUsersDisconnectionOrTheUsersOwnFailedFirstTry) {
    Connect();
    view.Offered = false; // the caption reads "Déconnecter"
    session.ConnectButtonClick();
    ASSERT_TRUE(server.Peer.WaitForClose());
    EXPECT_EQ(server.Peer.Received, arrival + "00000000System> Bob est parti(e)\n");
    EXPECT_FALSE(server.WaitForPeer(int(8000 * kScale)));
    EXPECT_TRUE(Waits().empty()) << view.Calls.join(" / ").toStdString();

    server.Close();
    view.Calls.clear();
    session.ConnectButtonClick(); // refused, and not retried
    ASSERT_TRUE(WaitFor(QStringLiteral("status Aucun serveur disponible")));
    PumpUntil([] { return false; }, int(8000 * kScale));
    EXPECT_EQ(view.Calls, (QStringList{"caption D\u00e9connecter", "status Aucun serveur disponible",
                                       "caption Connecter"}));
    EXPECT_EQ(session.LinkState(), ClientSession::Link::Idle);
}

// A retry that fails before connecting (this node itself, an unknown name) is followed by the
// next one like a refused one.
TEST_F(ReconnectTest, ARetryRefusedAsThisNodeOrAnUnknownNameDoesNotStopTheRetries) {
    Connect();
    server.Close(); // the fake server's port becomes this node's own: oneself is a port too
    listener.SetAddr("127.0.0.1");
    listener.SetPort("2200");
    listener.Listen(); // now 127.0.0.1:2200 is this node itself
    view.Calls.clear();
    server.Peer.Reset();
    ASSERT_TRUE(PumpUntil([&] { return Waits().size() == 2; }))
        << view.Calls.join(" / ").toStdString();
    EXPECT_EQ(Count(QStringLiteral("status Vous essayez de vous connecter \u00e0 vous-m\u00eame !!!!")), 1);
    listener.Close();
    ASSERT_TRUE(server.Listen(2200));
    ExpectAccepted();

    // An unknown name: the retry's lookup of a host name reports an error. The report is queued
    // as the try starts, so it comes before the real answer.
    view.Server = "localhost";
    view.Offered = false;
    session.ConnectButtonClick(); // leaves; then a press on "localhost"
    view.Offered = true;
    session.ConnectButtonClick();
    ExpectAccepted();
    view.OnTryStart = [this] {
        QMetaObject::invokeMethod(
            &owner,
            [this] {
                session.CliWSocket.CancelDnsLookup();
                session.CliWSocketDnsLookupDone(&session.CliWSocket, 11001);
            },
            Qt::QueuedConnection);
    };
    view.Calls.clear();
    server.Peer.Reset();
    ASSERT_TRUE(WaitFor(QStringLiteral("status Nom de serveur inconnu")));
    EXPECT_EQ(view.Calls.mid(4, 4),
              (QStringList{"caption D\u00e9connecter", "status Nom de serveur inconnu",
                           "caption Connecter", "status Nouvelle tentative de connexion dans 4 s"}))
        ;
    ExpectAccepted();
}

TEST_F(ReconnectTest, APressConnectsAtOnceOrCancels) {
    session.RetryDelayScale = 1; // the real 2 s: a press must not wait for it
    Connect();
    server.Peer.Reset();
    ASSERT_TRUE(PumpUntil([&] { return session.LinkState() == ClientSession::Link::RetryPending; }));
    EXPECT_TRUE(view.Offered) << "the caption offers to connect while a retry waits";
    QElapsedTimer pressed;
    pressed.start();
    session.ConnectButtonClick();
    ExpectAccepted();
    EXPECT_LT(pressed.elapsed(), 1000);

    // A press of "Déconnecter" while a retry waits (the caption as a client's arrival set it).
    server.Peer.Reset();
    ASSERT_TRUE(PumpUntil([&] { return session.LinkState() == ClientSession::Link::RetryPending; }));
    view.Offered = false;
    session.ConnectButtonClick();
    EXPECT_EQ(session.LinkState(), ClientSession::Link::Idle);
    EXPECT_FALSE(server.WaitForPeer(2600)) << "the retry was cancelled";

    // Switching reconnecting off cancels a pending retry too.
    view.Offered = true;
    session.ConnectButtonClick();
    ExpectAccepted();
    server.Peer.Reset();
    ASSERT_TRUE(PumpUntil([&] { return session.LinkState() == ClientSession::Link::RetryPending; }));
    session.SetReconnect(false);
    EXPECT_EQ(session.LinkState(), ClientSession::Link::Idle);
    EXPECT_FALSE(server.WaitForPeer(2600));
}

TEST_F(ReconnectTest, OffByDefaultALostLinkIsNotRetried) {
    ClientSession plain{&owner, view, relay, kNodePort};
    view.Calls.clear();
    ASSERT_TRUE(server.Listen(2200));
    plain.ConnectButtonClick();
    ASSERT_TRUE(server.WaitForPeer());
    ASSERT_TRUE(PumpUntil([&] { return view.SendOn; }));
    server.Peer.Reset();
    ASSERT_TRUE(PumpUntil([&] { return !view.SendOn; }));
    EXPECT_FALSE(server.WaitForPeer(2600));
    EXPECT_EQ(view.Calls, (QStringList{"caption D\u00e9connecter", "status Connect\u00e9 au serveur",
                                       "send on", "caption Connecter", "send off", kDrop}));
}

} // namespace
