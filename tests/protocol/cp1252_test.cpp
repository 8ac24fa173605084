// Windows-1252 both ways: every byte survives a round trip, and what it cannot carry is '?'.
#include "protocol/cp1252.h"

#include <gtest/gtest.h>

namespace {

// Checks the Windows-1252 conversion from bytes to text with FromWire and back with ToWire. The
// full round trip shows that no byte is lost, NUL included, and the tables then pin single
// characters, French texts and characters that have no byte. The round trip alone would not notice
// two bytes swapped in both directions, which is why the explicit table is needed too.
TEST(Cp1252Test, EveryByteRoundTrips) {
    QByteArray all(256, '\0');
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<char>(i);
    const QString text = FromWire(all);
    ASSERT_EQ(text.size(), 256);
    EXPECT_EQ(ToWire(text), all);
}

TEST(Cp1252Test, BytesToCharacters) {
    struct Case {
        unsigned char byte;
        char16_t ch;
    };
    // The bytes 0x81, 0x8D, 0x8F, 0x90 and 0x9D have no printable character and map to the control
    // character of the same number, which lets them round trip.
    for (const Case c : {Case{0x41, u'A'}, Case{0x00, u'\0'}, Case{0x7F, u'\x7F'}, Case{0x80, u'\u20AC'},
                         Case{0x85, u'\u2026'}, Case{0x8C, u'\u0152'}, Case{0x91, u'\u2018'},
                         Case{0x92, u'\u2019'}, Case{0x93, u'\u201C'}, Case{0x94, u'\u201D'},
                         Case{0x96, u'\u2013'}, Case{0x99, u'\u2122'}, Case{0x9F, u'\u0178'},
                         Case{0x81, u'\u0081'}, Case{0x8D, u'\u008D'}, Case{0x8F, u'\u008F'},
                         Case{0x90, u'\u0090'}, Case{0x9D, u'\u009D'}, Case{0xA0, u'\u00A0'},
                         Case{0xE0, u'\u00E0'}, Case{0xE9, u'\u00E9'}, Case{0xEA, u'\u00EA'},
                         Case{0xFF, u'\u00FF'}}) {
        const char byte = static_cast<char>(c.byte);
        // The explicit length keeps the 0x00 case one byte long instead of an empty string.
        const QString text = FromWire(QByteArrayView(&byte, 1));
        // Must stop the test here, since text[0] is read next.
        ASSERT_EQ(text.size(), 1);
        EXPECT_EQ(text[0].unicode(), c.ch) << int(c.byte);
    }
}

TEST(Cp1252Test, FrenchTextsOneBytePerLetter) {
    EXPECT_EQ(ToWire(QString::fromUtf8(" a changé son pseudo en : ")),
              QByteArray(" a chang\xE9 son pseudo en : "));
    EXPECT_EQ(ToWire(QString::fromUtf8("à ê é")), QByteArray("\xE0 \xEA \xE9"));
    EXPECT_EQ(FromWire("D\xE9j\xE0 l\xE0 \xEAtre"), QString::fromUtf8("Déjà là être"));
    // The literal is split after \x93 because a hex escape takes every hex digit that follows, and
    // the '5' would become part of it.
    EXPECT_EQ(ToWire(QString::fromUtf8("“5 €” – œuvre…")), QByteArray("\x93" "5 \x80\x94 \x96 \x9C" "uvre\x85"));
}

TEST(Cp1252Test, UncarriedCharactersBecomeQuestionMarks) {
    struct Case {
        QString text;
        QByteArray bytes;
    };
    // A character is replaced when no byte stands for it, even if its number is below 256: U+0080
    // cannot become 0x80, which is the euro sign.
    for (const Case& c : {Case{QString::fromUtf8("日本"), "??"},
                          Case{QString::fromUtf8("a😀b"), "a?b"}, // one surrogate pair, one '?'
                          Case{QString(QChar(0xD800)) + u'x', "?x"},  // lone high surrogate
                          Case{QString(QChar(0xDC00)), "?"},         // lone low surrogate
                          Case{QString(QChar(0x0080)), "?"},         // 0x80 carries the euro sign
                          Case{QString(QChar(0x009E)), "?"},
                          Case{QString::fromUtf8("Āč"), "??"}}) {
        EXPECT_EQ(ToWire(c.text), c.bytes) << c.text.toStdString();
    }
}

} // namespace
