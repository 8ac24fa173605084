// Draws an arbitrary received line: the transcript must show exactly the decoded sender field and
// text (a CR shows as nothing), end the line, leave the insertion attributes reset, and never ask
// for a resource, whatever markup the line holds.
#include "chatline.h"
#include "cp1252.h"
#include "transcript.h"

#include <QApplication>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {
QApplication& App() {
    static int argc = 1;
    static char name[] = "fuzz_drawline";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(argc, argv);
    return app;
}

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz_drawline: %s\n", what);
        std::abort();
    }
}
} // namespace

// Qt keeps its font caches until the process ends; they are not leaks of ours.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    App();
    // A line handed out by the receiver holds no NUL and no LF.
    QByteArray line;
    for (size_t i = 0; i < size && i < 4096; ++i)
        if (data[i] != 0 && data[i] != '\n')
            line.append(char(data[i]));
    const ChatLine parsed = ParseChatLine(line);
    TRichEdit transcript;
    DrawReceivedLine(transcript, parsed, "Bob");
    QByteArray shown = parsed.SenderField + parsed.MessageText;
    shown.replace('\r', QByteArray());
    // toPlainText gives a no-break space back as a plain space
    const QString expected = FromWire(shown).replace(QChar(0x00A0), QChar(' ')) + QChar('\n');
    Check(transcript.toPlainText() == expected, "plain text differs");
    Check(transcript.SelAttributes.Color == 0 && !transcript.SelAttributes.Bold &&
              !transcript.SelAttributes.Italic, "attributes not reset");
    Check(transcript.ResourceRequests() == 0, "a resource was requested");
    return 0;
}
