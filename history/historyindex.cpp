#include "history/historyindex.h"

#include "history/historyfiles.h"
#include "history/historyquery.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kLayout = 2; // user_version of the database this code makes

// A line's id is its day (Julian day number) and its line in the day file: ordered by time, and
// a day's lines are one range. Time is kept as seconds from the day's start.
constexpr int kLineBits = 24;
constexpr qint64 LineId(qint64 julianDay, qint64 line) { return julianDay << kLineBits | line; }
constexpr qint64 kMaxLinesPerDay = (qint64(1) << kLineBits) - 1;

// Whatever reads a shorter file than it indexed takes that day anew; a file is read in steps of
// at most this much.
constexpr qint64 kReadStep = 16 * 1024 * 1024;

const char* const kSchema[] = {
    "CREATE TABLE days(day INTEGER PRIMARY KEY, offset INTEGER NOT NULL, lines INTEGER NOT NULL,"
    " unreadable INTEGER NOT NULL)",
    "CREATE TABLE lines(id INTEGER PRIMARY KEY, time INTEGER NOT NULL, kind INTEGER NOT NULL,"
    " colour TEXT, address TEXT, sender TEXT, text TEXT)",
    // The prefixes of two characters have their own index: a word being typed is
    // looked up from its second character on.
    "CREATE VIRTUAL TABLE fts USING fts5(sender, text, content='lines', content_rowid='id',"
    " columnsize=0, prefix='2')",
    "CREATE TRIGGER lines_gone AFTER DELETE ON lines BEGIN"
    " INSERT INTO fts(fts, rowid, sender, text) VALUES('delete', old.id, old.sender, old.text); END",
};

} // namespace

HistoryIndex::HistoryIndex(QString folder)
    : folder_(std::move(folder)),
      connection_(QStringLiteral("jaselle-history-%1").arg(reinterpret_cast<quintptr>(this))) {}

HistoryIndex::~HistoryIndex() { Close(); }

QString HistoryIndex::Path() const { return folder_ + QStringLiteral("/index.sqlite"); }

void HistoryIndex::Close() {
    if (!QSqlDatabase::contains(connection_))
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(connection_, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(connection_);
    open_ = false;
}

bool HistoryIndex::Fail(const QString& what) {
    error_ = what;
    return false;
}

// SQLITE_CORRUPT (11) and SQLITE_NOTADB (26): the file is no index any more.
bool HistoryIndex::Damaged() const { return damageCode_ == 11 || damageCode_ == 26; }

bool HistoryIndex::Exec(const QString& sql) {
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    if (q.exec(sql))
        return true;
    damageCode_ = q.lastError().nativeErrorCode().toInt();
    return Fail(q.lastError().text());
}

bool HistoryIndex::Create() {
    if (!Exec(QStringLiteral("BEGIN IMMEDIATE")))
        return false;
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    // Another node may have made it meanwhile.
    const bool made =
        q.exec(QStringLiteral("PRAGMA user_version")) && q.next() && q.value(0).toInt() == kLayout;
    q.finish();
    if (made)
        return Exec(QStringLiteral("COMMIT"));
    for (const char* sql : kSchema)
        if (!Exec(QLatin1String(sql))) {
            Exec(QStringLiteral("ROLLBACK"));
            return false;
        }
    return Exec(QStringLiteral("PRAGMA user_version = %1").arg(kLayout)) &&
           Exec(QStringLiteral("COMMIT"));
}

bool HistoryIndex::Open() {
    Close();
    remade_ = false;
    QDir().mkpath(QFileInfo(folder_).absolutePath());
    ::mkdir(QFile::encodeName(folder_).constData(), 0700);
    for (int attempt = 0; attempt < 2; ++attempt) {
        // SQLite gives its journal files the database's mode: made 0600 here, they are too.
        const int fd = ::open(QFile::encodeName(Path()).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection_);
            db.setDatabaseName(Path());
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=2000"));
            if (!db.open())
                return Fail(db.lastError().text());
        }
        open_ = true;
        damageCode_ = 0;
        QSqlQuery q(QSqlDatabase::database(connection_, false));
        int layout = -1;
        if (q.exec(QStringLiteral("PRAGMA user_version")) && q.next())
            layout = q.value(0).toInt();
        else
            damageCode_ = q.lastError().nativeErrorCode().toInt();
        q.finish();
        // Write-ahead logging lets a node search while another writes. The index can always be
        // made again from the files, so a commit need not wait for the disk.
        const bool tuned = layout >= 0 && Exec(QStringLiteral("PRAGMA journal_mode=WAL")) &&
                           Exec(QStringLiteral("PRAGMA synchronous=NORMAL")) &&
                           Exec(QStringLiteral("PRAGMA journal_size_limit=4194304")) &&
                           Exec(QStringLiteral("PRAGMA cache_size=-16000"));
        if (tuned && layout == kLayout)
            return true;
        if (tuned && layout == 0 && Create())
            return true;
        if (layout < 0 && !Damaged())
            return false; // busy or unreadable: tried again at the next start
        // Damaged, or made by another version: it is only an index, so it is made anew.
        Close();
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(Path() + QLatin1String(suffix));
        remade_ = true;
    }
    return Fail(QStringLiteral("%1 : index impossible \u00e0 cr\u00e9er (%2)").arg(Path(), error_));
}

