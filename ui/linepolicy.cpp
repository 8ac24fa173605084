/*
 * Keeps two prepared copies of the preferences, ignored names as folded text and highlight words
 * as wire bytes, and tests received lines against them. SetPreferences replaces both copies whole,
 * so a changed preference counts from its next call. ForAlerts uses neither copy; it only turns a
 * line's bytes into text.
 */
#include "ui/linepolicy.h"

#include "protocol/cp1252.h"
#include "ui/transcript/transcript.h"

#include <algorithm>

void LinePolicy::SetPreferences(const Preferences& p) {
    ignored_.clear();
    for (const QString& name : p.Ignored)
        ignored_.insert(name.trimmed().toCaseFolded());
    highlightWords_.clear();
    for (const QString& word : p.HighlightWords)
        highlightWords_.append(ToWire(word));
}

bool LinePolicy::IsIgnored(QByteArrayView senderField) const {
    if (ignored_.isEmpty() || senderField.isEmpty())
        return false;
    // The mark goes before the lookup, so "Bob>" and "Bob" are both looked up as "bob".
    if (senderField.endsWith('>'))
        senderField.chop(1);
    return ignored_.contains(FromWire(senderField).trimmed().toCaseFolded());
}

bool LinePolicy::IsMention(const ChatLineView& line, QByteArrayView mentionName) const {
    if (line.SenderField == NoticeSender)
        return false;
    if (Mentions(line.MessageText, mentionName))
        return true;
    return std::any_of(highlightWords_.begin(), highlightWords_.end(),
                       [&](const QByteArray& word) { return Mentions(line.MessageText, word); });
}

AlertLine LinePolicy::ForAlerts(const ChatLineView& line, bool mention) {
    QByteArrayView sender = line.SenderField;
    if (sender.endsWith('>'))
        sender.chop(1);
    QString text = FromWire(line.MessageText);
    // One leading space goes, a second stays.
    if (text.startsWith(QLatin1Char(' ')))
        text.remove(0, 1);
    while (text.endsWith(QLatin1Char('\r')))
        text.chop(1);
    return {FromWire(sender), text, mention};
}
