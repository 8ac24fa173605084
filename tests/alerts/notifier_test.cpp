// DesktopNotifier against a fake notification service on a private session bus: the Notify
// calls and their arguments, one notification per sender, the click, and a bus without the
// service or no bus at all.
#include "alerts/notifier.h"
#include "tests/support/fakenotifications.h"
#include "tests/support/rawpeer.h"

#include <QSignalSpy>
#include <gtest/gtest.h>
#include <memory>

namespace {

class NotifierTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(bus.Address.isEmpty()) << "dbus-daemon did not start";
        notifier = std::make_unique<DesktopNotifier>(nullptr, [this] {
            return QDBusConnection::connectToBus(bus.Address, QStringLiteral("notifier-under-test"));
        });
    }
    void TearDown() override {
        notifier.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("notifier-under-test"));
    }
    bool WaitForCalls(size_t count) {
        return PumpUntil([&] { return server->Calls.size() >= count; }, 3000);
    }
    void StartServer() {
        server = std::make_unique<FakeNotificationServer>(bus.Address);
        ASSERT_TRUE(server->Register());
    }

    PrivateBus bus;
    std::unique_ptr<FakeNotificationServer> server;
    std::unique_ptr<DesktopNotifier> notifier;
};

TEST_F(NotifierTest, NotifyCarriesTheAppIconHintsAndAnEscapedBody) {
    StartServer();
    struct Case {
        QString body, shown;
    };
    const Case cases[] = {
        {QStringLiteral("bonjour"), QStringLiteral("bonjour")},
        {QStringLiteral("<b>gras</b> & <a href=\"http://x\">lien</a>"),
         QStringLiteral("&lt;b&gt;gras&lt;/b&gt; &amp; &lt;a href=\"http://x\"&gt;lien&lt;/a&gt;")},
        {QStringLiteral("&amp; d\u00e9j\u00e0 <img src=x onerror=alert(1)>"),
         QStringLiteral("&amp;amp; d\u00e9j\u00e0 &lt;img src=x onerror=alert(1)&gt;")},
        {QString(), QString()},
        {QStringLiteral("a") + QChar(0) + QStringLiteral("b\x01" "c\td\ne"),
         QStringLiteral("a\ufffdb\ufffdc\td\ne")}, // D-Bus would end the text at the NUL
    };
    int sender = 0;
    for (const Case& c : cases) {
        const QString name = QStringLiteral("Bob%1").arg(++sender); // a new notification each
        notifier->Notify(name, QStringLiteral("<i>") + name, c.body);
        ASSERT_TRUE(WaitForCalls(size_t(sender)));
        const NotifyCall& call = server->Calls.back();
        SCOPED_TRACE(c.body.toStdString());
        EXPECT_EQ(call.AppName, QStringLiteral("Jaselle"));
        EXPECT_EQ(call.ReplacesId, 0u);
        EXPECT_EQ(call.AppIcon, QStringLiteral("jaselle"));
        EXPECT_EQ(call.Summary, QStringLiteral("<i>") + name); // the summary is plain text
        EXPECT_EQ(call.Body, c.shown);
        EXPECT_TRUE(call.Actions.contains(QStringLiteral("default")));
        EXPECT_EQ(call.Actions.size() % 2, 0); // key, label pairs
        EXPECT_EQ(call.Hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("jaselle"));
        EXPECT_EQ(call.ExpireTimeout, -1);
    }
}

TEST_F(NotifierTest, EachSenderReplacesOnlyItsOwnNotification) {
    StartServer();
    notifier->Notify(QStringLiteral("Bob"), QStringLiteral("Bob"), QStringLiteral("un"));
    ASSERT_TRUE(WaitForCalls(1));
    notifier->Notify(QStringLiteral("Eve"), QStringLiteral("Eve"), QStringLiteral("deux"));
    ASSERT_TRUE(WaitForCalls(2));
    notifier->Notify(QStringLiteral("Bob"), QStringLiteral("Bob"), QStringLiteral("trois"));
    ASSERT_TRUE(WaitForCalls(3));
    notifier->Notify(QStringLiteral("Eve"), QStringLiteral("Eve"), QStringLiteral("quatre"));
    ASSERT_TRUE(WaitForCalls(4));
    const auto& calls = server->Calls;
    EXPECT_EQ(calls[0].ReplacesId, 0u);
    EXPECT_EQ(calls[1].ReplacesId, 0u);
    EXPECT_NE(calls[0].Id, calls[1].Id);
    EXPECT_EQ(calls[2].ReplacesId, calls[0].Id);
    EXPECT_EQ(calls[3].ReplacesId, calls[1].Id);
}

