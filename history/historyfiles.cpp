/*
 * Writes records to one file per local day, and reads such files back. At most one day file is
 * open for writing: Append picks it by the record's own time and reopens when that falls outside
 * the open day, while Sync, Remove and RemoveAll may close it, after which the next Append opens
 * what it needs. cutShort_ carries the memory of an unfinished line from one write to the next.
 * The reading functions at the end open the file on their own and do not touch that state.
 */
#include "history/historyfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString ErrnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// A file grown past the process's size limit must fail its write (EFBIG), not end the program.
void IgnoreFileSizeSignal() {
    struct sigaction current {};
    // Only the default action is replaced; a handler the program has set for this signal stays.
    if (sigaction(SIGXFSZ, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
        std::signal(SIGXFSZ, SIG_IGN);
}

} // namespace

HistoryFiles::HistoryFiles(QString folder) : folder_(std::move(folder)) { IgnoreFileSizeSignal(); }

HistoryFiles::~HistoryFiles() { Close(); }

void HistoryFiles::Close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    dayStart_ = dayEnd_ = 0;
}

QString HistoryFiles::DayFileName(QDate day) {
    return day.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".log");
}

QDate HistoryFiles::DayOfFileName(const QString& name) {
    // Ten characters of date and four of ".log" make 14. Other log files in the folder give an
    // invalid date, which Days leaves out.
    if (name.size() != 14 || !name.endsWith(QLatin1String(".log")))
        return {};
    return QDate::fromString(name.left(10), QStringLiteral("yyyy-MM-dd"));
}

QList<QDate> HistoryFiles::Days(const QString& folder) {
    QList<QDate> days;
    const QStringList names =
        QDir(folder).entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name);
    for (const QString& name : names)
        if (const QDate day = DayOfFileName(name); day.isValid())
            days.append(day);
    return days;
}

int64_t HistoryFiles::DayStart(QDate day) { return day.startOfDay().toSecsSinceEpoch(); }

// The folder is the user's alone; the folders above it are made as any other.
bool HistoryFiles::OpenDay(int64_t time) {
    // Closing first means that a failure below leaves no file open, so the next Append tries
    // again.
    Close();
    const QDate day = QDateTime::fromSecsSinceEpoch(time).date();
    QDir().mkpath(QFileInfo(folder_).absolutePath());
    // mkpath made only the parents, so that the folder itself is created here with its own mode.
    // One that already exists is accepted and keeps the mode it has.
    if (::mkdir(QFile::encodeName(folder_).constData(), 0700) != 0 && errno != EEXIST) {
        error_ = QStringLiteral("%1 : %2").arg(folder_, ErrnoText(errno));
        return false;
    }
    const QString path = folder_ + u'/' + DayFileName(day);
    // Reading is needed as well as appending, for the look at the last byte below.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        error_ = QStringLiteral("%1 : %2").arg(path, ErrnoText(errno));
        return false;
    }
    // A line left unfinished (a crash, a full disk) is ended before the first new record.
    struct stat st {};
    // Starting from an LF makes an empty file, or one whose last byte cannot be read, count as
    // properly ended.
    char last = '\n';
    if (::fstat(fd, &st) == 0 && st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) == 1 &&
        last != '\n')
        cutShort_ = true;
    fd_ = fd;
    dayStart_ = DayStart(day);
    // The end is the next day's start and not 86400 seconds later, as a day on which the clocks
    // change lasts 23 or 25 hours.
    dayEnd_ = DayStart(day.addDays(1));
    return true;
}

