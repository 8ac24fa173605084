// The sound options dialog: its designed layout and states, its handlers, and how each way of
// closing it answers ShowModal.
#include "ui/options.h"

#include <QAccessible>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

// One control as the form was designed. The order of the rows is checked as well, since the layout
// test follows the focus chain from one row to the next.
struct ControlRow {
    QWidget* widget;
    const char* name;
    QRect geometry;
    QString caption;
    bool enabled;
    bool checked;
    bool fitsCaption; // may grow to its caption's width, up to the form's right margin
};

// Takes only buttons and line edits, because the result of the second cast is used without a
// check. A row for another kind of widget needs a branch of its own here.
QString Caption(QWidget* w) {
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        return b->text();
    return qobject_cast<QLineEdit*>(w)->text();
}

// A widget that is no button counts as unchecked, so the row of the edit box can simply say false.
bool Checked(QWidget* w) {
    auto* b = qobject_cast<QAbstractButton*>(w);
    return b && b->isChecked();
}

class OptionsDialogTest : public ::testing::Test {
protected:
    // Runs the dialog modally, doing `action` once its loop runs. A watchdog ends a dialog that
    // the action failed to close, so a broken case fails instead of hanging.
    TModalResult RunModal(const std::function<void()>& action) {
        // Cleared on each run, because one test may show the same dialog several times.
        timedOut = false;
        // The timer is queued before ShowModal but can fire only when the modal loop handles
        // events, so the action finds the dialog already showing.
        QTimer::singleShot(0, &dlg, action);
        // A local timer dies when this method returns, so a dialog that closed in time leaves no
        // timeout behind to end the next showing.
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, &dlg, [this] {
            timedOut = true;
            // The expected results are mrOk and mrCancel, so mrNone fails a comparison even where
            // timedOut is not looked at.
            dlg.done(mrNone);
        });
        watchdog.start(5000);
        return dlg.ShowModal();
    }

    // Uses click() rather than setChecked(), because only a click emits the clicked signal that a
    // handler may be connected to.
    void ChooseFichier() { dlg.rbtFichier->click(); }

    // GoogleTest builds a new fixture for each test, so every test starts from the designed state.
    // Within one test the dialog keeps what was done to it.
    TfrmOptions dlg;
    bool timedOut = false;
};

} // namespace

TEST_F(OptionsDialogTest, FormAsDesigned) {
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Options sonores..."));
    // Equal minimum and maximum sizes are what keep the user from resizing the form.
    EXPECT_EQ(dlg.minimumSize(), QSize(321, 177));
    EXPECT_EQ(dlg.maximumSize(), QSize(321, 177));
    EXPECT_EQ(dlg.pos(), QPoint(250, 143));
    const Qt::WindowFlags flags = dlg.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::MSWindowsFixedSizeDialogHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowContextHelpButtonHint));
    EXPECT_EQ(dlg.font().pointSize(), 8);
    EXPECT_FALSE(dlg.isVisible());
}

