/*
 * Turns what the main form shows into history records and hands them to a History that exists only
 * while keeping is on. Apply opens and closes it; until then, and after a close, the recording
 * methods return without effect. Clear works in both states.
 */
#include "ui/historyrecorder.h"

#include "history/history.h"
#include "protocol/cp1252.h"

#include <QFile>

HistoryRecorder::HistoryRecorder(QObject* parent) : QObject(parent) {}

QString HistoryRecorder::Folder() { return History::DefaultFolder(); }

void HistoryRecorder::Apply(bool keep, int days) {
    if (!keep) {
        delete history_;
        history_ = nullptr;
        return;
    }
    if (history_ == nullptr) {
        history_ = new History(Folder(), days, this);
        // Looks OnError up when a write fails, so the handler may be set after Apply.
        history_->OnError = [this](const QString& text) {
            if (OnError)
                OnError(text);
        };
    } else if (days != days_) {
        // Needed only for a history already open, since a new one receives the number of days when
        // it is built.
        history_->RemoveOlderThan(days);
    }
    days_ = days;
}

bool HistoryRecorder::Clear(QString* error) {
    if (history_ != nullptr)
        return history_->Clear(error);
    HistoryFiles files(Folder());
    bool cleared = files.RemoveAll();
    if (!cleared && error != nullptr)
        *error = files.LastError();
    // The index and the two companion files SQLite may leave beside it. The loop goes on after a
    // failure, and the test of `cleared` keeps the first reason from being overwritten.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        QFile index(Folder() + QStringLiteral("/index.sqlite") + QLatin1String(suffix));
        if (index.exists() && !index.remove() && cleared) {
            cleared = false;
            if (error != nullptr)
                *error = QStringLiteral("%1 : %2").arg(index.fileName(), index.errorString());
        }
    }
    return cleared;
}

void HistoryRecorder::Received(const ChatLineView& line, bool mention) {
    if (history_ != nullptr)
        history_->Add(ReceivedRecord(0, line.ColorText, line.SenderField, line.MessageText, mention));
}

void HistoryRecorder::Echo(int32_t color, QByteArrayView name, QByteArrayView text) {
    if (history_ == nullptr)
        return;
    HistoryRecord r;
    r.Kind = HistoryKind::Echo;
    r.Colour = QString::fromLatin1(ColorToHex(color));
    // Stored with the separators: "Ana" and "salut" become "Ana>" and " salut". DrawRecord in the
    // history window takes them off again.
    r.Sender = FromWire(name) + u'>';
    r.Text = u' ' + FromWire(text);
    history_->Add(std::move(r));
}

void HistoryRecorder::Status(QByteArrayView text) {
    if (history_ == nullptr)
        return;
    while (text.endsWith('\n') || text.endsWith('\r'))
        text.chop(1);
    HistoryRecord r;
    r.Kind = HistoryKind::Status;
    r.Text = FromWire(text);
    history_->Add(std::move(r));
}
