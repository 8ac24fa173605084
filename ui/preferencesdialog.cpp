// frmPreferences: the keys of jaselle.conf in three groups (the connection, the alerts, the
// window and its transcript), then OK and Annuler as in the sound options dialog. A screen
// reader reads a captioned control by its caption and an edit by its label (the toolkit's
// defaults, as in the other windows) and finds the fuller wording in the description.
#include "ui/preferencesdialog.h"

#include "ui/dialogfont.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QAbstractItemView>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>

namespace {

// The caption as a screen reader says it: without the mnemonic mark.
QString Spoken(const QString& caption) {
    QString text = caption;
    return text.remove(QLatin1Char('&'));
}

template <class W> W* Named(W* widget, const char* objectName, const QString& description) {
    widget->setObjectName(QLatin1String(objectName));
    widget->setAccessibleDescription(description);
    return widget;
}

QCheckBox* MakeCheckBox(QWidget* parent, const char* objectName, const QString& caption,
                        const QString& description) {
    return Named(new QCheckBox(caption, parent), objectName, description);
}

// A label that names the control after it: Alt with its mnemonic goes to the control, which a
// screen reader reads under the label's caption.
QLabel* MakeLabel(QWidget* parent, const char* objectName, const QString& caption, QWidget* buddy) {
    auto* label = new QLabel(caption, parent);
    label->setObjectName(QLatin1String(objectName));
    label->setBuddy(buddy);
    return label;
}

// The rows of cmbNotifications, in the order of NotifyMode.
const NotifyMode kNotifyModes[] = {NotifyMode::Off, NotifyMode::Mentions, NotifyMode::All};

} // namespace

TfrmPreferences::TfrmPreferences(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName(QStringLiteral("frmPreferences"));
    setWindowTitle(QStringLiteral("Pr\u00e9f\u00e9rences"));
    setFont(DialogFont());
    CreateControls();
    SetTabOrder();
    ConnectHandlers();
    ShowPreferences(Preferences{});
    layout()->setSizeConstraint(QLayout::SetFixedSize);
}

