// PreferencesDialog: the keys of jaselle.conf in three groups (the connection, the alerts, the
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
    // remove() changes the string in place, hence the copy. "Notifications du &bureau" becomes
    // "Notifications du bureau".
    QString text = caption;
    return text.remove(QLatin1Char('&'));
}

// Hands the widget back in its own type, so a control can be made, named and described in one
// expression and still be stored in a typed member.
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
    // The buddy must exist before its label, which is why each labelled control is made first and
    // its label after it, whatever their order on the screen.
    auto* label = new QLabel(caption, parent);
    label->setObjectName(QLatin1String(objectName));
    label->setBuddy(buddy);
    return label;
}

// The rows of NotifyChoice, in the order of NotifyMode.
const NotifyMode kNotifyModes[] = {NotifyMode::Off, NotifyMode::Mentions, NotifyMode::All};

} // namespace

// The order of the calls matters. CreateControls sets the pointers the next three steps use, and
// the bindings must exist before ShowPreferences goes over them. Showing default preferences at
// the end gives the controls and shown_ a matching start, so ChosenPreferences has a full set to
// work from even before a caller shows its own.
PreferencesDialog::PreferencesDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName(QStringLiteral("PreferencesDialog"));
    setWindowTitle(PreferencesDialog::tr("Préférences"));
    // Set before the controls are made: they inherit the font, and the height of IgnoredList is
    // computed from its metrics.
    setFont(DialogFont());
    CreateControls();
    BindControls();
    SetTabOrder();
    ConnectHandlers();
    ShowPreferences(Preferences{});
    // The dialog keeps to the size its layout asks for. The user cannot resize it, but it grows or
    // shrinks by itself when FolderLabel is shown or hidden.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
}