bool HistoryIndex::CatchUp(int budget) {
    error_.clear();
    if (!open_)
        return false;
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    if (!Exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        if (Damaged() && Open())
            return CatchUp(budget);
        return false;
    }
    struct Known {
        qint64 Offset = 0;
        int Lines = 0;
        int Unreadable = 0;
    };
    QHash<qint64, Known> known;
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("SELECT day, offset, lines, unreadable FROM days"))) {
        damageCode_ = q.lastError().nativeErrorCode().toInt();
        Exec(QStringLiteral("ROLLBACK"));
        error_ = q.lastError().text();
        if (Damaged() && Open())
            return CatchUp(budget);
        return false;
    }
    while (q.next())
        known.insert(q.value(0).toLongLong(),
                     {q.value(1).toLongLong(), q.value(2).toInt(), q.value(3).toInt()});
    q.finish();

    QSqlQuery forget(db);
    forget.prepare(QStringLiteral("DELETE FROM lines WHERE id BETWEEN ? AND ?"));
    const auto forgetLines = [&forget](qint64 jd) {
        forget.addBindValue(LineId(jd, 0));
        forget.addBindValue(LineId(jd, kMaxLinesPerDay));
        return forget.exec();
    };
    QSqlQuery forgetDay(db);
    forgetDay.prepare(QStringLiteral("DELETE FROM days WHERE day = ?"));
    QSqlQuery insert(db);
    insert.prepare(QStringLiteral("INSERT INTO lines(id, time, kind, colour, address, sender, text)"
                                  " VALUES(?, ?, ?, ?, ?, ?, ?)"));
    QSqlQuery insertFts(db);
    insertFts.prepare(QStringLiteral("INSERT INTO fts(rowid, sender, text) VALUES(?, ?, ?)"));
    QSqlQuery keep(db);
    keep.prepare(QStringLiteral("INSERT OR REPLACE INTO days(day, offset, lines, unreadable) VALUES(?, ?, ?, ?)"));

    bool ok = true;
    const QList<QDate> days = HistoryFiles::Days(folder_);
    QHash<qint64, bool> present;
    for (const QDate day : days)
        present.insert(day.toJulianDay(), true);
    for (auto it = known.begin(); it != known.end() && ok; ++it)
        if (!present.contains(it.key())) {
            forgetDay.addBindValue(it.key());
            ok = forgetLines(it.key()) && forgetDay.exec();
        }

    int left = budget;
    for (const QDate day : days) {
        if (!ok || left <= 0)
            break;
        const qint64 jd = day.toJulianDay();
        Known k = known.value(jd);
        QFile file(folder_ + u'/' + HistoryFiles::DayFileName(day));
        const qint64 size = QFileInfo(file).size();
        if (size == k.Offset)
            continue;
        if (size < k.Offset) { // shortened or rewritten: this day is read again
            if (!(ok = forgetLines(jd)))
                break;
            k = Known{};
        }
        if (!file.open(QIODevice::ReadOnly) || !file.seek(k.Offset))
            continue; // unreadable now: the next call tries again
        const int64_t start = HistoryFiles::DayStart(day);
        while (ok && left > 0) {
            const QByteArray bytes = file.read(kReadStep);
            const qsizetype lastLf = bytes.lastIndexOf('\n');
            if (lastLf < 0)
                break;
            qsizetype from = 0;
            while (from <= lastLf && left > 0 && k.Lines < kMaxLinesPerDay) {
                const qsizetype end = bytes.indexOf('\n', from);
                const QByteArrayView line(bytes.constData() + from, end - from);
                HistoryRecord r;
                if (!ParseHistoryLine(line, start, r)) {
                    r = UnreadableRecord(line, start);
                    ++k.Unreadable;
                }
                const QString sender = EscapeHistoryField(r.Sender);
                const QString text = EscapeHistoryField(r.Text);
                const qint64 id = LineId(jd, k.Lines);
                insert.addBindValue(id);
                insert.addBindValue(static_cast<qlonglong>(r.Time - start));
                insert.addBindValue(static_cast<int>(r.Kind));
                insert.addBindValue(r.Colour);
                insert.addBindValue(r.Address);
                insert.addBindValue(sender);
                insert.addBindValue(text);
                insertFts.addBindValue(id);
                insertFts.addBindValue(sender);
                insertFts.addBindValue(text);
                if (!(ok = insert.exec() && insertFts.exec()))
                    break;
                ++k.Lines;
                --left;
                from = end + 1;
            }
            k.Offset += from;
            if (from < bytes.size() || bytes.size() < kReadStep)
                break;
        }
        keep.addBindValue(jd);
        keep.addBindValue(k.Offset);
        keep.addBindValue(k.Lines);
        keep.addBindValue(k.Unreadable);
        ok = ok && keep.exec();
    }
    if (!ok) {
        for (QSqlQuery* failed : {&forget, &forgetDay, &insert, &insertFts, &keep})
            if (failed->lastError().isValid()) {
                error_ = failed->lastError().text();
                damageCode_ = failed->lastError().nativeErrorCode().toInt();
            }
        Exec(QStringLiteral("ROLLBACK"));
        if (Damaged() && Open())
            return CatchUp(budget);
        return false;
    }
    if (!Exec(QStringLiteral("COMMIT")))
        return false;
    // After a large catch-up the log is folded back and cut to its bound.
    if (budget - left >= 10000)
        Exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    return left > 0;
}

