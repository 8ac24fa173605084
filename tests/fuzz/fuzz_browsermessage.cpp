// Fuzz target: a browser's message, and a relayed run decoded for the browsers. A message taken
// as valid must frame into one wire line of at most 1022 bytes with no LF and no NUL, so no
// browser can make two lines of one or forge a notice; any run decodes into a JSON message.
#include "tests/fuzz/fuzzcheck.h"
#include "web/webmessage.h"

#include <QByteArray>
#include <QJsonDocument>

namespace {
void CheckLine(const QByteArray& line) {
    FUZZ_CHECK(line.size() <= 1022);
    FUZZ_CHECK(!line.contains('\n') && !line.contains('\0'));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const BrowserMessage m = ParseBrowserMessage(bytes);
    switch (m.What) {
    case BrowserMessage::Kind::Invalid:
        FUZZ_CHECK(!m.Error.isEmpty());
        break;
    case BrowserMessage::Kind::Hello:
    case BrowserMessage::Kind::Name: {
        const QByteArray arrival = BrowserArrivalLine(m.Name);
        CheckLine(arrival);
        FUZZ_CHECK(arrival.startsWith("00000000System> "));
        CheckLine(BrowserNameChangeLine(m.Name, m.Name));
        CheckLine(BrowserDepartureLine(m.Name));
        CheckLine(BrowserChatLine(m.Color, m.Name, QStringLiteral("x")));
        break;
    }
    case BrowserMessage::Kind::Color:
        FUZZ_CHECK((static_cast<uint32_t>(m.Color) >> 24) == 0);
        break;
    case BrowserMessage::Kind::Say: {
        const QByteArray line = BrowserChatLine(0, QStringLiteral("A"), m.Text);
        CheckLine(line);
        FUZZ_CHECK(line.startsWith("00000000A> "));
        break;
    }
    }
    const QByteArray json = LinesMessage(bytes, false);
    if (!bytes.isEmpty())
        FUZZ_CHECK(QJsonDocument::fromJson(json).isObject());
    return 0;
}
