// The alert decision for one line against fake sinks (no window), then the window's sinks
// against a recorder in place of the desktop: the player or the beep, and the flash timer.
#include "tests/support/alertrecorder.h"
#include "alerts/mediaplayer.h"
#include "tests/support/testwav.h"
#include "ui/alertdispatcher.h"
#include "ui/desktopalerts.h"

#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

// Every output, in order, as text.
class FakeSinks : public AlertSinks {
public:
    void Sound() override { Seen << "sound"; }
    void RestartFlash() override { Seen << "flash"; }
    void StopFlash() override { Seen << "stop"; }
    // The restore that ends a flash run gets its own word, so an expected list can tell it from
    // the inverts before it.
    void Attention(bool invert) override { Seen << (invert ? "invert" : "restore"); }
    void ShowUnread(int count) override { Seen << QStringLiteral("unread %1").arg(count); }
    void Notify(const QString& sender, const QString& text) override {
        Seen << QStringLiteral("notify %1: %2").arg(sender, text);
    }
    QStringList Seen;
};

// Fields not passed here keep their Preferences defaults, so a case differs from the defaults only
// in these three.
Preferences With(NotifyMode notify, bool onlyWhenInactive, bool tray) {
    Preferences p;
    p.Notify = notify;
    p.OnlyWhenInactive = onlyWhenInactive;
    p.TrayEnabled = tray;
    return p;
}

// Each row's list is compared whole, so it fixes the order as well as the choice: notification,
// unread count, sound, flash.
TEST(AlertDispatcherTest, OneDecisionPerLine) {
    const AlertLine plain{"Bob", "salut", false};
    const AlertLine mention{"Bob", "salut Moi", true};
    const struct {
        const char* what;
        Preferences prefs;
        const AlertLine* line;
        // The window's state and the two switches handed to Alert; seen is the exact output
        // expected from them.
        bool active, sound, flash;
        QStringList seen;
    } cases[] = {
        {"defaults, active: the menu's switches", Preferences{}, &plain, true, true, true, {"sound", "flash"}},
        {"defaults, switches off", Preferences{}, &plain, false, false, false, {}},
        {"mentions: a plain line is not notified", With(NotifyMode::Mentions, false, false), &plain, false,
         true, false, {"sound"}},
        {"mentions, inactive", With(NotifyMode::Mentions, false, false), &mention, false, true, false,
         {"notify Bob: salut Moi", "sound"}},
        {"all, but the window is active", With(NotifyMode::All, false, false), &plain, true, false, true, {"flash"}},
        {"all, inactive, tray", With(NotifyMode::All, false, true), &plain, false, true, true,
         {"notify Bob: salut", "unread 1", "sound", "flash"}},
        {"only when inactive, active: nothing", With(NotifyMode::All, true, true), &mention, true, true, true, {}},
        {"only when inactive, inactive", With(NotifyMode::Off, true, false), &plain, false, true, true,
         {"sound", "flash"}},
        {"a notice (no line): counted and sounded, never notified", With(NotifyMode::All, false, true), nullptr,
         false, true, false, {"unread 1", "sound"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeSinks sinks;
        // A new dispatcher for each row keeps the unread count from carrying over, which is why
        // the tray rows both expect "unread 1".
        AlertDispatcher alerts(sinks);
        alerts.SetPreferences(c.prefs);
        alerts.Alert(c.line, c.active, c.sound, c.flash);
        EXPECT_EQ(sinks.Seen, c.seen);
    }
}

TEST(AlertDispatcherTest, TheCountRunsWhileInactiveAndClearsOnReturn) {
    FakeSinks sinks;
    AlertDispatcher alerts(sinks);
    const AlertLine line{"Bob", "x", false};
    // The preferences are still the defaults here, so an inactive window alone does not make a
    // line count.
    alerts.Alert(&line, false, false, false);
    EXPECT_EQ(alerts.Unread(), 0) << "no tray, no count";
    alerts.SetPreferences(With(NotifyMode::Off, false, true));
    for (int i = 0; i < 3; ++i)
        alerts.Alert(&line, false, false, false);
    // A line that arrives while the window is active neither adds to the three unread ones nor
    // clears them; only WindowActivated does that.
    alerts.Alert(&line, true, false, false);
    EXPECT_EQ(alerts.Unread(), 3);
    alerts.WindowActivated();
    // The second activation finds the count already at zero and must not report it again, hence a
    // single "unread 0" below.
    alerts.WindowActivated();
    EXPECT_EQ(sinks.Seen, (QStringList{"unread 1", "unread 2", "unread 3", "unread 0"}));
    // One line is left unread before the tray goes off and on again, so the zero below comes from
    // the switch and not from an activation.
    alerts.Alert(&line, false, false, false);
    alerts.SetPreferences(Preferences{});
    alerts.SetPreferences(With(NotifyMode::Off, false, true));
    EXPECT_EQ(alerts.Unread(), 0) << "a new tray starts from nothing";
}

// The countdown: 11 ticks for the first run of the process, 10 for every later one; each run ends
// on a restore and stops the timer.
TEST(AlertDispatcherTest, FirstFlashRunHasElevenTicksLaterRunsTen) {
    FakeSinks sinks;
    AlertDispatcher alerts(sinks);
    EXPECT_EQ(alerts.FlashCountdown(), 10);
    for (const int ticks : {11, 10, 10}) {
        sinks.Seen.clear();
        int n = 0;
        // The bound of 100 makes a run that never stops fail the test instead of hanging it.
        while (!sinks.Seen.contains("stop") && n < 100) {
            alerts.FlashTick();
            ++n;
        }
        EXPECT_EQ(n, ticks);
        // The last tick inverts as well, then restores and stops, so a run of 11 ticks leaves 13
        // entries.
        QStringList expected(ticks, "invert");
        expected << "restore" << "stop";
        EXPECT_EQ(sinks.Seen, expected);
        // Runs end with the countdown at 9 rather than the initial 10, which makes the later ones
        // a tick shorter.
        EXPECT_EQ(alerts.FlashCountdown(), 9);
    }
}

class DesktopAlertsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The backend is global and points into this fixture, so TearDown must unset it before the
        // recorder is destroyed.
        SetAlertBackend(&recorder);
        flashTimer.setInterval(500);
    }
    void TearDown() override { SetAlertBackend(nullptr); }
    AlertRecorder recorder;
    QWidget window;
    TMediaPlayer player;
    QTimer flashTimer;
    // Declared after the window, player and timer it is built on, and before the dispatcher that
    // uses it; members are constructed in this order and destroyed in reverse.
    DesktopAlerts sinks{window, player, flashTimer};
    AlertDispatcher alerts{sinks};
};

