#pragma once
// The search index of the history folder: an SQLite database (index.sqlite, beside the day
// files) with a full-text table (FTS5, whose tokenizer folds case and accents). It is drawn from
// the day files only: CatchUp reads what the files gained since it last looked, whichever node
// wrote it, and forgets the days whose file went or shrank. So it can always be thrown away: it
// is made anew when missing or damaged. Two nodes sharing the folder take SQLite's write lock in
// turn (a busy database is waited for, then tried again on the next call).
//
// The index keeps no copy of the text: the full-text table holds only the words, and a line
// only where it stands in its day file, so a hit is read back from the file. A line no longer
// there as it was indexed (the file edited by hand) is no hit: its day is indexed anew.

#include "history/historyrecord.h"

#include <QDate>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>

class QSqlQuery;

struct HistoryHit {
    QDate Day;
    int Line = 0; // in the day file, from 0
    HistoryRecord Record;
    // Record.Text escaped as in the file, with the matched words between \x01 and \x02.
    QString Marked;
};

class HistoryIndex {
public:
    explicit HistoryIndex(QString folder);
    ~HistoryIndex();
    HistoryIndex(const HistoryIndex&) = delete;
    HistoryIndex& operator=(const HistoryIndex&) = delete;

    // Opens the database, making it when missing and anew when damaged or of another layout.
    // False when it cannot be opened at all (LastError).
    bool Open();
    bool IsOpen() const { return open_; }
    // Whether the last Open found no usable database and started an empty one.
    bool Remade() const { return remade_; }
    // Takes up to `budget` new lines from the day files; true when the index is up to date.
    bool CatchUp(int budget = 50000);
    // Drops every line, then takes all the files again.
    bool Rebuild();
    // Removes the days' files (through `remove`), their lines taken out of the index first, in
    // one transaction, so that no other node indexes them again in between. The files go even
    // when the index cannot be written (it then forgets them at a later catch-up). False when
    // the index could not take them out (LastError).
    bool RemoveDays(const QList<QDate>& days, const std::function<void(QDate)>& remove);
    // Empties the index and removes every day file (through `removeFiles`) in one transaction.
    // False when the index could not be emptied (LastError); the files go all the same.
    bool Clear(const std::function<void()>& removeFiles);
    // The lines that match (see HistoryMatchExpression), newest first.
    QList<HistoryHit> Search(const QString& typed, int limit = 500);
    int64_t LineCount();
    // The lines of the files whose records could not be read, and how many.
    int64_t UnreadableCount();
    QString LastError() const { return error_; }
    QString Path() const;

private:
    struct Day;
    bool Exec(const QString& sql);
    bool Create();
    bool Ready();
    bool Wipe();
    bool LoadDays(QHash<qint64, Day>& days);
    bool Unindex(qint64 julianDay, Day& day);
    bool SaveDay(qint64 julianDay, const Day& day);
    bool Find(const QString& match, int limit, QList<HistoryHit>& hits);
    void Failed(const QSqlQuery& query);
    bool Fail(const QString& what);
    void Close();
    bool Damaged() const;

    QString folder_;
    QString connection_;
    bool open_ = false;
    bool remade_ = false;
    int damageCode_ = 0;
    QString error_;
    // Days with a hit no longer in their file as it was indexed: indexed anew at the next catch-up.
    QSet<qint64> stale_;
};