void TfrmPreferences::CreateControls() {
    grpConnexion = Named(new QGroupBox(QStringLiteral("Connexion au serveur"), this),
                         "grpConnexion", QString());
    ckbReconnexion = MakeCheckBox(
        grpConnexion, "ckbReconnexion", QStringLiteral("Se reconnecter &automatiquement"),
        QStringLiteral("Quand la connexion au serveur est perdue sans que vous l'ayez coup\u00e9e, "
                       "r\u00e9essayer apr\u00e8s 2 secondes, puis en doublant le d\u00e9lai "
                       "jusqu'\u00e0 une minute, tant qu'il le faut."));
    ckbKeepAlive = MakeCheckBox(
        grpConnexion, "ckbKeepAlive", QStringLiteral("D\u00e9tecter les connexions &perdues"),
        QStringLiteral("Sonder les connexions silencieuses (keepalive TCP) pour remarquer en "
                       "90 secondes environ un correspondant disparu : ordinateur en veille, "
                       "c\u00e2ble d\u00e9branch\u00e9."));
    auto* connexion = new QVBoxLayout(grpConnexion);
    connexion->addWidget(ckbReconnexion);
    connexion->addWidget(ckbKeepAlive);

    grpAlertes = Named(new QGroupBox(QStringLiteral("Alertes"), this), "grpAlertes", QString());
    cmbNotifications = Named(
        new QComboBox(grpAlertes), "cmbNotifications",
        QStringLiteral("Afficher une notification du bureau pour les messages re\u00e7us pendant "
                       "que la fen\u00eatre n'est pas active : jamais, pour ceux qui citent votre "
                       "nom ou un mot d'alerte, ou pour chaque message."));
    cmbNotifications->addItems({QStringLiteral("Jamais"),
                                QStringLiteral("Quand mon nom est cit\u00e9"),
                                QStringLiteral("Pour chaque message")});
    lblNotifications = MakeLabel(grpAlertes, "lblNotifications",
                                 QStringLiteral("Notifications du &bureau"), cmbNotifications);
    // The toolkit reads a combo box under its current row, named by its label; the list it pops
    // up takes the label's caption.
    cmbNotifications->view()->setAccessibleName(Spoken(lblNotifications->text()));
    ckbInactive = MakeCheckBox(
        grpAlertes, "ckbInactive",
        QStringLiteral("Son et clignotement seulement si la fen\u00eatre est &inactive"),
        QStringLiteral("Ne jouer le son et ne faire clignoter la fen\u00eatre que lorsqu'elle "
                       "n'est pas la fen\u00eatre active."));
    edtMots = Named(new QLineEdit(grpAlertes), "edtMots",
                    QStringLiteral("Autres mots, s\u00e9par\u00e9s par des virgules, qui comptent "
                                   "comme une mention de votre nom : la ligne est en gras et "
                                   "peut donner une notification."));
    edtMots->setPlaceholderText(QStringLiteral("mot, autre mot"));
    lblMots = MakeLabel(grpAlertes, "lblMots", QStringLiteral("&Mots d'alerte"), edtMots);
    ckbZoneNotification = MakeCheckBox(
        grpAlertes, "ckbZoneNotification", QStringLiteral("Ic\u00f4ne dans la zone de &notification"),
        QStringLiteral("Une ic\u00f4ne dans la zone de notification du bureau compte les "
                       "messages re\u00e7us depuis que la fen\u00eatre a \u00e9t\u00e9 active ; "
                       "un clic ram\u00e8ne la fen\u00eatre."));
    auto* alertes = new QFormLayout(grpAlertes);
    alertes->addRow(lblNotifications, cmbNotifications);
    alertes->addRow(ckbInactive);
    alertes->addRow(lblMots, edtMots);
    alertes->addRow(ckbZoneNotification);

    grpFenetre = Named(new QGroupBox(QStringLiteral("Fen\u00eatre et conversation"), this),
                       "grpFenetre", QString());
    ckbBarreEtat = MakeCheckBox(
        grpFenetre, "ckbBarreEtat", QStringLiteral("Afficher une barre d'\u00e9&tat"),
        QStringLiteral("Une ligne sous la barre du bas indique si le port 2200 est \u00e9cout\u00e9, "
                       "le nombre de clients connect\u00e9s et l'\u00e9tat de la connexion au "
                       "serveur."));
    ckbHeure = MakeCheckBox(
        grpFenetre, "ckbHeure", QStringLiteral("Afficher l'&heure des messages"),
        QStringLiteral("Chaque ligne de la conversation commence par l'heure de son "
                       "arriv\u00e9e, en gris."));
    ckbCouleurs = MakeCheckBox(
        grpFenetre, "ckbCouleurs", QStringLiteral("Assombrir les &couleurs trop claires"),
        QStringLiteral("Un nom dont la couleur se lit mal sur le fond blanc est affich\u00e9 plus "
                       "fonc\u00e9, dans la m\u00eame teinte ; la couleur envoy\u00e9e ne change "
                       "pas."));
    lstIgnores = Named(new QListWidget(grpFenetre), "lstIgnores",
                       QStringLiteral("Les lignes de ces personnes ne sont pas affich\u00e9es ici "
                                      "et ne donnent aucune alerte ; elles sont toujours "
                                      "transmises aux autres clients."));
    lstIgnores->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lstIgnores->setFixedHeight(lstIgnores->fontMetrics().height() * 4 + 8);
    lblIgnores = MakeLabel(grpFenetre, "lblIgnores", QStringLiteral("Personnes i&gnor\u00e9es"),
                           lstIgnores);
    lstIgnores->setAccessibleName(Spoken(lblIgnores->text())); // a list view has no label's name
    btnRetirer = Named(new QPushButton(QStringLiteral("&Retirer"), grpFenetre), "btnRetirer",
                       QStringLiteral("Retirer de la liste les personnes choisies : leurs lignes "
                                      "seront de nouveau affich\u00e9es."));
    btnRetirer->setAutoDefault(false);
    auto* ignores = new QHBoxLayout;
    ignores->addWidget(lstIgnores, 1);
    ignores->addWidget(btnRetirer, 0, Qt::AlignTop);
    auto* fenetre = new QVBoxLayout(grpFenetre);
    fenetre->addWidget(ckbBarreEtat);
    fenetre->addWidget(ckbHeure);
    fenetre->addWidget(ckbCouleurs);
    fenetre->addWidget(lblIgnores);
    fenetre->addLayout(ignores);

    grpHistorique = Named(new QGroupBox(tr("Historique"), this), "grpHistorique", QString());
    ckbHistorique = MakeCheckBox(
        grpHistorique, "ckbHistorique", tr("Garder l'hi&storique de la conversation"),
        tr("Chaque ligne affichée est écrite, avec son heure, dans un fichier texte "
           "par jour, que la fenêtre Historique permet de rechercher."));
    edtJours = Named(new QSpinBox(grpHistorique), "edtJours",
                     tr("Les jours plus anciens sont effacés au démarrage ; 0 les garde "
                        "tous."));
    edtJours->setRange(0, kMaxHistoryDays);
    edtJours->setSpecialValueText(tr("Tous"));
    edtJours->setSuffix(tr(" jours"));
    lblJours = MakeLabel(grpHistorique, "lblJours", tr("&Jours gardés"), edtJours);
    lblDossier = new QLabel(grpHistorique);
    lblDossier->setObjectName(QStringLiteral("lblDossier"));
    lblDossier->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    lblDossier->setWordWrap(true);
    btnEffacer = Named(new QPushButton(tr("E&ffacer l'historique"), grpHistorique), "btnEffacer",
                       tr("Effacer tous les fichiers de l'historique et son index, après "
                          "confirmation."));
    btnEffacer->setAutoDefault(false);
    auto* historique = new QFormLayout(grpHistorique);
    historique->addRow(ckbHistorique);
    historique->addRow(lblJours, edtJours);
    historique->addRow(lblDossier);
    historique->addRow(btnEffacer);
    ShowHistoryFolder(QString());
    ConfirmClear = [](QWidget* parent) {
        return QMessageBox::question(parent, tr("Effacer l'historique"),
                                     tr("Effacer tout l'historique de la conversation ? Les "
                                        "fichiers sont supprimés définitivement."),
                                     QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
               QMessageBox::Yes;
    };

    // OK and Annuler as in the sound options dialog: the same glyphs and sizes.
    bbtOk = Named(new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton),
                                  QStringLiteral("OK"), this),
                  "bbtOk", QStringLiteral("Enregistrer les pr\u00e9f\u00e9rences et fermer"));
    bbtAnnuler = Named(new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton),
                                       QStringLiteral("Annuler"), this),
                       "bbtAnnuler", QStringLiteral("Fermer sans rien changer"));
    bbtOk->setFixedSize(105, 33);
    bbtAnnuler->setFixedSize(97, 33);
    bbtOk->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(bbtOk);
    buttons->addSpacing(19);
    buttons->addWidget(bbtAnnuler);
    buttons->addStretch(1);

    auto* all = new QVBoxLayout(this);
    all->setContentsMargins(8, 8, 8, 8);
    all->addWidget(grpConnexion);
    all->addWidget(grpAlertes);
    all->addWidget(grpFenetre);
    all->addWidget(grpHistorique);
    all->addLayout(buttons);
}