TEST_F(OptionsDialogTest, ControlsAsDesignedInTabOrder) {
    // Listed in tab order, which is not the order from top to bottom: the two closing buttons come
    // first.
    const std::vector<ControlRow> rows = {
        {dlg.bbtOk, "bbtOk", {48, 136, 105, 33}, "OK", true, false, false},
        {dlg.bbtAnnuler, "bbtAnnuler", {172, 136, 97, 33}, "Annuler", true, false, false},
        {dlg.ckbSon, "ckbSon", {8, 8, 249, 25},
         QStringLiteral("Jouer un son lors de la réception d'un message"), true, true, true},
        {dlg.rbtDefaut, "rbtDefaut", {24, 40, 233, 25}, QStringLiteral("Son par défaut"), true,
         true, true},
        {dlg.rbtFichier, "rbtFichier", {24, 64, 241, 25}, "Fichier wav", true, false, true},
        {dlg.edtFichier, "edtFichier", {48, 96, 193, 21}, "", false, false, false},
        {dlg.btnParcourir, "btnParcourir", {248, 96, 65, 25}, "Parcourir...", false, false, false},
    };
    QWidget* previous = nullptr;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_NE(r.widget, nullptr);
        EXPECT_EQ(r.widget->objectName(), QLatin1String(r.name));
        EXPECT_EQ(r.widget->parentWidget(), &dlg);
        // Only the width may differ from the design. The first check puts the designed width into
        // the real rectangle, so a wrong position or height still fails.
        if (r.fitsCaption) {
            const QRect g = r.widget->geometry();
            EXPECT_EQ(QRect(g.topLeft(), QSize(r.geometry.width(), g.height())), r.geometry);
            EXPECT_GE(g.width(), r.geometry.width());
            // QRect::right() is the last column inside the rectangle, hence the extra 1: on a form
            // 321 wide with a margin of 8, the last column allowed is 312.
            EXPECT_LE(g.right(), 321 - 8 - 1);
            // The control must show its whole caption or use all the room there is. At x = 24 that
            // room is 321 - 8 - 24 = 289, so a size hint of 300 asks for 289 and one of 200 asks
            // for 200.
            EXPECT_GE(g.width(), std::min(r.widget->sizeHint().width(), 321 - 8 - g.x()));
        } else {
            EXPECT_EQ(r.widget->geometry(), r.geometry);
        }
        EXPECT_EQ(Caption(r.widget), r.caption);
        EXPECT_EQ(r.widget->isEnabled(), r.enabled);
        EXPECT_EQ(Checked(r.widget), r.checked);
        // A screen reader reads a captioned control by its caption, the edit box by its own name.
        const QString name = QAccessible::queryAccessibleInterface(r.widget)->text(QAccessible::Name);
        // The edit box has no caption to compare with, so it need only have some accessible name.
        // For the others the mnemonic ampersand is taken out, since it is not read aloud.
        if (r.caption.isEmpty())
            EXPECT_FALSE(name.isEmpty());
        else
            EXPECT_EQ(name, QString(r.caption).remove(QLatin1Char('&')));
        // The first row has no predecessor, so the chain is checked only between neighbouring rows
        // and not from the last one back to the first.
        if (previous) {
            EXPECT_EQ(previous->nextInFocusChain(), r.widget);
        }
        previous = r.widget;
    }
    EXPECT_TRUE(dlg.bbtOk->isDefault());
    EXPECT_FALSE(dlg.bbtOk->icon().isNull());
    EXPECT_FALSE(dlg.bbtAnnuler->icon().isNull());
    EXPECT_TRUE(dlg.edtFichier->isReadOnly());
}

TEST_F(OptionsDialogTest, RadioButtonsSwitchTheFileControls) {
    ChooseFichier();
    EXPECT_FALSE(dlg.rbtDefaut->isChecked());
    EXPECT_TRUE(dlg.edtFichier->isEnabled());
    EXPECT_TRUE(dlg.btnParcourir->isEnabled());
    // Clicking one radio button unchecks the other, so the way back must also disable the edit box
    // and the browse button.
    dlg.rbtDefaut->click();
    EXPECT_FALSE(dlg.rbtFichier->isChecked());
    EXPECT_FALSE(dlg.edtFichier->isEnabled());
    EXPECT_FALSE(dlg.btnParcourir->isEnabled());
}

TEST_F(OptionsDialogTest, UncheckingSonDisablesOnlyTheRadioButtons) {
    ChooseFichier();
    dlg.ckbSon->click();
    EXPECT_FALSE(dlg.ckbSon->isChecked());
    EXPECT_FALSE(dlg.rbtDefaut->isEnabled());
    EXPECT_FALSE(dlg.rbtFichier->isEnabled());
    // The file controls follow the radio choice alone, so they stay enabled although the radio
    // buttons are now disabled.
    EXPECT_TRUE(dlg.edtFichier->isEnabled());
    EXPECT_TRUE(dlg.btnParcourir->isEnabled());
    dlg.ckbSon->click();
    EXPECT_TRUE(dlg.rbtDefaut->isEnabled());
    EXPECT_TRUE(dlg.rbtFichier->isEnabled());
    EXPECT_TRUE(dlg.rbtFichier->isChecked());
}

