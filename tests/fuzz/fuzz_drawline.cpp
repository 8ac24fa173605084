// Draws an arbitrary received line: the transcript must show exactly the decoded sender field and
// text (a CR shows as nothing) in the sender's colour and black, end the line, leave the
// insertion attributes reset, and break it into rows and paint them, whatever bytes it holds.
// The links found in it must be http or https addresses that hold only what an address may, and
// the line is painted again with its links, a search, arrival times and readable colours, and
// pointed at where its links are.
#include "protocol/chatline.h"
#include "protocol/cp1252.h"
#include "ui/transcript/transcript.h"
#include "ui/transcript/transcriptlinks.h"

#include <QApplication>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
bool StartsNoCase(std::string_view bytes, std::string_view word) {
    if (bytes.size() < word.size())
        return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(bytes[i])) != word[i])
            return false;
    return true;
}

void CheckLinks(std::string_view bytes) {
    int last = 0;
    for (const LinkSpan& link : FindLinks(bytes)) {
        Check(link.From >= last && link.From < link.To && size_t(link.To) <= bytes.size(), "link out of order or place");
        last = link.To;
        const std::string_view text = bytes.substr(size_t(link.From), size_t(link.To - link.From));
        Check(StartsNoCase(text, "http://") || StartsNoCase(text, "https://"), "link of another scheme");
        Check(text.size() > (StartsNoCase(text, "https://") ? 8u : 7u), "link without a host");
        if (link.From > 0) {
            const auto before = static_cast<unsigned char>(bytes[size_t(link.From) - 1]);
            const bool letter = before >= 0xC0 && before != 0xD7 && before != 0xF7;
            Check(!std::isalnum(before) && before != '_' && !letter, "link starts inside a word");
        }
        for (const char c : text) {
            const auto byte = static_cast<unsigned char>(c);
            const bool letter = byte >= 0xC0 && byte != 0xD7 && byte != 0xF7;
            Check(byte > 0x20 && byte != 0x7F && !std::strchr("\"<>`", c) && (byte < 0x80 || letter),
                  "link holds a blank, control, quote or bracket");
        }
        Check(!std::strchr(".,;:!?'*", text.back()), "link ends with punctuation");
        const QUrl url = LinkUrl(bytes, link);
        Check(!url.isValid() || url.scheme() == "http" || url.scheme() == "https", "link opens another scheme");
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
    TRichEdit transcript; // a new one each time: the program's lines never replace old text
    transcript.resize(160, 60); // narrow: long lines break into rows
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

    const ParagraphBytes& bytes = transcript.Text().At(0).Bytes;
    CheckLinks(bytes);
    CheckLinks(std::string_view(line.constData(), size_t(line.size())));
    transcript.SetTimestamps(size > 0 && (data[0] & 1));
    transcript.SetReadableColours(size > 0 && (data[0] & 2));
    transcript.SetFindText(FromWire(text.left(3)));
    for (const LinkSpan& link : FindLinks(bytes)) {
        const QPoint at = transcript.CursorRect({0, link.From}).center() + QPoint(1, 0);
        transcript.LinkAt(at);
        transcript.SenderAt(at);
    }
    transcript.grab();
    transcript.EndFind();
    return 0;
}
