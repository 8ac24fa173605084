/*
 * Passes what the user types to the transcript, which does the searching, and shows the count it
 * reports. The bar keeps no matches: the transcript's FindChanged and FindWrapped signals come
 * back to redraw the count. The wrap notice is the bar's own state, cleared before a new search or
 * step so that a redraw during the call does not show it. Closing ends the search but keeps the
 * field's text, which the next opening searches again.
 */
#include "ui/transcript/findbar.h"

#include "ui/transcript/transcript.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>

namespace {
constexpr int kNoticeMs = 2500;
}

FindBar::FindBar(TRichEdit& transcript, QWidget* parent) : QFrame(parent), transcript_(transcript) {
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    Label = new QLabel(FindBar::tr("Rechercher"), this);
    Field = new QLineEdit(this);
    Label->setBuddy(Field);
    Count = new QLabel(this);
    // Room for a long count keeps the buttons from shifting as the numbers change.
    Count->setMinimumWidth(Count->fontMetrics().horizontalAdvance(QStringLiteral("9999 sur 9999")));
    PreviousButton = new QPushButton(FindBar::tr("Précédent"), this);
    NextButton = new QPushButton(FindBar::tr("Suivant"), this);
    CloseButton = new QPushButton(FindBar::tr("Fermer"), this);
    for (QPushButton* button : {PreviousButton, NextButton, CloseButton})
        button->setAutoDefault(false);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->addWidget(Label);
    layout->addWidget(Field, 1);
    layout->addWidget(Count);
    layout->addWidget(PreviousButton);
    layout->addWidget(NextButton);
    layout->addWidget(CloseButton);

    setAccessibleName(FindBar::tr("Recherche"));
    Field->setAccessibleName(FindBar::tr("Rechercher"));
    PreviousButton->setAccessibleName(PreviousButton->text());
    PreviousButton->setAccessibleDescription(FindBar::tr("Résultat précédent (Maj+Entrée, Maj+F3)"));
    NextButton->setAccessibleName(NextButton->text());
    NextButton->setAccessibleDescription(FindBar::tr("Résultat suivant (Entrée, F3)"));
    CloseButton->setAccessibleName(CloseButton->text());
    CloseButton->setAccessibleDescription(FindBar::tr("Fermer la recherche (Échap)"));

    noticeTimer_ = new QTimer(this);
    noticeTimer_->setSingleShot(true);
    noticeTimer_->setInterval(kNoticeMs);
    connect(noticeTimer_, &QTimer::timeout, this, [this] {
        notice_.clear();
        ShowCount();
    });
    connect(Field, &QLineEdit::textChanged, this, [this](const QString& text) {
        notice_.clear();
        transcript_.SetFindText(text);
    });
    connect(PreviousButton, &QPushButton::clicked, this, &FindBar::Previous);
    connect(NextButton, &QPushButton::clicked, this, &FindBar::Next);
    connect(CloseButton, &QPushButton::clicked, this, &FindBar::Close);
    connect(&transcript_, &TRichEdit::FindChanged, this, &FindBar::ShowCount);
    connect(&transcript_, &TRichEdit::FindWrapped, this, &FindBar::Wrapped);
    // Escape closes the bar only while the focus is inside it; elsewhere in the window the key
    // stays free.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this, this, &FindBar::Close);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    Field->installEventFilter(this);
    Count->setAccessibleName(FindBar::tr("Résultats"));
    hide();
}

void FindBar::Open() {
    QWidget* focused = QApplication::focusWidget();
    // Only a widget outside a hidden bar is remembered, so calling Open again while the bar shows
    // keeps the first one.
    if (!isVisible() && focused != nullptr && !isAncestorOf(focused))
        returnFocus_ = focused;
    show();
    Field->setFocus(Qt::ShortcutFocusReason);
    Field->selectAll();
    // Reopening does not change the kept text, so textChanged stays silent and the search has to
    // be started here.
    if (!transcript_.Finding() && !Field->text().isEmpty())
        transcript_.SetFindText(Field->text());
}

void FindBar::Close() {
    if (!isVisible())
        return;
    // Read before hide(), which takes the focus away from a child of the bar.
    const bool hadFocus = isAncestorOf(QApplication::focusWidget());
    hide();
    transcript_.EndFind();
    notice_.clear();
    // EndFind emits no FindChanged, so the count is refreshed by hand.
    ShowCount();
    if (!hadFocus)
        return;
    // returnFocus_ turns null if its widget was destroyed; the transcript takes the focus then, or
    // when the widget is hidden or disabled.
    QWidget* back = returnFocus_;
    if (back == nullptr || !back->isVisible() || !back->isEnabled())
        back = &transcript_;
    back->setFocus(Qt::OtherFocusReason);
}

void FindBar::Next() {
    if (!isVisible())
        Open();
    notice_.clear();
    transcript_.FindNext();
}

void FindBar::Previous() {
    if (!isVisible())
        Open();
    notice_.clear();
    transcript_.FindPrevious();
}

// FindWrapped comes after the step's FindChanged, so the count is drawn again with the notice.
// Starting a running timer restarts it, giving a second wrap its full 2500 ms.
void FindBar::Wrapped(bool forward) {
    notice_ = forward ? FindBar::tr("reprise au début") : FindBar::tr("reprise à la fin");
    noticeTimer_->start();
    ShowCount();
}

QString FindBar::CountText() {
    if (!transcript_.Finding())
        return Field->text().isEmpty() ? QString() : FindBar::tr("Aucun résultat");
    const int64_t count = transcript_.FindCount();
    if (count == 0)
        return FindBar::tr("Aucun résultat");
    const int64_t number = transcript_.FindNumber();
    if (number == 0) // matches, none of them chosen yet: F3 goes to one
        return count == 1 ? FindBar::tr("1 résultat") : FindBar::tr("%1 résultats").arg(count);
    // Going forward past the last of 17 matches gives "1 sur 17, reprise au début" until the
    // notice times out.
    QString text = FindBar::tr("%1 sur %2").arg(number).arg(count);
    if (!notice_.isEmpty())
        text += QStringLiteral(", ") + notice_;
    return text;
}

// The count is the label's text and name, and the field's description: a screen reader in the
// field hears it change.
void FindBar::ShowCount() {
    const QString text = CountText();
    // FindChanged also comes as lines arrive, perhaps with the same count; the label and the
    // accessible texts are then left alone.
    if (Count->text() == text)
        return;
    Count->setText(text);
    Count->setAccessibleName(text.isEmpty() ? FindBar::tr("Résultats") : text);
    Field->setAccessibleDescription(text);
}

bool FindBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Field && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Key_Enter is the keypad's key. Returning true consumes the press, so neither the field
        // nor a dialog's default button acts on it.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            if (key->modifiers() & Qt::ShiftModifier)
                Previous();
            else
                Next();
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}
