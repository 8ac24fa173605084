// Draws an arbitrary received line: the transcript must show exactly the decoded sender field and
// text (a CR shows as nothing) in the sender's colour and black, end the line, leave the
// insertion attributes reset, and break it into rows and paint them, whatever bytes it holds.
#include "protocol/chatline.h"
#include "protocol/cp1252.h"
#include "ui/transcript/transcript.h"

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
    static TRichEdit transcript;
    transcript.resize(160, 60); // narrow: long lines break into rows
    transcript.SelectAll();
    transcript.InsertAtSelection(""); // empties it
    DrawReceivedLine(transcript, parsed, "Bob");
    QByteArray sender = parsed.SenderField;
    QByteArray text = parsed.MessageText;
    sender.replace('\r', QByteArray());
    text.replace('\r', QByteArray());
    Check(transcript.toPlainText() == FromWire(sender + text) + QChar('\n'), "plain text differs");
    Check(transcript.SelAttributes.Color == 0 && !transcript.SelAttributes.Bold &&
              !transcript.SelAttributes.Italic, "attributes not reset");
    QString colours;
    for (const TextRun& run : transcript.Text().Runs(0))
        colours += run.Look.Color == 0 ? QString(run.Text.size(), 'k') : QString(run.Text.size(), 's');
    // What shows is the colour's red, green and blue bytes; a value with only its top byte set
    // ("0S000000") is black.
    const bool black = (uint32_t(LineColor(parsed)) & 0xFFFFFFu) == 0;
    Check(colours == QString(sender.size(), black ? 'k' : 's') + QString(text.size(), 'k'),
          "runs differ from the sender field and the text");
    transcript.grab(); // breaks into rows and paints them
    return 0;
}
