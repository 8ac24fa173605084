#include "history/historyindex.h"

#include "history/historyfiles.h"
#include "history/historyquery.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <cerrno>
#include <map>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kLayout = 3; // user_version of the database this code makes

// A line's id is its day (Julian day number), the day's generation and its line in the day file:
// ordered by time, and a day's lines are one range. A day indexed anew (its file shrank or was
// edited) takes the next generation, so an id is never given to another line while words of its
// first line may still be in the full-text table.
constexpr int kLineBits = 24;
constexpr int kGenerationBits = 8;
constexpr qint64 kMaxLinesPerDay = (qint64(1) << kLineBits) - 1;
constexpr int kMaxGeneration = (1 << kGenerationBits) - 1;
constexpr qint64 LineId(qint64 julianDay, int generation, qint64 line) {
    return (julianDay << kGenerationBits | generation) << kLineBits | line;
}
constexpr qint64 FirstIdOf(qint64 julianDay) { return LineId(julianDay, 0, 0); }
constexpr qint64 LastIdOf(qint64 julianDay) { return LineId(julianDay, kMaxGeneration, kMaxLinesPerDay); }
constexpr qint64 DayOfId(qint64 id) { return id >> (kLineBits + kGenerationBits); }
constexpr int LineOfId(qint64 id) { return static_cast<int>(id & kMaxLinesPerDay); }

// Whatever reads a shorter file than it indexed takes that day anew; a file is read in steps of
// at most this much.
constexpr qint64 kReadStep = 16 * 1024 * 1024;

// Words whose line is gone but could not be deleted (the file went or was edited first) stay in
// the full-text table under ids no line has. Past this many, beside the lines kept, the index is
// made anew: it costs what drawing the kept lines costs.
constexpr qint64 kOrphanSlack = 1000;

// The lines indexed anew at once when a search finds some of a day no longer as indexed.
constexpr int kStaleBudget = 200000;

const char* const kSchema[] = {
    // What has been indexed of each day file; lines no longer indexed whose words could not be
    // deleted are its orphans.
    "CREATE TABLE days(day INTEGER PRIMARY KEY, offset INTEGER NOT NULL, lines INTEGER NOT NULL,"
    " unreadable INTEGER NOT NULL, generation INTEGER NOT NULL, orphans INTEGER NOT NULL)",
    // Where each line stands in its day file, with a hash of its bytes to tell it is still there.
    "CREATE TABLE lines(id INTEGER PRIMARY KEY, offset INTEGER NOT NULL, length INTEGER NOT NULL,"
    " hash INTEGER NOT NULL)",
    // The words only (the files hold the text). The prefixes of two and three characters have
    // indexes of their own: a word being typed is looked up from its second character on, and
    // the shortest prefixes are those that match the most words.
    "CREATE VIRTUAL TABLE fts USING fts5(sender, text, content='', columnsize=0, prefix='2 3')",
};

// FNV-1a: stable across versions, as the hashes stay in the database.
qint32 LineHash(QByteArrayView line) {
    quint32 h = 2166136261u;
    for (const char c : line)
        h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    return static_cast<qint32>(h);
}

// A day file, to read lines back where they were indexed.
class DayFile {
public:
    DayFile(const QString& folder, QDate day)
        : Start(HistoryFiles::DayStart(day)),
          fd_(::open(QFile::encodeName(folder + u'/' + HistoryFiles::DayFileName(day)).constData(),
                     O_RDONLY | O_CLOEXEC)) {}
    ~DayFile() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    DayFile(const DayFile&) = delete;
    DayFile& operator=(const DayFile&) = delete;

    // The line of `length` bytes at `offset`, if it is still there as it was indexed: ended by
    // its LF, with the same hash.
    bool Read(qint64 offset, qint64 length, qint32 hash, QByteArray& line) const {
        if (fd_ < 0 || length < 0 || length > kReadStep)
            return false;
        line.resize(length + 1);
        qint64 got = 0;
        while (got < length + 1) {
            const ssize_t n = ::pread(fd_, line.data() + got, size_t(length + 1 - got), offset + got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            got += n;
        }
        if (line.back() != '\n')
            return false;
        line.chop(1);
        return LineHash(line) == hash;
    }

    const int64_t Start; // the day's local midnight

private:
    int fd_;
};

} // namespace

// What the index holds of one day file.
struct HistoryIndex::Day {
    qint64 Offset = 0; // bytes of the file indexed
    int Lines = 0;     // lines indexed (in this generation)
    int Unreadable = 0;
    int Generation = 0;
    qint64 Orphans = 0; // lines of earlier generations whose words stay in the full-text table
};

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

void HistoryIndex::Failed(const QSqlQuery& query) {
    damageCode_ = query.lastError().nativeErrorCode().toInt();
    error_ = query.lastError().text();
}