bool HistoryIndex::Rebuild() {
    if (!open_ && !Open())
        return false;
    if (!Exec(QStringLiteral("BEGIN IMMEDIATE")))
        return false;
    // The trigger's one delete per line would cost more than emptying the full-text table whole.
    const bool emptied = Exec(QStringLiteral("DROP TRIGGER lines_gone")) &&
                         Exec(QStringLiteral("DELETE FROM lines")) &&
                         Exec(QStringLiteral("DELETE FROM days")) &&
                         Exec(QStringLiteral("INSERT INTO fts(fts) VALUES('delete-all')")) &&
                         Exec(QLatin1String(kSchema[3]));
    if (!emptied) {
        Exec(QStringLiteral("ROLLBACK"));
        return false;
    }
    if (!Exec(QStringLiteral("COMMIT")))
        return false;
    for (int step = 0; step < 100000; ++step)
        if (CatchUp(200000))
            return true;
        else if (!error_.isEmpty())
            return false;
    return false;
}

QList<HistoryHit> HistoryIndex::Search(const QString& typed, int limit) {
    QList<HistoryHit> hits;
    const QString match = HistoryMatchExpression(typed);
    if (!open_ || match.isEmpty())
        return hits;
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    q.prepare(QStringLiteral(
        "SELECT l.id, l.time, l.kind, l.colour, l.address, l.sender, l.text, h.m FROM"
        " (SELECT rowid AS r, highlight(fts, 1, char(1), char(2)) AS m FROM fts WHERE fts MATCH ?"
        "  ORDER BY rowid DESC LIMIT ?) h JOIN lines l ON l.id = h.r ORDER BY h.r DESC"));
    q.addBindValue(match);
    q.addBindValue(limit);
    if (!q.exec()) {
        error_ = q.lastError().text();
        return hits;
    }
    while (q.next()) {
        HistoryHit hit;
        const qint64 id = q.value(0).toLongLong();
        hit.Day = QDate::fromJulianDay(id >> kLineBits);
        hit.Line = static_cast<int>(id & kMaxLinesPerDay);
        hit.Record.Time = HistoryFiles::DayStart(hit.Day) + q.value(1).toLongLong();
        hit.Record.Kind = static_cast<HistoryKind>(static_cast<char>(q.value(2).toInt()));
        hit.Record.Colour = q.value(3).toString();
        hit.Record.Address = q.value(4).toString();
        hit.Record.Sender = UnescapeHistoryField(q.value(5).toString());
        hit.Record.Text = UnescapeHistoryField(q.value(6).toString());
        hit.Marked = q.value(7).toString();
        hits.append(std::move(hit));
    }
    return hits;
}

int64_t HistoryIndex::LineCount() {
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    return q.exec(QStringLiteral("SELECT count(*) FROM lines")) && q.next() ? q.value(0).toLongLong() : 0;
}

int64_t HistoryIndex::UnreadableCount() {
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    return q.exec(QStringLiteral("SELECT total(unreadable) FROM days")) && q.next()
               ? q.value(0).toLongLong()
               : 0;
}
