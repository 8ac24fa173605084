// jaselle.conf: the defaults, how prepared and damaged files read, what a write puts in the file,
// and that a file QSettings cannot parse is set aside whole rather than half rewritten.
#include "settings/preferences.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Succeeds only if the file opens and the whole array is accepted, so a short write fails the
// caller's assertion. The QFile is closed and flushed as it goes out of scope, which lets a load
// right after the call see the bytes.
bool WriteRaw(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A file that cannot be opened reads as a marker rather than as empty bytes, so a missing file
// cannot pass for an empty one. The file is opened without text mode, so line ends are compared as
// they are stored.
QByteArray ReadRaw(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// Sets one value for each of the fourteen keys, away from the defaults that the absent-file test
// pins, so a key skipped by a read or a write shows up as a difference. A new key needs a value
// here and in the prepared file of the table below.
Preferences AllChanged() {
    Preferences p;
    p.Reconnect = true;
    p.KeepAlive = false;
    p.Announce = true;
    p.Notify = NotifyMode::Mentions;
    p.OnlyWhenInactive = true;
    // The accented words check the encoding: the single character U+00E9 must appear in the file
    // as the two bytes C3 A9.
    p.HighlightWords = {QStringLiteral("caf\u00e9"), QStringLiteral("r\u00e9union")};
    p.TrayEnabled = true;
    p.StatusBar = true;
    p.Language = InterfaceLanguage::En;
    p.Timestamps = true;
    p.ReadableColours = true;
    p.Ignored = {QStringLiteral("Zo\u00e9"), QStringLiteral("Ana Bel")};
    p.HistoryKeep = true;
    p.HistoryDays = 30;
    return p;
}

class PreferencesTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running without a folder to write in.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString Path(const QString& name = QStringLiteral("jaselle.conf")) const {
        return dir.filePath(name);
    }
    // GoogleTest builds a new fixture for each test, so every test starts with an empty folder,
    // which is deleted with its content at the end.
    QTemporaryDir dir;
};

TEST_F(PreferencesTest, AnAbsentFileGivesTheDefaults) {
    const Preferences p = LoadPreferences(Path());
    // Equality alone would still hold if a default were changed by mistake; the checks below pin
    // the values themselves.
    EXPECT_EQ(p, Preferences{});
    EXPECT_FALSE(p.Reconnect);
    EXPECT_TRUE(p.KeepAlive);
    EXPECT_FALSE(p.Announce);
    EXPECT_EQ(p.Notify, NotifyMode::Off);
    EXPECT_FALSE(p.OnlyWhenInactive);
    EXPECT_TRUE(p.HighlightWords.isEmpty());
    EXPECT_FALSE(p.TrayEnabled);
    EXPECT_FALSE(p.StatusBar);
    EXPECT_FALSE(p.Timestamps);
    EXPECT_FALSE(p.ReadableColours);
    EXPECT_TRUE(p.Ignored.isEmpty());
    EXPECT_FALSE(p.HistoryKeep);
    EXPECT_EQ(p.HistoryDays, 365);
    EXPECT_FALSE(QFile::exists(Path())) << "reading creates nothing";
}

TEST_F(PreferencesTest, TableOfFiles) {
    Preferences reconnect;
    reconnect.Reconnect = true;
    Preferences lists;
    lists.HighlightWords = {"a", "b c", "d"};
    lists.Ignored = {"x", "y"};
    Preferences notifyAll;
    notifyAll.Notify = NotifyMode::All;
    notifyAll.KeepAlive = false;
    struct Case {
        const char* what;
        QByteArray file;
        Preferences expected;
    };
    // The expected values start from the defaults and change only what the file should change. The
    // damaged and oversized files contain a key that would be valid elsewhere, so getting the
    // defaults shows that the whole file was refused: the large one has 26 bytes, then 262144 of
    // filler and a newline, 262171 in all. The binary case gives its length, 9, because its first
    // byte is zero and would otherwise end the string at once.
    const Case cases[] = {
        {"prepared by an administrator, every key",
         "[upstream]\nreconnect=true\n[network]\nkeepalive=false\nannounce=true\n[alerts]\nnotify=mentions\n"
         "only_when_inactive=true\nhighlight_words=caf\xC3\xA9, r\xC3\xA9union\n[tray]\nenabled=true\n"
         "[window]\nstatus_bar=true\nlanguage=en\n[transcript]\ntimestamps=true\nreadable_colours=true\n"
         "ignored=\"Zo\xC3\xA9,Ana Bel\"\n[history]\nkeep=true\ndays=30\n",
         AllChanged()},
        {"history days below 0 keep the default",
         "[history]\ndays=-1\n", Preferences{}},
        {"history days: no number", "[history]\ndays=un an\n", Preferences{}},
        {"history days: 0 keeps everything", "[history]\ndays=0\n",
         [] { Preferences p; p.HistoryDays = 0; return p; }()},
        {"case, blanks and 1/0", "[upstream]\nreconnect = TRUE \n[network]\nkeepalive=0\n"
                                 "[alerts]\nnotify=All\n",
         [] { Preferences p = Preferences{}; p.Reconnect = true; p.KeepAlive = false;
              p.Notify = NotifyMode::All; return p; }()},
        {"values that are not of their type keep the defaults",
         "[upstream]\nreconnect=oui\n[network]\nkeepalive=maybe\n[alerts]\nnotify=loud\n"
         "[window]\nstatus_bar=\nlanguage=de\n",
         Preferences{}},
        {"lists: blanks, empty items and repeats dropped; a quoted comma is still a separator",
         "[alerts]\nhighlight_words=a, b c ,,d, a\n[transcript]\nignored=\"x,y\"\n", lists},
        {"unknown groups and keys are ignored", "[upstream]\nreconnect=true\nretries=5\n[other]\nk=v\n",
         reconnect},
        {"empty file", "", Preferences{}},
        {"not INI: an unclosed section", "[upstream\nreconnect=true\n", Preferences{}},
        {"not INI: binary bytes", QByteArray("\x00\x01\xff[\x02]=\n\x7f", 9), Preferences{}},
        {"larger than 256 KiB", "[window]\nstatus_bar=true\n#" + QByteArray(256 * 1024, 'x') + "\n",
         Preferences{}},
        {"notify all, keepalive off", "[alerts]\nnotify=all\n[network]\nkeepalive=false\n", notifyAll},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case overwrites the same path, so nothing of the previous file remains to be read.
        ASSERT_TRUE(WriteRaw(Path(), c.file));
        const Preferences p = LoadPreferences(Path());
        EXPECT_EQ(p.Reconnect, c.expected.Reconnect);
        EXPECT_EQ(p.KeepAlive, c.expected.KeepAlive);
        EXPECT_EQ(int(p.Notify), int(c.expected.Notify));
        EXPECT_EQ(p.HighlightWords, c.expected.HighlightWords);
        EXPECT_EQ(p.Ignored, c.expected.Ignored);
        // The checks above name the member that differs; this one covers the members without a
        // check of their own.
        EXPECT_EQ(p, c.expected);
    }
}

TEST_F(PreferencesTest, AWriteHoldsEveryKeyAndReadsBack) {
    // Neither folder exists yet, so the save has to create both.
    const QString path = dir.filePath("new/folder/jaselle.conf");
    ASSERT_TRUE(SavePreferences(path, AllChanged()));
    EXPECT_EQ(LoadPreferences(path), AllChanged());
    const QByteArray text = ReadRaw(path);
    // Fragments that span several lines also pin the layout: the section, then its keys in
    // alphabetical order, such as announce before keepalive. A list is written in quotes, its
    // items joined by a comma without a blank.
    for (const char* line : {"[upstream]\nreconnect=true\n", "[network]\nannounce=true\nkeepalive=false\n",
                             "notify=mentions\n", "only_when_inactive=true\n",
                             "highlight_words=\"caf\xC3\xA9,r\xC3\xA9union\"\n",
                             "[tray]\nenabled=true\n", "[window]\nlanguage=en\nstatus_bar=true\n",
                             "timestamps=true\n", "readable_colours=true\n",
                             "ignored=\"Zo\xC3\xA9,Ana Bel\"\n", "[history]\ndays=30\nkeep=true\n"})
        EXPECT_TRUE(text.contains(line)) << line << "\nin:\n" << text.toStdString();

    // Saving the defaults over the changed file must write them out, not leave the keys away:
    // reconnect goes from true to an explicit false, and an empty list becomes a key with nothing
    // after the equals sign.
    ASSERT_TRUE(SavePreferences(path, Preferences{}));
    EXPECT_EQ(LoadPreferences(path), Preferences{});
    EXPECT_TRUE(ReadRaw(path).contains("reconnect=false\n"));
    EXPECT_TRUE(ReadRaw(path).contains("announce=false\n")) << "nothing announced by default";
    EXPECT_TRUE(ReadRaw(path).contains("highlight_words=\n"));
    EXPECT_EQ(QDir(dir.filePath("new/folder")).entryList(QDir::Files), QStringList{"jaselle.conf"})
        << "no temporary file left behind";
}

TEST_F(PreferencesTest, AWriteKeepsKeysItDoesNotKnow) {
    // One unknown key sits in a known section and the other in an unknown section; both must
    // survive a save that changes something else.
    ASSERT_TRUE(WriteRaw(Path(), "[upstream]\nreconnect=true\nretries=5\n[site]\nhub=bureau-1\n"));
    Preferences p = LoadPreferences(Path());
    p.StatusBar = true;
    ASSERT_TRUE(SavePreferences(Path(), p));
    const QByteArray text = ReadRaw(Path());
    EXPECT_TRUE(text.contains("retries=5\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("[site]\nhub=bureau-1\n")) << text.toStdString();
    EXPECT_EQ(LoadPreferences(Path()), p);
}

TEST_F(PreferencesTest, AFileThatIsNotIniIsSetAsideWholeBeforeAWrite) {
    // Only the first line is malformed. The window section after it is well formed, yet its
    // status_bar must not be taken over, since the file is refused as a whole.
    const QByteArray broken = "[upstream\nreconnect=true\n[window]\nstatus_bar=true\n# notes\n";
    ASSERT_TRUE(WriteRaw(Path(), broken));
    ASSERT_EQ(LoadPreferences(Path()), Preferences{});
    ASSERT_EQ(LoadPreferences(Path()), Preferences{}) << "read again, still the defaults";
    Preferences p;
    p.Timestamps = true;
    ASSERT_TRUE(SavePreferences(Path(), p));
    // The copy set aside holds the original byte for byte, while the new file is built from the
    // saved preferences alone and carries over none of the old text.
    EXPECT_EQ(ReadRaw(Path("jaselle.conf.bad")), broken);
    EXPECT_EQ(LoadPreferences(Path()), p);
    EXPECT_FALSE(ReadRaw(Path()).contains("notes"));
}

// QSettings reads these as a few unknown keys and would rewrite them: they are INI files for it,
// not for an administrator.
TEST_F(PreferencesTest, EveryFileThatIsNotIniIsKeptAsideBeforeAWrite) {
    QByteArray utf16("\xFF\xFE");
    // Low byte first, as the FF FE mark announces: the opening bracket, 0x5B, becomes 5B 00.
    for (const char16_t c : u"[window]\nstatus_bar=true\n")
        utf16.append(char(c & 0xFF)).append(char(c >> 8));
    // The binary literal is split after \x7f because a hex escape takes every hex digit that
    // follows, and the E of ELF is one. Its length is explicit because of the zero bytes inside: 1
    // + 3 + 5 + 15 = 24. The Latin-1 case ends in a lone E9 byte, which is not valid UTF-8.
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"UTF-16 with its byte-order mark", utf16},
        {"JSON", "{\"window\": {\"status_bar\": true}}\n"},
        {"binary", QByteArray("\x7f" "ELF\x02\x01\x01\x00\x00status_bar=true", 24)},
        {"Latin-1 text", "[transcript]\nignored=Zo\xE9\n"},
        {"a line that is neither a section, a key nor a comment", "[window]\nstatus_bar true\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the copy of the previous case, so the comparison below can only succeed with a
        // copy made in this one.
        QFile::remove(Path("jaselle.conf.bad"));
        ASSERT_TRUE(WriteRaw(Path(), c.bytes));
        EXPECT_EQ(LoadPreferences(Path()), Preferences{});
        Preferences p;
        p.Timestamps = true;
        ASSERT_TRUE(SavePreferences(Path(), p));
        EXPECT_EQ(ReadRaw(Path("jaselle.conf.bad")), c.bytes);
        EXPECT_EQ(LoadPreferences(Path()), p);
    }
    // What QSettings writes, and what an administrator writes by hand, stays where it is.
    for (const QByteArray& ini : {QByteArray("; \xC3\xA0 faire\n[window]\nstatus_bar = true\n"),
                                  QByteArray("[alerts]\nhighlight_words=caf\xC3\xA9\n\n[window]\r\nstatus_bar=true\r\n")}) {
        QFile::remove(Path("jaselle.conf.bad"));
        ASSERT_TRUE(WriteRaw(Path(), ini));
        // Both files turn the status bar on, so a result equal to the defaults would mean that the
        // file had been refused. This has to be checked before the save replaces the content.
        EXPECT_NE(LoadPreferences(Path()), Preferences{}) << ini.toStdString();
        ASSERT_TRUE(SavePreferences(Path(), Preferences{}));
        EXPECT_FALSE(QFile::exists(Path("jaselle.conf.bad"))) << ini.toStdString();
    }
}

// The README's table of keys is the list of keys: the same keys in the same order, with the
// defaults the program has and the same wording.
TEST(PreferenceKeys, TheReadmeTableIsTheTableOfKeys) {
    // The source folder is a string literal joined to the file name at compile time, so the test
    // needs the source tree at that place when it runs. Text mode turns CRLF into a plain newline,
    // which keeps a carriage return out of the compared rows.
    QFile readme(QStringLiteral(JASELLE_SOURCE_DIR "/README.md"));
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly | QIODevice::Text));
    const QStringList lines = QString::fromUtf8(readme.readAll()).split(u'\n');
    const qsizetype header = lines.indexOf(QStringLiteral("| Key | Default | What it does |"));
    ASSERT_GE(header, 0) << "the README's table of keys";
    QStringList rows;
    // Skips the heading and the separator row under it, then takes rows until the first line that
    // does not start with a bar. A blank line inside the table would therefore cut it short and
    // fail the comparison.
    for (qsizetype i = header + 2; i < lines.size() && lines[i].startsWith(u'|'); ++i)
        rows << lines[i];
    QStringList expected;
    for (const PreferenceKey& key : PreferenceKeys()) {
        const QString fallback = key.DefaultText.isEmpty()
                                     ? QStringLiteral("empty")
                                     : QStringLiteral("`%1`").arg(key.DefaultText);
        // The four values are filled in by one call, in a single pass, so a percent sign with a
        // digit in a key's wording is not mistaken for a place to fill.
        expected << QStringLiteral("| `[%1] %2` | %3 | %4 |")
                        .arg(QLatin1String(key.Section), QLatin1String(key.Name), fallback, key.Readme);
    }
    EXPECT_EQ(rows, expected);
}

