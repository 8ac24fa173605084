// The window as a Wayland client of a headless Weston (run by with-weston.sh): it opens, relays
// and draws lines from raw clients, and its alerts reach the desktop's services: the sound
// theme's bell through libcanberra into ALSA (here a file, in place of a sound card), and the
// attention request through the toolkit, with what the platform cannot do said once.
#include "alerts/alerts.h"
#include "tests/support/fakenotifications.h"
#include "tests/support/rawpeer.h"
#include "ui/exceptiondisplay.h"
#include "ui/jaselle1.h"
#include "ui/transcript/transcript.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVersionNumber>
#include <gtest/gtest.h>
#include <memory>

namespace {

QTemporaryDir* Home = nullptr;

QString SoundFile() { return Home->filePath(QStringLiteral("sound.raw")); }

// ALSA reads ~/.asoundrc when the first sound is opened: there the default device is a file,
// or a sound card that is not there. One kind per process (the sound library keeps its state).
void WriteAlsaConfig(bool device) {
    QFile rc(Home->filePath(QStringLiteral(".asoundrc")));
    ASSERT_TRUE(rc.open(QIODevice::WriteOnly));
    if (device)
        rc.write(QStringLiteral("pcm.!default {\n  type file\n  slave.pcm { type null }\n"
                                "  file \"%1\"\n  format \"raw\"\n}\n")
                     .arg(SoundFile())
                     .toUtf8());
    else
        rc.write("pcm.!default {\n  type plug\n  slave.pcm \"jaselle_no_such_device\"\n}\n");
}

class WaylandTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Home = new QTemporaryDir;
        WriteAlsaConfig(true);
        qputenv("HOME", Home->path().toUtf8());
        qunsetenv("CANBERRA_DRIVER");
        SetPreferencesPath(Home->filePath(QStringLiteral("jaselle.conf"))); // absent: defaults
    }
    static void TearDownTestSuite() {
        SetPreferencesPath(QString());
        delete Home;
        Home = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
            << "run under with-weston.sh with QT_QPA_PLATFORM=wayland";
        SetExceptionDisplay([this](const QString& message) { errors << message; });
        QApplication::setQuitOnLastWindowClosed(false);
        form = std::make_unique<TCausinoForm>();
        form->FirstShowDone = true; // no settings file read; the listener starts only when asked
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }
    void TearDown() override {
        form.reset();
        SetExceptionDisplay({});
        EXPECT_TRUE(errors.isEmpty()) << errors.join(" | ").toStdString();
    }
    int ClientCount() const { return form->Server().Count(); }

    QStringList errors;
    std::unique_ptr<TCausinoForm> form;
};

TEST_F(WaylandTest, LinesRelayDrawAndRingTheThemeBellWhileTheFlashIsSaidOnce) {
    StderrCapture err;
    form->StartServer();
    form->mnuFlash->setChecked(true); // clients take the menu's state when accepted
    RawPeer sender, other;
    ASSERT_TRUE(sender.Connect(2200));
    ASSERT_TRUE(other.Connect(2200));
    ASSERT_TRUE(PumpUntil([&] { return ClientCount() == 2; }));

    QByteArray expected;
    for (int i = 1; i <= 4; ++i) {
        const QByteArray line = "000000ffBob> ligne " + QByteArray::number(i) + "\r\n";
        expected += line;
        sender.Send(line);
        ASSERT_TRUE(other.WaitForBytes(expected.size(), 2000)) << "line " << i << " not relayed";
    }
    EXPECT_EQ(other.Received, expected);
    ASSERT_TRUE(PumpUntil([&] { return form->redMesgs->toPlainText().contains("Bob> ligne 4"); }));

    // The bell reached ALSA: the decoded sound theme's samples are in the file.
    ASSERT_TRUE(PumpUntil([] { return QFileInfo(SoundFile()).size() > 4096; }, 5000))
        << "no sound reached the ALSA device";
    QFile sound(SoundFile());
    ASSERT_TRUE(sound.open(QIODevice::ReadOnly));
    const QByteArray samples = sound.readAll();
    EXPECT_GT(samples.count('\0'), 0);
    EXPECT_LT(samples.count('\0'), samples.size()) << "only silence was played";

    // The flash timer ticks on the window; then the bell again, many times, at once.
    ASSERT_TRUE(PumpUntil([&] { return form->tmrFlash->isActive(); }));
    PumpUntil([] { return false; }, 1300);
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 20; ++i)
        MessageBeep(0);
    // A bell that waited for its sound would take twenty sounds' length, many seconds; the bound
    // leaves room for a loaded machine.
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_TRUE(form->isVisible());

    const QByteArray said = err.Text();
    EXPECT_FALSE(said.contains("sound")) << said.constData();
    const bool alertShown = QLibraryInfo::version() >= QVersionNumber(6, 5);
    EXPECT_EQ(said.count("ask for attention"), alertShown ? 0 : 1) << said.constData();
    form->tmrFlash->stop();
}

// Run in a process of its own (ctest desktop_wayland_nosound).
class WaylandNoSoundTest : public WaylandTest {
protected:
    static void SetUpTestSuite() {
        WaylandTest::SetUpTestSuite();
        WriteAlsaConfig(false);
    }
};

// No sound device: the failure is said once, and the later lines try no more (each try would
// repeat the sound library's own complaints); the lines still relay and draw.
TEST_F(WaylandNoSoundTest, WithoutASoundDeviceTheBellIsSaidOnceAndNotRetried) {
    StderrCapture err;
    form->StartServer();
    RawPeer sender;
    ASSERT_TRUE(sender.Connect(2200));
    ASSERT_TRUE(PumpUntil([&] { return ClientCount() == 1; }));
    sender.Send("000000ffBob> un\r\n");
    ASSERT_TRUE(PumpUntil([&] { return form->redMesgs->toPlainText().contains("Bob> un"); }));
    const QByteArray afterFirst = err.Text();
    for (int i = 0; i < 5; ++i)
        sender.Send("000000ffBob> encore\r\n");
    PumpUntil([] { return false; }, 500);
    EXPECT_EQ(form->redMesgs->toPlainText().count(QStringLiteral("Bob> encore")), 5);
    const QByteArray said = err.Text();
    EXPECT_EQ(said.count("jaselle: the alert sound cannot be played"), 1) << said.constData();
    EXPECT_EQ(said, afterFirst) << "later lines tried the sound again";
    EXPECT_TRUE(form->isVisible());
}

} // namespace
