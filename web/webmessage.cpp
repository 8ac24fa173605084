/*
 * Translates between the JSON messages of a browser and the wire lines of the relay. Inward, a
 * message is checked into a BrowserMessage, and separate builders turn names and texts into lines
 * through the chat line functions. Outward, a run of lines is split at each LF and every piece is
 * decoded into a JSON object. Nothing is kept from one call to the next.
 */
#include "web/webmessage.h"

#include "protocol/chatline.h"
#include "protocol/cp1252.h"
#include "protocol/linereceiver.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <algorithm>

namespace {

// Tab, CR and LF are below 0x20, so a pasted line break or tab gets the whole message refused
// rather than being removed from it.
bool HasControl(const QString& text) {
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
}

// What already defaults to Invalid, so the reason is all there is to set. Starting from a fresh
// object also drops the fields filled before the fault was found.
BrowserMessage Invalid(const QString& why) {
    BrowserMessage m;
    m.Error = why;
    return m;
}

// A line as the relay passes it on: a longer one keeps its first 1022 bytes (so a cut chat line
// loses its CR, exactly as when a desktop node's over-long line crosses a relay).
QByteArray Cut(QByteArray line) {
    if (line.size() > LineReceiver::MaxLine)
        line.truncate(LineReceiver::MaxLine);
    return line;
}

// The LF goes before the cut, so the bound counts the line without it: 1022 bytes and an LF come
// through whole.
QByteArray WithoutLineFeed(QByteArray line) {
    if (line.endsWith('\n'))
        line.chop(1);
    return Cut(line);
}

QJsonObject DecodedLine(QByteArrayView line) {
    const ChatLineView split = SplitChatLine(line);
    QByteArrayView text = split.MessageText;
    // A line that was cut at the bound has lost its CR, so its last byte is removed only when it
    // is one.
    if (text.endsWith('\r'))
        text.chop(1);
    QJsonObject o;
    o.insert(QStringLiteral("color"), CssColor(LineColor(split)));
    // A line without a sender gives a null name. The test must come first, as chopped(1) needs at
    // least one byte to remove.
    if (split.SenderField.isEmpty())
        o.insert(QStringLiteral("name"), QJsonValue::Null);
    else
        o.insert(QStringLiteral("name"), FromWire(split.SenderField.chopped(1)));
    o.insert(QStringLiteral("text"), FromWire(text));
    o.insert(QStringLiteral("notice"), split.SenderField == NoticeSender);
    return o;
}

} // namespace

bool ParseCssColor(QStringView css, int32_t* color) {
    if (css.size() != 7 || css.front() != u'#')
        return false;
    bool ok = false;
    const uint rgb = css.sliced(1).toUInt(&ok, 16);
    // toUInt accepts a leading sign, so "#+12345" would pass without this test of each character.
    if (!ok || !std::all_of(css.begin() + 1, css.end(), [](QChar c) { return c.isLetterOrNumber(); }))
        return false;
    // The two forms hold red and blue at opposite ends: "#ff8000" gives r 255, g 128, b 0, and so
    // the colour 0x000080FF.
    const uint r = (rgb >> 16) & 0xFFu, g = (rgb >> 8) & 0xFFu, b = rgb & 0xFFu;
    *color = static_cast<int32_t>(r | (g << 8) | (b << 16));
    return true;
}

QString CssColor(int32_t color) {
    const auto v = static_cast<uint32_t>(color);
    // The reverse exchange: 0x000080FF becomes 0xFF8000. The padding to six digits below matters
    // for small values, as 0x00FF0000 becomes 0xFF and must read "#0000ff".
    const uint32_t rgb = ((v & 0xFFu) << 16) | (v & 0xFF00u) | ((v >> 16) & 0xFFu);
    return QStringLiteral("#%1").arg(rgb, 6, 16, QLatin1Char('0'));
}

