#include "tests/support/nodefixture.h"

#include "ui/exceptiondisplay.h"
#include "ui/transcript/transcript.h"

#include <QTest>

void NodeFixture::SetUp() {
    SetAlertBackend(&alerts);
    SetExceptionDisplay([this](const QString& message) { errors << message; });
    form = std::make_unique<TCausinoForm>();
}

void NodeFixture::TearDown() {
    peers.clear();
    form.reset();
    Settle(20);
    SetExceptionDisplay({});
    SetAlertBackend(nullptr);
}

RawPeer& NodeFixture::AddPeer() {
    const int before = ClientCount();
    peers.push_back(std::make_unique<RawPeer>());
    RawPeer& peer = *peers.back();
    EXPECT_TRUE(peer.Connect(2200));
    EXPECT_TRUE(PumpUntil([&] { return ClientCount() > before; }));
    return peer;
}

int NodeFixture::ClientCount() const { return form->Server().Count(); }

QString NodeFixture::Transcript() const { return form->redMesgs->toPlainText(); }

QStringList NodeFixture::TranscriptLines() const {
    QStringList lines = Transcript().split(QChar('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

bool NodeFixture::WaitForLines(int lines, int timeoutMs) {
    return PumpUntil([&] { return TranscriptLines().size() >= lines; }, timeoutMs);
}

void NodeFixture::Settle(int ms) {
    PumpUntil([] { return false; }, ms);
}
