/*
 * Turns the text typed in the search field into an FTS5 expression. One pass cuts it into terms,
 * each marked as sender or text and as finished or still open; the terms are then quoted and
 * joined. Text terms must all match, while one matching sender is enough. It keeps no state
 * between calls.
 */
#include "history/historyquery.h"

#include <QStringList>

#include <algorithm>

namespace {

// A term of punctuation alone holds nothing to look up, so it is left out of the expression.
bool HasWord(const QString& text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isLetterOrNumber(); });
}

QString Quoted(QString text) { return u'"' + text.replace(u'"', QStringLiteral("\"\"")) + u'"'; }

struct Term {
    QString Text;
    bool Sender = false;
    bool Open = false; // still being typed: matches a word's start
};

} // namespace

// Typing de:bob café noi gives text : "café" AND text : "noi"* AND sender : ("bob"): only noi
// touches the end of the input, so only it gets the prefix star.
QString HistoryMatchExpression(const QString& typed) {
    QList<Term> terms;
    qsizetype i = 0;
    const qsizetype n = typed.size();
    while (i < n) {
        if (typed[i].isSpace()) {
            ++i;
            continue;
        }
        Term term;
        if (typed.mid(i, 3).compare(QLatin1String("de:"), Qt::CaseInsensitive) == 0) {
            term.Sender = true;
            i += 3;
        }
        if (i < n && typed[i] == u'"') {
            const qsizetype close = typed.indexOf(u'"', i + 1);
            term.Text = typed.mid(i + 1, close < 0 ? -1 : close - i - 1);
            term.Open = close < 0;
            i = close < 0 ? n : close + 1;
        } else {
            const qsizetype start = i;
            while (i < n && !typed[i].isSpace())
                ++i;
            term.Text = typed.mid(start, i - start);
            term.Open = i == n;
        }
        // One character being typed matches too much to be of use: it waits for the next one.
        if (HasWord(term.Text) && !(term.Open && term.Text.trimmed().size() < 2))
            terms.append(term);
    }
    QStringList words;
    QStringList senders;
    for (const Term& t : terms)
        (t.Sender ? senders : words) << Quoted(t.Text) + (t.Open ? QStringLiteral("*") : QString());
    QStringList parts;
    for (const QString& w : words)
        parts << QStringLiteral("text : ") + w;
    if (!senders.isEmpty())
        parts << QStringLiteral("sender : (") + senders.join(QStringLiteral(" OR ")) + u')';
    return parts.join(QStringLiteral(" AND "));
}
