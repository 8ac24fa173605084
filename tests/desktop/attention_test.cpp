// The flash alert on a real X display: the attention requests leave the program at once, toggle
// on every tick of a run and end cleared; the bell never holds the program up. Runs under
// with-xvfb.sh (QT_QPA_PLATFORM=xcb); a client of the test's own watches the root window the way
// a window manager would.
#include "tests/desktop/rootlistener.h"

#include "alerts/alerts.h"
#include "ui/alertdispatcher.h"
#include "ui/exceptiondisplay.h"
#include "ui/jaselle1.h"
#include "tests/support/rawpeer.h"
#include "ui/transcript/transcript.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

namespace {

class AttentionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"))
            << "run under with-xvfb.sh, which gives an X display";
        ASSERT_TRUE(listener.Connected());
        SetExceptionDisplay([this](const QString& message) { errors << message; });
        QApplication::setQuitOnLastWindowClosed(false);
        form = std::make_unique<TCausinoForm>();
        form->FirstShowDone = true; // no settings file read; the listener starts only when asked
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        window = static_cast<uint32_t>(form->winId());
    }
    void TearDown() override {
        form.reset();
        SetExceptionDisplay({});
        EXPECT_TRUE(errors.isEmpty()) << errors.join(" | ").toStdString();
    }

    // Runs the program's loop and the listener until the flash timer has stopped (bounded).
    void PumpUntilTheRunEnds(int timeoutMs) {
        PumpUntil([&] {
            listener.Drain();
            return !form->tmrFlash->isActive();
        }, timeoutMs);
        // Nothing may follow the end of the run.
        PumpUntil([&] { listener.Drain(); return false; }, 700);
    }

    QString Pattern() const {
        QString pattern;
        for (const auto& r : listener.Requests)
            pattern += r.Add ? 'A' : 'R';
        return pattern;
    }

    RootListener listener;
    QStringList errors;
    std::unique_ptr<TCausinoForm> form;
    uint32_t window = 0;
};

TEST_F(AttentionTest, EachRequestReachesTheDisplayWithoutTheEventLoop) {
    QWindow* handle = form->windowHandle();
    listener.Restart();
    // The program's loop does not run here: only a flushed request can reach the listener.
    FlashWindow(handle, true);
    ASSERT_TRUE(listener.WaitForRequest(1000)) << "the attention request stayed in the program";
    FlashWindow(handle, true);
    ASSERT_TRUE(listener.WaitForRequest(1000));
    FlashWindow(handle, true);
    FlashWindow(handle, false);
    ASSERT_TRUE(PumpUntil([&] { listener.Drain(); return listener.Requests.size() >= 4; }, 1000));
    EXPECT_EQ(Pattern(), QStringLiteral("ARAR")) << "invert, invert, invert, restore";
    for (const auto& r : listener.Requests)
        EXPECT_EQ(r.Window, window);
}

TEST_F(AttentionTest, TheBellReturnsAtOnceAndTheDisplayStillAnswers) {
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 20; ++i)
        MessageBeep(0);
    // A bell that waited for its sound would take twenty sounds' length, many seconds.
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_TRUE(listener.Alive());
    EXPECT_TRUE(form->isVisible());
}

// A line from a client with "Avertissement &visuel" switched on by Ctrl+V: the first run after
// start-up has 11 ticks and ends on a restore; a later run has 10 ticks.
TEST_F(AttentionTest, ReceivedLinesFlashTheWindowForOneRunEach) {
    form->StartServer();
    form->activateWindow(); // no window manager: Qt sets the input focus itself
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    QTest::keyClick(form.get(), Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(form->mnuFlash->isChecked());

    RawPeer peer;
    ASSERT_TRUE(peer.Connect(2200));
    ASSERT_TRUE(PumpUntil([&] { return form->Server().Count() > 0; }));

    struct Run {
        const char* pattern;
        int ticks;
    };
    const Run runs[] = {{"ARARARARARAR", 11}, {"ARARARARARR", 10}};
    for (const Run& run : runs) {
        SCOPED_TRACE(run.pattern);
        listener.Restart();
        peer.Send("000000ffBob> coucou\r\n");
        PumpUntil([&] { return form->tmrFlash->isActive(); }, 2000);
        PumpUntilTheRunEnds(9000);

        EXPECT_EQ(Pattern(), QString::fromLatin1(run.pattern));
        ASSERT_FALSE(listener.Requests.empty());
        for (const auto& r : listener.Requests)
            EXPECT_EQ(r.Window, window);
        // One tick every 500 ms from the line's arrival (a coarse timer may fire up to 5 % early);
        // the restore comes with the last tick.
        EXPECT_GE(listener.Requests.front().AtMs, 400);
        EXPECT_LE(listener.Requests.front().AtMs, 1000);
        const qint64 end = listener.Requests.back().AtMs;
        EXPECT_GE(end, run.ticks * 475 - 50);
        EXPECT_LE(end, run.ticks * 500 + 900);
        EXPECT_FALSE(form->tmrFlash->isActive());
    }
    EXPECT_EQ(form->AlertRules().FlashCountdown(), 9);
}

} // namespace
