// The end of the history a restarted hub gives its browsers: the newest chat lines, read back
// from the ends of the day files, and the chat lines they were made from.
#include "history/historyfiles.h"
#include "history/historytail.h"
#include "protocol/cp1252.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

int64_t At(int y, int mo, int d, int h, int mi, int s) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s)).toSecsSinceEpoch();
}

HistoryRecord Chat(int64_t time, const QString& text, HistoryKind kind = HistoryKind::Message) {
    HistoryRecord r;
    r.Time = time;
    r.Kind = kind;
    r.Colour = QStringLiteral("000000ff");
    r.Address = QStringLiteral("10.0.0.2:50000");
    r.Sender = kind == HistoryKind::Notice ? QStringLiteral("System>") : QStringLiteral("Bob>");
    r.Text = text;
    return r;
}

QStringList Texts(const QList<HistoryRecord>& records) {
    QStringList texts;
    for (const HistoryRecord& r : records)
        texts << r.Text;
    return texts;
}

void AppendRaw(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write(bytes);
}

struct HistoryTailTest : ::testing::Test {
    QTemporaryDir dir;
    QString folder = dir.path() + QStringLiteral("/history");
};

// Two days, the newest last; echoes, status lines, lines that are no record and a line of
// megabytes are passed over; a line longer than one step of the backward read and a last line
// without its LF count.
TEST_F(HistoryTailTest, TheNewestChatLinesAcrossDaysOldestFirst) {
    {
        HistoryFiles files(folder);
        ASSERT_TRUE(files.Append(Chat(At(2026, 12, 24, 22, 0, 0), QStringLiteral(" hier 1"))));
        ASSERT_TRUE(files.Append(Chat(At(2026, 12, 24, 23, 0, 0), QStringLiteral(" hier 2"))));
        ASSERT_TRUE(files.Append(Chat(At(2026, 12, 25, 8, 0, 0), QStringLiteral(" Bob vient"),
                                      HistoryKind::Notice)));
        ASSERT_TRUE(files.Append(Chat(At(2026, 12, 25, 8, 1, 0), QStringLiteral(" moi"),
                                      HistoryKind::Echo)));
        ASSERT_TRUE(files.Append(Chat(At(2026, 12, 25, 8, 2, 0), QString(100000, u'x'))));
        ASSERT_TRUE(files.Append(Chat(At(2026, 12, 25, 8, 3, 0), QStringLiteral(" Moi !"),
                                      HistoryKind::Mention)));
        ASSERT_TRUE(files.Append(Chat(At(2026, 12, 25, 8, 4, 0), QStringLiteral("Déconnecté"),
                                      HistoryKind::Status)));
    }
    const QString today = folder + u'/' + HistoryFiles::DayFileName(QDate(2026, 12, 25));
    AppendRaw(today, "not a record\n\n");
    QByteArray huge; // past what is gathered: passed over, and what lies before it still found
    AppendHistoryLine(Chat(At(2026, 12, 25, 8, 5, 0), QString(5 * 1024 * 1024, u'h')), huge);
    AppendRaw(today, huge);
    QByteArray last;
    AppendHistoryLine(Chat(At(2026, 12, 25, 9, 0, 0), QStringLiteral(" sans fin")), last);
    last.chop(1);
    AppendRaw(today, last);

    const QStringList all = {QStringLiteral(" hier 1"), QStringLiteral(" hier 2"),
                             QStringLiteral(" Bob vient"), QString(100000, u'x'),
                             QStringLiteral(" Moi !"), QStringLiteral(" sans fin")};
    for (int count : {0, 1, 2, 4, 6, 50}) {
        SCOPED_TRACE(count);
        const QList<HistoryRecord> got = NewestChatRecords(folder, count);
        EXPECT_EQ(Texts(got), all.mid(std::max<qsizetype>(0, all.size() - count)));
    }
    const QList<HistoryRecord> two = NewestChatRecords(folder, 3);
    ASSERT_EQ(two.size(), 3);
    EXPECT_EQ(two[1].Kind, HistoryKind::Mention);
    EXPECT_EQ(two[2].Time, At(2026, 12, 25, 9, 0, 0));
    EXPECT_EQ(two[2].Address, QStringLiteral("10.0.0.2:50000"));
    EXPECT_TRUE(NewestChatRecords(dir.path() + QStringLiteral("/none"), 5).isEmpty());
}

// A received line comes back as the bytes it was, whatever it held, with the CR LF that ends
// a chat line.
TEST(HistoryTailLineTest, ARecordGivesBackItsChatLine) {
    const QByteArray lines[] = {
        "000000ffBob> salut\r",
        "00000000System> Bob vient de se connecter\r",
        "00ff0000Eve> caf\xe9 \x80 \x81\x8d\x8f\x90\x9d <b>&amp;</b> \x1b[31m\ttab\rcr\r",
        "12345678N> \r",
    };
    for (const QByteArray& wire : lines) {
        const QByteArrayView view(wire);
        const qsizetype gt = view.indexOf('>');
        const HistoryRecord r = ReceivedRecord(0, view.first(8), view.sliced(8, gt - 7),
                                               view.sliced(gt + 1), false);
        QByteArray file;
        AppendHistoryLine(r, file);
        HistoryRecord back;
        ASSERT_TRUE(ParseHistoryLine(QByteArrayView(file).chopped(1), 0, back));
        EXPECT_EQ(ChatLineOfRecord(back), wire + "\n");
    }
}

} // namespace