BrowserMessage ParseBrowserMessage(QByteArrayView utf8) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(utf8.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return Invalid(QStringLiteral("message illisible"));
    const QJsonObject o = doc.object();
    const QString kind = o.value(QLatin1String("t")).toString();
    BrowserMessage m;
    // A name made only of blanks is refused, but an accepted one is stored untrimmed. Like the
    // colour check below, this leaves its reason in m.Error for the caller to pass to Invalid.
    const auto name = [&]() -> bool {
        const QJsonValue v = o.value(QLatin1String("name"));
        m.Name = v.toString();
        if (!v.isString() || m.Name.trimmed().isEmpty()) {
            m.Error = QStringLiteral("nom manquant");
            return false;
        }
        if (HasControl(m.Name)) {
            m.Error = QStringLiteral("caractère de contrôle dans le nom");
            return false;
        }
        return true;
    };
    const auto color = [&]() -> bool {
        // A colour that is missing or not a string reads as an empty string, which fails the
        // length test of ParseCssColor.
        if (!ParseCssColor(o.value(QLatin1String("color")).toString(), &m.Color)) {
            m.Error = QStringLiteral("couleur invalide (#rrvvbb attendu)");
            return false;
        }
        return true;
    };
    if (kind == QLatin1String("hello")) {
        // The name is checked first, so when both fields are bad the browser is told about the
        // name.
        if (!name() || !color())
            return Invalid(m.Error);
        m.What = BrowserMessage::Kind::Hello;
    } else if (kind == QLatin1String("name")) {
        if (!name())
            return Invalid(m.Error);
        m.What = BrowserMessage::Kind::Name;
    } else if (kind == QLatin1String("color")) {
        if (!color())
            return Invalid(m.Error);
        m.What = BrowserMessage::Kind::Color;
    } else if (kind == QLatin1String("say")) {
        const QJsonValue v = o.value(QLatin1String("text"));
        // Only a missing or non-string text stops here; an empty string is accepted as a line.
        if (!v.isString())
            return Invalid(QStringLiteral("texte manquant"));
        m.Text = v.toString();
        if (HasControl(m.Text))
            return Invalid(QStringLiteral("caractère de contrôle dans le texte"));
        m.What = BrowserMessage::Kind::Say;
    } else {
        return Invalid(QStringLiteral("type de message inconnu"));
    }
    return m;
}

QByteArray BrowserChatLine(int32_t color, const QString& name, const QString& text) {
    // The conversion to the wire's bytes comes before the cut, so the bound counts bytes sent and
    // not characters typed.
    return WithoutLineFeed(BuildChatLine(color, ToWire(name), ToWire(text)));
}

QByteArray BrowserArrivalLine(const QString& name) {
    return WithoutLineFeed(BuildArrivalNotice(ToWire(name)));
}

QByteArray BrowserDepartureLine(const QString& name) {
    return WithoutLineFeed(BuildDepartureNotice(ToWire(name)));
}

QByteArray BrowserNameChangeLine(const QString& previous, const QString& name) {
    return WithoutLineFeed(BuildNameChangeNotice(ToWire(previous), ToWire(name)));
}

// A last line without its LF is decoded too: "a\nb" and "a\nb\n" both give two lines. An empty
// line between two LFs still gives an object, so only an empty run leads to an empty message.
QByteArray LinesMessage(QByteArrayView run, bool earlier, bool own) {
    QJsonArray lines;
    while (!run.isEmpty()) {
        const qsizetype lf = run.indexOf('\n');
        const QByteArrayView line = lf < 0 ? run : run.first(lf);
        lines.append(DecodedLine(line));
        run = lf < 0 ? QByteArrayView() : run.sliced(lf + 1);
    }
    if (lines.isEmpty())
        return {};
    QJsonObject o;
    o.insert(QStringLiteral("t"), QStringLiteral("lines"));
    o.insert(QStringLiteral("earlier"), earlier);
    if (own)
        o.insert(QStringLiteral("own"), true);
    o.insert(QStringLiteral("lines"), lines);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QByteArray ErrorMessage(const QString& text) {
    QJsonObject o;
    o.insert(QStringLiteral("t"), QStringLiteral("error"));
    o.insert(QStringLiteral("text"), text);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}
