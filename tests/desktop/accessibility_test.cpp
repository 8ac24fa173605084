// What a screen reader and a keyboard-only user get: every control's French accessible name, the
// accessibility tree of the main window, the transcript's text through its text interface, the
// tab order, the mnemonics and the popup menu from the keyboard.
#include "tests/support/nodefixture.h"

#include "protocol/chatline.h"
#include "ui/options.h"
#include "ui/preferencesdialog.h"
#include "ui/networknodes.h"
#include "ui/transcript/transcript.h"
#include "platform/wsocket.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTest>
#include <functional>
#include <vector>

namespace {

QString NameOf(QObject* object) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
    return iface ? iface->text(QAccessible::Name) : QStringLiteral("<no interface>");
}

// Every interface under root, depth first (bounded: the window has a few dozen).
void Walk(QAccessibleInterface* root, const std::function<void(QAccessibleInterface*)>& visit,
          int depth = 0) {
    if (!root || depth > 12)
        return;
    visit(root);
    for (int i = 0; i < root->childCount() && i < 200; ++i)
        Walk(root->child(i), visit, depth + 1);
}

bool LooksFrench(const QString& name) {
    // No English word a default name would carry, and at least one letter.
    static const QStringList english = {"button", "edit", "text", "menu", "panel", "frame", "label"};
    for (const QString& word : english)
        if (name.contains(word, Qt::CaseInsensitive))
            return false;
    return name.contains(QRegularExpression(QStringLiteral("\\p{L}")));
}

