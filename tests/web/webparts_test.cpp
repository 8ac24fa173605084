// The web port's pure parts, as tables: the request reader, the Host and Origin decision, the
// browser's messages and their wire bytes, the decoding of relayed lines for the browsers.
#include "protocol/chatline.h"
#include "protocol/cp1252.h"
#include "web/hostcheck.h"
#include "web/httprequest.h"
#include "web/webmessage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace {

// Turns a readable list of header lines into wire form: each LF becomes CRLF, and one more CRLF is
// appended as the blank line that closes the head, so "GET /\n" becomes "GET /\r\n\r\n". The text
// must end in LF for that to work. A bare LF cannot pass through here, so the row that tests one
// appends its tail by hand.
QByteArray Head(QByteArray lines) { return lines.replace("\n", "\r\n") + "\r\n"; }

// The result has three meanings: a positive count is the length of the head including its blank
// line, 0 means the end has not come yet, and -1 means the bound of 8192 bytes was reached without
// it.
TEST(HttpRequest, HeadEndWithinTheBound) {
    EXPECT_EQ(HttpHeadEnd("GET / HTTP/1.1\r\nHost: a\r\n"), 0);
    // The request line is 14 bytes and the two CRLFs add 4, which gives 18; the bytes after the
    // blank line are not counted.
    EXPECT_EQ(HttpHeadEnd("GET / HTTP/1.1\r\n\r\nmore"), 18);
    // Fixed parts: 14 for the request line, 2 for its CRLF, 3 for "X: " and 4 for the ending, 23
    // in all. The filler takes the rest, so the blank line ends exactly on the bound, which is
    // still accepted.
    const QByteArray full = "GET / HTTP/1.1\r\nX: " + QByteArray(8192 - 23, 'x') + "\r\n\r\n";
    EXPECT_EQ(full.size(), 8192);
    EXPECT_EQ(HttpHeadEnd(full), 8192);
    EXPECT_EQ(HttpHeadEnd(QByteArray(8192, 'x')), -1);
    EXPECT_EQ(HttpHeadEnd(QByteArray(8191, 'x')), 0);
    // The first 8188 bytes are everything but the closing CRLFCRLF; six more make 8194. A blank
    // line is there, but it ends too late to count.
    EXPECT_EQ(HttpHeadEnd(full.first(8188) + "yy\r\n\r\n"), -1); // ends two bytes past the bound
}

// Some rows pin rules that are easy to lose: methods are case-sensitive, the asterisk form gives
// 400 although its method is not GET or HEAD, and a head without Host is still accepted here,
// since judging the host is left to HostCheck.
TEST(HttpRequest, Table) {
    struct Case {
        const char* what;
        QByteArray head;
        // 0 for an accepted head, otherwise the HTTP status of the refusal.
        int status;
    } cases[] = {
        {"a page", Head("GET / HTTP/1.1\nHost: h:1\n"), 0},
        {"HEAD, HTTP/1.0", Head("HEAD /app.js HTTP/1.0\n"), 0},
        {"POST", Head("POST / HTTP/1.1\nHost: h\n"), 405},
        {"lower-case method", Head("get / HTTP/1.1\n"), 405},
        {"asterisk form", Head("OPTIONS * HTTP/1.1\n"), 400},
        {"absolute form", Head("GET http://h/ HTTP/1.1\n"), 400},
        {"HTTP/2.0", Head("GET / HTTP/2.0\n"), 505},
        {"no version", Head("GET /\n"), 400},
        {"two blanks", Head("GET  / HTTP/1.1\n"), 400},
        {"blank in target", Head("GET /a b HTTP/1.1\n"), 400},
        {"empty request line", Head("\n"), 400},
        {"header without colon", Head("GET / HTTP/1.1\nHost\n"), 400},
        {"space before colon", Head("GET / HTTP/1.1\nHost : h\n"), 400},
        {"folded header", Head("GET / HTTP/1.1\nX: a\n b\n"), 400},
        {"control in value", Head("GET / HTTP/1.1\nX: a\x01\n"), 400},
        {"bare LF in value", Head("GET / HTTP/1.1\nX: a") + "\nY: b\r\n\r\n", 400},
        {"tab in value", Head("GET / HTTP/1.1\nX: a\tb\n"), 0},
        {"high bytes in value", Head("GET / HTTP/1.1\nX: caf\xc3\xa9\n"), 0},
        {"two Hosts", Head("GET / HTTP/1.1\nHost: a\nHost: b\n"), 400},
        {"two Origins", Head("GET / HTTP/1.1\nOrigin: a\norigin: b\n"), 400},
        {"a body", Head("GET / HTTP/1.1\nContent-Length: 3\n"), 400},
        {"Content-Length 0", Head("GET / HTTP/1.1\nContent-Length: 0\n"), 0},
        {"chunked", Head("GET / HTTP/1.1\nTransfer-Encoding: chunked\n"), 400},
        {"over the bound", Head("GET / HTTP/1.1\nX: " + QByteArray(8200, 'x') + "\n"), 431},
        {"no blank line", "GET / HTTP/1.1\r\nHost: h\r\n", 400},
    };
    for (const Case& c : cases) {
        const HttpRequest r = ParseHttpRequest(c.head);
        EXPECT_EQ(r.Status, c.status) << c.what << ": " << r.Reason.toStdString();
        // Every refusal must also say why; an accepted head's Reason is not checked.
        if (c.status != 0) {
            EXPECT_FALSE(r.Reason.isEmpty()) << c.what;
        }
    }
}

