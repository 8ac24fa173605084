#pragma once
// The history folder: one file of records per local day, "2026-12-25.log", mode 0600 in a folder
// made 0700. These files are the record; the index is only drawn from them. Each record goes to
// its file in one write with O_APPEND, so lines from two nodes sharing the folder never mix.

#include "history/historyrecord.h"

#include <QDate>
#include <QList>
#include <QString>

class HistoryFiles {
public:
    explicit HistoryFiles(QString folder);
    ~HistoryFiles();
    HistoryFiles(const HistoryFiles&) = delete;
    HistoryFiles& operator=(const HistoryFiles&) = delete;

    const QString& Folder() const { return folder_; }
    // Appends the record to the file of its day (made when missing). False when it could not be
    // written whole; LastError() then says why. A line cut short by a failed write is ended
    // before the next record, so a record is never glued to its remains.
    bool Append(const HistoryRecord& record);
    QString LastError() const { return error_; }
    // Pushes what was written to the disk, and lets go of a day file removed in the meantime
    // (another node cleared the history), so the next record starts a new one.
    void Sync();
    // The days with a file before the last `days` days up to `now`'s (0: none), oldest first.
    QList<QDate> ExpiredDays(int days, int64_t now) const;
    // Removes a day's file. False (with LastError) when it stays.
    bool Remove(QDate day);
    // Removes every day file. False (with LastError) when one could not be removed.
    bool RemoveAll();

    // "2026-12-25.log", and the day a name stands for (invalid for any other name).
    static QString DayFileName(QDate day);
    static QDate DayOfFileName(const QString& name);
    // The days that have a file in the folder, oldest first.
    static QList<QDate> Days(const QString& folder);
    // Local midnight of the day, in seconds since 1970.
    static int64_t DayStart(QDate day);

private:
    bool OpenDay(int64_t time);
    void Close();

    QString folder_;
    int fd_ = -1;
    int64_t dayStart_ = 0; // of the open file: [dayStart_, dayEnd_)
    int64_t dayEnd_ = 0;
    bool cutShort_ = false; // the last write stopped inside a line
    bool written_ = false;  // since the last Sync
    QByteArray line_;
    QString error_;
};

// A day file read for showing: every line, in order; those that are no record come as
// HistoryKind::Unreadable with the line as their text, and are counted.
struct HistoryDay {
    QList<HistoryRecord> Records;
    int Unreadable = 0;
    QString Error; // the file could not be read
};
HistoryDay ReadHistoryDay(const QString& folder, QDate day);

// The record of one line of a day file (without its LF); a line that does not parse comes as
// HistoryKind::Unreadable with the line as its text, and *readable (when given) says which.
HistoryRecord ReadHistoryLine(QByteArrayView line, int64_t dayStart, bool* readable = nullptr);
