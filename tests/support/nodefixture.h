#pragma once
// A node in the test process: the main form (not shown, so no settings file is read), the
// desktop alerts replaced by a recorder and the exception display by a list of messages.
#include "tests/support/alertrecorder.h"
#include "ui/jaselle1.h"
#include "tests/support/rawpeer.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

class NodeFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Connects a raw client to the node's port 2200 and waits until the node has accepted it.
    RawPeer& AddPeer();
    int ClientCount() const;
    QString Transcript() const;
    QStringList TranscriptLines() const;
    // Pumps until the transcript holds `lines` lines (bounded).
    bool WaitForLines(int lines, int timeoutMs = 3000);
    // Pumps the loop for a short while (lets queued events and deferred deletes run).
    static void Settle(int ms = 50);

    AlertRecorder alerts;
    QStringList errors; // what the exception display showed
    std::unique_ptr<TCausinoForm> form;
    std::vector<std::unique_ptr<RawPeer>> peers;
};

// Readable failure messages for Qt texts.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& l, std::ostream* os) {
    *os << '[' << l.join(QStringLiteral(" | ")).toStdString() << ']';
}
inline void PrintTo(const QByteArray& b, std::ostream* os) {
    *os << '"' << b.toPercentEncoding(" <>!?#:.,()").toStdString() << '"';
}
