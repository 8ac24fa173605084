/*
 * Turns the transcript's paragraphs into one string, plain or HTML, and writes it as UTF-8 to a
 * path. Both forms walk the same lines, put the arrival time in front under the same conditions
 * and drop the same control characters. The path's ending picks the form, and the whole result is
 * built in memory before the target is opened.
 */
#include "ui/transcript/transcriptexport.h"

#include "protocol/cp1252.h"
#include "ui/transcript/transcript.h"

#include <QFileInfo>
#include <QSaveFile>

namespace {

// What the view shows of a run's text: controls other than the tab draw nothing.
QString Shown(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != '\t') || (u >= 0x7F && u <= 0x9F))
            continue;
        out += c;
    }
    return out;
}

// The lines to write: every paragraph but the empty one after the last line break.
int LinesOf(const TranscriptText& text) {
    const int count = text.ParagraphCount();
    // A text ending in a line break has an empty last paragraph: "a\nb\n" is held as "a", "b" and
    // "", which gives 2 lines. Needs at least one paragraph.
    return text.At(count - 1).Bytes.empty() ? count - 1 : count;
}

QString TimeOf(const TRichEdit& transcript, const TranscriptText::Paragraph& p) {
    if (!transcript.Timestamps() || p.Arrival == 0 || p.Bytes.empty())
        return {};
    return QString::fromLatin1(ArrivalText(p.Arrival));
}

} // namespace

QString TranscriptAsText(const TRichEdit& transcript) {
    const TranscriptText& text = transcript.Text();
    QString out;
    for (int i = 0; i < LinesOf(text); ++i) {
        out += TimeOf(transcript, text.At(i));
        for (const TextRun& run : text.Runs(i))
            out += Shown(run.Text);
        out += u'\n';
    }
    return out;
}

QString TranscriptAsHtml(const TRichEdit& transcript) {
    const TranscriptText& text = transcript.Text();
    QString out = QStringLiteral(
        "<!DOCTYPE html>\n<html lang=\"fr\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>Conversation Jaselle</title>\n</head>\n"
        "<body style=\"background:#ffffff;color:#000000;font-family:sans-serif;white-space:pre-wrap\">\n");
    for (int i = 0; i < LinesOf(text); ++i) {
        const auto& p = text.At(i);
        out += QStringLiteral("<div>");
        if (const QString time = TimeOf(transcript, p); !time.isEmpty())
            out += QStringLiteral("<span style=\"color:%1\">%2</span>").arg(TranscriptLayout::kTimeColour.name(), time);
        for (qsizetype r = 0; r < p.Runs.size(); ++r) {
            const uint32_t look = p.Runs[r].Look;
            const uint32_t start = p.Runs[r].Start;
            // Runs mark byte offsets, so the bytes are cut first and decoded after. Escaping comes
            // last, so that "<" or "&" in the conversation reads as text.
            const QString runText = Shown(FromWire(QByteArrayView(p.Bytes.data() + start,
                                                                  qsizetype(TranscriptText::RunEnd(p, r) - start))))
                                        .toHtmlEscaped();
            QString style;
            const QColor colour = transcript.DrawnColour(look);
            // The body is already black, so a black run without bold or italic needs no span.
            if (colour != QColor(Qt::black))
                style += QStringLiteral("color:%1;").arg(colour.name());
            if (look & TranscriptText::kBoldBit)
                style += QStringLiteral("font-weight:bold;");
            if (look & TranscriptText::kItalicBit)
                style += QStringLiteral("font-style:italic;");
            // The two-argument arg() fills both places in one pass, so a "%1" or "%2" in the
            // conversation stays as written.
            out += style.isEmpty() ? runText : QStringLiteral("<span style=\"%1\">%2</span>").arg(style, runText);
        }
        // An empty div has no height; the br keeps the blank line visible.
        out += p.Bytes.empty() ? QStringLiteral("<br></div>\n") : QStringLiteral("</div>\n");
    }
    out += QStringLiteral("</body>\n</html>\n");
    return out;
}

bool IsHtmlPath(const QString& path) {
    // suffix() is what follows the last dot: "a.html.txt" gives "txt" and is saved as text.
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == QLatin1String("html") || suffix == QLatin1String("htm");
}

bool SaveTranscript(const TRichEdit& transcript, const QString& path, QString* error) {
    const QByteArray bytes = (IsHtmlPath(path) ? TranscriptAsHtml(transcript) : TranscriptAsText(transcript)).toUtf8();
    QSaveFile file(path);
    const auto failed = [&] {
        // The reason is read before cancelWriting(), which sets an error text of its own on an
        // open file.
        if (error)
            *error = TRichEdit::tr("La conversation n'a pas pu être enregistrée dans %1 : %2")
                         .arg(path, file.errorString());
        file.cancelWriting();
        return false;
    };
    if (!file.open(QIODevice::WriteOnly))
        return failed();
    if (file.write(bytes) != bytes.size())
        return failed();
    // Buffered data may reach the disk only here, so this can fail after a write that seemed
    // complete.
    if (!file.commit())
        return failed();
    return true;
}
