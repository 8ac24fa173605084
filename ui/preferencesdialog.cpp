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
#include <QPushButton>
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
    setWindowTitle(TfrmPreferences::tr("Préférences"));
    setFont(DialogFont());
    CreateControls();
    SetTabOrder();
    ConnectHandlers();
    ShowPreferences(Preferences{});
    layout()->setSizeConstraint(QLayout::SetFixedSize);
}

void TfrmPreferences::CreateControls() {
    grpConnexion = Named(new QGroupBox(TfrmPreferences::tr("Connexion au serveur"), this),
                         "grpConnexion", QString());
    ckbReconnexion = MakeCheckBox(
        grpConnexion, "ckbReconnexion", TfrmPreferences::tr("Se reconnecter &automatiquement"),
        TfrmPreferences::tr("Quand la connexion au serveur est perdue sans que vous l'ayez coupée, "
                       "réessayer après 2 secondes, puis en doublant le délai "
                       "jusqu'à une minute, tant qu'il le faut."));
    ckbKeepAlive = MakeCheckBox(
        grpConnexion, "ckbKeepAlive", TfrmPreferences::tr("Détecter les connexions &perdues"),
        TfrmPreferences::tr("Sonder les connexions silencieuses (keepalive TCP) pour remarquer en "
                       "90 secondes environ un correspondant disparu : ordinateur en veille, "
                       "câble débranché."));
    auto* connexion = new QVBoxLayout(grpConnexion);
    connexion->addWidget(ckbReconnexion);
    connexion->addWidget(ckbKeepAlive);

    grpAlertes = Named(new QGroupBox(TfrmPreferences::tr("Alertes"), this), "grpAlertes", QString());
    cmbNotifications = Named(
        new QComboBox(grpAlertes), "cmbNotifications",
        TfrmPreferences::tr("Afficher une notification du bureau pour les messages reçus pendant "
                       "que la fenêtre n'est pas active : jamais, pour ceux qui citent votre "
                       "nom ou un mot d'alerte, ou pour chaque message."));
    cmbNotifications->addItems({TfrmPreferences::tr("Jamais"),
                                TfrmPreferences::tr("Quand mon nom est cité"),
                                TfrmPreferences::tr("Pour chaque message")});
    lblNotifications = MakeLabel(grpAlertes, "lblNotifications",
                                 TfrmPreferences::tr("Notifications du &bureau"), cmbNotifications);
    // The toolkit reads a combo box under its current row, named by its label; the list it pops
    // up takes the label's caption.
    cmbNotifications->view()->setAccessibleName(Spoken(lblNotifications->text()));
    ckbInactive = MakeCheckBox(
        grpAlertes, "ckbInactive",
        TfrmPreferences::tr("Son et clignotement seulement si la fenêtre est &inactive"),
        TfrmPreferences::tr("Ne jouer le son et ne faire clignoter la fenêtre que lorsqu'elle "
                       "n'est pas la fenêtre active."));
    edtMots = Named(new QLineEdit(grpAlertes), "edtMots",
                    TfrmPreferences::tr("Autres mots, séparés par des virgules, qui comptent "
                                   "comme une mention de votre nom : la ligne est en gras et "
                                   "peut donner une notification."));
    edtMots->setPlaceholderText(TfrmPreferences::tr("mot, autre mot"));
    lblMots = MakeLabel(grpAlertes, "lblMots", TfrmPreferences::tr("&Mots d'alerte"), edtMots);
    ckbZoneNotification = MakeCheckBox(
        grpAlertes, "ckbZoneNotification", TfrmPreferences::tr("Icône dans la zone de &notification"),
        TfrmPreferences::tr("Une icône dans la zone de notification du bureau compte les "
                       "messages reçus depuis que la fenêtre a été active ; "
                       "un clic ramène la fenêtre."));
    auto* alertes = new QFormLayout(grpAlertes);
    alertes->addRow(lblNotifications, cmbNotifications);
    alertes->addRow(ckbInactive);
    alertes->addRow(lblMots, edtMots);
    alertes->addRow(ckbZoneNotification);

    grpFenetre = Named(new QGroupBox(TfrmPreferences::tr("Fenêtre et conversation"), this),
                       "grpFenetre", QString());
    ckbBarreEtat = MakeCheckBox(
        grpFenetre, "ckbBarreEtat", TfrmPreferences::tr("Afficher une barre d'é&tat"),
        TfrmPreferences::tr("Une ligne sous la barre du bas indique si le port 2200 est écouté, "
                       "le nombre de clients connectés et l'état de la connexion au "
                       "serveur."));
    ckbHeure = MakeCheckBox(
        grpFenetre, "ckbHeure", TfrmPreferences::tr("Afficher l'&heure des messages"),
        TfrmPreferences::tr("Chaque ligne de la conversation commence par l'heure de son "
                       "arrivée, en gris."));
    ckbCouleurs = MakeCheckBox(
        grpFenetre, "ckbCouleurs", TfrmPreferences::tr("Assombrir les &couleurs trop claires"),
        TfrmPreferences::tr("Un nom dont la couleur se lit mal sur le fond blanc est affiché plus "
                       "foncé, dans la même teinte ; la couleur envoyée ne change "
                       "pas."));
    lstIgnores = Named(new QListWidget(grpFenetre), "lstIgnores",
                       TfrmPreferences::tr("Les lignes de ces personnes ne sont pas affichées ici "
                                      "et ne donnent aucune alerte ; elles sont toujours "
                                      "transmises aux autres clients."));
    lstIgnores->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lstIgnores->setFixedHeight(lstIgnores->fontMetrics().height() * 4 + 8);
    lblIgnores = MakeLabel(grpFenetre, "lblIgnores", TfrmPreferences::tr("Personnes i&gnorées"),
                           lstIgnores);
    lstIgnores->setAccessibleName(Spoken(lblIgnores->text())); // a list view has no label's name
    btnRetirer = Named(new QPushButton(TfrmPreferences::tr("&Retirer"), grpFenetre), "btnRetirer",
                       TfrmPreferences::tr("Retirer de la liste les personnes choisies : leurs lignes "
                                      "seront de nouveau affichées."));
    btnRetirer->setAutoDefault(false);
    auto* ignores = new QHBoxLayout;
    ignores->addWidget(lstIgnores, 1);
    ignores->addWidget(btnRetirer, 0, Qt::AlignTop);
    // Each language under its own name, whatever the interface's language.
    cmbLangue = Named(new QComboBox(grpFenetre), "cmbLangue",
                      TfrmPreferences::tr("La langue des fenêtres, des menus et des messages de "
                                          "Jaselle, au prochain démarrage. Ce qui est envoyé "
                                          "aux autres ne change pas."));
    cmbLangue->addItem(QStringLiteral("Fran\u00e7ais"), QStringLiteral("fr"));
    cmbLangue->addItem(QStringLiteral("English"), QStringLiteral("en"));
    lblLangue = MakeLabel(grpFenetre, "lblLangue", TfrmPreferences::tr("&Langue"), cmbLangue);
    cmbLangue->view()->setAccessibleName(Spoken(lblLangue->text()));
    lblLangueEffet = Named(new QLabel(TfrmPreferences::tr("(au prochain démarrage)"), grpFenetre),
                           "lblLangueEffet", QString());
    auto* langue = new QHBoxLayout;
    langue->addWidget(lblLangue);
    langue->addWidget(cmbLangue);
    langue->addWidget(lblLangueEffet, 1);
    auto* fenetre = new QVBoxLayout(grpFenetre);
    fenetre->addWidget(ckbBarreEtat);
    fenetre->addWidget(ckbHeure);
    fenetre->addWidget(ckbCouleurs);
    fenetre->addWidget(lblIgnores);
    fenetre->addLayout(ignores);
    fenetre->addLayout(langue);

    // OK and Annuler as in the sound options dialog: the same glyphs and sizes.
    bbtOk = Named(new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton),
                                  TfrmPreferences::tr("OK"), this),
                  "bbtOk", TfrmPreferences::tr("Enregistrer les préférences et fermer"));
    bbtAnnuler = Named(new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton),
                                       TfrmPreferences::tr("Annuler"), this),
                       "bbtAnnuler", TfrmPreferences::tr("Fermer sans rien changer"));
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
    all->addLayout(buttons);
}

