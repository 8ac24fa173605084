#include "history/historytail.h"

#include "history/historyfiles.h"
#include "protocol/cp1252.h"

#include <QFile>

#include <algorithm>
#include <utility>

namespace {

constexpr qint64 kTailStep = 64 * 1024;
// No record the hub writes comes near this; a longer line (a hand-edited file) is passed over
// rather than gathered.
constexpr qsizetype kLongestLine = 4 * 1024 * 1024;

bool IsChat(HistoryKind kind) {
    return kind == HistoryKind::Message || kind == HistoryKind::Mention ||
           kind == HistoryKind::Notice;
}

// Adds the day's newest chat records to `found` (newest first) until it holds `count`; reads
// the file backwards a step at a time. False when the file cannot be read.
bool TakeFromDayEnd(const QString& folder, QDate day, int count, QList<HistoryRecord>& found) {
    QFile file(folder + u'/' + HistoryFiles::DayFileName(day));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const int64_t dayStart = HistoryFiles::DayStart(day);
    qint64 end = file.size();
    QByteArray carry; // the end of a line whose beginning lies before the part read
    bool tooLong = false; // the line ending at the part read is past kLongestLine: passed over
    while (end > 0 && found.size() < count) {
        const qint64 from = std::max<qint64>(0, end - kTailStep);
        if (!file.seek(from))
            return false;
        QByteArray part = file.read(end - from);
        if (part.size() != end - from)
            return false;
        part += carry;
        end = from;
        // Every line but the first is whole; the first is whole only at the file's start.
        qsizetype stop = part.size();
        for (;;) {
            const qsizetype lf = stop > 0 ? part.lastIndexOf('\n', stop - 1) : -1;
            if (lf < 0 && from > 0) {
                carry = part.first(stop);
                if (carry.size() > kLongestLine) {
                    carry.clear();
                    tooLong = true;
                }
                break;
            }
            const QByteArrayView line(part.constData() + lf + 1, stop - lf - 1);
            const bool skip = std::exchange(tooLong, false);
            HistoryRecord record;
            if (!skip && !line.isEmpty() && ParseHistoryLine(line, dayStart, record) &&
                IsChat(record.Kind)) {
                found.append(std::move(record));
                if (found.size() >= count)
                    return true;
            }
            if (lf < 0)
                break;
            stop = lf;
        }
    }
    return true;
}

} // namespace

QList<HistoryRecord> NewestChatRecords(const QString& folder, int count) {
    QList<HistoryRecord> found;
    if (count <= 0)
        return found;
    const QList<QDate> days = HistoryFiles::Days(folder);
    for (auto day = days.rbegin(); day != days.rend() && found.size() < count; ++day)
        if (!TakeFromDayEnd(folder, *day, count, found))
            break;
    std::reverse(found.begin(), found.end());
    return found;
}

QByteArray ChatLineOfRecord(const HistoryRecord& record) {
    return ToWire(record.Colour) + ToWire(record.Sender) + ToWire(record.Text) + "\r\n";
}