bool HistoryIndex::Exec(const QString& sql) {
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    if (q.exec(sql))
        return true;
    Failed(q);
    return false;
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

// A search reads its hits back from the files and marks their words with the full-text table's
// own rules (case, accents, prefixes, phrases) in a table of its hits alone, private to this
// connection and kept in memory.
bool HistoryIndex::Ready() {
    return Exec(QStringLiteral("PRAGMA temp_store=MEMORY")) &&
           Exec(QStringLiteral("CREATE VIRTUAL TABLE IF NOT EXISTS temp.found USING fts5(sender, text,"
                               " columnsize=0)"));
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
        if (tuned && (layout == kLayout || (layout == 0 && Create())))
            return Ready();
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

bool HistoryIndex::LoadDays(QHash<qint64, Day>& days) {
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    if (!q.exec(QStringLiteral("SELECT day, offset, lines, unreadable, generation, orphans FROM days"))) {
        Failed(q);
        return false;
    }
    while (q.next())
        days.insert(q.value(0).toLongLong(), {q.value(1).toLongLong(), q.value(2).toInt(),
                                              q.value(3).toInt(), q.value(4).toInt(),
                                              q.value(5).toLongLong()});
    return true;
}

bool HistoryIndex::SaveDay(qint64 julianDay, const Day& day) {
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    // A day with nothing left in the index is forgotten, its generation with it: no word of it
    // is left to be confused with a new line's.
    if (day.Offset == 0 && day.Lines == 0 && day.Orphans == 0) {
        q.prepare(QStringLiteral("DELETE FROM days WHERE day = ?"));
        q.addBindValue(julianDay);
    } else {
        q.prepare(QStringLiteral("INSERT OR REPLACE INTO days(day, offset, lines, unreadable,"
                                 " generation, orphans) VALUES(?, ?, ?, ?, ?, ?)"));
        for (const QVariant& v : {QVariant(julianDay), QVariant(day.Offset), QVariant(day.Lines),
                                  QVariant(day.Unreadable), QVariant(day.Generation),
                                  QVariant(day.Orphans)})
            q.addBindValue(v);
    }
    if (q.exec())
        return true;
    Failed(q);
    return false;
}

// Takes a day's lines out of the index. A contentless full-text table deletes a line's words
// only when given them again: they are read back from the file, for every line still there as it
// was indexed; the others' words stay, counted as the day's orphans, and the day's next lines
// take the next generation of ids.
bool HistoryIndex::Unindex(qint64 julianDay, Day& day) {
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    QSqlQuery rows(db);
    rows.prepare(QStringLiteral("SELECT id, offset, length, hash FROM lines WHERE id BETWEEN ? AND ?"));
    rows.addBindValue(FirstIdOf(julianDay));
    rows.addBindValue(LastIdOf(julianDay));
    QSqlQuery words(db);
    words.prepare(QStringLiteral("INSERT INTO fts(fts, rowid, sender, text) VALUES('delete', ?, ?, ?)"));
    if (!rows.exec()) {
        Failed(rows);
        return false;
    }
    const DayFile file(folder_, QDate::fromJulianDay(julianDay));
    QByteArray line;
    while (rows.next()) {
        if (!file.Read(rows.value(1).toLongLong(), rows.value(2).toLongLong(), rows.value(3).toInt(), line)) {
            ++day.Orphans;
            continue;
        }
        const HistoryRecord r = ReadHistoryLine(line, file.Start);
        words.addBindValue(rows.value(0));
        words.addBindValue(EscapeHistoryField(r.Sender));
        words.addBindValue(EscapeHistoryField(r.Text));
        if (!words.exec()) {
            Failed(words);
            return false;
        }
    }
    rows.finish();
    QSqlQuery forget(db);
    forget.prepare(QStringLiteral("DELETE FROM lines WHERE id BETWEEN ? AND ?"));
    forget.addBindValue(FirstIdOf(julianDay));
    forget.addBindValue(LastIdOf(julianDay));
    if (!forget.exec()) {
        Failed(forget);
        return false;
    }
    day.Offset = 0;
    day.Lines = 0;
    day.Unreadable = 0;
    ++day.Generation;
    return true;
}

// Empties the index, orphans included; the next catch-ups draw it again from the files.
bool HistoryIndex::Wipe() {
    stale_.clear();
    return Exec(QStringLiteral("DELETE FROM lines")) && Exec(QStringLiteral("DELETE FROM days")) &&
           Exec(QStringLiteral("INSERT INTO fts(fts) VALUES('delete-all')"));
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
    QHash<qint64, Day> known;
    QSqlQuery insert(db);
    insert.prepare(QStringLiteral("INSERT INTO lines(id, offset, length, hash) VALUES(?, ?, ?, ?)"));
    QSqlQuery insertWords(db);
    insertWords.prepare(QStringLiteral("INSERT INTO fts(rowid, sender, text) VALUES(?, ?, ?)"));

    bool ok = LoadDays(known);
    bool wiped = false;
    const QList<QDate> days = HistoryFiles::Days(folder_);
    QSet<qint64> present;
    for (const QDate day : days)
        present.insert(day.toJulianDay());
    // A day whose file went: its words can no longer be read, so they stay as orphans.
    for (auto it = known.begin(); ok && !wiped && it != known.end(); ++it)
        if (!present.contains(it.key()) && (it->Lines > 0 || it->Offset > 0)) {
            ok = Unindex(it.key(), *it);
            wiped = it->Generation > kMaxGeneration; // every id of the day used: all made anew
            ok = ok && (wiped || SaveDay(it.key(), *it));
        }
    qint64 orphans = 0;
    qint64 kept = 0;
    for (const Day& d : std::as_const(known)) {
        orphans += d.Orphans;
        kept += d.Lines;
    }
    if (ok && (wiped || orphans > std::min(kOrphanSlack, kept) + kept / 4)) {
        ok = Wipe();
        known.clear();
        wiped = true;
    }

    int left = budget;
    QList<qint64> renewed;
    for (const QDate day : days) {
        if (!ok || left <= 0)
            break;
        const qint64 jd = day.toJulianDay();
        Day k = known.value(jd);
        QFile file(folder_ + u'/' + HistoryFiles::DayFileName(day));
        const qint64 size = QFileInfo(file).size();
        const bool stale = stale_.contains(jd);
        if (size == k.Offset && !stale)
            continue;
        if (size < k.Offset || stale) { // shortened or edited: this day is read again
            if (!(ok = Unindex(jd, k)))
                break;
            if (k.Generation > kMaxGeneration) { // every id of the day used: all made anew
                if (!(ok = Wipe()))
                    break;
                known.clear();
                k = Day{};
                wiped = true;
            }
            renewed.append(jd);
        }
        if (file.open(QIODevice::ReadOnly) && file.seek(k.Offset)) {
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
                    bool readable = true;
                    const HistoryRecord r = ReadHistoryLine(line, start, &readable);
                    k.Unreadable += readable ? 0 : 1;
                    const qint64 id = LineId(jd, k.Generation, k.Lines);
                    insert.addBindValue(id);
                    insert.addBindValue(k.Offset + from);
                    insert.addBindValue(static_cast<qlonglong>(line.size()));
                    insert.addBindValue(LineHash(line));
                    insertWords.addBindValue(id);
                    insertWords.addBindValue(EscapeHistoryField(r.Sender));
                    insertWords.addBindValue(EscapeHistoryField(r.Text));
                    if (!insert.exec()) {
                        Failed(insert);
                        ok = false;
                    } else if (!insertWords.exec()) {
                        Failed(insertWords);
                        ok = false;
                    }
                    if (!ok)
                        break;
                    ++k.Lines;
                    --left;
                    from = end + 1;
                }
                k.Offset += from;
                if (from < bytes.size() || bytes.size() < kReadStep)
                    break;
            }
        } // unreadable now: the next call tries again
        ok = ok && SaveDay(jd, k);
    }
    if (!ok) {
        Exec(QStringLiteral("ROLLBACK"));
        if (Damaged() && Open())
            return CatchUp(budget);
        return false;
    }
    if (!Exec(QStringLiteral("COMMIT")))
        return false;
    for (const qint64 jd : renewed)
        stale_.remove(jd);
    for (auto it = stale_.begin(); it != stale_.end();)
        it = present.contains(*it) ? std::next(it) : stale_.erase(it);
    // After a large catch-up the log is folded back and cut to its bound.
    if (budget - left >= 10000)
        Exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    return left > 0 && !wiped;
}

