#pragma once
// What this node does with a received line before it is drawn: a sender the user ignores is not
// shown (nor alerted); a line that holds the user's name or one of the highlight words is a
// mention (bold, and notified with [alerts] notify=mentions). Follows the preferences; knows no
// widget.

#include "protocol/chatline.h"
#include "settings/preferences.h"
#include "ui/alertdispatcher.h"

#include <QByteArray>
#include <QList>
#include <QSet>

class LinePolicy {
public:
    // [transcript] ignored and [alerts] highlight_words.
    void SetPreferences(const Preferences& preferences);

    // Whether the lines of this sender field ("Bob>", or a name) are left undrawn: the name
    // compared in any case, blanks around it dropped.
    bool IsIgnored(QByteArrayView senderField) const;
    // The user's name or one of the extra words, by the same test (exact case, also inside a
    // longer word); a notice is never a mention.
    bool IsMention(const ChatLineView& line, QByteArrayView mentionName) const;
    // The line as the alerts show it.
    static AlertLine ForAlerts(const ChatLineView& line, bool mention);

private:
    QList<QByteArray> highlightWords_; // as Windows-1252 bytes
    QSet<QString> ignored_;            // case-folded
};
