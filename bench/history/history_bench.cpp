// The history's costs. (1) Writing: a received line drawn into a transcript that holds 100k
// lines, without and with the history kept (the record written, and its share of the index's
// once-a-second catch-up). (2) Search over one million stored lines: the p50/p99/max of a set
// of queries typed as a user would (words, prefixes while typing, phrases, de:nom). (3) The
// index's size beside the day files'. (4) The index made anew from the one million lines.
//
//   history_bench [lines]     (default 1000000 stored lines; HISTORY_BENCH_KEEP=1 leaves the
//                             folder in /tmp for a look with sqlite3)
#include "history/history.h"
#include "ui/transcript/transcript.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

const QByteArray Line = [] {
    QByteArray line = "000000ffBob> ";
    line += QByteArray(64 - line.size() - 1, 'x').replace(10, 1, " ").replace(30, 1, " ");
    return line + "\r";
}();

double Micros(const QElapsedTimer& t, int n) { return double(t.nsecsElapsed()) / 1000.0 / n; }

// Draws n lines, 16 between two passes of the event loop; with a history, keeps each.
void Draw(TRichEdit& transcript, const ChatLine& line, int n, History* history) {
    const ChatLineView view{line.ColorText, line.SenderField, line.MessageText};
    for (int i = 0; i < n; ++i) {
        DrawReceivedLine(transcript, view, "Al");
        if (history != nullptr)
            history->Add(ReceivedRecord(0, view.ColorText, view.SenderField, view.MessageText, false));
        if ((i + 1) % 16 == 0)
            QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
}

void WriteCost(const QString& folder) {
    TRichEdit transcript;
    transcript.resize(600, 400);
    transcript.show();
    const ChatLine line = ParseChatLine(Line);
    Draw(transcript, line, 100000, nullptr);
    History history(folder, 0);
    history.Flush();
    const int n = 20000;
    double plain = 1e9, kept = 1e9, index = 1e9;
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer t;
        t.start();
        Draw(transcript, line, n, nullptr);
        plain = std::min(plain, Micros(t, n));
        t.start();
        Draw(transcript, line, n, &history);
        kept = std::min(kept, Micros(t, n));
        t.start();
        history.Flush(); // what the ticks of those lines' seconds do: sync, then index them
        index = std::min(index, Micros(t, n));
    }
    std::printf("\nwriting, transcript holding 100k lines, 64-byte line, best of 3 x %d lines\n", n);
    std::printf("  drawn only                   %8.2f us/line\n", plain);
    std::printf("  drawn and written            %8.2f us/line  (+%.2f)\n", kept, kept - plain);
    std::printf("  its share of the index       %8.2f us/line\n", index);
    std::printf("  history on top of drawing    %8.2f us/line\n", kept - plain + index);
}

// Words of a made-up French-looking vocabulary, Zipf-like in use.
QStringList Vocabulary() {
    const char* syllables[] = {"ca", "fé", "ré", "u", "ni", "on", "ta", "ble", "mai", "son", "pa",
                               "ris", "lu", "mi", "è", "re", "cho", "co", "lat", "dé", "jeu",
                               "ner", "bu", "reau", "pro", "jet", "vé", "lo", "soir", "ma", "tin"};
    QStringList words;
    QRandomGenerator rng(7);
    while (words.size() < 5000) {
        QString w;
        const int parts = 1 + int(rng.bounded(3));
        for (int i = 0; i < parts; ++i)
            w += QString::fromUtf8(syllables[rng.bounded(int(std::size(syllables)))]);
        if (!words.contains(w))
            words << w;
    }
    return words;
}

qint64 SizeOf(const QString& folder, const QString& pattern) {
    qint64 size = 0;
    QDirIterator it(folder, {pattern}, QDir::Files);
    while (it.hasNext())
        size += QFileInfo(it.next()).size();
    return size;
}