bool HistoryIndex::Rebuild() {
    if (!open_ && !Open())
        return false;
    if (!Exec(QStringLiteral("BEGIN IMMEDIATE")))
        return false;
    if (!Wipe()) {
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

bool HistoryIndex::RemoveDays(const QList<QDate>& days, const std::function<void(QDate)>& remove) {
    error_.clear();
    const bool began = open_ && Exec(QStringLiteral("BEGIN IMMEDIATE"));
    QHash<qint64, Day> known;
    bool ok = began && LoadDays(known);
    if (ok) {
        QSet<qint64> going;
        for (const QDate day : days)
            going.insert(day.toJulianDay());
        qint64 gone = 0;
        qint64 kept = 0;
        for (auto it = known.cbegin(); it != known.cend(); ++it)
            (going.contains(it.key()) ? gone : kept) += it->Lines;
        // Deleting more lines' words than stay costs more than drawing anew those that stay.
        if (gone >= kept)
            ok = Wipe();
        else
            for (const QDate day : days) {
                const auto it = known.find(day.toJulianDay());
                if (it == known.end())
                    continue;
                if (!(ok = Unindex(it.key(), *it)))
                    break;
                if (it->Generation > kMaxGeneration) {
                    ok = Wipe();
                    break;
                }
                if (!(ok = SaveDay(it.key(), *it)))
                    break;
            }
    }
    for (const QDate day : days)
        remove(day);
    if (ok)
        ok = Exec(QStringLiteral("COMMIT"));
    if (!ok && began)
        Exec(QStringLiteral("ROLLBACK"));
    return ok || !open_;
}

bool HistoryIndex::Clear(const std::function<void()>& removeFiles) {
    error_.clear();
    const bool began = open_ && Exec(QStringLiteral("BEGIN IMMEDIATE"));
    bool ok = began && Wipe();
    removeFiles();
    if (ok)
        ok = Exec(QStringLiteral("COMMIT"));
    if (!ok && began)
        Exec(QStringLiteral("ROLLBACK"));
    return ok || !open_;
}

QList<HistoryHit> HistoryIndex::Search(const QString& typed, int limit) {
    QList<HistoryHit> hits;
    const QString match = HistoryMatchExpression(typed);
    if (!open_ || match.isEmpty() || !Find(match, limit, hits))
        return {};
    // Some hits are no longer in their files as they were indexed (edited by hand): those days
    // are indexed anew and the search made again, so what it gives is what the files now hold.
    if (!stale_.isEmpty()) {
        CatchUp(kStaleBudget);
        if (!Find(match, limit, hits))
            return {};
    }
    return hits;
}

bool HistoryIndex::Find(const QString& match, int limit, QList<HistoryHit>& hits) {
    hits.clear();
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    QSqlQuery q(db);
    // Joined with the lines, so that the words of lines gone (orphans) are never a hit, and the
    // limit counts real hits.
    q.prepare(QStringLiteral("SELECT l.id, l.offset, l.length, l.hash FROM fts JOIN lines l"
                             " ON l.id = fts.rowid WHERE fts MATCH ? ORDER BY fts.rowid DESC LIMIT ?"));
    q.addBindValue(match);
    q.addBindValue(limit);
    if (!q.exec()) {
        error_ = q.lastError().text();
        return false;
    }
    std::map<qint64, std::unique_ptr<DayFile>> files;
    QByteArray line;
    while (q.next()) {
        const qint64 id = q.value(0).toLongLong();
        const QDate day = QDate::fromJulianDay(DayOfId(id));
        std::unique_ptr<DayFile>& file = files[DayOfId(id)];
        if (!file)
            file = std::make_unique<DayFile>(folder_, day);
        if (!file->Read(q.value(1).toLongLong(), q.value(2).toLongLong(), q.value(3).toInt(), line)) {
            stale_.insert(DayOfId(id));
            continue;
        }
        HistoryHit hit;
        hit.Day = day;
        hit.Line = LineOfId(id);
        hit.Record = ReadHistoryLine(line, file->Start);
        hit.Marked = EscapeHistoryField(hit.Record.Text);
        hits.append(std::move(hit));
    }
    q.finish();
    if (hits.isEmpty() || !Exec(QStringLiteral("BEGIN")))
        return true;
    // The same match over the hits alone (by their place in the list), which marks their words;
    // rolled back, so the table is empty again. They go in as one JSON text: a bound value costs
    // Qt more than a hit's words cost SQLite.
    QJsonArray found;
    for (const HistoryHit& hit : std::as_const(hits))
        found.append(QJsonArray{EscapeHistoryField(hit.Record.Sender), hit.Marked});
    QSqlQuery put(db);
    put.prepare(QStringLiteral("INSERT INTO temp.found(rowid, sender, text)"
                               " SELECT key, value ->> 0, value ->> 1 FROM json_each(?)"));
    put.addBindValue(QString::fromUtf8(QJsonDocument(found).toJson(QJsonDocument::Compact)));
    QSqlQuery marks(db);
    marks.prepare(QStringLiteral("SELECT rowid, highlight(found, 1, char(1), char(2)) FROM temp.found"
                                 " WHERE found MATCH ?"));
    marks.addBindValue(match);
    if (put.exec() && marks.exec())
        while (marks.next())
            if (const qlonglong i = marks.value(0).toLongLong(); i >= 0 && i < hits.size())
                hits[i].Marked = marks.value(1).toString();
    marks.finish();
    put.finish();
    Exec(QStringLiteral("ROLLBACK"));
    return true;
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
