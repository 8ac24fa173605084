// frmOptions: the sound options dialog. Its controls are built at their designed places, start in
// their designed states and are never reset: what the user leaves in them is what the main form
// reads after the next confirmation.
#include "ui/options.h"

#include "ui/captionfit.h"
#include "ui/dialogfont.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>

#include <algorithm>
#include <iterator>

TfrmOptions* frmOptions = nullptr;

namespace {

constexpr int kClientWidth = 321;
constexpr int kClientHeight = 177;
constexpr int kMargin = 8; // the designed left margin, kept on the right when a caption grows

// The open-file dialog with one filter entry and no title, folder or extension of its own.
// getOpenFileName only returns an existing file in an existing folder.
QString RunOpenDialog(QWidget* parent) {
    return QFileDialog::getOpenFileName(parent, QString(), QString(),
                                        TfrmOptions::tr("Fichier son (*.wav)"));
}

// Places a control at its designed geometry under its designed name. A screen reader reads a
// captioned control by its caption (the toolkit's default); the description holds any fuller
// wording.
template <class W>
W* PlaceButton(W* button, const char* objectName, const QRect& geometry,
               const QString& description = {}) {
    button->setObjectName(QLatin1String(objectName));
    button->setGeometry(geometry);
    button->setAccessibleDescription(description);
    return button;
}

// An edit box with no label beside it gets a name of its own.
QLineEdit* PlaceEdit(QLineEdit* edit, const char* objectName, const QRect& geometry,
                     const QString& accessibleName) {
    edit->setObjectName(QLatin1String(objectName));
    edit->setGeometry(geometry);
    edit->setAccessibleName(accessibleName);
    return edit;
}

} // namespace

TfrmOptions::TfrmOptions(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      odlOuvrir(RunOpenDialog) {
    setObjectName(QStringLiteral("frmOptions"));
    setWindowTitle(TfrmOptions::tr("Options sonores..."));
    setFont(DialogFont());
    setFixedSize(kClientWidth, kClientHeight);
    move(250, 143);
    CreateControls();
    FitCaptions();
    SetDesignStates();
    ConnectHandlers();
}

void TfrmOptions::CreateControls() {
    const QIcon okGlyph = style()->standardIcon(QStyle::SP_DialogOkButton);
    const QIcon cancelGlyph = style()->standardIcon(QStyle::SP_DialogCancelButton);
    bbtOk = PlaceButton(new QPushButton(okGlyph, TfrmOptions::tr("OK"), this), "bbtOk",
                        {48, 136, 105, 33});
    bbtAnnuler = PlaceButton(new QPushButton(cancelGlyph, TfrmOptions::tr("Annuler"), this),
                             "bbtAnnuler", {172, 136, 97, 33});
    ckbSon = PlaceButton(
        new QCheckBox(TfrmOptions::tr("Jouer un son lors de la réception d'un message"), this),
        "ckbSon", {8, 8, 249, 25});
    rbtDefaut = PlaceButton(new QRadioButton(TfrmOptions::tr("Son par défaut"), this), "rbtDefaut",
                            {24, 40, 233, 25});
    rbtFichier = PlaceButton(new QRadioButton(TfrmOptions::tr("Fichier wav"), this), "rbtFichier",
                             {24, 64, 241, 25});
    edtFichier = PlaceEdit(new QLineEdit(this), "edtFichier", {48, 96, 193, 21},
                           TfrmOptions::tr("Fichier son choisi"));
    btnParcourir = PlaceButton(new QPushButton(TfrmOptions::tr("Parcourir..."), this),
                               "btnParcourir", {248, 96, 65, 25},
                               TfrmOptions::tr("Parcourir les fichiers son"));
    QWidget* const order[] = {bbtOk, bbtAnnuler, ckbSon, rbtDefaut, rbtFichier, edtFichier,
                              btnParcourir};
    for (size_t i = 1; i < std::size(order); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

void TfrmOptions::FitCaptions() {
    for (QAbstractButton* w : {static_cast<QAbstractButton*>(ckbSon),
                               static_cast<QAbstractButton*>(rbtDefaut),
                               static_cast<QAbstractButton*>(rbtFichier)})
        FitCaption(w, kClientWidth - kMargin);
}

void TfrmOptions::SetDesignStates() {
    bbtOk->setDefault(true);
    ckbSon->setChecked(true);
    rbtDefaut->setChecked(true);
    edtFichier->setReadOnly(true);
    edtFichier->setEnabled(false);
    btnParcourir->setEnabled(false);
}

void TfrmOptions::ConnectHandlers() {
    connect(bbtOk, &QPushButton::clicked, this, [this] { done(mrOk); });
    connect(bbtAnnuler, &QPushButton::clicked, this, &TfrmOptions::reject);
    // Like the controls they stand for, a change made from code runs the handler too.
    connect(ckbSon, &QCheckBox::toggled, this, &TfrmOptions::ckbSonClick);
    for (QRadioButton* rbt : {rbtDefaut, rbtFichier})
        connect(rbt, &QRadioButton::toggled, this, [this](bool checked) {
            if (checked)
                rbtFichierClick();
        });
    connect(btnParcourir, &QPushButton::clicked, this, &TfrmOptions::btnParcourirClick);
}

void TfrmOptions::ckbSonClick() {
    rbtDefaut->setEnabled(ckbSon->isChecked());
    rbtFichier->setEnabled(ckbSon->isChecked());
}

void TfrmOptions::rbtFichierClick() {
    edtFichier->setEnabled(rbtFichier->isChecked());
    btnParcourir->setEnabled(rbtFichier->isChecked());
}

void TfrmOptions::btnParcourirClick() {
    edtFichier->setText(odlOuvrir ? odlOuvrir(this) : QString());
}

// Annuler, Esc and the close box all end here.
void TfrmOptions::reject() { done(mrCancel); }

TModalResult TfrmOptions::ShowModal() { return exec() == mrOk ? mrOk : mrCancel; }