// Lines that come faster than the server answers: the first goes out, the newest follows with
// the id of the first, the ones between are skipped (they would have been replaced at once).
TEST_F(NotifierTest, ABurstFromOneSenderEndsAsOneNotificationWithTheNewestText) {
    StartServer();
    for (int i = 1; i <= 5; ++i)
        notifier->Notify(QStringLiteral("Bob"), QStringLiteral("Bob"), QStringLiteral("ligne %1").arg(i));
    ASSERT_TRUE(WaitForCalls(2));
    PumpUntil([] { return false; }, 300);
    ASSERT_EQ(server->Calls.size(), 2u);
    EXPECT_EQ(server->Calls[0].Body, QStringLiteral("ligne 1"));
    EXPECT_EQ(server->Calls[1].Body, QStringLiteral("ligne 5"));
    EXPECT_EQ(server->Calls[1].ReplacesId, server->Calls[0].Id);
}

// A flood of senders: a bounded number of calls is out at once (the lines beyond are not
// shown), the table of ids stays bounded, and later lines are notified again.
TEST_F(NotifierTest, AFloodOfSendersKeepsTheCallsAndTheTableBounded) {
    StartServer();
    StderrCapture err;
    for (int i = 0; i < 1000; ++i)
        notifier->Notify(QStringLiteral("S%1").arg(i), QStringLiteral("S"), QStringLiteral("x"));
    ASSERT_TRUE(WaitForCalls(32));
    PumpUntil([] { return false; }, 300);
    EXPECT_EQ(server->Calls.size(), 32u);
    for (int round = 0; round < 12; ++round) { // 32 answered at a time: past the table's size
        for (int i = 0; i < 32; ++i)
            notifier->Notify(QStringLiteral("T%1-%2").arg(round).arg(i), QStringLiteral("T"),
                             QStringLiteral("y"));
        ASSERT_TRUE(WaitForCalls(size_t(32 * (round + 2))));
        PumpUntil([] { return false; }, 20);
    }
    notifier->Notify(QStringLiteral("S0"), QStringLiteral("S0"), QStringLiteral("ensuite"));
    ASSERT_TRUE(WaitForCalls(32 * 13 + 1));
    EXPECT_EQ(server->Calls.back().Body, QStringLiteral("ensuite"));
    EXPECT_EQ(server->Calls.back().ReplacesId, 0u) << "S0 was forgotten when the table filled";
    EXPECT_TRUE(err.Text().isEmpty()) << err.Text().constData();
}

TEST_F(NotifierTest, TheDefaultActionOfOurNotificationIsReportedWithItsToken) {
    StartServer();
    QSignalSpy activated(notifier.get(), &DesktopNotifier::Activated);
    notifier->Notify(QStringLiteral("Bob"), QStringLiteral("Bob"), QStringLiteral("un"));
    ASSERT_TRUE(WaitForCalls(1));
    PumpUntil([] { return false; }, 100); // the reply with the id reaches the notifier
    const uint id = server->Calls[0].Id;

    server->Click(id + 100);                          // someone else's notification
    server->Click(id, QStringLiteral("other-action")); // not the default action
    PumpUntil([] { return false; }, 300);
    EXPECT_EQ(activated.count(), 0);

    server->Click(id, QStringLiteral("default"), QStringLiteral("jeton-42"));
    ASSERT_TRUE(PumpUntil([&] { return activated.count() == 1; }));
    EXPECT_EQ(activated.at(0).at(0).toString(), QStringLiteral("jeton-42"));
    server->Click(id);
    ASSERT_TRUE(PumpUntil([&] { return activated.count() == 2; }));
    EXPECT_EQ(activated.at(1).at(0).toString(), QString()); // a token serves once
}

// No notification server on the bus: the calls fail quietly, the first failure is said once.
TEST_F(NotifierTest, WithoutTheServiceNothingHappensAndOneLineIsLogged) {
    StderrCapture err;
    for (int i = 0; i < 4; ++i) {
        notifier->Notify(QStringLiteral("Bob"), QStringLiteral("Bob"), QStringLiteral("x"));
        notifier->Notify(QStringLiteral("Eve"), QStringLiteral("Eve"), QStringLiteral("y"));
        PumpUntil([] { return false; }, 100);
    }
    PumpUntil([] { return false; }, 300);
    const QByteArray text = err.Text();
    EXPECT_EQ(text.count('\n'), 1) << text.constData();
    EXPECT_TRUE(text.contains("ServiceUnknown")) << text.constData();

    // A server that comes later is used.
    StartServer();
    notifier->Notify(QStringLiteral("Bob"), QStringLiteral("Bob"), QStringLiteral("enfin"));
    ASSERT_TRUE(WaitForCalls(1));
    EXPECT_EQ(server->Calls[0].Body, QStringLiteral("enfin"));
}

TEST(NotifierNoBusTest, WithoutASessionBusNothingHappensAndOneLineIsLogged) {
    StderrCapture err;
    DesktopNotifier notifier(nullptr, [] {
        return QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/jaselle-bus"),
                                             QStringLiteral("no-bus"));
    });
    for (int i = 0; i < 3; ++i)
        notifier.Notify(QStringLiteral("Bob"), QStringLiteral("Bob"), QStringLiteral("x"));
    PumpUntil([] { return false; }, 100);
    QDBusConnection::disconnectFromBus(QStringLiteral("no-bus"));
    EXPECT_EQ(err.Text().count('\n'), 1) << err.Text().constData();
}

} // namespace