// Each key names its own place in the file, and its default is the default of its member.
TEST(PreferenceKeys, EveryKeyIsOnceInTheTableAndWritesItsDefault) {
    QStringList paths;
    for (const PreferenceKey& key : PreferenceKeys()) {
        EXPECT_FALSE(paths.contains(key.Path())) << key.Path().toStdString();
        paths << key.Path();
        EXPECT_EQ(key.Write(Preferences{}), key.DefaultText) << key.Path().toStdString();
        Preferences p;
        // The default text must be accepted by the key's own reader, even when it is empty as for
        // the lists, and must leave the defaults unchanged.
        EXPECT_TRUE(key.Read(p, key.DefaultText)) << key.Path().toStdString();
        EXPECT_EQ(p, Preferences{}) << key.Path().toStdString();
    }
    // The count is fixed on purpose of the check: adding or removing a key has to change it here
    // too.
    EXPECT_EQ(paths.size(), 14);
}

TEST_F(PreferencesTest, AFileThatCannotBeWrittenReportsIt) {
    // A regular file stands where the folder should be, so creating the path fails whatever rights
    // the user running the test has.
    ASSERT_TRUE(WriteRaw(Path("plain"), "a file, not a folder"));
    EXPECT_FALSE(SavePreferences(Path("plain") + "/jaselle.conf", AllChanged()));
    EXPECT_EQ(ReadRaw(Path("plain")), QByteArray("a file, not a folder"));
}

