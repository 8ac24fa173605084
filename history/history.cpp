#include "history/history.h"

#include <QDateTime>
#include <QStandardPaths>

#include <cstdio>

namespace {
// Lines the index takes per second while it catches up, so a node that starts on a large
// history that needs indexing stays responsive meanwhile.
constexpr int kLinesPerTick = 50000;
} // namespace

History::History(const QString& folder, int days, QObject* parent)
    : QObject(parent), files_(folder), index_(folder) {
    tick_.setSingleShot(true);
    tick_.setInterval(1000);
    connect(&tick_, &QTimer::timeout, this, &History::Tick);
    if (!index_.Open()) {
        std::fprintf(stderr, "jaselle: history index: %s\n", qPrintable(index_.LastError()));
        indexReported_ = true;
    }
    RemoveOlderThan(days);
    tick_.start(0); // the index takes what the files hold and it lacks
}

QString History::DefaultFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/jaselle/history");
}

int64_t History::Now() const {
    return clock_ ? clock_() : QDateTime::currentSecsSinceEpoch();
}

void History::Add(HistoryRecord record) {
    if (record.Time == 0)
        record.Time = Now();
    if (files_.Append(record)) {
        failing_ = false;
    } else if (!failing_) {
        failing_ = true; // before telling: what is told may be recorded in its turn
        if (OnError)
            OnError(tr("Historique : impossible d'écrire %1 ; la conversation continue sans "
                       "être gardée")
                        .arg(files_.LastError()));
    }
    if (!tick_.isActive())
        tick_.start(1000);
}

void History::Tick() {
    files_.Sync();
    if (!index_.IsOpen())
        return;
    if (!index_.CatchUp(kLinesPerTick)) {
        if (!index_.LastError().isEmpty() && !indexReported_) {
            std::fprintf(stderr, "jaselle: history index: %s\n", qPrintable(index_.LastError()));
            indexReported_ = true;
        }
        tick_.start(1000); // more to take, or busy: the next second goes on
    }
}

void History::Flush() {
    files_.Sync();
    if (index_.IsOpen())
        for (int i = 0; i < 100000 && !index_.CatchUp(kLinesPerTick * 4); ++i)
            if (!index_.LastError().isEmpty())
                break;
}

int History::RemoveOlderThan(int days) {
    const QList<QDate> expired = files_.ExpiredDays(days, Now());
    if (expired.isEmpty())
        return 0;
    int removed = 0;
    index_.RemoveDays(expired, [this, &removed](QDate day) { removed += files_.Remove(day) ? 1 : 0; });
    return removed;
}

bool History::Clear(QString* error) {
    QString why;
    const bool emptied = index_.Clear([this, &why] {
        if (!files_.RemoveAll())
            why = files_.LastError();
    });
    if (why.isEmpty() && !emptied)
        why = index_.LastError();
    if (error != nullptr)
        *error = why;
    return why.isEmpty();
}
