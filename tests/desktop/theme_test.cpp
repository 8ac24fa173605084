// Under a dark desktop theme the transcript keeps the light background its colours were chosen
// for, with black text, while the rest of the window follows the theme; also when the theme
// changes while the window is open.
#include "tests/support/nodefixture.h"

#include "protocol/chatline.h"
#include "ui/transcript/transcript.h"

#include <QApplication>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QImage>

namespace {

QPalette DarkPalette() {
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
    dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    dark.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
    return dark;
}

class ThemeTest : public NodeFixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        saved = QApplication::palette();
        if (!ThemeChangesWhileOpen())
            QApplication::setPalette(DarkPalette());
        NodeFixture::SetUp();
        form->FirstShowDone = true;
        form->show();
        if (ThemeChangesWhileOpen())
            QApplication::setPalette(DarkPalette());
        Settle(20);
    }
    void TearDown() override {
        NodeFixture::TearDown();
        QApplication::setPalette(saved);
    }
    static bool ThemeChangesWhileOpen() { return GetParam(); }
    QPalette saved;
};

TEST_P(ThemeTest, TheTranscriptStaysLightAndTheRestFollowsTheTheme) {
    const QPalette dark = DarkPalette();
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        const QPalette view = form->redMesgs->viewport()->palette();
        EXPECT_GE(view.color(group, QPalette::Base).lightness(), 240) << "group " << group;
        EXPECT_EQ(view.color(group, QPalette::Text), QColor(Qt::black)) << "group " << group;
    }
    EXPECT_EQ(form->ServerEdit->palette().color(QPalette::Base), dark.color(QPalette::Base));
    EXPECT_EQ(form->ServerEdit->palette().color(QPalette::Text), dark.color(QPalette::Text));
    EXPECT_EQ(form->ConnectButton->palette().color(QPalette::Button), dark.color(QPalette::Button));
    EXPECT_EQ(form->palette().color(QPalette::Window), dark.color(QPalette::Window));

    // What is drawn stays black: the colour of each run is its own, not the theme's text colour.
    DrawReceivedLine(*form->redMesgs, ParseChatLine("000000ffBob> bonsoir\r"), "Moi");
    AppendStatusLine(*form->redMesgs, "Connect\xE9 au serveur");
    const TranscriptText& text = form->redMesgs->Text();
    for (int i = 0; i < text.ParagraphCount(); ++i) {
        for (const TextRun& run : text.Runs(i)) {
            if (run.Text.startsWith("Bob>"))
                continue; // the sender's own colour
            EXPECT_EQ(ColorFromWindows(run.Look.Color), QColor(Qt::black)) << run.Text.toStdString();
        }
    }
    // And the screen shows them on white.
    QCoreApplication::processEvents();
    const QImage shot = form->redMesgs->viewport()->grab().toImage();
    EXPECT_EQ(QColor(shot.pixel(shot.width() - 2, shot.height() - 2)), QColor(Qt::white));
}

INSTANTIATE_TEST_SUITE_P(DarkTheme, ThemeTest, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "ChangedWhileOpen" : "AtStart"; });

} // namespace
