// mplSon: Open reports a wrong file at once; Play of a real WAV returns at once, also with no
// sound server, and leaves the event loop running.
#include "alerts/mediaplayer.h"
#include "tests/support/testwav.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

class MediaPlayerTest : public ::testing::Test {
protected:
    QString Path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    QTemporaryDir dir;
    TMediaPlayer player;
};

struct BadFile {
    const char* name;    // file name in the temporary folder; empty: FileName stays empty
    bool exists;         // whether the file is written first
    QByteArray contents;
    const char* messageHas;
};

TEST_F(MediaPlayerTest, OpenRejectsWhatIsNotAReadableWaveFile) {
    const BadFile cases[] = {
        {"", false, {}, "Aucun fichier"},
        {"absent.wav", false, {}, "absent.wav"},
        {"vide.wav", true, {}, "vide.wav"},
        {"texte.wav", true, "ceci n'est pas un son, juste du texte", "texte.wav"},
        {"court.wav", true, "RIFF", "court.wav"},
        {"avi.wav", true, QByteArray("RIFF\x10\0\0\0AVI LIST", 16), "avi.wav"},
    };
    for (const BadFile& c : cases) {
        SCOPED_TRACE(c.name);
        player.FileName = *c.name ? Path(c.name) : QString();
        if (c.exists) {
            ASSERT_TRUE(WriteFile(player.FileName, c.contents));
        }
        try {
            player.Open();
            ADD_FAILURE() << "Open accepted it";
        } catch (const EMediaPlayerError& e) {
            EXPECT_NE(std::string(e.what()).find(c.messageHas), std::string::npos) << e.what();
        }
        EXPECT_FALSE(player.IsOpen());
        EXPECT_THROW(player.Play(), EMediaPlayerError);
    }
}

TEST_F(MediaPlayerTest, AFailedOpenClosesTheFileOpenedBefore) {
    player.FileName = Path("son.wav");
    ASSERT_TRUE(WriteFile(player.FileName, PcmWave(800)));
    player.Open();
    EXPECT_TRUE(player.IsOpen());
    player.FileName = Path("absent.wav");
    EXPECT_THROW(player.Open(), EMediaPlayerError);
    EXPECT_FALSE(player.IsOpen());
}

TEST_F(MediaPlayerTest, PlayReturnsAtOnceAndTheLoopGoesOn) {
    player.FileName = Path("son.wav");
    ASSERT_TRUE(WriteFile(player.FileName, PcmWave(4000)));
    player.Open();
    QElapsedTimer clock;
    clock.start();
    player.Play();
    player.Play(); // while the first still plays
    EXPECT_LT(clock.elapsed(), 500);

    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    QTest::qWait(300);
    player.Play(); // after the loop ran: loaded, maybe ended
    QTest::qWait(100);
    EXPECT_GE(ticks, 10);
    EXPECT_LT(clock.elapsed(), 2000);
}

} // namespace