void TfrmPreferences::SetTabOrder() {
    QWidget* const order[] = {ckbReconnexion, ckbKeepAlive, cmbNotifications, ckbInactive,
                              edtMots,        ckbZoneNotification, ckbBarreEtat, ckbHeure,
                              ckbCouleurs,    lstIgnores,     btnRetirer,   cmbLangue,
                              bbtOk,
                              bbtAnnuler};
    for (size_t i = 1; i < std::size(order); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

void TfrmPreferences::ConnectHandlers() {
    connect(bbtOk, &QPushButton::clicked, this, [this] { done(mrOk); });
    connect(bbtAnnuler, &QPushButton::clicked, this, &TfrmPreferences::reject);
    connect(btnRetirer, &QPushButton::clicked, this, &TfrmPreferences::btnRetirerClick);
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
    cmbLangue->setCurrentIndex(std::max(0, cmbLangue->findData(p.Language)));
    ckbHeure->setChecked(p.Timestamps);
    ckbCouleurs->setChecked(p.ReadableColours);
    lstIgnores->clear();
    lstIgnores->addItems(p.Ignored);
    btnRetirer->setEnabled(false);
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
    p.Language = cmbLangue->currentData().toString();
    p.Timestamps = ckbHeure->isChecked();
    p.ReadableColours = ckbCouleurs->isChecked();
    p.Ignored.clear();
    for (int i = 0; i < lstIgnores->count(); ++i)
        p.Ignored << lstIgnores->item(i)->text();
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

void TfrmPreferences::reject() { done(mrCancel); }

TModalResult TfrmPreferences::ShowModal() { return exec() == mrOk ? mrOk : mrCancel; }