class AccessibilityTest : public NodeFixture {
protected:
    void SetUp() override {
        QApplication::setQuitOnLastWindowClosed(false);
        NodeFixture::SetUp();
        form->FirstShowDone = true; // no settings file, no listener unless a test asks
    }
    void ShowAndActivate() {
        form->show();
        QApplication::setActiveWindow(form.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }
};

// The controls a user meets, with the interface's own name (mnemonic markers removed).
struct Control {
    QAccessibleInterface* Iface;
    QString Name;
};

// Every control of a window in its accessibility tree: the transcript's own parts (viewport,
// scroll bars) belong to it and are not walked.
std::vector<Control> ControlsOf(QWidget* window, QWidget* transcript) {
    std::vector<Control> controls;
    std::function<void(QAccessibleInterface*, int)> walk = [&](QAccessibleInterface* i, int depth) {
        if (!i || depth > 12)
            return;
        if (depth > 0)
            controls.push_back({i, i->text(QAccessible::Name)});
        if (transcript && i->object() == transcript)
            return;
        for (int c = 0; c < i->childCount() && c < 200; ++c)
            walk(i->child(c), depth + 1);
    };
    walk(QAccessible::queryAccessibleInterface(window), 0);
    return controls;
}

QString Describe(const Control& c) {
    QObject* o = c.Iface->object();
    return QStringLiteral("%1 '%2'").arg(o ? o->metaObject()->className() : "?", c.Name);
}

TEST_F(AccessibilityTest, EveryControlHasAFrenchName) {
    ShowAndActivate();
    TfrmOptions dialog;
    PreferencesDialog preferences;
    preferences.ShowPreferences([] {
        Preferences p;
        p.Ignored = {QStringLiteral("Ana")};
        return p;
    }());
    struct Window {
        QWidget* widget;
        QWidget* transcript;
        size_t controls; // panels, labels, edits, buttons, the transcript, the find bar (hidden)
                         // with its six / the dialog's controls / the menu's items / the
                         // list window's message, list (its header and columns) and button
    };
    NetworkNodesWindow nodes(*form->Browser, form.get());
    const Window windows[] = {{form.get(), form->redMesgs, 19}, {&dialog, nullptr, 7},
                              {&preferences, nullptr, 37},
                              {form->ppmOptions, nullptr, 19}, {&nodes, nullptr, 7}};
    for (const Window& w : windows) {
        SCOPED_TRACE(w.widget->metaObject()->className());
        if (w.widget != form->ppmOptions) { // a popup menu is announced by its items
            EXPECT_TRUE(LooksFrench(NameOf(w.widget))) << NameOf(w.widget).toStdString();
        }
        const std::vector<Control> controls = ControlsOf(w.widget, w.transcript);
        EXPECT_EQ(controls.size(), w.controls);
        for (const Control& c : controls) {
            if (c.Iface->role() == QAccessible::Separator)
                continue;
            EXPECT_TRUE(LooksFrench(c.Name)) << Describe(c).toStdString();
            EXPECT_FALSE(c.Name.contains('&')) << Describe(c).toStdString();
        }
    }
    // The labels of the top bar name the edit box beside them for a screen reader.
    for (QLineEdit* edit : {form->ServerEdit, form->edtNom}) {
        const auto labels = QAccessible::queryAccessibleInterface(edit)->relations(QAccessible::Label);
        ASSERT_EQ(labels.size(), 1) << NameOf(edit).toStdString();
        EXPECT_TRUE(qobject_cast<QLabel*>(labels.front().first->object()));
    }
}

TEST_F(AccessibilityTest, AScreenReaderReadsTheTranscript) {
    ShowAndActivate();
    TRichEdit& transcript = *form->redMesgs;
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&transcript);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::EditableText);
    EXPECT_TRUE(iface->state().readOnly);
    QAccessibleTextInterface* text = iface->textInterface();
    ASSERT_NE(text, nullptr);

    DrawReceivedLine(transcript, ParseChatLine("000000ffBob> bonjour Moi, un caf\xE9 ?\r"), "Moi");
    DrawReceivedLine(transcript, ParseChatLine("00ff0000System> Ana est arriv\xE9" "e"), "Moi");
    AppendStatusLine(transcript, "Connect\xE9 au serveur");
    ShowLocalEcho(transcript, 0x00008000, "Moi", "oui");

    const QString all = text->text(0, text->characterCount());
    EXPECT_EQ(text->characterCount(), transcript.toPlainText().size());
    const QStringList lines = all.split(QRegularExpression(QStringLiteral("[\\n\\x{2029}]")));
    EXPECT_EQ(lines.mid(0, 4), (QStringList{QStringLiteral("Bob> bonjour Moi, un caf\u00e9 ?"),
                                            QStringLiteral("System> Ana est arriv\u00e9e"),
                                            QStringLiteral("Connect\u00e9 au serveur"),
                                            QStringLiteral("Moi> oui")}))
        << all.toStdString();

    // The styles of the drawing rule reach the reader too: the mention bold, the notice italic.
    int start = 0, end = 0;
    EXPECT_TRUE(text->attributes(static_cast<int>(all.indexOf("bonjour")), &start, &end).contains("font-weight:bold"));
    EXPECT_TRUE(text->attributes(static_cast<int>(all.indexOf("Ana")), &start, &end).contains("font-style:italic"));
    EXPECT_TRUE(text->attributes(static_cast<int>(all.indexOf("oui")), &start, &end).contains("font-weight:normal"));
}

TEST_F(AccessibilityTest, TabReachesEveryControlInOrder) {
    ShowAndActivate();
    form->StartServer(); // "Client et &Serveur" checked, as after start-up
    form->MessageEdit->setEnabled(true); // as once a client is connected
    form->SendButton->setEnabled(true);
    form->ServerEdit->setFocus();
    // The two mode buttons are one group, one tab stop; the arrow keys move inside it.
    const std::vector<QWidget*> order = {form->ServerEdit,  form->ConnectButton, form->edtNom,
                                         form->RunningRadioButton, form->MessageEdit,
                                         form->SendButton, form->redMesgs, form->ServerEdit};
    for (size_t i = 1; i < order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), order[i]) << "after Tab number " << i << ": "
            << NameOf(QApplication::focusWidget()).toStdString();
    }
    for (size_t i = order.size() - 1; i > 0; --i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
        EXPECT_EQ(QApplication::focusWidget(), order[i - 1]) << "after Shift+Tab back to " << i - 1;
    }
    form->RunningRadioButton->setFocus();
    QTest::keyClick(form->RunningRadioButton, Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget(), form->StoppedRadioButton);
    EXPECT_TRUE(form->StoppedRadioButton->isChecked());
    EXPECT_NE(form->SrvWSocket->State(), wsListening);
    QTest::keyClick(form->StoppedRadioButton, Qt::Key_Up);
    EXPECT_TRUE(form->RunningRadioButton->isChecked());
    EXPECT_EQ(form->SrvWSocket->State(), wsListening);
}

