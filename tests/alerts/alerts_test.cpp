// The alert services as seen by the desktop: FlashWindow's per-window attention state and the
// default beep, with the desktop replaced by a recorder.
#include "tests/support/alertrecorder.h"

#include <QVariant>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

class FlashWindowTest : public ::testing::Test {
protected:
    void SetUp() override { SetAlertBackend(&recorder); }
    void TearDown() override { SetAlertBackend(nullptr); }
    AlertRecorder recorder;
};

TEST_F(FlashWindowTest, InvertTogglesEachWindowOnItsOwnAndFalseClears) {
    QWindow first, second;
    FlashWindow(&first, true);
    FlashWindow(&second, true);
    FlashWindow(&first, true);
    FlashWindow(&second, false);
    FlashWindow(&second, false); // already off: stays off, still told to the desktop
    const std::vector<std::pair<QWindow*, bool>> expected = {
        {&first, true}, {&second, true}, {&first, false}, {&second, false}, {&second, false}};
    EXPECT_EQ(recorder.Attention, expected);
}

TEST_F(FlashWindowTest, NullWindowIsIgnored) {
    FlashWindow(nullptr, true);
    FlashWindow(nullptr, false);
    EXPECT_TRUE(recorder.Attention.empty());
}

TEST_F(FlashWindowTest, MessageBeepReachesTheBackend) {
    MessageBeep(0);
    MessageBeep(0);
    EXPECT_EQ(recorder.Beeps, 2);
}

TEST(AlertBackendTest, SetReturnsThePreviousAndNullRestoresTheDefault) {
    AlertRecorder a, b;
    EXPECT_EQ(SetAlertBackend(&a), nullptr);
    EXPECT_EQ(SetAlertBackend(&b), &a);
    EXPECT_EQ(SetAlertBackend(nullptr), &b);
    MessageBeep(0);
    EXPECT_EQ(a.Beeps + b.Beeps, 0);
}

// On the offscreen platform the default backend has no X server: it must stay harmless, also
// for a window that was never shown.
TEST(AlertBackendTest, DefaultBackendWithoutX11DoesNothingHarmful) {
    QWindow hidden;
    QWindow shown;
    shown.show();
    MessageBeep(0);
    FlashWindow(&hidden, true);
    FlashWindow(&shown, true);
    FlashWindow(&shown, false);
    EXPECT_FALSE(shown.property("jaselleAttention").toBool());
}

} // namespace
