// The history store and its index: the file format and its escaping, the day split, the
// retention, the search, the index made anew from the files, write failures, two writers.
#include "history/history.h"
#include "history/historyquery.h"
#include "protocol/cp1252.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int64_t At(int y, int mo, int d, int h, int mi, int s) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s)).toSecsSinceEpoch();
}

HistoryRecord Line(int64_t time, const QString& sender, const QString& text,
                   HistoryKind kind = HistoryKind::Message) {
    HistoryRecord r;
    r.Time = time;
    r.Kind = kind;
    r.Colour = QStringLiteral("000000ff");
    r.Sender = sender;
    r.Text = text;
    return r;
}

QByteArray Read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<absent>");
}

struct HistoryTest : ::testing::Test {
    QTemporaryDir dir;
    QString folder = dir.path() + QStringLiteral("/history");
};

// Every field comes back as it went, whatever it holds; each record stays one line.
TEST(HistoryRecordTest, FieldsSurviveTheFileAndKeepOneLinePerRecord) {
    const QString cases[] = {
        QStringLiteral(" plain text"),
        QStringLiteral("tab\there, CR\rLF\nand NUL") + QChar(0) + QStringLiteral(" bell\a"),
        QStringLiteral("back\\slash \\x41 not an escape"),
        FromWire("undefined bytes \x81\x8D\x8F\x90\x9D and <b>markup</b> &amp;"),
        QStringLiteral("caf\u00e9 \u20ac \u0153"),
        QString(5000, u'n'),
        QString(),
    };
    const int64_t t = At(2026, 12, 25, 14, 3, 27);
    for (const QString& text : cases) {
        HistoryRecord r = Line(t, text.left(300) + u'>', text);
        r.Address = QStringLiteral("10.0.0.7:50123");
        QByteArray out;
        AppendHistoryLine(r, out);
        ASSERT_TRUE(out.endsWith('\n'));
        EXPECT_EQ(out.count('\n'), 1) << out.constData();
        EXPECT_EQ(out.count('\r'), 0);
        EXPECT_EQ(out.count('\t'), 5);
        HistoryRecord back;
        ASSERT_TRUE(ParseHistoryLine(out.chopped(1), HistoryFiles::DayStart(QDate(2026, 12, 25)), back));
        EXPECT_EQ(back, r);
    }
    QByteArray out;
    AppendHistoryLine(Line(t, QStringLiteral("Bob>"), QStringLiteral(" salut\tl\u00e0")), out);
    EXPECT_EQ(out, QByteArray("14:03:27\tm\t000000ff\t\tBob>\t salut\\x09l\xC3\xA0\n"));
}

TEST(HistoryRecordTest, WhatIsNoRecordIsRefused) {
    const int64_t day = HistoryFiles::DayStart(QDate(2026, 12, 25));
    HistoryRecord r;
    for (const char* bad : {"", "hello", "14:03:27\tm\ta\tb\tc", "14:03:27\tm\ta\tb\tc\td\te",
                            "24:00:00\tm\t\t\tBob>\tx", "14:03:27\tz\t\t\tBob>\tx",
                            "14:3:27\tm\t\t\tBob>\tx", "14:03:27\tm\t\t\tBob>\t\xC3("})
        EXPECT_FALSE(ParseHistoryLine(bad, day, r)) << bad;
    ASSERT_TRUE(ParseHistoryLine("00:00:01\ts\t\t\t\tConnect\xC3\xA9", day, r));
    EXPECT_EQ(r.Time, day + 1);
    EXPECT_EQ(r.Text, QStringLiteral("Connect\u00e9"));
    // A leap second stays in its day: written again, it reads back the same.
    ASSERT_TRUE(ParseHistoryLine("23:59:60\tm\t\t\tBob>\tx", day, r));
    EXPECT_EQ(r.Time, day + 86399);
    QByteArray again;
    AppendHistoryLine(r, again);
    HistoryRecord back;
    ASSERT_TRUE(ParseHistoryLine(again.chopped(1), day, back));
    EXPECT_EQ(back, r);
}

