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

TFindBar::TFindBar(TRichEdit& transcript, QWidget* parent) : QFrame(parent), transcript_(transcript) {
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    Label = new QLabel(TFindBar::tr("Rechercher"), this);
    Field = new QLineEdit(this);
    Label->setBuddy(Field);
    Count = new QLabel(this);
    Count->setMinimumWidth(Count->fontMetrics().horizontalAdvance(QStringLiteral("9999 sur 9999")));
    PreviousButton = new QPushButton(TFindBar::tr("Précédent"), this);
    NextButton = new QPushButton(TFindBar::tr("Suivant"), this);
    CloseButton = new QPushButton(TFindBar::tr("Fermer"), this);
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

    setAccessibleName(TFindBar::tr("Recherche"));
    Field->setAccessibleName(TFindBar::tr("Rechercher"));
    PreviousButton->setAccessibleName(PreviousButton->text());
    PreviousButton->setAccessibleDescription(TFindBar::tr("Résultat précédent (Maj+Entrée, Maj+F3)"));
    NextButton->setAccessibleName(NextButton->text());
    NextButton->setAccessibleDescription(TFindBar::tr("Résultat suivant (Entrée, F3)"));
    CloseButton->setAccessibleName(CloseButton->text());
    CloseButton->setAccessibleDescription(TFindBar::tr("Fermer la recherche (Échap)"));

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
    connect(PreviousButton, &QPushButton::clicked, this, &TFindBar::Previous);
    connect(NextButton, &QPushButton::clicked, this, &TFindBar::Next);
    connect(CloseButton, &QPushButton::clicked, this, &TFindBar::Close);
    connect(&transcript_, &TRichEdit::FindChanged, this, &TFindBar::ShowCount);
    connect(&transcript_, &TRichEdit::FindWrapped, this, &TFindBar::Wrapped);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this, this, &TFindBar::Close);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    Field->installEventFilter(this);
    Count->setAccessibleName(TFindBar::tr("Résultats"));
    hide();
}

void TFindBar::Open() {
    QWidget* focused = QApplication::focusWidget();
    if (!isVisible() && focused != nullptr && !isAncestorOf(focused))
        returnFocus_ = focused;
    show();
    Field->setFocus(Qt::ShortcutFocusReason);
    Field->selectAll();
    if (!transcript_.Finding() && !Field->text().isEmpty())
        transcript_.SetFindText(Field->text());
}

void TFindBar::Close() {
    if (!isVisible())
        return;
    const bool hadFocus = isAncestorOf(QApplication::focusWidget());
    hide();
    transcript_.EndFind();
    notice_.clear();
    ShowCount();
    if (!hadFocus)
        return;
    QWidget* back = returnFocus_;
    if (back == nullptr || !back->isVisible() || !back->isEnabled())
        back = &transcript_;
    back->setFocus(Qt::OtherFocusReason);
}

void TFindBar::Next() {
    if (!isVisible())
        Open();
    notice_.clear();
    transcript_.FindNext();
}

void TFindBar::Previous() {
    if (!isVisible())
        Open();
    notice_.clear();
    transcript_.FindPrevious();
}

void TFindBar::Wrapped(bool forward) {
    notice_ = forward ? TFindBar::tr("reprise au début") : TFindBar::tr("reprise à la fin");
    noticeTimer_->start();
    ShowCount();
}

QString TFindBar::CountText() {
    if (!transcript_.Finding())
        return Field->text().isEmpty() ? QString() : TFindBar::tr("Aucun résultat");
    const int64_t count = transcript_.FindCount();
    if (count == 0)
        return TFindBar::tr("Aucun résultat");
    const int64_t number = transcript_.FindNumber();
    if (number == 0) // matches, none of them chosen yet: F3 goes to one
        return count == 1 ? TFindBar::tr("1 résultat") : TFindBar::tr("%1 résultats").arg(count);
    QString text = TFindBar::tr("%1 sur %2").arg(number).arg(count);
    if (!notice_.isEmpty())
        text += QStringLiteral(", ") + notice_;
    return text;
}

// The count is the label's text and name, and the field's description: a screen reader in the
// field hears it change.
void TFindBar::ShowCount() {
    const QString text = CountText();
    if (Count->text() == text)
        return;
    Count->setText(text);
    Count->setAccessibleName(text.isEmpty() ? TFindBar::tr("Résultats") : text);
    Field->setAccessibleDescription(text);
}

bool TFindBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Field && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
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
