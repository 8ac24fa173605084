#pragma once
// What a browser and the hub say to each other over the WebSocket, one JSON object per text
// message, and how it becomes the wire's bytes and back.
//
// Browser to hub ("t" says which):
//   {"t":"hello","name":N,"color":"#rrggbb"}   joins under a name: the arrival notice
//   {"t":"name","name":N}                      a new name: the name-change notice
//   {"t":"color","color":"#rrggbb"}            a new colour for the next lines
//   {"t":"say","text":T}                       one chat line, framed as a desktop node frames it
// Hub to browser:
//   {"t":"lines","earlier":B,"lines":[{"color":"#rrggbb","name":N|null,"text":T,"notice":B}...]}
//       lines the relay passed, decoded; earlier: the catch-up of lines from before joining;
//       "own":true marks the browser's own line as the others received it
//   {"t":"error","text":T}                     a message refused, and why (French)
//
// Names and texts travel as Unicode and go on the wire in Windows-1252 ('?' for what it cannot
// hold). A name or text with a control character is refused: it could end the line early and
// make the rest pass for a line of its own.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <cstdint>

struct BrowserMessage {
    enum class Kind { Invalid, Hello, Name, Color, Say };
    Kind What = Kind::Invalid;
    QString Name;      // Hello, Name
    int32_t Color = 0; // Hello, Color: the Windows colour value 0x00BBGGRR
    QString Text;      // Say
    QString Error;     // Invalid: why, to show to the browser's user
};

// One text message from a browser (UTF-8).
BrowserMessage ParseBrowserMessage(QByteArrayView utf8);

// "#rrggbb" (either case) into a Windows colour; false when it is not one.
bool ParseCssColor(QStringView css, int32_t* color);
// A Windows colour as "#rrggbb" (its top byte ignored, as the desktop does).
QString CssColor(int32_t color);

// The line a desktop node sends for its user's own line, as a relay passes it on: colour, name,
// "> ", text, CR (without the final LF), cut at the relay's bound of 1022 bytes when longer.
QByteArray BrowserChatLine(int32_t color, const QString& name, const QString& text);
// The notices of a desktop node, as relayed (without the final LF).
QByteArray BrowserArrivalLine(const QString& name);
QByteArray BrowserDepartureLine(const QString& name);
QByteArray BrowserNameChangeLine(const QString& previous, const QString& name);

// The hub's message for a run of relayed lines (each ended by LF, as the relay hands them out);
// an empty run gives an empty message. UTF-8 JSON.
QByteArray LinesMessage(QByteArrayView run, bool earlier, bool own = false);
QByteArray ErrorMessage(const QString& text);
