/*
 * Writes history records as lines of a day file and reads them back. A line holds the local clock
 * time, the kind, then colour, address, sender and text, separated by tabs. Escaping keeps tabs
 * and line ends out of the fields, so the reader can split on tabs before it unescapes. The date
 * is not in the line: the caller gives the start of the day when parsing. Records made from
 * received bytes come from a separate function.
 */
#include "history/historyrecord.h"

#include "protocol/cp1252.h"

#include <QList>
#include <QStringDecoder>

#include <algorithm>
#include <ctime>

namespace {

// Covers tab and newline, which separate fields and lines. Every character matched is below 0x100,
// so two hex digits are enough to escape it.
bool IsControl(char16_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

constexpr char kHex[] = "0123456789abcdef";

int HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// Unreadable is refused like an unknown letter: a line in a file cannot claim that kind for
// itself.
bool KnownKind(char c) {
    switch (static_cast<HistoryKind>(c)) {
    case HistoryKind::Message:
    case HistoryKind::Mention:
    case HistoryKind::Notice:
    case HistoryKind::Echo:
    case HistoryKind::Status:
        return true;
    case HistoryKind::Unreadable:
        break;
    }
    return false;
}

// Looks for a character to escape first, so that ordinary text is encoded without building an
// escaped copy.
void AppendField(const QString& text, QByteArray& out) {
    bool plain = true;
    for (const QChar c : text)
        if (IsControl(c.unicode()) || c == u'\\') {
            plain = false;
            break;
        }
    out += (plain ? text : EscapeHistoryField(text)).toUtf8();
}

int Digits2(QByteArrayView s, qsizetype at) {
    if (s.size() < at + 2 || s[at] < '0' || s[at] > '9' || s[at + 1] < '0' || s[at + 1] > '9')
        return -1;
    return (s[at] - '0') * 10 + (s[at + 1] - '0');
}

// Seconds since 1970 of a local time of the day that starts at dayStart. mktime reads the time
// zone file anew at every call: it is asked only on a day whose offset changes (daylight saving).
int64_t LocalTimeOfDay(int64_t dayStart, int seconds) {
    // Kept per thread, so no lock is needed. Lines of one day parsed in a row share a single check
    // of the time zone.
    thread_local int64_t cachedDay = -1;
    thread_local bool plainDay = false;
    if (dayStart != cachedDay) {
        const auto start = static_cast<time_t>(dayStart);
        const auto end = static_cast<time_t>(dayStart + 86400);
        tm a{}, b{};
        localtime_r(&start, &a);
        localtime_r(&end, &b);
        // A day of 23 hours fails this test: its start plus 86400 seconds falls at 01:00 of the
        // day after, with another offset.
        plainDay = a.tm_gmtoff == b.tm_gmtoff && a.tm_hour == 0 && b.tm_hour == 0;
        cachedDay = dayStart;
    }
    if (plainDay)
        return dayStart + seconds;
    const auto day = static_cast<time_t>(dayStart);
    tm local{};
    localtime_r(&day, &local);
    local.tm_hour = seconds / 3600;
    local.tm_min = seconds / 60 % 60;
    local.tm_sec = seconds % 60;
    // Leaves it to mktime to find whether daylight saving applies at that hour, since the value
    // copied from the day's start may no longer hold.
    local.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&local));
}

} // namespace

// A tab becomes \x09 and a backslash is doubled, so a backslash typed by a user is never taken for
// the start of an escape.
QString EscapeHistoryField(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\\') {
            out += QLatin1String("\\\\");
        } else if (IsControl(u)) {
            out += QLatin1String("\\x");
            out += QLatin1Char(kHex[u >> 4]);
            out += QLatin1Char(kHex[u & 0xF]);
        } else {
            out += c;
        }
    }
    return out;
}

// Reads from left to right and steps over each whole escape, so a doubled backslash followed by
// x41 gives back the text \x41, not the letter A. A backslash that starts neither form is kept as
// it stands.
QString UnescapeHistoryField(const QString& text) {
    if (!text.contains(u'\\'))
        return text;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\\' && i + 1 < text.size() && text[i + 1] == u'\\') {
            out += c;
            ++i;
        } else if (c == u'\\' && i + 3 < text.size() && text[i + 1] == u'x' &&
                   HexDigit(text[i + 2].unicode()) >= 0 && HexDigit(text[i + 3].unicode()) >= 0) {
            out += QChar(char16_t(HexDigit(text[i + 2].unicode()) * 16 + HexDigit(text[i + 3].unicode())));
            i += 3;
        } else {
            out += c;
        }
    }
    return out;
}

void AppendHistoryLine(const HistoryRecord& r, QByteArray& out) {
    const auto t = static_cast<time_t>(r.Time);
    tm local{};
    localtime_r(&t, &local);
    // These 11 bytes have fixed places, which ParseHistoryLine relies on: the kind is at 9 and the
    // fields start at 11.
    const char clock[] = {char('0' + local.tm_hour / 10), char('0' + local.tm_hour % 10), ':',
                          char('0' + local.tm_min / 10),  char('0' + local.tm_min % 10),  ':',
                          char('0' + local.tm_sec / 10),  char('0' + local.tm_sec % 10),  '\t',
                          static_cast<char>(r.Kind),      '\t'};
    out.append(clock, sizeof clock);
    AppendField(r.Colour, out);
    out += '\t';
    AppendField(r.Address, out);
    out += '\t';
    AppendField(r.Sender, out);
    out += '\t';
    AppendField(r.Text, out);
    out += '\n';
}

// Expects the line without its newline. The record is written only once every check has passed, so
// it is unchanged when this returns false. A clock of 09:05:07 gives 32707 seconds into the day.
bool ParseHistoryLine(QByteArrayView line, int64_t dayStart, HistoryRecord& record) {
    if (line.size() < 11 || line[2] != ':' || line[5] != ':' || line[8] != '\t' || line[10] != '\t')
        return false;
    const int h = Digits2(line, 0), m = Digits2(line, 3), s = Digits2(line, 6);
    if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 60 || !KnownKind(line[9]))
        return false;
    // Stateless makes a character cut off at the end of the line an error at once, instead of
    // being held back for more input.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString rest = utf8(line.sliced(11));
    if (utf8.hasError())
        return false;
    const QList<QStringView> fields = QStringView(rest).split(u'\t');
    if (fields.size() != 4)
        return false;
    // A leap second (:60; POSIX time has no instant for it, and the writer never writes one) is
    // read as the second before it, so that a record never leaves its minute, nor its day.
    record.Time = LocalTimeOfDay(dayStart, h * 3600 + m * 60 + std::min(s, 59));
    record.Kind = static_cast<HistoryKind>(line[9]);
    record.Colour = UnescapeHistoryField(fields[0].toString());
    record.Address = UnescapeHistoryField(fields[1].toString());
    record.Sender = UnescapeHistoryField(fields[2].toString());
    record.Text = UnescapeHistoryField(fields[3].toString());
    return true;
}

HistoryRecord ReceivedRecord(int64_t time, QByteArrayView colour, QByteArrayView sender,
                             QByteArrayView text, bool mention) {
    if (text.endsWith('\r'))
        text.chop(1);
    HistoryRecord r;
    r.Time = time;
    // The system sender comes first: its lines are notices even when mention is set.
    r.Kind = sender == QByteArrayView("System>") ? HistoryKind::Notice
             : mention                            ? HistoryKind::Mention
                                                  : HistoryKind::Message;
    r.Colour = FromWire(colour);
    r.Sender = FromWire(sender);
    r.Text = FromWire(text);
    return r;
}
