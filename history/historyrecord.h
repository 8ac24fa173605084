#pragma once
// One line of the history as it stands in a day file: UTF-8, six fields separated by tabs,
//
//   time TAB kind TAB colour TAB address TAB sender TAB text LF
//   14:03:27	m	000000ff		Bob>	 salut à tous
//
// time: local HH:MM:SS (the day is the file's name); kind: one letter (HistoryKind); colour: the
// line's eight colour characters as they came; address: the client that sent it ("ip:port", the
// hub's files) or empty; sender: the sender field with its ">"; text: the rest as shown. Inside a
// field a backslash is written "\\" and every control character (C0, DEL, C1; so also TAB, CR
// and LF) "\xHH", so one record is always one line and nothing is lost.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <cstdint>

enum class HistoryKind : char {
    Message = 'm', // a received line
    Mention = 'b', // a received line drawn bold: it named the user
    Notice = 'n',  // a System> notice, drawn italic
    Echo = 'e',    // a line the user sent
    Status = 's',  // a status line of the node
    Unreadable = '?', // a line of a day file that does not parse: Text holds it whole
};

struct HistoryRecord {
    int64_t Time = 0; // seconds since 1970 (UTC)
    HistoryKind Kind = HistoryKind::Status;
    QString Colour;
    QString Address;
    QString Sender;
    QString Text;
    bool operator==(const HistoryRecord&) const = default;
};

// A field with its backslashes and control characters escaped, and back. Unescape leaves a
// backslash that starts no escape as it is.
QString EscapeHistoryField(const QString& text);
QString UnescapeHistoryField(const QString& text);

// The record as one line (with its LF), its time in local time; appended to `out`.
void AppendHistoryLine(const HistoryRecord& record, QByteArray& out);

// Reads one line (without its LF) of the day file of `dayStart` (local midnight, seconds since
// 1970). False when it is not a record: a line of another shape, a bad time or kind, or bytes
// that are not UTF-8.
bool ParseHistoryLine(QByteArrayView line, int64_t dayStart, HistoryRecord& record);

// The record of a received chat line as the node showed it: the Windows-1252 fields converted,
// the CR that ends a chat line dropped.
HistoryRecord ReceivedRecord(int64_t time, QByteArrayView colour, QByteArrayView sender,
                             QByteArrayView text, bool mention);