void TfrmPreferences::SetTabOrder() {
    QWidget* const order[] = {ckbReconnexion, ckbKeepAlive, cmbNotifications, ckbInactive,
                              edtMots,        ckbZoneNotification, ckbBarreEtat, ckbHeure,
                              ckbCouleurs,    lstIgnores,     btnRetirer,   ckbHistorique,
                              edtJours,       btnEffacer,     bbtOk,        bbtAnnuler};
    for (size_t i = 1; i < std::size(order); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

void TfrmPreferences::ConnectHandlers() {
    connect(bbtOk, &QPushButton::clicked, this, [this] { done(mrOk); });
    connect(bbtAnnuler, &QPushButton::clicked, this, &TfrmPreferences::reject);
    connect(btnRetirer, &QPushButton::clicked, this, &TfrmPreferences::btnRetirerClick);
    connect(btnEffacer, &QPushButton::clicked, this, &TfrmPreferences::btnEffacerClick);
    connect(lstIgnores, &QListWidget::itemSelectionChanged, this,
            [this] { btnRetirer->setEnabled(!lstIgnores->selectedItems().isEmpty()); });
}

void TfrmPreferences::ShowPreferences(const Preferences& p) {
    shown_ = p;
    ckbReconnexion->setChecked(p.Reconnect);
    ckbKeepAlive->setChecked(p.KeepAlive);
    for (int i = 0; i < int(std::size(kNotifyModes)); ++i)
        if (kNotifyModes[i] == p.Notify)
            cmbNotifications->setCurrentIndex(i);
    ckbInactive->setChecked(p.OnlyWhenInactive);
    edtMots->setText(p.HighlightWords.join(QStringLiteral(", ")));
    ckbZoneNotification->setChecked(p.TrayEnabled);
    ckbBarreEtat->setChecked(p.StatusBar);
    ckbHeure->setChecked(p.Timestamps);
    ckbCouleurs->setChecked(p.ReadableColours);
    lstIgnores->clear();
    lstIgnores->addItems(p.Ignored);
    btnRetirer->setEnabled(false);
    ckbHistorique->setChecked(p.HistoryKeep);
    edtJours->setValue(p.HistoryDays);
}

Preferences TfrmPreferences::ChosenPreferences() const {
    Preferences p = shown_;
    p.Reconnect = ckbReconnexion->isChecked();
    p.KeepAlive = ckbKeepAlive->isChecked();
    p.Notify = kNotifyModes[std::max(0, cmbNotifications->currentIndex())];
    p.OnlyWhenInactive = ckbInactive->isChecked();
    p.HighlightWords = SplitList(edtMots->text());
    p.TrayEnabled = ckbZoneNotification->isChecked();
    p.StatusBar = ckbBarreEtat->isChecked();
    p.Timestamps = ckbHeure->isChecked();
    p.ReadableColours = ckbCouleurs->isChecked();
    p.Ignored.clear();
    for (int i = 0; i < lstIgnores->count(); ++i)
        p.Ignored << lstIgnores->item(i)->text();
    p.HistoryKeep = ckbHistorique->isChecked();
    p.HistoryDays = edtJours->value();
    return p;
}

// The focus stays in the list, on the row that took the place of the first one removed.
void TfrmPreferences::btnRetirerClick() {
    const QList<QListWidgetItem*> chosen = lstIgnores->selectedItems();
    if (chosen.isEmpty())
        return;
    int next = lstIgnores->count();
    for (QListWidgetItem* item : chosen)
        next = std::min(next, lstIgnores->row(item));
    qDeleteAll(chosen);
    if (lstIgnores->count() > 0)
        lstIgnores->setCurrentRow(std::min(next, lstIgnores->count() - 1));
    lstIgnores->setFocus();
}

void TfrmPreferences::ShowHistoryFolder(const QString& folder) {
    lblDossier->setText(folder.isEmpty() ? QString()
                                         : tr("L'historique est gardé dans %1").arg(folder));
    lblDossier->setVisible(!folder.isEmpty());
}

// The history goes at once, whatever OK or Annuler does next.
void TfrmPreferences::btnEffacerClick() {
    if (!ClearHistory || !ConfirmClear || !ConfirmClear(this))
        return;
    QString error;
    if (ClearHistory(&error)) {
        btnEffacer->setText(tr("Historique effacé"));
        btnEffacer->setEnabled(false);
    } else {
        QMessageBox::warning(this, tr("Effacer l'historique"),
                             tr("L'historique n'a pas pu être effacé entièrement : %1").arg(error));
    }
}

void TfrmPreferences::reject() { done(mrCancel); }

TModalResult TfrmPreferences::ShowModal() { return exec() == mrOk ? mrOk : mrCancel; }