void Stored(const QString& folder, int total) {
    const QStringList words = Vocabulary();
    QStringList names;
    for (int i = 0; i < 60; ++i)
        names << QStringLiteral("Nom%1>").arg(i);
    QRandomGenerator rng(11);
    const auto word = [&] {
        const double u = rng.generateDouble();
        return words[int(double(words.size() - 1) * u * u * u)]; // the first words most often
    };
    QElapsedTimer t;
    t.start();
    {
        HistoryFiles files(folder);
        const int perDay = 10000;
        const int64_t first = HistoryFiles::DayStart(QDate::currentDate().addDays(-(total / perDay) - 1));
        for (int i = 0; i < total; ++i) {
            HistoryRecord r;
            r.Time = first + int64_t(i / perDay) * 86400 + (i % perDay) * 8;
            r.Kind = HistoryKind::Message;
            r.Colour = QStringLiteral("000000ff");
            r.Sender = names[int(rng.bounded(int(names.size())))];
            QString text;
            const int n = 3 + int(rng.bounded(10));
            for (int k = 0; k < n; ++k)
                text += u' ' + word();
            r.Text = text;
            files.Append(r);
        }
    }
    const double written = double(t.elapsed()) / 1000.0;
    const qint64 text = SizeOf(folder, QStringLiteral("*.log"));
    std::printf("\n%d lines stored in %.1f s: %.1f MB of day files\n", total, written, double(text) / 1e6);

    HistoryIndex index(folder);
    index.Open();
    t.start();
    index.Rebuild();
    const double rebuild = double(t.elapsed()) / 1000.0;
    std::printf("index made anew from the files: %.1f s (%lld lines)\n", rebuild,
                static_cast<long long>(index.LineCount()));
    const qint64 db = SizeOf(folder, QStringLiteral("index.sqlite*"));
    std::printf("index %.1f MB, %.2fx the day files\n", double(db) / 1e6, double(db) / double(text));

    QStringList queries;
    for (int i = 0; i < 40; ++i) {
        queries << word();                                 // a word
        queries << word().left(2 + int(rng.bounded(2)));   // a word being typed
        queries << word() + u' ' + word() + u' ';          // two words, any order
        queries << u'"' + word() + u' ' + word() + u'"';   // a phrase
        queries << QStringLiteral("de:nom%1 ").arg(rng.bounded(60)) + word(); // one sender
    }
    queries << QStringLiteral("c") << QStringLiteral("ca") << QStringLiteral("caf");
    std::vector<double> ms;
    std::vector<std::pair<double, QString>> slowest;
    size_t hits = 0;
    for (int round = 0; round < 2; ++round) // the first round warms the page cache
        for (const QString& q : queries) {
            QElapsedTimer s;
            s.start();
            hits += size_t(index.Search(q).size());
            if (round == 1) {
                ms.push_back(double(s.nsecsElapsed()) / 1e6);
                slowest.emplace_back(ms.back(), q);
            }
        }
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double p) { return ms[std::min(ms.size() - 1, size_t(p * double(ms.size())))]; };
    std::printf("search over %d lines, %zu queries (up to 500 results each, newest first):\n"
                "  p50 %.2f ms, p99 %.2f ms, max %.2f ms (%zu results in all)\n",
                total, ms.size(), at(0.5), at(0.99), ms.back(), hits / 2);
    std::sort(slowest.rbegin(), slowest.rend());
    std::printf("  slowest:");
    for (size_t i = 0; i < 5 && i < slowest.size(); ++i)
        std::printf(" [%s] %.1f ms", qPrintable(slowest[i].second), slowest[i].first);
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int total = argc > 1 ? std::max(10000, atoi(argv[1])) : 1000000;
    QTemporaryDir dir;
    if (qEnvironmentVariableIsSet("HISTORY_BENCH_KEEP"))
        dir.setAutoRemove(false);
    WriteCost(dir.path() + QStringLiteral("/write"));
    Stored(dir.path() + QStringLiteral("/stored"), total);
    return 0;
}
