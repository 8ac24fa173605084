#pragma once
// Wire grammar. One TCP stream per client/server pair carries text lines and nothing else:
//
//   line      = *byte LF              ; LF (0x0A) is the only terminator; a CR before it is data
//   chat      = color name "> " text CR LF
//   arrival   = "00000000System> " name " viens de se connecter" LF
//   departure = "00000000System> " name " est parti(e)" LF
//   rename    = "00000000System> " old " a chang\xE9 son pseudo en : " new LF
//   shutdown  = "Termine" LF          ; sent to clients only
//   relayed   = <received line without its LF> LF
//   color     = 8 lower-case hex digits of a Windows colour 0x00BBGGRR
//
// Texts are Windows-1252 bytes. Nothing here holds state or touches a socket.

#include <QByteArray>
#include <QByteArrayView>
#include <cstdint>

// One received line split into its three fields; lives while one line is handled.
struct ChatLine {
    QByteArray ColorText;   // first eight bytes (or the whole line when shorter)
    QByteArray SenderField; // ninth byte through the first '>' inclusive; empty if none there
    QByteArray MessageText; // everything after the first '>'; the whole line when it has none
};

// Splits one line (without its LF). Never fails.
ChatLine ParseChatLine(QByteArrayView line);

// The same split as views into the line, for a reader done with it before the line goes.
struct ChatLineView {
    QByteArrayView ColorText;
    QByteArrayView SenderField;
    QByteArrayView MessageText;
};
ChatLineView SplitChatLine(QByteArrayView line);

// Exactly eight lower-case hex digits of the colour's 32 bits.
QByteArray ColorToHex(int32_t color);

// Upper-cases the NUL-terminated text in place, then converts it: digits and A..Z (10..35),
// weight 16^k wrapping at 32 bits (0 from the ninth digit from the right), any other byte gives 0.
int32_t HexToInt(char* text);
// Same on a QByteArray, which it upper-cases in place.
int32_t HexToInt(QByteArray& text);

// The colour of a received line: HexToInt of an eight-byte copy of its first bytes.
int32_t LineColor(const ChatLine& line);
int32_t LineColor(const ChatLineView& line);

// Builders: every line a node sends is made here.
QByteArray BuildChatLine(int32_t color, QByteArrayView name, QByteArrayView text);
QByteArray BuildArrivalNotice(QByteArrayView name);
QByteArray BuildDepartureNotice(QByteArrayView name);
QByteArray BuildNameChangeNotice(QByteArrayView previousName, QByteArrayView newName);
QByteArray BuildShutdownLine();
QByteArray BuildRelayedLine(QByteArrayView receivedLine);
// The same into `out`, which keeps its room: a relay reuses one buffer for all its lines.
void BuildRelayedLine(QByteArrayView receivedLine, QByteArray& out);
// The same appended to `out`: a relay gathers a read's lines into one run.
void AppendRelayedLine(QByteArrayView receivedLine, QByteArray& out);

// True only for the exact line "Termine" (without its LF).
bool IsShutdownLine(QByteArrayView line);

// The sender field of every notice.
inline constexpr QByteArrayView NoticeSender{"System>"};

// The TCP port every node listens on and connects to.
constexpr uint16_t kNodePort = 2200;