TEST_F(DesktopAlertsTest, NoFileBeepsAndFlashStartsTheTimer) {
    alerts.Alert(nullptr, true, true, true);
    EXPECT_EQ(recorder.Beeps, 1);
    EXPECT_TRUE(flashTimer.isActive());
    EXPECT_EQ(flashTimer.interval(), 500);
    EXPECT_TRUE(recorder.Attention.empty()); // the window flashes on the ticks only
}

TEST_F(DesktopAlertsTest, AnAlertRestartsTheInterval) {
    flashTimer.start();
    QTest::qWait(200);
    // About 300 ms of the 500 remain by now. Without this check the last expectation could pass on
    // a timer that had never run down.
    ASSERT_LT(flashTimer.remainingTime(), 400);
    alerts.Alert(nullptr, true, false, true);
    EXPECT_GT(flashTimer.remainingTime(), 400);
}

TEST_F(DesktopAlertsTest, AnOpenFilePlaysInsteadOfTheBeep) {
    QTemporaryDir dir;
    player.FileName = dir.filePath("son.wav");
    // 800 samples at 8000 per second make a tone of a tenth of a second.
    ASSERT_TRUE(WriteFile(player.FileName, PcmWave(800)));
    player.Open();
    alerts.Alert(nullptr, true, true, true);
    EXPECT_EQ(recorder.Beeps, 0);
    EXPECT_TRUE(flashTimer.isActive());
}

// The name is set but the file never opened: the failure leaves before the flash.
TEST_F(DesktopAlertsTest, AFileNotOpenThrowsBeforeTheFlash) {
    player.FileName = "/nonexistent/son.wav";
    EXPECT_THROW(alerts.Alert(nullptr, true, true, true), EMediaPlayerError);
    EXPECT_EQ(recorder.Beeps, 0);
    EXPECT_FALSE(flashTimer.isActive());
}

// Driven by the real timer: alerts closer than its interval apart keep postponing the first tick.
TEST_F(DesktopAlertsTest, AlertsInQuickSuccessionPostponeTheTicks) {
    // A widget has no window handle until its native window is created, and the attention calls
    // are recorded against that handle.
    window.show();
    ASSERT_NE(window.windowHandle(), nullptr);
    QObject::connect(&flashTimer, &QTimer::timeout, [&] { alerts.FlashTick(); });
    // Five alerts 50 ms apart span some 250 ms, long enough for two ticks at this interval if an
    // alert did not restart it.
    flashTimer.setInterval(100);
    for (int i = 0; i < 5; ++i) {
        alerts.Alert(nullptr, true, false, true);
        QTest::qWait(50);
    }
    EXPECT_TRUE(recorder.Attention.empty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !flashTimer.isActive(); }, 5000));
    // The fixture's dispatcher is new, so this is its first run: 11 inverts and the final restore.
    ASSERT_EQ(recorder.Attention.size(), 12u);
    EXPECT_EQ(recorder.Attention.front().first, window.windowHandle());
    EXPECT_EQ(recorder.Attention.back(), std::make_pair(window.windowHandle(), false));
}

} // namespace
