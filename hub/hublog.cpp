#include "hub/hublog.h"

#include "protocol/cp1252.h"

#include <QString>
#include <cerrno>
#include <unistd.h>

QByteArray EscapeForLog(QByteArrayView wire) {
    static constexpr char Hex[] = "0123456789abcdef";
    const QString text = FromWire(wire); // one character per byte
    QByteArray out;
    out.reserve(wire.size() + wire.size() / 4);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        const auto byte = static_cast<unsigned char>(wire[i]);
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
            out += "\\x";
            out += Hex[byte >> 4];
            out += Hex[byte & 0xF];
        } else if (c == '\\' || c == '"') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) { // UTF-8 by hand: Windows-1252 gives BMP characters only
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

void HubLog::Line(QByteArrayView text) {
    buffer_.clear();
    buffer_.append(text.data(), text.size());
    buffer_ += '\n';
    const char* p = buffer_.constData();
    qsizetype left = buffer_.size();
    while (left > 0) {
        const ssize_t n = ::write(fd_, p, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        p += n;
        left -= n;
    }
}
