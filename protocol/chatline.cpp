// Chat line format: the split of a received line, the colour text both ways, and the bytes of
// every line a node sends. See the wire grammar in chatline.h.
#include "protocol/chatline.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr QByteArrayView NoticePrefix{"00000000System> "};

// Value of one upper-cased digit: 0-9, A-Z as 10..35; -1 for any other byte.
int32_t DigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    return -1;
}

void UpperCaseInPlace(char* text) {
    for (char* p = text; *p != '\0'; ++p)
        if (*p >= 'a' && *p <= 'z')
            *p = static_cast<char>(*p - 'a' + 'A');
}

QByteArray Notice(QByteArrayView name, QByteArrayView tail) {
    QByteArray out;
    out.reserve(NoticePrefix.size() + name.size() + tail.size());
    return out.append(NoticePrefix).append(name).append(tail);
}

} // namespace

ChatLineView SplitChatLine(QByteArrayView line) {
    ChatLineView out;
    out.ColorText = line.first(std::min<qsizetype>(8, line.size()));
    const qsizetype gt = line.indexOf('>'); // 0-based; -1 when there is none
    if (gt < 0) {
        out.MessageText = line;
        return out;
    }
    if (gt >= 8)
        out.SenderField = line.sliced(8, gt - 8 + 1);
    out.MessageText = line.sliced(gt + 1);
    return out;
}

ChatLine ParseChatLine(QByteArrayView line) {
    const ChatLineView split = SplitChatLine(line);
    return {split.ColorText.toByteArray(), split.SenderField.toByteArray(),
            split.MessageText.toByteArray()};
}

QByteArray ColorToHex(int32_t color) {
    static constexpr char Digits[] = "0123456789abcdef";
    auto bits = static_cast<uint32_t>(color);
    QByteArray out(8, '0');
    for (qsizetype i = 7; i >= 0; --i, bits >>= 4)
        out[i] = Digits[bits & 0xFu];
    return out;
}

int32_t HexToInt(char* text) {
    UpperCaseInPlace(text);
    const size_t n = std::strlen(text);
    uint32_t r = 0;
    uint32_t weight = 1; // 16^k in 32 bits: 0 from the ninth digit from the right on
    for (size_t i = n; i-- > 0; weight <<= 4) {
        const int32_t value = DigitValue(text[i]);
        if (value < 0)
            return 0;
        r += static_cast<uint32_t>(value) * weight;
    }
    return static_cast<int32_t>(r); // modular since C++20
}

int32_t HexToInt(QByteArray& text) { return HexToInt(text.data()); }

int32_t LineColor(const ChatLine& line) {
    return LineColor(ChatLineView{line.ColorText, line.SenderField, line.MessageText});
}

int32_t LineColor(const ChatLineView& line) {
    char copy[9] = {};
    if (!line.ColorText.isEmpty()) // an empty view may point nowhere
        std::memcpy(copy, line.ColorText.constData(), std::min<size_t>(8, size_t(line.ColorText.size())));
    return HexToInt(copy);
}

QByteArray BuildChatLine(int32_t color, QByteArrayView name, QByteArrayView text) {
    QByteArray out = ColorToHex(color);
    out.reserve(8 + name.size() + 2 + text.size() + 2);
    return out.append(name).append("> ").append(text).append("\r\n");
}

QByteArray BuildArrivalNotice(QByteArrayView name) { return Notice(name, " viens de se connecter\n"); }

QByteArray BuildDepartureNotice(QByteArrayView name) { return Notice(name, " est parti(e)\n"); }

QByteArray BuildNameChangeNotice(QByteArrayView previousName, QByteArrayView newName) {
    return Notice(previousName, " a chang\xE9 son pseudo en : ").append(newName).append('\n');
}

QByteArray BuildShutdownLine() { return QByteArrayLiteral("Termine\n"); }

QByteArray BuildRelayedLine(QByteArrayView receivedLine) {
    QByteArray out;
    BuildRelayedLine(receivedLine, out);
    return out;
}

void BuildRelayedLine(QByteArrayView receivedLine, QByteArray& out) {
    out.resize(0); // keeps the allocation
    out.reserve(receivedLine.size() + 1);
    AppendRelayedLine(receivedLine, out);
}

void AppendRelayedLine(QByteArrayView receivedLine, QByteArray& out) {
    out.append(receivedLine).append('\n'); // grows geometrically, as a run needs
}

bool IsShutdownLine(QByteArrayView line) { return line == QByteArrayView("Termine"); }
