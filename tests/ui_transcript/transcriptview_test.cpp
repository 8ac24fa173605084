// The transcript view as the user drives it: selecting with the keyboard and copying, the caret's
// line among wrapped rows, the oldest lines trimmed under the user's selection, and typing that
// changes nothing.
#include "ui/transcript/transcript.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTest>
#include <algorithm>
#include <gtest/gtest.h>
#include <utility>
#include <vector>

namespace {

class ShownTranscriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        transcript.resize(400, 200);
        transcript.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&transcript));
    }
    void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(&transcript, key, modifiers);
    }
    TRichEdit transcript;
};

struct KeyCase {
    const char* what;
    TextPosition start;
    std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> keys;
    const char* selected; // "" : nothing selected, the clipboard keeps what it held
};

TEST_F(ShownTranscriptTest, ShiftMovesSelectAndCtrlCCopiesThePlainText) {
    constexpr auto S = Qt::ShiftModifier;
    const auto CS = Qt::ControlModifier | Qt::ShiftModifier;
    const KeyCase cases[] = {
        {"Shift+Right byte by byte", {0, 3}, {{Qt::Key_Right, S}, {Qt::Key_Right, S}, {Qt::Key_Right, S}, {Qt::Key_Right, S}}, "deux"},
        {"Shift+End to the end of the line", {0, 3}, {{Qt::Key_End, S}}, "deux trois"},
        {"Shift+Home to its start", {0, 7}, {{Qt::Key_Home, S}}, "un deux"},
        {"Shift+Left over a break", {1, 0}, {{Qt::Key_Left, S}, {Qt::Key_Left, S}}, "s\n"},
        {"Shift+Right over a break", {0, 12}, {{Qt::Key_Right, S}, {Qt::Key_Right, S}, {Qt::Key_Right, S}}, "s\nq"},
        {"Shift+Down a line", {0, 0}, {{Qt::Key_Down, S}}, "un deux trois\n"},
        {"Ctrl+Shift+Right word by word", {0, 0}, {{Qt::Key_Right, CS}, {Qt::Key_Right, CS}}, "un deux "},
        {"Ctrl+Shift+End to the end of the text", {1, 7}, {{Qt::Key_End, CS}}, "cinq\nsix"},
        {"Ctrl+Shift+Home to the start of the text", {1, 2}, {{Qt::Key_Home, CS}}, "un deux trois\nqu"},
        {"Ctrl+A all of it", {1, 1}, {{Qt::Key_A, Qt::ControlModifier}}, "un deux trois\nquatre cinq\nsix"},
        {"a move without Shift drops the selection", {0, 0}, {{Qt::Key_Right, S}, {Qt::Key_Right, {}}}, ""},
        {"Shift+Left at the very start", {0, 0}, {{Qt::Key_Left, S}}, ""},
        {"Shift+Right at the very end", {2, 3}, {{Qt::Key_Right, S}, {Qt::Key_Down, S}}, ""},
    };
    transcript.InsertAtEnd("un deux trois\nquatre cinq\nsix");
    QCoreApplication::processEvents();
    QClipboard* clipboard = QGuiApplication::clipboard();
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.what);
        clipboard->setText("avant");
        transcript.SetSelection(c.start, c.start);
        for (const auto& [key, modifiers] : c.keys)
            Press(key, modifiers);
        EXPECT_EQ(transcript.SelectedText(), QString::fromUtf8(c.selected));
        Press(Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(clipboard->text(), *c.selected ? QString::fromUtf8(c.selected) : QStringLiteral("avant"));
    }
    EXPECT_EQ(transcript.toPlainText(), "un deux trois\nquatre cinq\nsix");
}

// A long line in a narrow view takes several rows; the caret's line counts them, and Home and
// End keep the caret on its row rather than on its paragraph's ends.
TEST_F(ShownTranscriptTest, CaretLineCountsWrappedRows) {
    transcript.resize(140, 300);
    QCoreApplication::processEvents();
    QByteArray words;
    for (int i = 0; i < 15; ++i)
        words += "mot ";
    transcript.InsertAtEnd(words + "fin\nsuite");
    QCoreApplication::processEvents();
    const int rows = transcript.Text().RowsOf(0);
    const int size = int(transcript.Text().At(0).Bytes.size());
    ASSERT_GE(rows, 3);

    transcript.SetSelection({0, 0}, {0, 0});
    EXPECT_EQ(transcript.CaretLine(), 0);
    for (int row = 1; row < rows; ++row) {
        SCOPED_TRACE("row " + std::to_string(row));
        Press(Qt::Key_Down);
        EXPECT_EQ(transcript.Caret().Paragraph, 0);
        EXPECT_EQ(transcript.CaretLine(), row);
        Press(Qt::Key_End);
        EXPECT_EQ(transcript.CaretLine(), row);
        EXPECT_EQ(transcript.Caret().Offset < size, row + 1 < rows);
        Press(Qt::Key_Home);
        EXPECT_EQ(transcript.CaretLine(), row);
    }
    Press(Qt::Key_Down);
    EXPECT_EQ(transcript.Caret().Paragraph, 1);
    EXPECT_EQ(transcript.CaretLine(), rows);

    // With a selection, the line of its start, whichever end the caret is.
    transcript.SetSelection({1, 2}, {0, size});
    EXPECT_EQ(transcript.CaretLine(), rows - 1);
    transcript.SetSelection({0, size}, {1, 2});
    EXPECT_EQ(transcript.CaretLine(), rows - 1);

    transcript.resize(700, 300); // the line fits again
    QCoreApplication::processEvents();
    EXPECT_EQ(transcript.Text().RowsOf(0), 1);
    EXPECT_EQ(transcript.CaretLine(), 0);
    transcript.SetSelection({1, 2}, {1, 2});
    EXPECT_EQ(transcript.CaretLine(), 1);
}