// The query is cut from the path, header names match in any case, and the blanks around a value
// are dropped: "HOST:  h:80 " is read back as "h:80".
TEST(HttpRequest, Fields) {
    const HttpRequest r = ParseHttpRequest(
        Head("GET /ws?x=1 HTTP/1.1\nHOST:  h:80 \nConnection: keep-alive, Upgrade\n"
             "Upgrade: WebSocket\n"));
    ASSERT_EQ(r.Status, 0);
    EXPECT_EQ(r.Method, "GET");
    EXPECT_EQ(r.Path, "/ws");
    EXPECT_EQ(r.Header("host"), "h:80");
    EXPECT_TRUE(r.HeaderHasToken("connection", "upgrade"));
    EXPECT_TRUE(r.HeaderHasToken("upgrade", "websocket"));
    // Tokens of the comma-separated list match whole, in any case; "keep" is only the start of
    // "keep-alive".
    EXPECT_FALSE(r.HeaderHasToken("connection", "keep"));
    EXPECT_FALSE(r.HasHeader("origin"));
}

TEST(HostCheck, HostAndOrigin) {
    // The IPv6 address is listed bare, while a Host header must bracket it. Names compare without
    // case or a final dot, and ports as numbers, so 08022 equals 8022.
    const HostCheck check({"hub", "hub.local", "192.168.1.20", "::1", "Chat.Lan"}, 8022);
    struct Case {
        const char* host;
        const char* origin; // nullptr: no Origin header
        bool hostOk, originOk;
    } cases[] = {
        {"hub:8022", "http://hub:8022", true, true},
        {"HUB.local.:8022", "http://hub.LOCAL:8022", true, true},
        {"chat.lan:8022", "http://chat.lan:8022", true, true},
        {"192.168.1.20:8022", "http://192.168.1.20:8022", true, true},
        {"[::1]:8022", "http://[::1]:8022", true, true},
        {"hub:8022", "http://evil.test:8022", true, false},
        {"hub:8022", "http://hub:8023", true, false},
        {"hub:8022", "https://hub:8022", true, false},
        {"hub:8022", "http://hub.local:8022", true, false}, // not the Host it was served from
        {"hub:8022", "null", true, false},
        {"hub:8022", nullptr, true, false},
        {"hub:8022", "http://hub:8022/", true, false},
        {"hub:8022", "http://user@hub:8022", true, false},
        {"evil.test:8022", "http://evil.test:8022", false, false}, // DNS rebinding
        {"hub", "http://hub", false, false},                     // port 80 is not the web port
        {"hub:80", "http://hub", false, false},
        {"hub:08022", "http://hub:8022", true, true},
        {"hub:", "http://hub:8022", false, false},
        {"hub:99999", "http://hub:8022", false, false},
        {"", "http://hub:8022", false, false},
        {"h b:8022", "http://hub:8022", false, false},
        {"[::1:8022", "http://hub:8022", false, false},
        {"192.168.1.21:8022", "http://192.168.1.21:8022", false, false},
    };
    for (const Case& c : cases) {
        const bool hostOk = check.CheckHost(c.host).isEmpty();
        EXPECT_EQ(hostOk, c.hostOk) << c.host;
        // The origin is asked about only once the host has passed, so a row with hostOk false must
        // have originOk false too. The last argument tells whether the header was present at all.
        const bool originOk =
            hostOk && check.CheckOrigin(c.host, c.origin ? c.origin : "", c.origin != nullptr)
                          .isEmpty();
        EXPECT_EQ(originOk, c.originOk) << c.host << " / " << (c.origin ? c.origin : "(none)");
    }
    // On port 80 a Host without a port is accepted, and it matches an origin that spells out :80.
    EXPECT_TRUE(HostCheck({"hub"}, 80).CheckHost("hub").isEmpty());
    EXPECT_TRUE(HostCheck({"hub"}, 80).CheckOrigin("hub", "http://hub:80", true).isEmpty());
}