TEST_F(OptionsDialogTest, ParcourirFillsTheFieldAndACancelEmptiesIt) {
    // The empty string plays the part of a cancelled file dialog. A third question would make at()
    // throw, so asking too often can't go unnoticed.
    std::vector<QString> answers = {"/home/a/Sons/ding.wav", ""};
    QWidget* askedParent = nullptr;
    size_t asked = 0;
    // Replaces the file chooser, so no real dialog opens and blocks the test. It refers to locals
    // of this test, so the button must not be clicked once they are gone.
    dlg.odlOuvrir = [&](QWidget* parent) {
        askedParent = parent;
        return answers.at(asked++);
    };
    ChooseFichier();
    dlg.btnParcourir->click();
    EXPECT_EQ(dlg.edtFichier->text(), QStringLiteral("/home/a/Sons/ding.wav"));
    EXPECT_EQ(askedParent, &dlg);
    dlg.btnParcourir->click();
    EXPECT_EQ(dlg.edtFichier->text(), QString());
    EXPECT_EQ(asked, 2u);
}

TEST_F(OptionsDialogTest, EachWayOfClosingGivesItsResult) {
    struct Case {
        const char* what;
        std::function<void(TfrmOptions&)> action;
        TModalResult expected;
    };
    // The key cases send the key to the check box rather than to the dialog, so it has to travel
    // up from a child control as it does for a user.
    const Case cases[] = {
        {"OK", [](TfrmOptions& d) { d.bbtOk->click(); }, mrOk},
        {"Enter presses the default button",
         [](TfrmOptions& d) { QTest::keyClick(d.ckbSon, Qt::Key_Return); }, mrOk},
        {"Annuler", [](TfrmOptions& d) { d.bbtAnnuler->click(); }, mrCancel},
        {"Esc", [](TfrmOptions& d) { QTest::keyClick(d.ckbSon, Qt::Key_Escape); }, mrCancel},
        {"close box", [](TfrmOptions& d) { d.close(); }, mrCancel},
    };
    // All cases share one dialog, so each also proves that it can be shown again after the
    // previous way of closing it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bool wasVisible = false;
        const TModalResult result = RunModal([&] {
            // Must be read while the loop runs, since the dialog is hidden again by the time
            // ShowModal returns.
            wasVisible = dlg.isVisible();
            c.action(dlg);
        });
        EXPECT_FALSE(timedOut);
        EXPECT_TRUE(wasVisible);
        EXPECT_EQ(result, c.expected);
        EXPECT_FALSE(dlg.isVisible());
    }
    // Showing the dialog five times must not have moved it from its designed place.
    EXPECT_EQ(dlg.pos(), QPoint(250, 143));
}

TEST_F(OptionsDialogTest, ControlsKeepTheirStatesBetweenShowings) {
    dlg.odlOuvrir = [](QWidget*) { return QStringLiteral("/s/x.wav"); };
    // This showing ends with Annuler on purpose: cancelling changes the answer but does not put
    // the controls back.
    const TModalResult cancelled = RunModal([this] {
        ChooseFichier();
        dlg.btnParcourir->click();
        dlg.ckbSon->click();
        dlg.bbtAnnuler->click();
    });
    // Stops here if the first showing went wrong. A timeout is caught too, as it gives mrNone, and
    // the next run clears timedOut.
    ASSERT_EQ(cancelled, mrCancel);
    bool fichier = false, son = true;
    QString file;
    // The states are copied during the second showing, before OK closes it, so they are what the
    // user would see on reopening.
    const TModalResult ok = RunModal([&] {
        fichier = dlg.rbtFichier->isChecked();
        son = dlg.ckbSon->isChecked();
        file = dlg.edtFichier->text();
        dlg.bbtOk->click();
    });
    EXPECT_EQ(ok, mrOk);
    EXPECT_FALSE(timedOut);
    EXPECT_TRUE(fichier);
    EXPECT_FALSE(son);
    EXPECT_EQ(file, QStringLiteral("/s/x.wav"));
    // Both rules still hold after reopening: the unchecked box keeps the radio buttons disabled,
    // and the earlier file choice keeps the browse button enabled.
    EXPECT_FALSE(dlg.rbtDefaut->isEnabled());
    EXPECT_TRUE(dlg.btnParcourir->isEnabled());
}