struct TrimCase {
    const char* what;
    TextPosition anchor, caret;
    TextPosition anchorAfter, caretAfter;
    const char* selectedAfter;
};

// Making the view narrower or wider keeps the line at its top in place, rows changed around it.
TEST_F(ShownTranscriptTest, ResizingKeepsTheTopLine) {
    for (int i = 0; i < 60; ++i)
        transcript.AppendLine("ligne " + QByteArray::number(i) + " assez longue pour tenir sur deux rangs");
    QCoreApplication::processEvents();
    ASSERT_EQ(transcript.Text().RowsOf(30), 1);
    transcript.SetFirstVisibleLine(transcript.Text().RowsBefore(30));
    for (const int width : {140, 400}) {
        SCOPED_TRACE(width);
        transcript.resize(width, 200);
        QCoreApplication::processEvents();
        EXPECT_EQ(transcript.FirstVisibleLine(), transcript.Text().RowsBefore(30));
    }
}

// The user selects in old text while a flood pushes it out: the ends that went fall back to the
// start of what is left, the others follow their text.
TEST_F(ShownTranscriptTest, TrimmingUnderTheSelectionKeepsItValid) {
    const TrimCase cases[] = {
        {"both ends trimmed", {2, 1}, {5, 3}, {0, 0}, {0, 0}, ""},
        {"anchor trimmed", {5, 2}, {14, 3}, {0, 0}, {3, 3}, "ligne 11\nligne 12\nligne 13\nlig"},
        {"caret trimmed", {13, 2}, {4, 1}, {2, 2}, {0, 0}, "ligne 11\nligne 12\nli"},
        {"first kept line", {11, 0}, {12, 1}, {0, 0}, {1, 1}, "ligne 11\nl"},
        {"both kept", {12, 1}, {13, 2}, {1, 1}, {2, 2}, "igne 12\nli"},
    };
    QString kept;
    for (int i = 11; i < 30; ++i)
        kept += QStringLiteral("ligne %1\n").arg(i);
    for (const TrimCase& c : cases) {
        SCOPED_TRACE(c.what);
        TRichEdit view;
        view.MaxLines = 20;
        view.resize(300, 150);
        view.show();
        for (int i = 0; i < 30; ++i) // in one pass: 31 paragraphs, 11 too many
            view.AppendLine("ligne " + QByteArray::number(i));
        view.SetSelection(c.anchor, c.caret);
        QCoreApplication::processEvents();

        EXPECT_EQ(view.toPlainText(), kept);
        EXPECT_EQ(view.Anchor(), c.anchorAfter);
        EXPECT_EQ(view.Caret(), c.caretAfter);
        EXPECT_EQ(view.SelectedText(), QString::fromUtf8(c.selectedAfter));
        EXPECT_GE(view.FirstVisibleLine(), 0);
        EXPECT_LT(view.FirstVisibleLine(), view.Text().TotalRows());

        // Still usable: moved, painted, and the next line goes at the end, the selection kept.
        QTest::keyClick(&view, Qt::Key_Down, Qt::ShiftModifier);
        QTest::keyClick(&view, Qt::Key_Up, Qt::ShiftModifier);
        view.grab();
        const QString selected = view.SelectedText();
        const QString before = view.toPlainText();
        DrawReceivedLine(view, ParseChatLine("000000ffEve> x\r"), "");
        QCoreApplication::processEvents();
        EXPECT_EQ(view.toPlainText(), before + "Eve> x\n");
        EXPECT_EQ(view.SelectedText(), selected);
    }
}

// Records the keys the transcript leaves to the form.
class Form : public QWidget {
public:
    std::vector<int> Keys;

protected:
    void keyPressEvent(QKeyEvent* event) override { Keys.push_back(event->key()); }
};

TEST(TranscriptReadOnlyTest, EditingKeysChangeNeitherTextNorSelectionNorClipboard) {
    Form form;
    auto* view = new TRichEdit(&form);
    form.resize(400, 200);
    view->resize(400, 200);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    view->setFocus();
    view->InsertAtEnd("Bob> salut\ntout le monde");
    view->SetSelection({0, 2}, {1, 4});
    QGuiApplication::clipboard()->setText("coll\u00E9");

    QTest::keyClicks(view, "abc");
    for (const int key : {Qt::Key_Backspace, Qt::Key_Delete, Qt::Key_Space, Qt::Key_Return})
        QTest::keyClick(view, Qt::Key(key));
    for (const int key : {Qt::Key_V, Qt::Key_X, Qt::Key_Z})
        QTest::keyClick(view, Qt::Key(key), Qt::ControlModifier);
    QTest::keyClick(view, Qt::Key_Insert, Qt::ShiftModifier);

    EXPECT_EQ(view->toPlainText(), "Bob> salut\ntout le monde");
    EXPECT_EQ(view->Anchor(), (TextPosition{0, 2}));
    EXPECT_EQ(view->Caret(), (TextPosition{1, 4}));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8("coll\u00E9")); // no cut
    // Enter is the form's: it goes on to the parent.
    EXPECT_NE(std::find(form.Keys.begin(), form.Keys.end(), int(Qt::Key_Return)), form.Keys.end());
}

} // namespace
