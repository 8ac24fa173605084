// Windows-1252 both ways. Bytes 0x00-0x7F and 0xA0-0xFF are the Unicode characters of the same
// value; 0x80-0x9F go through the table below.
#include "protocol/cp1252.h"

#include <array>

namespace {

// The characters of 0x80-0x9F; the five bytes Windows-1252 leaves undefined stand for the C1
// control of their own value.
constexpr std::array<char16_t, 32> HighControls = {
    u'\u20AC', u'\u0081', u'\u201A', u'\u0192', u'\u201E', u'\u2026', u'\u2020', u'\u2021',
    u'\u02C6', u'\u2030', u'\u0160', u'\u2039', u'\u0152', u'\u008D', u'\u017D', u'\u008F',
    u'\u0090', u'\u2018', u'\u2019', u'\u201C', u'\u201D', u'\u2022', u'\u2013', u'\u2014',
    u'\u02DC', u'\u2122', u'\u0161', u'\u203A', u'\u0153', u'\u009D', u'\u017E', u'\u0178',
};

char16_t CharOf(unsigned char byte) {
    return (byte >= 0x80 && byte <= 0x9F) ? HighControls[byte - 0x80] : char16_t(byte);
}

// The byte that carries one BMP character, or '?' when Windows-1252 has none for it.
char ByteOf(char16_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return static_cast<char>(c);
    for (size_t i = 0; i < HighControls.size(); ++i)
        if (HighControls[i] == c)
            return static_cast<char>(0x80 + i);
    return '?';
}

} // namespace

QString FromWire(QByteArrayView bytes) {
    QString out(bytes.size(), Qt::Uninitialized);
    QChar* dst = out.data();
    for (qsizetype i = 0; i < bytes.size(); ++i)
        dst[i] = QChar(CharOf(static_cast<unsigned char>(bytes[i])));
    return out;
}

QByteArray ToWire(const QString& text) {
    QByteArray out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < n && text[i + 1].isLowSurrogate())
            ++i; // one character outside the BMP: one '?'
        out.append(c.isSurrogate() ? '?' : ByteOf(c.unicode()));
    }
    return out;
}