bool HistoryFiles::Append(const HistoryRecord& record) {
    if ((fd_ < 0 || record.Time < dayStart_ || record.Time >= dayEnd_) && !OpenDay(record.Time))
        return false;
    line_.clear();
    // The LF that ends the broken line goes in the same buffer as the record, so one write
    // normally carries both.
    if (cutShort_)
        line_ += '\n';
    AppendHistoryLine(record, line_);
    const char* p = line_.constData();
    auto left = static_cast<size_t>(line_.size());
    while (left > 0) {
        const ssize_t n = ::write(fd_, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so it is reported as a full disk.
            const int error = n < 0 ? errno : ENOSPC;
            // Of a 100-byte line, if 60 bytes go in and the next write fails, left is 40 and the
            // line is cut short. If the very first write fails, nothing was added and the earlier
            // value holds.
            cutShort_ = cutShort_ || left != static_cast<size_t>(line_.size());
            error_ = QStringLiteral("%1 : %2")
                         .arg(folder_ + u'/' +
                                  DayFileName(QDateTime::fromSecsSinceEpoch(dayStart_).date()),
                              ErrnoText(error));
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
        cutShort_ = true;
    }
    cutShort_ = false;
    written_ = true;
    return true;
}

void HistoryFiles::Sync() {
    if (fd_ < 0)
        return;
    if (written_)
        ::fdatasync(fd_);
    written_ = false;
    struct stat st {};
    // A file with no link left has lost its name: what is appended to it would vanish at the
    // close.
    if (::fstat(fd_, &st) == 0 && st.st_nlink == 0)
        Close();
}

QList<QDate> HistoryFiles::ExpiredDays(int days, int64_t now) const {
    QList<QDate> expired;
    if (days <= 0)
        return expired;
    // Today counts among the days kept. With 7 days on 10 March, first is 4 March: the 4th to the
    // 10th stay and the 3rd is expired.
    const QDate first = QDateTime::fromSecsSinceEpoch(now).date().addDays(1 - days);
    for (const QDate day : Days(folder_))
        if (day < first)
            expired.append(day);
    return expired;
}

bool HistoryFiles::Remove(QDate day) {
    // The open file is let go before its name is removed, so the next record of that day makes a
    // new file.
    if (fd_ >= 0 && DayStart(day) == dayStart_)
        Close();
    QFile file(folder_ + u'/' + DayFileName(day));
    // A file that is already gone counts as removed, as when another node took it first.
    if (file.remove() || !file.exists())
        return true;
    error_ = QStringLiteral("%1 : %2").arg(file.fileName(), file.errorString());
    return false;
}

bool HistoryFiles::RemoveAll() {
    bool all = true;
    // Remove stands before the && so that it still runs for the remaining days after one has
    // failed. LastError then tells of the last failure.
    for (const QDate day : Days(folder_))
        all = Remove(day) && all;
    Close();
    return all;
}

HistoryRecord ReadHistoryLine(QByteArrayView line, int64_t dayStart, bool* readable) {
    HistoryRecord r;
    const bool parsed = ParseHistoryLine(line, dayStart, r);
    if (readable != nullptr)
        *readable = parsed;
    if (!parsed) {
        // Whatever the failed parse left in r is dropped. The day's start serves as the time, so
        // the line still belongs to its day.
        r = HistoryRecord{};
        r.Time = dayStart;
        r.Kind = HistoryKind::Unreadable;
        r.Text = QString::fromUtf8(line);
    }
    return r;
}

HistoryDay ReadHistoryDay(const QString& folder, QDate day) {
    HistoryDay result;
    QFile file(folder + u'/' + HistoryFiles::DayFileName(day));
    if (!file.open(QIODevice::ReadOnly)) {
        result.Error = QStringLiteral("%1 : %2").arg(file.fileName(), file.errorString());
        return result;
    }
    const QByteArray bytes = file.readAll();
    const int64_t start = HistoryFiles::DayStart(day);
    qsizetype from = 0;
    while (from < bytes.size()) {
        // A last line without an LF is read too, and a final LF adds no empty record: "a\nb" and
        // "a\nb\n" both give two lines. An empty line in the middle is handed on as a line.
        qsizetype end = bytes.indexOf('\n', from);
        if (end < 0)
            end = bytes.size();
        const QByteArrayView line(bytes.constData() + from, end - from);
        bool readable = true;
        result.Records.append(ReadHistoryLine(line, start, &readable));
        result.Unreadable += readable ? 0 : 1;
        from = end + 1;
    }
    return result;
}