TEST(HistoryRecordTest, AReceivedLineIsKeptAsShown) {
    const HistoryRecord r = ReceivedRecord(1, "000000ff", "Bob>", " salut\r", true);
    EXPECT_EQ(r.Kind, HistoryKind::Mention);
    EXPECT_EQ(r.Text, QStringLiteral(" salut"));
    EXPECT_EQ(ReceivedRecord(1, "00000000", "System>", " Al viens de se connecter", true).Kind,
              HistoryKind::Notice);
}

// A fake clock across midnight: the lines go to the file of the day they came.
TEST_F(HistoryTest, LinesAreSplitAtMidnightAndTheFilesArePrivate) {
    int64_t now = At(2026, 12, 24, 23, 59, 59);
    History history(folder, 0);
    history.SetClock([&] { return now; });
    history.Add(Line(0, QStringLiteral("Bob>"), QStringLiteral(" avant")));
    now += 1;
    history.Add(Line(0, QStringLiteral("Bob>"), QStringLiteral(" apr\u00e8s")));
    EXPECT_EQ(HistoryFiles::Days(folder), (QList<QDate>{QDate(2026, 12, 24), QDate(2026, 12, 25)}));
    EXPECT_EQ(Read(folder + "/2026-12-24.log"), QByteArray("23:59:59\tm\t000000ff\t\tBob>\t avant\n"));
    EXPECT_EQ(Read(folder + "/2026-12-25.log"), QByteArray("00:00:00\tm\t000000ff\t\tBob>\t apr\xC3\xA8s\n"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(QFile::encodeName(folder + "/2026-12-25.log").constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(folder + "/index.sqlite").constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(HistoryTest, OldDaysGoAtStartUnlessEverythingIsKept) {
    QDir().mkpath(folder);
    const QDate today(2026, 12, 25);
    for (int back : {0, 1, 29, 30, 400}) {
        QFile f(folder + u'/' + HistoryFiles::DayFileName(today.addDays(-back)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("12:00:00\ts\t\t\t\tx\n");
    }
    QFile other(folder + "/notes.txt");
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.close();
    {
        History kept(folder, 0);
        kept.SetClock([] { return At(2026, 12, 25, 12, 0, 0); });
        EXPECT_EQ(kept.RemoveOlderThan(0), 0); // 0 keeps all
        EXPECT_EQ(kept.RemoveOlderThan(30), 2);
    }
    EXPECT_EQ(HistoryFiles::Days(folder),
              (QList<QDate>{today.addDays(-29), today.addDays(-1), today}));
    EXPECT_TRUE(QFile::exists(folder + "/notes.txt"));
    // The node's own start, on the real clock: only today's file is left.
    QFile(folder + u'/' + HistoryFiles::DayFileName(QDate::currentDate().addDays(-1))).open(QIODevice::WriteOnly);
    { History history(folder, 1); }
    for (const QDate day : HistoryFiles::Days(folder))
        EXPECT_EQ(day, QDate::currentDate());
}

struct SearchTest : HistoryTest {
    std::unique_ptr<History> history;
    void SetUp() override {
        history = std::make_unique<History>(folder, 0);
        int64_t t = At(2026, 12, 20, 9, 0, 0);
        const std::pair<const char*, const char*> lines[] = {
            {"Bob>", " Un Caf\u00e9 noir, s'il vous pla\u00eet"},
            {"Alice>", " le cafe est froid"},
            {"Bob>", " noir et caf\u00e9 : dans l'autre ordre"},
            {"Jean Paul>", " CAF\u00c9 NOIR en capitales"},
            {"System>", " Alice viens de se connecter"},
            {"Alice>", " \"NEAR(x y)\" OR * AND -- '); DROP TABLE lines; --"},
        };
        for (const auto& [sender, text] : lines)
            history->Add(Line(t += 3600, QString::fromUtf8(sender), QString::fromUtf8(text)));
        history->Flush();
    }
    QStringList Found(const QString& typed) {
        QStringList senders;
        for (const HistoryHit& hit : history->Index().Search(typed))
            senders << QStringLiteral("%1@%2").arg(hit.Record.Sender).arg(hit.Line);
        return senders;
    }
};

TEST_F(SearchTest, CaseAccentsOrderPhrasesSendersAndTyping) {
    const std::pair<const char*, QStringList> cases[] = {
        {"cafe", {"Jean Paul>@3", "Bob>@2", "Alice>@1", "Bob>@0"}}, // newest first
        {"CAF\u00c9 noir ", {"Jean Paul>@3", "Bob>@2", "Bob>@0"}},    // any order
        {"\"caf\u00e9 noir\"", {"Jean Paul>@3", "Bob>@0"}},           // a phrase
        {"\"noir caf\u00e9\"", {}},
        {"caf\u00e9 de:bob", {"Bob>@2", "Bob>@0"}},
        {"de:paul caf\u00e9", {"Jean Paul>@3"}},
        {"de:bob de:alice froid", {"Alice>@1"}},
        {"de:system", {"System>@4"}},
        {"ca", {"Jean Paul>@3", "Bob>@2", "Alice>@1", "Bob>@0"}}, // the word being typed
        {"ca ", {}},                                               // a whole word now
        {"\"caf\u00e9 no", {"Jean Paul>@3", "Bob>@0"}},           // an open phrase
        {"bob", {}},                                               // a name is no text
        {"", {}},
        {" ,;!? ", {}},
        {"\"", {}},
        {"NEAR(x", {"Alice>@5"}}, // the index's syntax is only text
        {"drop table", {"Alice>@5"}},
        {"* OR ", {"Alice>@5"}},
    };
    for (const auto& [typed, expected] : cases)
        EXPECT_EQ(Found(QString::fromUtf8(typed)), expected) << typed;
    EXPECT_EQ(history->Index().LineCount(), 6);
}

TEST_F(SearchTest, TheMatchedWordsAreMarked) {
    const QList<HistoryHit> hits = history->Index().Search(QStringLiteral("froid caf"));
    ASSERT_EQ(hits.size(), 1);
    EXPECT_EQ(hits[0].Marked, QStringLiteral(" le \x01" "cafe\x02 est \x01" "froid\x02"));
    EXPECT_EQ(hits[0].Day, QDate(2026, 12, 20));
    EXPECT_EQ(hits[0].Record.Time, At(2026, 12, 20, 11, 0, 0));
}

// The files are the record: the index made anew from them finds the same, whether it was
// removed, damaged or outdated by a hand-edited file.
TEST_F(SearchTest, TheIndexIsMadeAnewFromTheFiles) {
    const QStringList before = Found(QStringLiteral("caf\u00e9"));
    history.reset();
    const QString index = folder + "/index.sqlite";
    for (const char* suffix : {"", "-wal", "-shm"})
        QFile::remove(index + QLatin1String(suffix));
    history = std::make_unique<History>(folder, 0);
    history->Flush();
    EXPECT_EQ(Found(QStringLiteral("caf\u00e9")), before);

    history.reset();
    for (const char* suffix : {"-wal", "-shm"})
        QFile::remove(index + QLatin1String(suffix));
    {
        QFile f(index);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray(8192, 'x'));
    }
    history = std::make_unique<History>(folder, 0);
    EXPECT_TRUE(history->Index().Remade());
    history->Flush();
    EXPECT_EQ(Found(QStringLiteral("caf\u00e9")), before);

    // A hand-edited file: a line that is no record is counted, kept and still found.
    {
        QFile f(folder + "/2026-12-20.log");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("09:00:00\tm\t000000ff\t\tBob>\t caf\xC3\xA9 seul\nnot a record caf\xC3\xA9\n"
                "10:00:00\tm\t000000ff\t\tAl>\t caf\xC3\xA9 aussi\n");
    }
    history->Flush();
    EXPECT_EQ(Found(QStringLiteral("caf\u00e9")), (QStringList{"Al>@2", "@1", "Bob>@0"}));
    EXPECT_EQ(history->Index().UnreadableCount(), 1);
    const HistoryDay day = ReadHistoryDay(folder, QDate(2026, 12, 20));
    ASSERT_EQ(day.Records.size(), 3);
    EXPECT_EQ(day.Unreadable, 1);
    EXPECT_EQ(day.Records[1].Kind, HistoryKind::Unreadable);
    EXPECT_EQ(day.Records[1].Text, QStringLiteral("not a record caf\u00e9"));

    EXPECT_TRUE(history->Index().Rebuild());
    EXPECT_EQ(history->Index().LineCount(), 3);
    QString error;
    EXPECT_TRUE(history->Clear(&error)) << error.toStdString();
    EXPECT_TRUE(HistoryFiles::Days(folder).isEmpty());
    EXPECT_EQ(history->Index().LineCount(), 0);
}

// How many rows of the full-text table hold the word, lines no longer indexed included: what
// the index file still tells of the conversation.
int64_t RowsWithWord(const QString& folder, const QString& word) {
    int64_t rows = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("raw"));
        db.setDatabaseName(folder + QStringLiteral("/index.sqlite"));
        QSqlQuery q(db);
        if (db.open() && q.exec(QStringLiteral("SELECT count(*) FROM fts WHERE fts MATCH '%1'").arg(word)) && q.next())
            rows = q.value(0).toLongLong();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("raw"));
    return rows;
}

void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// The hits are the records of the day files that hold the word now, each at its line.
void ExpectHitsAsInTheFiles(const QString& folder, const QList<HistoryHit>& hits, const QString& word) {
    qsizetype holding = 0;
    for (const QDate d : HistoryFiles::Days(folder))
        for (const HistoryRecord& r : ReadHistoryDay(folder, d).Records)
            holding += r.Text.contains(word) ? 1 : 0;
    EXPECT_EQ(hits.size(), holding);
    for (const HistoryHit& hit : hits) {
        const HistoryDay day = ReadHistoryDay(folder, hit.Day);
        ASSERT_LT(hit.Line, day.Records.size());
        EXPECT_EQ(hit.Record, day.Records[hit.Line]) << hit.Record.Text.toStdString();
    }
}

// The index holds no copy of the text, so a day can go without the words it indexed being at
// hand. However it goes, no search finds its lines again, not even once a new file of that day
// is written, and what is found is what the files hold.
TEST_F(HistoryTest, ADayGoneIsNeverAHitAgain) {
    const QString old = folder + QStringLiteral("/2026-12-20.log");
    struct Way {
        const char* Name;
        std::function<void(History&)> Take;
        bool WordsDeleted; // its words read back from the file and deleted
    };
    const Way ways[] = {
        {"retention", [](History& h) { EXPECT_EQ(h.RemoveOlderThan(1), 1); }, true},
        {"cleared", [](History& h) { EXPECT_TRUE(h.Clear(nullptr)); }, true},
        {"removed by hand", [&](History&) { QFile::remove(old); }, false},
        {"shortened by hand", [&](History&) { WriteFile(old, "09:00:00\ts\t\t\t\tx\n"); }, false},
        {"edited by hand, same size", [&](History&) {
             QByteArray bytes = Read(old);
             WriteFile(old, bytes.replace("ancien", "oublie"));
         }, false},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.Name);
        QDir(folder).removeRecursively();
        History history(folder, 0);
        history.SetClock([] { return At(2026, 12, 21, 12, 0, 0); });
        for (int i = 0; i < 3; ++i)
            history.Add(Line(At(2026, 12, 20, 10, 0, i), QStringLiteral("Al>"), QStringLiteral(" ancien mot %1").arg(i)));
        for (int i = 0; i < 5; ++i) // more than the day that goes: its words are deleted one by one
            history.Add(Line(At(2026, 12, 21, 10, 0, i), QStringLiteral("Bo>"), QStringLiteral(" mot r\u00e9cent %1").arg(i)));
        history.Flush();
        ASSERT_EQ(history.Index().Search(QStringLiteral("ancien")).size(), 3);

        way.Take(history);
        history.Flush();
        EXPECT_TRUE(history.Index().Search(QStringLiteral("ancien")).isEmpty());
        ExpectHitsAsInTheFiles(folder, history.Index().Search(QStringLiteral("mot")), QStringLiteral("mot"));
        if (way.WordsDeleted) {
            EXPECT_EQ(RowsWithWord(folder, QStringLiteral("ancien")), 0);
        }

        // A new file for that day (a clock set back): its lines take no word of the old ones.
        QFile::remove(old);
        history.Flush();
        WriteFile(old, "11:00:00\tm\t000000ff\t\tCy>\t nouveau mot\n");
        history.Flush();
        EXPECT_TRUE(history.Index().Search(QStringLiteral("ancien")).isEmpty());
        const QList<HistoryHit> hits = history.Index().Search(QStringLiteral("nouveau"));
        ASSERT_EQ(hits.size(), 1);
        EXPECT_EQ(hits[0].Day, QDate(2026, 12, 20));
        EXPECT_EQ(hits[0].Line, 0);
        EXPECT_EQ(hits[0].Marked, QStringLiteral(" \x01nouveau\x02 mot"));
        ExpectHitsAsInTheFiles(folder, history.Index().Search(QStringLiteral("mot")), QStringLiteral("mot"));
    }
}

// Lines gone whose words stay (their file removed by hand) never take a place among the newest
// hits; once they outweigh the lines kept, the index is made anew without them.
TEST_F(HistoryTest, WordsLeftByLinesGoneAreNeitherHitsNorKept) {
    History history(folder, 0);
    for (int day = 20; day <= 22; ++day)
        for (int i = 0; i < (day == 22 ? 1200 : 600); ++i)
            history.Add(Line(At(2026, 12, day, 8, 0, 0) + i, QStringLiteral("Al>"),
                             day == 22 ? QStringLiteral(" mot") : QStringLiteral(" mot vingt")));
    history.Flush();
    ASSERT_EQ(history.Index().LineCount(), 2400);

    QFile::remove(folder + QStringLiteral("/2026-12-21.log")); // newer than the 20th's
    history.Flush();
    const QList<HistoryHit> hits = history.Index().Search(QStringLiteral("mot vingt"));
    ASSERT_EQ(hits.size(), 500);
    EXPECT_EQ(hits.first().Line, 599);
    for (const HistoryHit& hit : hits)
        EXPECT_EQ(hit.Day, QDate(2026, 12, 20));
    EXPECT_EQ(RowsWithWord(folder, QStringLiteral("mot")), 2400); // 600 of them left behind

    QFile::remove(folder + QStringLiteral("/2026-12-22.log"));
    history.Flush();
    EXPECT_EQ(history.Index().LineCount(), 600);
    EXPECT_EQ(RowsWithWord(folder, QStringLiteral("mot")), 600);
    EXPECT_EQ(history.Index().Search(QStringLiteral("mot")).size(), 500);
}

// Runs `body` in a child process (its limits and mounts stay its own); its exit code.
int InChild(const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// Writes 200 lines; 0 when exactly one error was reported and the node went on.
int WriteReportingOnce(const QString& folder) {
    History history(folder, 0);
    int reported = 0;
    QString said;
    history.OnError = [&](const QString& text) {
        ++reported;
        said = text;
    };
    for (int i = 0; i < 200; ++i)
        history.Add(Line(0, QStringLiteral("Bob>"), QString(100, u'x')));
    if (reported != 1 || !said.startsWith(QStringLiteral("Historique : impossible")))
        return 1;
    return 0;
}

TEST_F(HistoryTest, AFullDiskIsReportedOnceAndLeavesWholeLines) {
    EXPECT_EQ(InChild([&] {
                  rlimit limit{4096, 4096};
                  setrlimit(RLIMIT_FSIZE, &limit);
                  return WriteReportingOnce(folder);
              }),
              0);
    // What was written is whole lines, the last one cut short ended before the next record.
    QDir().mkpath(folder);
    const HistoryDay day = ReadHistoryDay(folder, HistoryFiles::Days(folder).value(0));
    ASSERT_GT(day.Records.size(), 10);
    EXPECT_LE(day.Unreadable, 1);
    History history(folder, 0);
    history.Add(Line(0, QStringLiteral("Al>"), QStringLiteral(" encore")));
    EXPECT_EQ(history.Files().LastError(), QString());
    const HistoryDay after = ReadHistoryDay(folder, HistoryFiles::Days(folder).value(0));
    EXPECT_EQ(after.Records.last().Text, QStringLiteral(" encore")) << Read(folder + u'/' + HistoryFiles::DayFileName(HistoryFiles::Days(folder).value(0))).right(300).constData();
}

TEST_F(HistoryTest, AReadOnlyFolderIsReportedOnce) {
    EXPECT_EQ(InChild([&] {
                  QDir().mkpath(folder);
                  if (geteuid() == 0) { // root writes anywhere: a read-only mount of its own
                      if (unshare(CLONE_NEWNS) != 0 ||
                          mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                          mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", MS_RDONLY,
                                "size=64k") != 0)
                          return 3;
                  } else {
                      ::chmod(QFile::encodeName(folder).constData(), 0500);
                  }
                  return WriteReportingOnce(folder);
              }),
              0);
}

TEST_F(HistoryTest, ASmallTmpfsFillsUpCleanly) {
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root";
    EXPECT_EQ(InChild([&] {
                  QDir().mkpath(folder);
                  if (unshare(CLONE_NEWNS) != 0 ||
                      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                      mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0,
                            "size=16k,mode=0700") != 0)
                      return 3;
                  if (WriteReportingOnce(folder) != 0)
                      return 1;
                  const HistoryDay day = ReadHistoryDay(folder, HistoryFiles::Days(folder).value(0));
                  return day.Records.size() > 0 && day.Unreadable <= 1 ? 0 : 2;
              }),
              0);
}

// Two nodes of one user share the folder: every line arrives whole, and each is indexed once.
TEST_F(HistoryTest, TwoWritersAtOnce) {
    const int kLines = 3000;
    pid_t children[2];
    for (int w = 0; w < 2; ++w) {
        children[w] = fork();
        if (children[w] == 0) {
            History history(folder, 0);
            for (int i = 0; i < kLines; ++i) {
                history.Add(Line(0, QStringLiteral("W%1>").arg(w), QStringLiteral(" ligne %1 %2").arg(i).arg(QString(i % 200, u'z'))));
                if (i % 500 == 0)
                    history.Flush();
            }
            history.Flush();
            _exit(history.Index().LastError().isEmpty() ? 0 : 1);
        }
    }
    for (const pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    int whole = 0;
    for (const QDate d : HistoryFiles::Days(folder)) {
        const HistoryDay day = ReadHistoryDay(folder, d);
        EXPECT_EQ(day.Unreadable, 0);
        whole += int(day.Records.size());
    }
    EXPECT_EQ(whole, 2 * kLines);
    History history(folder, 0);
    history.Flush();
    EXPECT_EQ(history.Index().LineCount(), 2 * kLines);
    EXPECT_EQ(history.Index().Search(QStringLiteral("de:w1 ligne")).size(), 500);
}

TEST(HistoryQueryTest, TypedTextIsAlwaysQuoted) {
    EXPECT_EQ(HistoryMatchExpression(QStringLiteral("a\"b")), QStringLiteral("text : \"a\"\"b\"*"));
    EXPECT_EQ(HistoryMatchExpression(QStringLiteral("x) OR (y ")),
              QStringLiteral("text : \"x)\" AND text : \"OR\" AND text : \"(y\""));
}

} // namespace