// Builds each group with its controls and its own layout, then stacks the groups in the dialog's
// layout. A control's parent is its group box, so the widgets are deleted with the dialog. No
// preference is read here; values arrive later through the bindings.
void PreferencesDialog::CreateControls() {
    ConnectionGroup = Named(new QGroupBox(PreferencesDialog::tr("Connexion au serveur"), this),
                         "ConnectionGroup", QString());
    ReconnectBox = MakeCheckBox(
        ConnectionGroup, "ReconnectBox", PreferencesDialog::tr("Se reconnecter &automatiquement"),
        PreferencesDialog::tr("Quand la connexion au serveur est perdue sans que vous l'ayez coupée, "
                       "réessayer après 2 secondes, puis en doublant le délai "
                       "jusqu'à une minute, tant qu'il le faut."));
    KeepAliveBox = MakeCheckBox(
        ConnectionGroup, "KeepAliveBox", PreferencesDialog::tr("Détecter les connexions &perdues"),
        PreferencesDialog::tr("Sonder les connexions silencieuses (keepalive TCP) pour remarquer en "
                       "90 secondes environ un correspondant disparu : ordinateur en veille, "
                       "câble débranché."));
    AnnounceBox = MakeCheckBox(
        ConnectionGroup, "AnnounceBox", PreferencesDialog::tr("Ann&oncer ce nœud sur le réseau local"),
        PreferencesDialog::tr("Tant que ce nœud écoute, le faire connaître aux autres nœuds Jaselle du réseau "
           "local (DNS-SD par le démon Avahi), qui le trouvent dans « Nœuds du réseau ». Les "
           "nœuds Windows ne le voient pas."));
    auto* connexion = new QVBoxLayout(ConnectionGroup);
    connexion->addWidget(ReconnectBox);
    connexion->addWidget(KeepAliveBox);
    connexion->addWidget(AnnounceBox);

    AlertsGroup = Named(new QGroupBox(PreferencesDialog::tr("Alertes"), this), "AlertsGroup", QString());
    NotifyChoice = Named(
        new QComboBox(AlertsGroup), "NotifyChoice",
        PreferencesDialog::tr("Afficher une notification du bureau pour les messages reçus pendant "
                       "que la fenêtre n'est pas active : jamais, pour ceux qui citent votre "
                       "nom ou un mot d'alerte, ou pour chaque message."));
    // The rows must stay in the order of kNotifyModes, because the binding turns a row number
    // straight into a mode: row 1 is NotifyMode::Mentions. A row added or moved here needs the
    // same change there.
    NotifyChoice->addItems({PreferencesDialog::tr("Jamais"),
                                PreferencesDialog::tr("Quand mon nom est cité"),
                                PreferencesDialog::tr("Pour chaque message")});
    NotifyLabel = MakeLabel(AlertsGroup, "NotifyLabel",
                                 PreferencesDialog::tr("Notifications du &bureau"), NotifyChoice);
    // The toolkit reads a combo box under its current row, named by its label; the list it pops
    // up takes the label's caption.
    NotifyChoice->view()->setAccessibleName(Spoken(NotifyLabel->text()));
    InactiveBox = MakeCheckBox(
        AlertsGroup, "InactiveBox",
        PreferencesDialog::tr("Son et clignotement seulement si la fenêtre est &inactive"),
        PreferencesDialog::tr("Ne jouer le son et ne faire clignoter la fenêtre que lorsqu'elle "
                       "n'est pas la fenêtre active."));
    WordsEdit = Named(new QLineEdit(AlertsGroup), "WordsEdit",
                    PreferencesDialog::tr("Autres mots, séparés par des virgules, qui comptent "
                                   "comme une mention de votre nom : la ligne est en gras et "
                                   "peut donner une notification."));
    WordsEdit->setPlaceholderText(PreferencesDialog::tr("mot, autre mot"));
    WordsLabel = MakeLabel(AlertsGroup, "WordsLabel", PreferencesDialog::tr("&Mots d'alerte"), WordsEdit);
    TrayBox = MakeCheckBox(
        AlertsGroup, "TrayBox", PreferencesDialog::tr("Icône dans la zone de &notification"),
        PreferencesDialog::tr("Une icône dans la zone de notification du bureau compte les "
                       "messages reçus depuis que la fenêtre a été active ; "
                       "un clic ramène la fenêtre."));
    // A check box carries its own caption, so it is added as a single widget that spans both
    // columns; the combo box and the edit are paired with their labels.
    auto* alertes = new QFormLayout(AlertsGroup);
    alertes->addRow(NotifyLabel, NotifyChoice);
    alertes->addRow(InactiveBox);
    alertes->addRow(WordsLabel, WordsEdit);
    alertes->addRow(TrayBox);

    WindowGroup = Named(new QGroupBox(PreferencesDialog::tr("Fenêtre et conversation"), this),
                       "WindowGroup", QString());
    StatusBarBox = MakeCheckBox(
        WindowGroup, "StatusBarBox", PreferencesDialog::tr("Afficher une barre d'é&tat"),
        PreferencesDialog::tr("Une ligne sous la barre du bas indique si le port 2200 est écouté, "
                       "le nombre de clients connectés et l'état de la connexion au "
                       "serveur."));
    TimesBox = MakeCheckBox(
        WindowGroup, "TimesBox", PreferencesDialog::tr("Afficher l'&heure des messages"),
        PreferencesDialog::tr("Chaque ligne de la conversation commence par l'heure de son "
                       "arrivée, en gris."));
    ColoursBox = MakeCheckBox(
        WindowGroup, "ColoursBox", PreferencesDialog::tr("Assombrir les &couleurs trop claires"),
        PreferencesDialog::tr("Un nom dont la couleur se lit mal sur le fond blanc est affiché plus "
                       "foncé, dans la même teinte ; la couleur envoyée ne change "
                       "pas."));
    IgnoredList = Named(new QListWidget(WindowGroup), "IgnoredList",
                       PreferencesDialog::tr("Les lignes de ces personnes ne sont pas affichées ici "
                                      "et ne donnent aucune alerte ; elles sont toujours "
                                      "transmises aux autres clients."));
    // Lets the user pick several rows with Ctrl or Shift, which is why RemoveSelected works on a
    // list of items.
    IgnoredList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Four lines of text in the current font plus 8 pixels; a longer list scrolls inside this
    // height instead of stretching the dialog.
    IgnoredList->setFixedHeight(IgnoredList->fontMetrics().height() * 4 + 8);
    IgnoredLabel = MakeLabel(WindowGroup, "IgnoredLabel", PreferencesDialog::tr("Personnes i&gnorées"),
                           IgnoredList);
    IgnoredList->setAccessibleName(Spoken(IgnoredLabel->text())); // a list view has no label's name
    RemoveButton = Named(new QPushButton(PreferencesDialog::tr("&Retirer"), WindowGroup), "RemoveButton",
                       PreferencesDialog::tr("Retirer de la liste les personnes choisies : leurs lignes "
                                      "seront de nouveau affichées."));
    // A push button in a dialog is auto-default unless told otherwise, and would take Enter while
    // it has the focus. With this off, Enter stays with OK and Space presses the button.
    RemoveButton->setAutoDefault(false);
    auto* ignores = new QHBoxLayout;
    ignores->addWidget(IgnoredList, 1);
    ignores->addWidget(RemoveButton, 0, Qt::AlignTop);
    // Each language under its own name, whatever the interface's language.
    LanguageChoice = Named(new QComboBox(WindowGroup), "LanguageChoice",
                           PreferencesDialog::tr("La langue des fenêtres, des menus et des messages "
                                                 "de Jaselle, au prochain démarrage. Ce qui est "
                                                 "envoyé aux autres ne change pas."));
    // The row numbers are part of the binding: row 0 is French and row 1 is English. Neither name
    // goes through tr(), so a user who cannot read the current language still finds their own.
    LanguageChoice->addItem(QStringLiteral("Fran\u00e7ais"));
    LanguageChoice->addItem(QStringLiteral("English"));
    LanguageLabel = MakeLabel(WindowGroup, "LanguageLabel", PreferencesDialog::tr("&Langue"), LanguageChoice);
    LanguageChoice->view()->setAccessibleName(Spoken(LanguageLabel->text()));
    LanguageNote = Named(new QLabel(PreferencesDialog::tr("(au prochain démarrage)"), WindowGroup),
                         "LanguageNote", QString());
    auto* language = new QHBoxLayout;
    language->addWidget(LanguageLabel);
    language->addWidget(LanguageChoice);
    // The stretch goes to the note, so the combo box keeps its natural width beside its label.
    language->addWidget(LanguageNote, 1);
    auto* fenetre = new QVBoxLayout(WindowGroup);
    fenetre->addWidget(StatusBarBox);
    fenetre->addWidget(TimesBox);
    fenetre->addWidget(ColoursBox);
    fenetre->addWidget(IgnoredLabel);
    fenetre->addLayout(ignores);
    fenetre->addLayout(language);

    // OK and Annuler as in the sound options dialog: the same glyphs and sizes.
    OkButton = Named(new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton),
                                  PreferencesDialog::tr("OK"), this),
                  "OkButton", PreferencesDialog::tr("Enregistrer les préférences et fermer"));
    CancelButton = Named(new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton),
                                       PreferencesDialog::tr("Annuler"), this),
                       "CancelButton", PreferencesDialog::tr("Fermer sans rien changer"));
    OkButton->setFixedSize(105, 33);
    CancelButton->setFixedSize(97, 33);
    OkButton->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OkButton);
    // The gap of the sound options dialog: OK starts at 48 and is 105 wide, so it ends at 153, and
    // Annuler starts at 172, which leaves 19. The equal stretches on both sides centre the pair.
    buttons->addSpacing(19);
    buttons->addWidget(CancelButton);
    buttons->addStretch(1);

    // Made after the two buttons but placed above them by the layout at the end. Only the layout
    // decides where it appears; SetTabOrder puts the keyboard order right.
    HistoryGroup = Named(new QGroupBox(tr("Historique"), this), "HistoryGroup", QString());
    KeepHistoryBox = MakeCheckBox(
        HistoryGroup, "KeepHistoryBox", tr("Garder l'hi&storique de la conversation"),
        tr("Chaque ligne affichée est écrite, avec son heure, dans un fichier texte "
           "par jour, que la fenêtre Historique permet de rechercher."));
    DaysEdit = Named(new QSpinBox(HistoryGroup), "DaysEdit",
                     tr("Les jours plus anciens sont effacés au démarrage ; 0 les garde "
                        "tous."));
    // The spin box also clamps values set from code. A stored number of days outside this range is
    // shown as the nearest limit, and that limit is what ChosenPreferences returns.
    DaysEdit->setRange(0, kMaxHistoryDays);
    // Shown in place of the number at the minimum, here 0, and without the suffix: 0 reads "Tous"
    // while 7 reads "7 jours". The minimum must stay 0 for this text to match its meaning.
    DaysEdit->setSpecialValueText(tr("Tous"));
    DaysEdit->setSuffix(tr(" jours"));
    DaysLabel = MakeLabel(HistoryGroup, "DaysLabel", tr("&Jours gardés"), DaysEdit);
    FolderLabel = new QLabel(HistoryGroup);
    FolderLabel->setObjectName(QStringLiteral("FolderLabel"));
    // Lets the user select the folder's path and copy it, with the mouse or from the keyboard.
    FolderLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    FolderLabel->setWordWrap(true);
    ClearHistoryButton = Named(new QPushButton(tr("E&ffacer l'historique"), HistoryGroup),
                               "ClearHistoryButton",
                               tr("Effacer tous les fichiers de l'historique et son index, "
                                  "après confirmation."));
    ClearHistoryButton->setAutoDefault(false);
    auto* historique = new QFormLayout(HistoryGroup);
    historique->addRow(KeepHistoryBox);
    historique->addRow(DaysLabel, DaysEdit);
    historique->addRow(FolderLabel);
    historique->addRow(ClearHistoryButton);
    // With no folder known yet the label starts hidden and takes no room in the form.
    ShowHistoryFolder(QString());
    // A function held in a member, so the question can be replaced by another. This one has No as
    // its default button, so pressing Enter at once erases nothing; closing the box without an
    // answer counts as No too.
    ConfirmClear = [](QWidget* parent) {
        return QMessageBox::question(parent, tr("Effacer l'historique"),
                                     tr("Effacer tout l'historique de la conversation ? Les "
                                        "fichiers sont supprimés définitivement."),
                                     QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
               QMessageBox::Yes;
    };

    auto* all = new QVBoxLayout(this);
    all->setContentsMargins(8, 8, 8, 8);
    all->addWidget(ConnectionGroup);
    all->addWidget(AlertsGroup);
    all->addWidget(WindowGroup);
    all->addWidget(HistoryGroup);
    all->addLayout(buttons);
}