TEST_F(AccessibilityTest, MnemonicsRunTheirCommands) {
    ShowAndActivate();
    auto alt = [](Qt::Key key) { QTest::keyClick(QApplication::focusWidget(), key, Qt::AltModifier); };
    form->edtNom->setFocus();

    alt(Qt::Key_S); // "Client et &Serveur"
    EXPECT_TRUE(PumpUntil([&] { return form->SrvWSocket->State() == wsListening; }, 1000));
    EXPECT_TRUE(form->RunningRadioButton->isChecked());

    alt(Qt::Key_L); // "C&lient"
    EXPECT_TRUE(PumpUntil([&] { return form->StoppedRadioButton->isChecked(); }, 1000));
    EXPECT_NE(form->SrvWSocket->State(), wsListening);

    form->ServerEdit->setText("127.0.0.1"); // nobody listens now
    form->edtNom->setFocus();
    alt(Qt::Key_C); // "&Connecter"
    EXPECT_TRUE(PumpUntil([&] { return Transcript().contains("Aucun serveur disponible"); }, 3000))
        << Transcript().toStdString();

    form->edtNom->setText("Moi");
    form->MessageEdit->setEnabled(true);
    form->SendButton->setEnabled(true);
    form->MessageEdit->setFocus();
    QTest::keyClicks(form->MessageEdit, "au clavier");
    alt(Qt::Key_E); // "&Envoyer"
    EXPECT_TRUE(PumpUntil([&] { return Transcript().contains("Moi> au clavier"); }, 1000))
        << Transcript().toStdString();
    EXPECT_TRUE(form->MessageEdit->text().isEmpty());
}

