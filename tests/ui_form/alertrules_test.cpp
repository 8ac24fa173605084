// RaiseAlerts and tmrFlashTimer against a recorder in place of the desktop.
#include "tests/support/alertrecorder.h"
#include "alerts/mediaplayer.h"
#include "tests/support/testwav.h"
#include "ui/alertrules.h"

#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

class AlertRulesTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetAlertBackend(&recorder);
        FlashCountdown = 10;
        flashTimer.setInterval(500);
    }
    void TearDown() override { SetAlertBackend(nullptr); }
    AlertRecorder recorder;
    TMediaPlayer player;
    QTimer flashTimer;
};

TEST_F(AlertRulesTest, NoFileBeepsAndFlashStartsTheTimer) {
    RaiseAlerts(true, true, player, flashTimer);
    EXPECT_EQ(recorder.Beeps, 1);
    EXPECT_TRUE(flashTimer.isActive());
    EXPECT_EQ(flashTimer.interval(), 500);
    EXPECT_EQ(FlashCountdown, 10);
    EXPECT_TRUE(recorder.Attention.empty()); // the windows flash on the ticks only
}

TEST_F(AlertRulesTest, SwitchesOffDoNothing) {
    RaiseAlerts(false, false, player, flashTimer);
    EXPECT_EQ(recorder.Beeps, 0);
    EXPECT_FALSE(flashTimer.isActive());
}

TEST_F(AlertRulesTest, AnAlertRestartsTheInterval) {
    flashTimer.start();
    QTest::qWait(200);
    ASSERT_LT(flashTimer.remainingTime(), 400);
    RaiseAlerts(false, true, player, flashTimer);
    EXPECT_GT(flashTimer.remainingTime(), 400);
}

TEST_F(AlertRulesTest, AnOpenFilePlaysInsteadOfTheBeep) {
    QTemporaryDir dir;
    player.FileName = dir.filePath("son.wav");
    ASSERT_TRUE(WriteFile(player.FileName, PcmWave(800)));
    player.Open();
    RaiseAlerts(true, true, player, flashTimer);
    EXPECT_EQ(recorder.Beeps, 0);
    EXPECT_TRUE(flashTimer.isActive());
}

// The name is set but the file never opened: the failure leaves RaiseAlerts before the flash.
TEST_F(AlertRulesTest, AFileNotOpenThrowsBeforeTheFlash) {
    player.FileName = "/nonexistent/son.wav";
    EXPECT_THROW(RaiseAlerts(true, true, player, flashTimer), EMediaPlayerError);
    EXPECT_EQ(recorder.Beeps, 0);
    EXPECT_FALSE(flashTimer.isActive());
}

// Runs tmrFlashTimer as the timer would until it stops itself; returns the ticks.
int RunFlash(QTimer& timer, QWindow& form) {
    timer.start();
    int ticks = 0;
    while (timer.isActive() && ticks < 100) {
        tmrFlashTimer(timer, &form);
        ++ticks;
    }
    return ticks;
}

// The attention states the desktop saw: n inverts from off, then the final clear.
std::vector<std::pair<QWindow*, bool>> Inverts(QWindow* form, int n, bool startOn) {
    std::vector<std::pair<QWindow*, bool>> seen;
    for (int i = 0; i < n; ++i)
        seen.push_back({form, (i % 2 == 0) == startOn});
    seen.push_back({form, false});
    return seen;
}

TEST_F(AlertRulesTest, FirstRunHasElevenTicksLaterRunsTen) {
    QWindow form;
    EXPECT_EQ(RunFlash(flashTimer, form), 11);
    EXPECT_EQ(recorder.Attention, Inverts(&form, 11, true));
    EXPECT_EQ(FlashCountdown, 9);

    recorder.Attention.clear();
    EXPECT_EQ(RunFlash(flashTimer, form), 10);
    EXPECT_EQ(recorder.Attention, Inverts(&form, 10, true));
    EXPECT_FALSE(form.property("jaselleAttention").toBool());
    EXPECT_EQ(RunFlash(flashTimer, form), 10);
}

// Driven by the real timer: alerts closer than 500 ms apart keep postponing the first tick.
TEST_F(AlertRulesTest, AlertsInQuickSuccessionPostponeTheTicks) {
    QWindow form;
    QObject::connect(&flashTimer, &QTimer::timeout, [&] { tmrFlashTimer(flashTimer, &form); });
    flashTimer.setInterval(100);
    for (int i = 0; i < 5; ++i) {
        RaiseAlerts(false, true, player, flashTimer);
        QTest::qWait(50);
    }
    EXPECT_TRUE(recorder.Attention.empty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !flashTimer.isActive(); }, 5000));
    EXPECT_EQ(recorder.Attention.size(), 12u);
}

} // namespace
