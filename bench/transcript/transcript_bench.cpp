// Cost of drawing one received line into a transcript that already holds 1k, 10k and 100k
// lines, and memory per transcript line. The transcript is shown (offscreen platform unless the
// environment says otherwise) and the event loop runs between batches, so every figure includes
// the line's share of the once-per-pass scroll and of the repaint. The same figures follow with
// the arrival times shown, and with a search active in the find bar (a query every line matches,
// so each line adds to the count the bar shows and to the highlights painted).
//
//   transcript_bench [measured-lines]     (default 4000 lines per point)
#include "ui/transcript/findbar.h"
#include "ui/transcript/transcript.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <algorithm>
#include <cstdio>
#include <malloc.h>
#include <unistd.h>

namespace {

// A 64-byte chat line as it comes off the wire (CR included, LF already cut).
const QByteArray Line = [] {
    QByteArray line = "000000ffBob> ";
    line += QByteArray(64 - line.size() - 1, 'x').replace(10, 1, " ").replace(30, 1, " ");
    return line + "\r";
}();

// Resident memory once the allocator has handed its free pages back, so the figure counts what
// the transcript keeps, not buffers it has outgrown.
long ResidentKiB() {
    malloc_trim(0);
    QFile statm("/proc/self/statm");
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLong() * (sysconf(_SC_PAGESIZE) / 1024) : 0;
}

// Draws `lines` lines, `perPass` of them between two passes of the event loop.
void Draw(TRichEdit& transcript, const ChatLine& line, int lines, int perPass) {
    for (int i = 0; i < lines; ++i) {
        DrawReceivedLine(transcript, line, "Al");
        if ((i + 1) % perPass == 0)
            QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
}

// Microseconds per line when `lines` more are drawn.
double MicrosPerLine(TRichEdit& transcript, const ChatLine& line, int lines, int perPass) {
    QElapsedTimer clock;
    clock.start();
    Draw(transcript, line, lines, perPass);
    return double(clock.nsecsElapsed()) / 1000.0 / lines;
}

enum class Mode { Plain, Timestamps, Find };

// Draws up to 100k lines and back: the cost per line at each size, for one way of showing them.
void Measure(Mode mode, const ChatLine& line, int measured, bool memory) {
    TRichEdit transcript;
    transcript.resize(600, 400);
    transcript.show();
    FindBar bar(transcript);
    if (mode == Mode::Timestamps)
        transcript.SetTimestamps(true);
    int held = 0;
    if (mode == Mode::Find) { // a match is shown, the count follows every line
        Draw(transcript, line, held = 100, 16);
        bar.show();
        bar.Open();
        bar.Field->setText(QStringLiteral("bob"));
    }
    QCoreApplication::processEvents();

    const int sizes[] = {1000, 10000, 100000};
    const int passes[] = {1, 16};
    double cost[3][2] = {};
    const long rssBefore = ResidentKiB();
    const size_t heapBefore = mallinfo2().uordblks;
    static const char* const names[] = {"plain", "arrival times shown", "search active, a match shown"};
    std::printf("\n%s: drawing one 64-byte line (us per line), %d lines measured per point\n",
                names[int(mode)], measured);
    std::printf("%10s %16s %16s\n", "held", "1 line/pass", "16 lines/pass");
    for (int s = 0; s < 3; ++s) {
        Draw(transcript, line, sizes[s] - held, 64);
        held = sizes[s];
        for (int p = 0; p < 2; ++p) {
            // The best of three rounds: the figure of the transcript, not of a busy machine.
            cost[s][p] = 1e9;
            for (int round = 0; round < 3; ++round)
                cost[s][p] = std::min(cost[s][p], MicrosPerLine(transcript, line, measured / 3, passes[p]));
            held += measured / 3 * 3;
        }
        std::printf("%10d %16.2f %16.2f\n", sizes[s], cost[s][0], cost[s][1]);
    }
    std::printf("ratio 100k/1k: %.2f (1 line/pass), %.2f (16 lines/pass)\n",
                cost[2][0] / cost[0][0], cost[2][1] / cost[0][1]);
    if (mode == Mode::Find)
        std::printf("the find bar shows \"%s\" over %d lines\n", qPrintable(bar.CountText()),
                    transcript.Text().ParagraphCount() - 1);
    if (!memory)
        return;
    const long rssAfter = ResidentKiB();
    const size_t heapAfter = mallinfo2().uordblks;
    const int lines = transcript.Text().ParagraphCount() - 1;
    std::printf("memory per transcript line: %.3f KiB (RSS +%ld KiB for %d lines)\n",
                double(rssAfter - rssBefore) / lines, rssAfter - rssBefore, lines);
    std::printf("heap in use per transcript line: %.3f KiB\n",
                double(heapAfter - heapBefore) / 1024.0 / lines);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int measured = argc > 1 ? std::max(100, atoi(argv[1])) : 4000;
    const ChatLine line = ParseChatLine(Line);
    {
        // The fonts' and the allocator's first costs, outside every figure.
        TRichEdit warmUp;
        warmUp.show();
        Draw(warmUp, line, 20000, 16);
    }
    Measure(Mode::Plain, line, measured, true);
    Measure(Mode::Timestamps, line, measured, false);
    Measure(Mode::Find, line, measured, false);
    return 0;
}
