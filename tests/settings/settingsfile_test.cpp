// jasel.cfg: the bytes written, how every kind of file reads back, where it lives, and that a
// failed write leaves the old file as it was.
#include "settings/settingsfile.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using Opt = std::optional<QByteArray>;

struct ParseCase {
    const char* what;
    QByteArray file;
    Opt color, name, server, sound;
};

QByteArray Bytes(const char* s) { return QByteArray(s); }

void ExpectValues(const SettingsValues& v, const Opt& color, const Opt& name, const Opt& server,
                  const Opt& sound) {
    EXPECT_EQ(v.Color, color);
    EXPECT_EQ(v.Name, name);
    EXPECT_EQ(v.Server, server);
    EXPECT_EQ(v.SoundFile, sound);
}

bool WriteRaw(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray ReadRaw(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// Root writes into read-only folders, so a permission check can only be seen by other users.
bool PermissionsBind() { return geteuid() != 0; }

class SettingsFileTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { QStandardPaths::setTestModeEnabled(true); }
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString Path(const QString& name) const { return dir.filePath(name); }
    QTemporaryDir dir;
};

} // namespace

TEST(FormatSettings, FirstCloseWithDefaultsWrites29Bytes) {
    const QByteArray expected("00000000\r\r\n\r\r\nlocalhost\r\r\n\r\r\n");
    const QByteArray out = FormatSettings("00000000", "", "localhost", "");
    EXPECT_EQ(out, expected);
    EXPECT_EQ(out.size(), 29);
}

TEST(FormatSettings, LeavesOutLineFeedAndCtrlZButKeepsCarriageReturn) {
    EXPECT_EQ(FormatSettings("00ff0000", "Jo\nsé", "a\x1a" "b", "x\ry"),
              QByteArray("00ff0000\r\r\nJos\xc3\xa9\r\r\nab\r\r\nx\ry\r\r\n"));
}