// Chains each control to the one before it, 18 controls in 17 calls. Without this the focus would
// follow the order of creation and reach OK and Annuler before the history group. A new control
// needs its place in this table as well as in its layout.
void PreferencesDialog::SetTabOrder() {
    QWidget* const order[] = {ReconnectBox, KeepAliveBox, AnnounceBox,  NotifyChoice,
                              InactiveBox,  WordsEdit,    TrayBox,      StatusBarBox,
                              TimesBox,     ColoursBox,   IgnoredList,  RemoveButton,
                              LanguageChoice, KeepHistoryBox, DaysEdit, ClearHistoryButton,
                              OkButton,     CancelButton};
    for (size_t i = 1; i < std::size(order); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

void PreferencesDialog::ConnectHandlers() {
    // Closes with the result ShowModal looks for. Nothing is stored here: the caller reads the
    // choices with ChosenPreferences.
    connect(OkButton, &QPushButton::clicked, this, [this] { done(mrOk); });
    connect(CancelButton, &QPushButton::clicked, this, &PreferencesDialog::reject);
    connect(RemoveButton, &QPushButton::clicked, this, &PreferencesDialog::RemoveSelected);
    connect(ClearHistoryButton, &QPushButton::clicked, this, &PreferencesDialog::EraseHistory);
    // The button follows the selection, so it can be pressed only while there is something to
    // remove.
    connect(IgnoredList, &QListWidget::itemSelectionChanged, this,
            [this] { RemoveButton->setEnabled(!IgnoredList->selectedItems().isEmpty()); });
}

// Each control stands for one key of the table; showing and reading the preferences go over
// these bindings, so a key is shown and read in one place.
void PreferencesDialog::Bind(QCheckBox* box, bool Preferences::*key) {
    // A binding is a pair of functions, Show from the preferences to the control and Take the
    // other way. The pointer to member says which key, so one overload serves all keys of the same
    // type.
    bindings_.push_back({[box, key](const Preferences& p) { box->setChecked(p.*key); },
                         [box, key](Preferences& p) { p.*key = box->isChecked(); }});
}

void PreferencesDialog::Bind(QComboBox* box, NotifyMode Preferences::*key) {
    bindings_.push_back({[box, key](const Preferences& p) {
                             // Looks for the row whose mode equals the key's value. A mode that is
                             // not in the table leaves the current row as it is.
                             for (int i = 0; i < int(std::size(kNotifyModes)); ++i)
                                 if (kNotifyModes[i] == p.*key)
                                     box->setCurrentIndex(i);
                         },
                         [box, key](Preferences& p) {
                             // currentIndex() is -1 when no row is chosen. The lower bound turns
                             // that into row 0, NotifyMode::Off, instead of reading before the
                             // start of the table.
                             p.*key = kNotifyModes[std::max(0, box->currentIndex())];
                         }});
}

// The rows of LanguageChoice, in the order of InterfaceLanguage.
void PreferencesDialog::Bind(QComboBox* box, InterfaceLanguage Preferences::*key) {
    bindings_.push_back({[box, key](const Preferences& p) {
                             // English is the one value tested for; any other shows the French
                             // row. Take makes the same choice in reverse, so no row at all also
                             // gives French.
                             box->setCurrentIndex(p.*key == InterfaceLanguage::En ? 1 : 0);
                         },
                         [box, key](Preferences& p) {
                             p.*key = box->currentIndex() == 1 ? InterfaceLanguage::En
                                                               : InterfaceLanguage::Fr;
                         }});
}

// The list is edited as one line of text: the words "chat" and "salle" show as "chat, salle", and
// SplitList turns the line back into a list when the choices are read.
void PreferencesDialog::Bind(QLineEdit* edit, QStringList Preferences::*key) {
    bindings_.push_back(
        {[edit, key](const Preferences& p) { edit->setText((p.*key).join(QStringLiteral(", "))); },
         [edit, key](Preferences& p) { p.*key = SplitList(edit->text()); }});
}

void PreferencesDialog::Bind(QListWidget* list, QStringList Preferences::*key) {
    bindings_.push_back({[list, key](const Preferences& p) {
                             // Cleared first, or a second showing would add the names again below
                             // the old ones. Take clears its list for a like reason: it starts as
                             // a copy of the shown preferences, which already holds the names.
                             list->clear();
                             list->addItems(p.*key);
                         },
                         [list, key](Preferences& p) {
                             (p.*key).clear();
                             for (int i = 0; i < list->count(); ++i)
                                 (p.*key) << list->item(i)->text();
                         }});
}

void PreferencesDialog::Bind(QSpinBox* edit, int Preferences::*key) {
    bindings_.push_back({[edit, key](const Preferences& p) { edit->setValue(p.*key); },
                         [edit, key](Preferences& p) { p.*key = edit->value(); }});
}

// The types of the control and of the key pick the Bind overload. Each binding touches its own
// control and key, so their order does not matter. A key left out here is neither shown nor read,
// and ChosenPreferences returns it as it was given.
void PreferencesDialog::BindControls() {
    Bind(ReconnectBox, &Preferences::Reconnect);
    Bind(KeepAliveBox, &Preferences::KeepAlive);
    Bind(AnnounceBox, &Preferences::Announce);
    Bind(NotifyChoice, &Preferences::Notify);
    Bind(InactiveBox, &Preferences::OnlyWhenInactive);
    Bind(WordsEdit, &Preferences::HighlightWords);
    Bind(TrayBox, &Preferences::TrayEnabled);
    Bind(StatusBarBox, &Preferences::StatusBar);
    Bind(TimesBox, &Preferences::Timestamps);
    Bind(ColoursBox, &Preferences::ReadableColours);
    Bind(IgnoredList, &Preferences::Ignored);
    Bind(LanguageChoice, &Preferences::Language);
    Bind(KeepHistoryBox, &Preferences::HistoryKeep);
    Bind(DaysEdit, &Preferences::HistoryDays);
}

void PreferencesDialog::ShowPreferences(const Preferences& p) {
    // Kept whole as the base for ChosenPreferences, including the keys that have no control.
    shown_ = p;
    for (const Binding& binding : bindings_)
        binding.Show(p);
    // A refilled list has no selected row. The button is set here directly instead of relying on
    // the list to signal a change of selection, which it need not do when nothing was selected
    // before.
    RemoveButton->setEnabled(false);
}

// Keys without a control keep what was shown.
Preferences PreferencesDialog::ChosenPreferences() const {
    // Works on a copy, so it can be called repeatedly and shown_ keeps the values last given to
    // ShowPreferences, whatever the user has changed since.
    Preferences p = shown_;
    for (const Binding& binding : bindings_)
        binding.Take(p);
    return p;
}

// The focus stays in the list, on the row that took the place of the first one removed.
void PreferencesDialog::RemoveSelected() {
    const QList<QListWidgetItem*> chosen = IgnoredList->selectedItems();
    if (chosen.isEmpty())
        return;
    // Starts one past the last row, then drops to the lowest chosen row. This has to come before
    // the deletion, after which the items no longer exist and the rows are renumbered.
    int next = IgnoredList->count();
    for (QListWidgetItem* item : chosen)
        next = std::min(next, IgnoredList->row(item));
    // Deleting an item also takes it out of its list widget, so no separate removal is needed.
    qDeleteAll(chosen);
    // With rows 1 and 3 chosen out of five, next is 1 and the focus lands on the former row 2.
    // With rows 3 and 4 chosen, next is 3 but three rows remain, so the bound gives row 2, the new
    // last one. An emptied list has no row to choose.
    if (IgnoredList->count() > 0)
        IgnoredList->setCurrentRow(std::min(next, IgnoredList->count() - 1));
    IgnoredList->setFocus();
}

// An empty folder hides the label, so the form shows no sentence without its path.
void PreferencesDialog::ShowHistoryFolder(const QString& folder) {
    FolderLabel->setText(folder.isEmpty() ? QString()
                                          : tr("L'historique est gardé dans %1").arg(folder));
    FolderLabel->setVisible(!folder.isEmpty());
}

// The history goes at once, whatever OK or Annuler does next.
void PreferencesDialog::EraseHistory() {
    // Both functions must be set before the question is asked. With no ClearHistory the button
    // does nothing at all, and the user is not asked to confirm an erasure that could not follow.
    if (!ClearHistory || !ConfirmClear || !ConfirmClear(this))
        return;
    QString error;
    if (ClearHistory(&error)) {
        // The button itself reports the success and is switched off. ShowPreferences does not turn
        // it on again, so it stays so when the same dialog is shown another time.
        ClearHistoryButton->setText(tr("Historique effacé"));
        ClearHistoryButton->setEnabled(false);
    } else {
        // The text ClearHistory left in error completes the message. The button stays enabled, so
        // the user can try again.
        QMessageBox::warning(this, tr("Effacer l'historique"),
                             tr("L'historique n'a pas pu être effacé entièrement : %1").arg(error));
    }
}

// QDialog calls reject() for Esc and for the close box, so overriding it gives them the same
// result as Annuler.
void PreferencesDialog::reject() { done(mrCancel); }

// Any result other than mrOk counts as a cancel. Cancelling does not put the controls back: a
// caller that shows the same dialog again calls ShowPreferences first to drop the abandoned
// changes.
TModalResult PreferencesDialog::ShowModal() { return exec() == mrOk ? mrOk : mrCancel; }