// The preferences dialog: each control is read under its caption, the fuller wording is its
// description, Tab goes in reading order and every mnemonic, used once, reaches its control.
TEST_F(AccessibilityTest, ThePreferencesDialogIsReadAndWorkedFromTheKeyboard) {
    PreferencesDialog d;
    Preferences p;
    p.Ignored = {QStringLiteral("Ana"), QStringLiteral("Bob")};
    d.ShowPreferences(p);
    d.show();
    QApplication::setActiveWindow(&d);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&d));

    struct Row {
        QWidget* control;
        QString caption; // the text the user sees beside it or on it
    };
    const Row rows[] = {
        {d.ReconnectBox, d.ReconnectBox->text()},
        {d.KeepAliveBox, d.KeepAliveBox->text()},
        {d.AnnounceBox, d.AnnounceBox->text()},
        {d.NotifyChoice, d.NotifyLabel->text()},
        {d.InactiveBox, d.InactiveBox->text()},
        {d.WordsEdit, d.WordsLabel->text()},
        {d.TrayBox, d.TrayBox->text()},
        {d.StatusBarBox, d.StatusBarBox->text()},
        {d.TimesBox, d.TimesBox->text()},
        {d.ColoursBox, d.ColoursBox->text()},
        {d.IgnoredList, d.IgnoredLabel->text()},
        {d.RemoveButton, d.RemoveButton->text()},
        {d.LanguageChoice, d.LanguageLabel->text()},
        {d.KeepHistoryBox, d.KeepHistoryBox->text()},
        {d.DaysEdit, d.DaysLabel->text()},
        {d.ClearHistoryButton, d.ClearHistoryButton->text()},
        {d.OkButton, d.OkButton->text()},
        {d.CancelButton, d.CancelButton->text()},
    };
    QString mnemonics;
    for (const Row& r : rows) {
        QString spoken = r.caption;
        spoken.remove('&');
        // Qt on Linux reads a combo box under its current row, named by its label (below).
        if (r.control != d.NotifyChoice && r.control != d.LanguageChoice) {
            EXPECT_EQ(NameOf(r.control), spoken);
        }
        const QString description =
            QAccessible::queryAccessibleInterface(r.control)->text(QAccessible::Description);
        EXPECT_GT(description.size(), spoken.size()) << spoken.toStdString();
        const qsizetype at = r.caption.indexOf('&');
        if (at >= 0)
            mnemonics += r.caption.at(at + 1).toLower();
    }
    // (Qt's interface of a list view gives no label relation: the list is read by its name.)
    for (QWidget* edit : {static_cast<QWidget*>(d.NotifyChoice), static_cast<QWidget*>(d.WordsEdit),
                          static_cast<QWidget*>(d.LanguageChoice)}) {
        const auto labels = QAccessible::queryAccessibleInterface(edit)->relations(QAccessible::Label);
        // Qt also gives the group box around it, and the buddy once more for a form row.
        bool buddy = false;
        for (const auto& label : labels)
            if (auto* l = qobject_cast<QLabel*>(label.first->object()))
                buddy = buddy || l->buddy() == edit;
        EXPECT_TRUE(buddy) << NameOf(edit).toStdString();
    }
    EXPECT_EQ(mnemonics.size(), 16);
    for (QChar c : mnemonics)
        EXPECT_EQ(mnemonics.count(c), 1) << "mnemonic used twice: " << QString(c).toStdString();

    d.IgnoredList->setCurrentRow(0); // Retirer takes the focus only with a name chosen
    d.ReconnectBox->setFocus();
    for (size_t i = 1; i < std::size(rows); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), rows[i].control)
            << "after Tab number " << i << ": " << NameOf(QApplication::focusWidget()).toStdString();
    }

    auto alt = [](Qt::Key key) { QTest::keyClick(QApplication::focusWidget(), key, Qt::AltModifier); };
    alt(Qt::Key_A); // "Se reconnecter &automatiquement"
    EXPECT_TRUE(PumpUntil([&] { return d.ReconnectBox->isChecked(); }, 1000));
    alt(Qt::Key_M); // "&Mots d'alerte"
    EXPECT_EQ(QApplication::focusWidget(), d.WordsEdit);
    alt(Qt::Key_B); // "Notifications du &bureau"
    EXPECT_EQ(QApplication::focusWidget(), d.NotifyChoice);
    alt(Qt::Key_G); // "Personnes i&gnorées"
    EXPECT_EQ(QApplication::focusWidget(), d.IgnoredList);
    alt(Qt::Key_R); // "&Retirer" the chosen name
    EXPECT_TRUE(PumpUntil([&] { return d.IgnoredList->count() == 1; }, 1000));
    EXPECT_EQ(QApplication::focusWidget(), d.IgnoredList) << "the focus stays in the list";
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_EQ(d.result(), mrCancel);
}

// What the platform sends for the Menu key: a keyboard context-menu event to the focused widget.
TEST_F(AccessibilityTest, TheMenuKeyOpensTheOptionsOnTheTranscript) {
    ShowAndActivate();
    form->redMesgs->setFocus();
    const QPoint at(5, 5);
    QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, at, form->redMesgs->mapToGlobal(at));
    QApplication::sendEvent(form->redMesgs, &menuKey);
    ASSERT_TRUE(PumpUntil([&] { return form->ppmOptions->isVisible(); }, 1000));
    // The open menu is driven by its own mnemonics: v is "Avertissement &visuel".
    QTest::keyClick(form->ppmOptions, Qt::Key_V);
    EXPECT_TRUE(PumpUntil([&] { return !form->ppmOptions->isVisible(); }, 1000));
    EXPECT_TRUE(form->mnuFlash->isChecked());
}

} // namespace
