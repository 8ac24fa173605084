#pragma once
// The history of one node: its day files and their index, kept up to date together. A record is
// written at once (one write, so a crash of the program loses nothing of it); once a second what
// was written is pushed to the disk and the index takes the new lines of every node sharing the
// folder. A record that cannot be written is reported once (OnError) until one is written again,
// and the node goes on without it.

#include "history/historyfiles.h"
#include "history/historyindex.h"

#include <QObject>
#include <QTimer>

#include <functional>

class History : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<int64_t()>; // seconds since 1970 (UTC)

    // days: the days kept (0: all); older day files are removed here, at start.
    History(const QString& folder, int days, QObject* parent = nullptr);

    // $XDG_DATA_HOME/jaselle/history (~/.local/share/jaselle/history).
    static QString DefaultFolder();

    // Where times come from (the system clock unless replaced).
    void SetClock(Clock clock) { clock_ = std::move(clock); }
    int64_t Now() const;

    // Writes one record; its Time, when 0, is now.
    void Add(HistoryRecord record);
    // Pushes the files to the disk and brings the index up to date now.
    void Flush();
    // Removes the day files before the last `days` days (0: none), and their lines from the
    // index; how many files went.
    int RemoveOlderThan(int days);
    // Removes every day file and empties the index. False with the reason when something stays.
    bool Clear(QString* error);

    HistoryFiles& Files() { return files_; }
    HistoryIndex& Index() { return index_; }
    const QString& Folder() const { return files_.Folder(); }

    // A write failed (after one that worked, or first): a sentence for the user.
    std::function<void(const QString&)> OnError;

private:
    void Tick();

    HistoryFiles files_;
    HistoryIndex index_;
    Clock clock_;
    QTimer tick_;
    bool failing_ = false;
    bool indexReported_ = false;
};
