// The interface's language. French is the source text: with it every status line keeps its
// Windows-1252 bytes. With English the captions, accessible names and the window's status lines
// change, each menu and window has distinct mnemonics, and the wire stays French.
#include "settings/preferences.h"
#include "tests/support/nodefixture.h"
#include "ui/language.h"
#include "ui/preferencesdialog.h"
#include "ui/statuslines.h"
#include "ui/transcript/transcript.h"

#include <QAbstractButton>
#include <QAction>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// The status lines as the session and the form write them, and what English makes of them.
const std::pair<QByteArray, QByteArray> kLines[] = {
    {"Connect\xE9 au serveur", "Connected to the server"},
    {"D\xE9" "connect\xE9", "Disconnected"},
    {"Le serveur a coup\xE9\r\n", "The server hung up\r\n"},
    {"Nom de serveur inconnu", "Unknown server name"},
    {"Impossible de se connecter, erreur #10061", "Cannot connect, error #10061"},
    {"Nouvelle tentative de connexion dans 16 s", "Trying to connect again in 16 s"},
    {"Jaselle tourne d\xE9j\xE0 en tant que serveur", "Jaselle is already running as a server"},
    {"Connect\xE9 \xE0 192.168.1.20", "Connected to 192.168.1.20"},
    {"Connexions refus\xE9" "es : m\xE9moire insuffisante", "Connections refused: out of memory"},
};

// The letter after each single '&' of the captions, lower-cased; "&&" is a literal '&'.
QStringList Mnemonics(const QStringList& captions) {
    QStringList letters;
    for (const QString& caption : captions)
        for (qsizetype i = 0; i + 1 < caption.size(); ++i) {
            if (caption[i] != u'&')
                continue;
            if (caption[i + 1] != u'&')
                letters << caption[i + 1].toLower();
            ++i;
        }
    return letters;
}

QStringList Captions(QWidget* window) {
    QStringList captions;
    for (auto* b : window->findChildren<QAbstractButton*>())
        captions << b->text();
    for (auto* l : window->findChildren<QLabel*>())
        captions << l->text();
    return captions;
}

void ExpectDistinct(const QStringList& letters, const char* where) {
    const QStringList unique(QSet<QString>(letters.begin(), letters.end()).values());
    EXPECT_EQ(unique.size(), letters.size()) << where << ": " << letters.join(u' ').toStdString();
}

// Each language in a process of its own (ctest runs them apart): a translation loaded stays.
class FrenchTest : public NodeFixture {
protected:
    void SetUp() override {
        InstallInterfaceLanguage(QStringLiteral("fr"));
        NodeFixture::SetUp();
    }
};
class EnglishTest : public NodeFixture {
protected:
    void SetUp() override {
        InstallInterfaceLanguage(QStringLiteral("en"));
        NodeFixture::SetUp();
    }
};

} // namespace

TEST_F(FrenchTest, KeepsEveryByteAndCaption) {
    for (const auto& [french, english] : kLines)
        EXPECT_EQ(StatusLineInLanguage(french), french);
    EXPECT_EQ(form->ConnectButton->text(), QStringLiteral("&Connecter"));
    EXPECT_EQ(form->MessageEdit->accessibleName(), QStringLiteral("Message \u00e0 envoyer"));
    form->StartServer();
    AddPeer();
    ASSERT_TRUE(WaitForLines(1));
    EXPECT_EQ(TranscriptLines().last(), QStringLiteral("Connect\u00e9 \u00e0 127.0.0.1"));
}

TEST_F(EnglishTest, TranslatesTheWindowAndNotTheWire) {
    for (const auto& [french, english] : kLines)
        EXPECT_EQ(StatusLineInLanguage(french), english);
    // Not a status line, or one that only begins like one: as it came.
    for (const QByteArray& other : {QByteArray("Connect\xE9 au serveur !"), QByteArray("Connect\xE9 \xE0 "),
                                   QByteArray("Bob> Connect\xE9 au serveur")})
        EXPECT_EQ(StatusLineInLanguage(other), other);

    EXPECT_EQ(form->ConnectButton->text(), QStringLiteral("&Connect"));
    EXPECT_EQ(form->SendButton->text(), QStringLiteral("S&end"));
    EXPECT_EQ(form->MessageEdit->accessibleName(), QStringLiteral("Message to send"));
    EXPECT_EQ(form->redMesgs->accessibleName(), QStringLiteral("Messages received"));
    ExpectDistinct(Mnemonics(Captions(form.get())), "the window");
    QStringList items;
    for (QAction* a : form->ppmOptions->actions())
        if (!a->isSeparator())
            items << a->text();
    EXPECT_TRUE(items.contains(QStringLiteral("&Quit"))) << items.join(u'|').toStdString();
    ExpectDistinct(Mnemonics(items), "the options menu");
    PreferencesDialog preferences;
    EXPECT_EQ(preferences.windowTitle(), QStringLiteral("Preferences"));
    ExpectDistinct(Mnemonics(Captions(&preferences)), "the preferences dialog");

    // A client arrives: the window's own line is English; a received line that reads like a
    // status line is what the sender wrote, drawn and passed on as it came.
    form->StartServer();
    RawPeer& peer = AddPeer();
    RawPeer& other = AddPeer();
    ASSERT_TRUE(WaitForLines(2));
    EXPECT_TRUE(Transcript().contains(QStringLiteral("Connected to 127.0.0.1"))) << Transcript().toStdString();
    const QByteArray line = "00ff0000Bob> Connect\xE9 au serveur\r\n";
    peer.Send(line);
    ASSERT_TRUE(other.WaitForBytes(line.size()));
    EXPECT_EQ(other.Received, line);
    ASSERT_TRUE(WaitForLines(3));
    EXPECT_EQ(TranscriptLines().last(), QStringLiteral("Bob> Connect\u00e9 au serveur"));
}

TEST(LanguagePreference, ReadsFrOrEnAndNothingElse) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("jaselle.conf"));
    EXPECT_EQ(LoadLanguage(path), QStringLiteral("fr")); // no file
    for (const auto& [text, want] : {std::pair{"language=en", "en"}, {"language=EN", "en"},
                                     {"language=fr", "fr"}, {"language=de", "fr"}, {"language=", "fr"},
                                     {"status_bar=true", "fr"}}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray("[window]\n") + text + "\n");
        f.close();
        EXPECT_EQ(LoadLanguage(path), QLatin1String(want)) << text;
        EXPECT_EQ(LanguageCode(LoadPreferences(path).Language), QLatin1String(want)) << text;
    }
    Preferences p;
    p.Language = InterfaceLanguage::En;
    ASSERT_TRUE(SavePreferences(path, p));
    EXPECT_EQ(LoadPreferences(path), p);
}
