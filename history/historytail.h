#pragma once
// The end of the history: the newest chat lines of the day files, read from the ends of the
// files back, so that a restarted hub can give its browsers the lines they would have seen.

#include "history/historyrecord.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The newest `count` records of received chat lines and notices (kinds Message, Mention and
// Notice) in the folder's day files, oldest first. Lines that are no record, the node's own
// echoes and status lines are passed over; a file that cannot be read ends the search there.
QList<HistoryRecord> NewestChatRecords(const QString& folder, int count);

// The chat line a record of a received line was made from, in Windows-1252 with its CR LF: the
// inverse of ReceivedRecord (a character Windows-1252 cannot carry becomes '?').
QByteArray ChatLineOfRecord(const HistoryRecord& record);