TEST(BrowserMessage, Table) {
    using K = BrowserMessage::Kind;
    struct Case {
        QByteArray json;
        K kind;
        const char* error; // a part of the refusal
    } cases[] = {
        {R"({"t":"hello","name":"Zoé","color":"#FF0000"})", K::Hello, ""},
        {R"({"t":"name","name":"Bob"})", K::Name, ""},
        {R"({"t":"color","color":"#00ff00"})", K::Color, ""},
        {R"({"t":"say","text":""})", K::Say, ""},
        {R"({"t":"say","text":"a > b"})", K::Say, ""},
        {R"({"t":"say"})", K::Invalid, "texte manquant"},
        {R"({"t":"say","text":5})", K::Invalid, "texte manquant"},
        {R"({"t":"say","text":"a\nb"})", K::Invalid, "contrôle"},
        {R"({"t":"say","text":"a\rb"})", K::Invalid, "contrôle"},
        {R"({"t":"say","text":"a\u0000b"})", K::Invalid, "contrôle"},
        {R"({"t":"say","text":"a\u007fb"})", K::Invalid, "contrôle"},
        {R"({"t":"hello","name":"  ","color":"#000000"})", K::Invalid, "nom manquant"},
        {R"({"t":"hello","name":"A\tB","color":"#000000"})", K::Invalid, "contrôle"},
        {R"({"t":"hello","name":"A","color":"red"})", K::Invalid, "couleur"},
        {R"({"t":"hello","name":"A","color":"#12345"})", K::Invalid, "couleur"},
        {R"({"t":"hello","name":"A","color":"#-12345"})", K::Invalid, "couleur"},
        {R"({"t":"hello","name":"A","color":"#gg0000"})", K::Invalid, "couleur"},
        {R"({"t":"shout","text":"x"})", K::Invalid, "inconnu"},
        {R"(["t","say"])", K::Invalid, "illisible"},
        {R"({"t":"say","text":"x")", K::Invalid, "illisible"},
        {"", K::Invalid, "illisible"},
    };
    for (const Case& c : cases) {
        const BrowserMessage m = ParseBrowserMessage(c.json);
        EXPECT_EQ(m.What, c.kind) << c.json.toStdString();
        EXPECT_TRUE(m.Error.contains(QString::fromUtf8(c.error))) << c.json.toStdString();
    }
    // FF is red, 80 green and 00 blue; stored from the lowest byte up, they give 0x000080FF.
    const BrowserMessage hello = ParseBrowserMessage(R"({"t":"hello","name":"Zoé","color":"#FF8000"})");
    EXPECT_EQ(hello.Name, QStringLiteral("Zoé"));
    EXPECT_EQ(hello.Color, 0x000080FF); // red in the lowest byte, as Windows keeps colours
}

// The browser's lines are the desktop node's lines: the same builders, the same bytes.
TEST(BrowserLines, TheBytesOfADesktopNode) {
    const QString name = QStringLiteral("Zoé");
    // The browser builders return a line without its LF, so one is added before comparing. They
    // take Unicode text, while the desktop builders take bytes already passed through ToWire.
    EXPECT_EQ(BrowserChatLine(0x000000FF, name, QStringLiteral("café 😀 €")) + '\n',
              BuildChatLine(0x000000FF, ToWire(name), ToWire(QStringLiteral("café 😀 €"))));
    // Eight hex digits of colour, the name, ">", a blank, the text and a CR. In cp1252 é is E9 and
    // € is 80; the emoji has no byte there and becomes a single "?".
    EXPECT_EQ(BrowserChatLine(0x000000FF, name, QStringLiteral("café 😀 €")),
              QByteArray("000000ffZo\xe9> caf\xe9 ? \x80\r"));
    EXPECT_EQ(BrowserArrivalLine(name) + '\n', BuildArrivalNotice("Zo\xe9"));
    EXPECT_EQ(BrowserDepartureLine(name) + '\n', BuildDepartureNotice("Zo\xe9"));
    EXPECT_EQ(BrowserNameChangeLine(QStringLiteral("A"), QStringLiteral("B")),
              QByteArray("00000000System> A a chang\xe9 son pseudo en : B"));
    // Cut as the relay cuts a line: 1022 bytes, so a long chat line loses its CR.
    const QByteArray cut = BrowserChatLine(0, QStringLiteral("A"), QString(5000, u'x'));
    EXPECT_EQ(cut.size(), 1022);
    // The prefix is 8 digits, the name, ">" and a blank, 11 bytes, which leaves 1011 for the text.
    EXPECT_EQ(cut, "00000000A> " + QByteArray(1022 - 11, 'x'));
    // One byte less of text, 1010, leaves room for the CR: 11 + 1010 + 1 = 1022.
    const QByteArray fits = BrowserChatLine(0, QStringLiteral("A"), QString(1022 - 12, u'x'));
    EXPECT_EQ(fits.size(), 1022);
    EXPECT_TRUE(fits.endsWith('\r'));
}

TEST(BrowserLines, RelayedLinesDecoded) {
    // One line for each way of decoding: a chat line, a notice, a line without a sender, an empty
    // one, a ">" that comes too early and an empty name.
    const QByteArray run = "000000ffAna> caf\xe9 <b>\r\n"
                           "00000000System> Bob est parti(e)\n"
                           "plain line\n"
                           "\n"
                           "0000>x\n"
                           "0000ff00> empty name\r\n";
    const QJsonObject o = QJsonDocument::fromJson(LinesMessage(run, true)).object();
    EXPECT_EQ(o["t"].toString(), "lines");
    EXPECT_TRUE(o["earlier"].toBool());
    const QJsonArray lines = o["lines"].toArray();
    // The empty line counts, and the final LF does not open a seventh. The assertion stops the
    // test before the indexes below are used.
    ASSERT_EQ(lines.size(), 6);
    const auto line = [&](int i) { return lines[i].toObject(); };
    EXPECT_EQ(line(0)["color"].toString(), "#ff0000");
    EXPECT_EQ(line(0)["name"].toString(), "Ana");
    // The name ends at the first ">" after the colour, so the one in "<b>" stays in the text. The
    // blank after the separator is kept, the CR is dropped, and the markup is passed on unescaped.
    EXPECT_EQ(line(0)["text"].toString(), QStringLiteral(" café <b>"));
    EXPECT_FALSE(line(0)["notice"].toBool());
    EXPECT_TRUE(line(1)["notice"].toBool());
    EXPECT_EQ(line(1)["name"].toString(), "System");
    EXPECT_TRUE(line(2)["name"].isNull());
    EXPECT_EQ(line(2)["text"].toString(), "plain line");
    EXPECT_EQ(line(3)["text"].toString(), "");
    EXPECT_TRUE(line(4)["name"].isNull()); // a '>' within the colour: no sender field
    EXPECT_EQ(line(4)["text"].toString(), "x");
    EXPECT_EQ(line(4)["color"].toString(), "#000000");
    EXPECT_EQ(line(5)["name"].toString(), "");
    EXPECT_EQ(line(5)["color"].toString(), "#00ff00");
    EXPECT_TRUE(LinesMessage("", false).isEmpty());
}

TEST(BrowserLines, Colours) {
    int32_t c = 0;
    EXPECT_TRUE(ParseCssColor(u"#0000fF", &c));
    // Blue is the third byte from the bottom, so #0000ff is written 00ff0000 in a line's colour
    // field; CssColor turns it back.
    EXPECT_EQ(ColorToHex(c), "00ff0000");
    EXPECT_EQ(CssColor(0x00FF0000), "#0000ff");
    EXPECT_EQ(CssColor(-1), "#ffffff"); // the top byte is not a colour
}

} // namespace