TEST(ParseSettings, TableOfFiles) {
    const QByteArray longName(600, 'n');
    const QByteArray longPath = "/" + QByteArray(1200, 'p') + ".wav";
    const ParseCase cases[] = {
        {"written by the system", Bytes("0000ff00\r\r\nAnne\r\r\nposte2\r\r\n/s/a.wav\r\r\n"),
         Bytes("0000ff00"), Bytes("Anne"), Bytes("poste2"), Bytes("/s/a.wav")},
        {"CR LF line ends", Bytes("0000ff00\r\nAnne\r\nposte2\r\n/s/a.wav\r\n"),
         Bytes("0000ff00"), Bytes("Anne"), Bytes("poste2"), Bytes("/s/a.wav")},
        {"LF line ends", Bytes("0000ff00\nAnne\nposte2\n/s/a.wav\n"), Bytes("0000ff00"),
         Bytes("Anne"), Bytes("poste2"), Bytes("/s/a.wav")},
        {"CR inside values dropped", Bytes("00\r00ff00\nAn\rne\n\rposte2\n/s/a.wav\r\n"),
         Bytes("0000ff00"), Bytes("Anne"), Bytes("poste2"), Bytes("/s/a.wav")},
        {"Ctrl-Z ends the file mid-line", Bytes("0000ff00\nAn\x1ane\nposte2\n/s/a.wav\n"),
         Bytes("0000ff00"), Bytes("An"), std::nullopt, std::nullopt},
        {"Ctrl-Z after a line end", Bytes("0000ff00\nAnne\n\x1aposte2\n/s/a.wav\n"),
         Bytes("0000ff00"), Bytes("Anne"), std::nullopt, std::nullopt},
        {"18- and 48-character values",
         "00000000\n" + QByteArray(18, 'N') + "\n" + QByteArray(48, 'S') + "\n" +
             QByteArray(510, 'P') + "\n",
         Bytes("00000000"), QByteArray(18, 'N'), QByteArray(48, 'S'), QByteArray(510, 'P')},
        {"long values stay in their own line",
         QByteArray(20, 'c') + "\r\r\n" + longName + "\r\r\n" + longName + "s\r\r\n" + longPath +
             "\r\r\n",
         QByteArray(20, 'c'), longName, longName + "s", longPath},
        {"empty file", Bytes(""), std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"only CR bytes", Bytes("\r\r\r"), std::nullopt, std::nullopt, std::nullopt,
         std::nullopt},
        {"two lines", Bytes("000000ff\r\r\nBob\r\r\n"), Bytes("000000ff"), Bytes("Bob"),
         std::nullopt, std::nullopt},
        {"one empty line", Bytes("\n"), Bytes(""), std::nullopt, std::nullopt, std::nullopt},
        {"unterminated last line", Bytes("000000ff\nBob\nserv"), Bytes("000000ff"),
         Bytes("Bob"), Bytes("serv"), std::nullopt},
        {"unterminated fourth line", Bytes("0\n1\n2\n/x.wav"), Bytes("0"), Bytes("1"),
         Bytes("2"), Bytes("/x.wav")},
        {"empty fourth line: default beep", Bytes("0\n1\n2\n\n"), Bytes("0"), Bytes("1"),
         Bytes("2"), Bytes("")},
        {"lines after the fourth ignored", Bytes("0\n1\n2\n3\n4\n5\n"), Bytes("0"), Bytes("1"),
         Bytes("2"), Bytes("3")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectValues(ParseSettings(c.file), c.color, c.name, c.server, c.sound);
    }
}

TEST(ParseSettings, RoundTripOfWrittenValues) {
    const QByteArray name("Ren\xe9\x80 d'Arc"); // Windows-1252 bytes, e acute and euro sign
    const QByteArray path = SoundPathToBytes(QStringLiteral("/home/r/Sons/réveil ♪.wav"));
    const QByteArray server(48, 's');
    const auto v = ParseSettings(FormatSettings("00123abc", name, server, path));
    ExpectValues(v, Bytes("00123abc"), name, server, path);
    EXPECT_EQ(SoundPathFromBytes(*v.SoundFile), QStringLiteral("/home/r/Sons/réveil ♪.wav"));
}

TEST_F(SettingsFileTest, SaveThenLoadGivesTheSameBytes) {
    const QByteArray bytes = FormatSettings("00000000", "", "localhost", "");
    ASSERT_TRUE(SaveSettingsFileAt(Path("jasel.cfg"), bytes));
    EXPECT_EQ(ReadRaw(Path("jasel.cfg")), bytes);
    EXPECT_EQ(LoadSettingsFileAt(Path("jasel.cfg")), bytes);
    // A second save replaces the file whole, also with a shorter content.
    ASSERT_TRUE(SaveSettingsFileAt(Path("jasel.cfg"), "a\r\r\n"));
    EXPECT_EQ(ReadRaw(Path("jasel.cfg")), QByteArray("a\r\r\n"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"jasel.cfg"});
}

TEST_F(SettingsFileTest, SaveCreatesMissingFolders) {
    const QString path = Path("a/b/jasel.cfg");
    ASSERT_TRUE(SaveSettingsFileAt(path, "x\r\r\n"));
    EXPECT_EQ(ReadRaw(path), QByteArray("x\r\r\n"));
}

TEST_F(SettingsFileTest, LoadOfAbsentFileOrFolderGivesNothing) {
    EXPECT_EQ(LoadSettingsFileAt(Path("none.cfg")), std::nullopt);
    ASSERT_TRUE(QDir(dir.path()).mkdir("jasel.cfg"));
    EXPECT_EQ(LoadSettingsFileAt(Path("jasel.cfg")), std::nullopt);
}

TEST_F(SettingsFileTest, EmptyFileLoadsAsEmptyBytes) {
    ASSERT_TRUE(WriteRaw(Path("jasel.cfg"), ""));
    EXPECT_EQ(LoadSettingsFileAt(Path("jasel.cfg")), QByteArray());
}

TEST_F(SettingsFileTest, SizeBoundOnReadAndWrite) {
    const QByteArray atBound(kMaxSettingsFileBytes, 'x');
    ASSERT_TRUE(SaveSettingsFileAt(Path("jasel.cfg"), atBound));
    EXPECT_EQ(LoadSettingsFileAt(Path("jasel.cfg")), atBound);
    // Over the bound: not written (the old file stays) and not read.
    EXPECT_FALSE(SaveSettingsFileAt(Path("jasel.cfg"), atBound + "y"));
    EXPECT_EQ(ReadRaw(Path("jasel.cfg")), atBound);
    ASSERT_TRUE(WriteRaw(Path("big.cfg"), atBound + "y"));
    EXPECT_EQ(LoadSettingsFileAt(Path("big.cfg")), std::nullopt);
}

TEST_F(SettingsFileTest, PathUnderAFileCannotBeWritten) {
    ASSERT_TRUE(WriteRaw(Path("plain"), "not a folder"));
    EXPECT_FALSE(SaveSettingsFileAt(Path("plain/jasel.cfg"), "x\r\r\n"));
    EXPECT_FALSE(SaveSettingsFileAt(Path("plain/sub/jasel.cfg"), "x\r\r\n"));
    EXPECT_EQ(ReadRaw(Path("plain")), QByteArray("not a folder"));
}

TEST_F(SettingsFileTest, ReadOnlyFolderKeepsTheOldFile) {
    if (!PermissionsBind())
        GTEST_SKIP() << "running as root: a read-only folder does not stop root's writes";
    const QByteArray old = FormatSettings("00000000", "old", "localhost", "");
    ASSERT_TRUE(QDir(dir.path()).mkdir("ro"));
    ASSERT_TRUE(WriteRaw(Path("ro/jasel.cfg"), old));
    QFile::setPermissions(Path("ro"), QFile::ReadOwner | QFile::ExeOwner);
    const bool saved = SaveSettingsFileAt(Path("ro/jasel.cfg"), "new\r\r\n");
    QFile::setPermissions(Path("ro"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_FALSE(saved);
    EXPECT_EQ(ReadRaw(Path("ro/jasel.cfg")), old);
}

// A write that fails half-way (here: the file size limit, as a full disk would) leaves the old
// file whole and no temporary file behind.
TEST_F(SettingsFileTest, InterruptedWriteKeepsTheOldFile) {
    const QByteArray old = FormatSettings("00000000", "old", "localhost", "");
    ASSERT_TRUE(WriteRaw(Path("jasel.cfg"), old));
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 10;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool ok = SaveSettingsFileAt(Path("jasel.cfg"), FormatSettings("0", "a much longer name",
                                                                         "localhost", "/x.wav"));
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(ok);
    EXPECT_EQ(ReadRaw(Path("jasel.cfg")), old);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"jasel.cfg"});
}

TEST_F(SettingsFileTest, WritableExecutableFolderHoldsTheFile) {
    ASSERT_TRUE(QDir(dir.path()).mkdir("bin"));
    const QString exe = Path("bin"), cfg = Path("cfg");
    EXPECT_EQ(SettingsWritePathIn(exe, cfg), exe + "/jasel.cfg");
    // Nothing written yet: the read path falls back to the configuration folder, which is absent.
    EXPECT_EQ(SettingsReadPathIn(exe, cfg), cfg + "/jasel.cfg");
    ASSERT_TRUE(WriteRaw(exe + "/jasel.cfg", "x\n"));
    EXPECT_EQ(SettingsReadPathIn(exe, cfg), exe + "/jasel.cfg");
}

TEST_F(SettingsFileTest, ConfigFolderServesWhenNoFileStandsBesideTheExecutable) {
    ASSERT_TRUE(QDir(dir.path()).mkdir("bin"));
    const QString exe = Path("bin"), cfg = Path("cfg");
    ASSERT_TRUE(SaveSettingsFileAt(cfg + "/jasel.cfg", "c\r\r\n"));
    EXPECT_EQ(SettingsReadPathIn(exe, cfg), cfg + "/jasel.cfg");
}

TEST_F(SettingsFileTest, ExecutableFolderThatIsAFileSendsEverythingToTheConfigFolder) {
    ASSERT_TRUE(WriteRaw(Path("bin"), "x"));
    const QString exe = Path("bin"), cfg = Path("cfg");
    EXPECT_EQ(SettingsWritePathIn(exe, cfg), cfg + "/jasel.cfg");
    EXPECT_EQ(SettingsReadPathIn(exe, cfg), cfg + "/jasel.cfg");
}

TEST_F(SettingsFileTest, ReadOnlyInstallUsesTheConfigFolder) {
    if (!PermissionsBind())
        GTEST_SKIP() << "running as root: a read-only folder does not stop root's writes";
    ASSERT_TRUE(QDir(dir.path()).mkdir("bin"));
    const QString exe = Path("bin"), cfg = Path("cfg");
    ASSERT_TRUE(WriteRaw(exe + "/jasel.cfg", "preset\n"));
    QFile::setPermissions(exe, QFile::ReadOwner | QFile::ExeOwner);
    const QString writeNone = SettingsWritePathIn(exe, cfg);
    const QString readPreset = SettingsReadPathIn(exe, cfg);
    ASSERT_TRUE(SaveSettingsFileAt(writeNone, "mine\r\r\n"));
    const QString readMine = SettingsReadPathIn(exe, cfg);
    QFile::setPermissions(exe, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(writeNone, cfg + "/jasel.cfg");
    // The file beside the install gives the starting values until the user's own copy exists.
    EXPECT_EQ(readPreset, exe + "/jasel.cfg");
    EXPECT_EQ(readMine, cfg + "/jasel.cfg");
}

TEST_F(SettingsFileTest, RealPathsNameJaselCfg) {
    EXPECT_TRUE(SettingsReadPath().endsWith("/jasel.cfg"));
    EXPECT_TRUE(SettingsWritePath().endsWith("/jasel.cfg"));
}