TEST_F(PreferencesTest, ThePathIsTheConfigFolderUnlessATestNamesAnother) {
    EXPECT_TRUE(PreferencesPath().endsWith(QStringLiteral("/jaselle.conf")));
    EXPECT_TRUE(PreferencesPath().startsWith(qEnvironmentVariable("XDG_CONFIG_HOME")))
        << "the test main points the configuration folder at a temporary one";
    SetPreferencesPath(Path());
    EXPECT_EQ(PreferencesPath(), Path());
    // The chosen path outlives this test's folder, so it has to be cleared for the tests that
    // follow. The checks before it are non-fatal, so this line is reached even when one of them
    // fails.
    SetPreferencesPath(QString());
    EXPECT_NE(PreferencesPath(), Path());
}

TEST(PreferenceLists, SplitAndJoin) {
    // Items are trimmed, empty ones dropped, and a repeat keeps its first place: the blank before
    // a goes, the gap between the two commas gives nothing, and the last a is already there.
    EXPECT_EQ(SplitList(QStringLiteral(" a, b,,c ,a")), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(SplitList(QString()), QStringList{});
    // Joining adds no quotes, even around an item with a blank; the quotes seen in the saved file
    // are not part of the list text.
    EXPECT_EQ(JoinList({"a", "b c"}), QStringLiteral("a,b c"));
}

} // namespace
