#pragma once
// What the main form shows, written to the history ([history] keep): each line once, as the
// transcript draws it. Holds the node's History while the preference is on, none otherwise, so
// that without it nothing is written.

#include "protocol/chatline.h"

#include <QByteArrayView>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>

class History;

class HistoryRecorder : public QObject {
    Q_OBJECT
public:
    explicit HistoryRecorder(QObject* parent = nullptr);

    // Opens the history when keep is on (and removes the days beyond `days`), closes it when off.
    void Apply(bool keep, int days);
    // The open history, or null.
    History* Current() const { return history_; }
    // Where the history lives (or would, once kept).
    static QString Folder();

    // Removes every day file and the index, the history kept or not. False with the reason when
    // something stays.
    bool Clear(QString* error);

    void Received(const ChatLineView& line, bool mention);
    void Echo(int32_t color, QByteArrayView name, QByteArrayView text);
    void Status(QByteArrayView text);

    // A write failed: the sentence for a status line of the transcript.
    std::function<void(const QString&)> OnError;

private:
    History* history_ = nullptr;
    int days_ = -1;
};
