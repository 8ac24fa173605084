#include "ui/jaselle1.h"

#include "ui/captionfit.h"

#include "discovery/browser.h"
#include "ui/networknodes.h"

#include "protocol/chatline.h"
#include "protocol/cp1252.h"
#include "ui/exceptiondisplay.h"
#include "ui/historyrecorder.h"
#include "ui/historywindow.h"
#include "ui/statuslines.h"
#include "server/gereclient.h"
#include "alerts/mediaplayer.h"
#include "alerts/notifier.h"
#include "ui/options.h"
#include "ui/preferencesdialog.h"
#include "settings/settingsfile.h"
#include "ui/desktopalerts.h"
#include "ui/statusbar.h"
#include "ui/transcript/findbar.h"
#include "ui/transcript/transcript.h"
#include "ui/transcript/transcriptexport.h"
#include "platform/wsockerr.h"
#include "platform/wsocket.h"

#include <QAbstractItemView>
#include <QAction>
#include <cerrno>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QColorDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontInfo>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <stdexcept>

TCausinoForm* CausinoForm = nullptr;

namespace {
// Output queued for all clients together: many clients that stop reading cannot take the
// desktop past it (the one with the most queued is dropped first).
constexpr qsizetype kNodeMaxQueuedBytes = qsizetype(256) * 1024 * 1024;
// Functions, not constants: the translation is loaded after static initialisation.
QString ConnectCaption() { return TCausinoForm::tr("&Connecter"); }
QString DisconnectCaption() { return TCausinoForm::tr("&Déconnecter"); }
constexpr int kPanelHeight = 41;

// The face font of the forms: MS Sans Serif 8 pt, or where absent the platform's sans-serif at
// 8 points, semi-condensed when the desktop has such a face, as the captions were sized for the
// narrower font.
QFont FormFont() {
    const QString msSansSerif = QStringLiteral("MS Sans Serif");
    QFont font(msSansSerif, 8);
    if (QFontInfo(font).family() == msSansSerif)
        return font;
    font = QFont(QStringLiteral("Sans Serif"), 8);
    font.setStyleHint(QFont::SansSerif);
    font.setStretch(QFont::SemiCondensed);
    return font;
}

QFrame* MakePanel(QWidget* parent) {
    auto* panel = new QFrame(parent);
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel->setFixedHeight(kPanelHeight);
    return panel;
}

template <class W> W* Place(W* widget, int left, int top, int width, int height) {
    widget->setGeometry(left, top, width, height);
    return widget;
}


QAction* MakeItem(QMenu* menu, QWidget* window, const QString& caption, const QKeySequence& shortcut,
                  bool checkable = false, bool checked = false) {
    auto* action = menu->addAction(caption);
    action->setShortcut(shortcut);
    action->setShortcutContext(Qt::WindowShortcut);
    action->setCheckable(checkable);
    action->setChecked(checked);
    window->addAction(action); // the shortcut works wherever the focus is in the window
    return action;
}

QAction* MakeItem(QMenu* menu, QWidget* window, const QString& caption, int key, bool checkable,
                  bool checked) {
    return MakeItem(menu, window, caption, QKeySequence(Qt::CTRL | Qt::Key(key)), checkable, checked);
}

// A key of the window that is in no menu.
QAction* MakeKey(QWidget* window, const QKeySequence& shortcut) {
    auto* action = new QAction(window);
    action->setShortcut(shortcut);
    action->setShortcutContext(Qt::WindowShortcut);
    window->addAction(action);
    return action;
}

QString DefaultSaveDialog(QWidget* parent) {
    QFileDialog dialog(parent, TCausinoForm::tr("Enregistrer la conversation"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters({TCausinoForm::tr("Texte (*.txt)"), TCausinoForm::tr("Page HTML (*.html *.htm)")});
    dialog.setDefaultSuffix(QStringLiteral("txt"));
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString& filter) {
        dialog.setDefaultSuffix(filter.contains(QLatin1String("html")) ? QStringLiteral("html") : QStringLiteral("txt"));
    });
    dialog.setDirectory(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    dialog.selectFile(QStringLiteral("conversation.txt"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().front();
}

bool DefaultColorDialog(QWidget* parent, int32_t& color) {
    QColorDialog dialog(ColorFromWindows(color), parent);
    dialog.setWindowTitle(TCausinoForm::tr("Couleur"));
    if (dialog.exec() != QDialog::Accepted)
        return false;
    color = ColorToWindows(dialog.selectedColor());
    return true;
}
} // namespace

TCausinoForm::TCausinoForm(QWidget* parent, uint16_t port) : QWidget(parent), port_(port) {
    setWindowTitle(QStringLiteral("Jaselle"));
    setFont(FormFont());
    resize(572, 490);
    CreateTopBar();
    CreateTranscript();
    CreateBottomBar();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Panel1);
    layout->addWidget(redMesgs, 1);
    layout->addWidget(fbrRecherche);
    layout->addWidget(Panel2);
    CreateMenu();
    CreateComponents();
    SetTabOrder();
    ConnectHandlers();
    SetAccessibleNames();
    prefs_ = LoadPreferences(PreferencesPath());
    ApplyPreferences();
}

// The clients still connected go with the form's relay, without their session-closed handling.
TCausinoForm::~TCausinoForm() {
    // The session goes after this body: it must not reach the status bar.
    Upstream->OnLinkChanged = nullptr;
    if (CausinoForm == this)
        CausinoForm = nullptr;
}

void TCausinoForm::CreateTopBar() {
    Panel1 = MakePanel(this);
    RunningRadioButton = Place(new QRadioButton(TCausinoForm::tr("Client et &Serveur"), Panel1), 10, 4, 95, 17);
    StoppedRadioButton = Place(new QRadioButton(TCausinoForm::tr("C&lient"), Panel1), 10, 20, 49, 17);
    Label1 = Place(new QLabel(TCausinoForm::tr("Connecter sur"), Panel1), 124, 12, 66, 13);
    ServerEdit = Place(new QLineEdit(QStringLiteral("localhost"), Panel1), 202, 8, 101, 21);
    ConnectButton = Place(new QPushButton(ConnectCaption(), Panel1), 316, 8, 77, 21);
    lblNom = Place(new QLabel(TCausinoForm::tr("Votre nom"), Panel1), 408, 12, 48, 13);
    edtNom = Place(new QLineEdit(Panel1), 464, 8, 97, 21);
    Label1->setBuddy(ServerEdit);
    lblNom->setBuddy(edtNom);
    FitCaption(RunningRadioButton, Label1->x() - 2);
    FitCaption(StoppedRadioButton, Label1->x() - 2);
    FitCaption(Label1, ServerEdit->x() - 2);
    FitCaption(lblNom, edtNom->x() - 2);
}

void TCausinoForm::CreateBottomBar() {
    Panel2 = MakePanel(this);
    MessageEdit = Place(new QLineEdit(Panel2), 8, 8, 489, 21);
    SendButton = Place(new QPushButton(TCausinoForm::tr("&Envoyer"), Panel2), 504, 8, 57, 21);
    MessageEdit->setEnabled(false);
    SendButton->setEnabled(false);
    SendButton->setDefault(true);
}

void TCausinoForm::CreateTranscript() {
    redMesgs = new TRichEdit(this);
    redMesgs->setContextMenuPolicy(Qt::CustomContextMenu);
    fbrRecherche = new FindBar(*redMesgs, this);
}

void TCausinoForm::CreateMenu() {
    ppmOptions = new QMenu(this);
    mnuChgtNom = MakeItem(ppmOptions, this, TCausinoForm::tr("&Notification de changement de nom"), Qt::Key_N, true, true);
    mnuSon = MakeItem(ppmOptions, this, TCausinoForm::tr("Avertissement &sonore"), Qt::Key_S, true, true);
    mnuFlash = MakeItem(ppmOptions, this, TCausinoForm::tr("Avertissement &visuel"), Qt::Key_V, true, false);
    N1 = ppmOptions->addSeparator();
    Changerdecouleur1 = MakeItem(ppmOptions, this, TCausinoForm::tr("&Changer de couleur..."), Qt::Key_C, false, false);
    mnuFicSon = MakeItem(ppmOptions, this, TCausinoForm::tr("&Options sonores..."), Qt::Key_O, false, false);
    mnuPreferences = MakeItem(ppmOptions, this, TCausinoForm::tr("&Préférences..."), Qt::Key_P, false, false);
    // Working through the conversation: a group of its own, so the items above keep their places.
    N3 = ppmOptions->addSeparator();
    mnuRechercher = MakeItem(ppmOptions, this, TCausinoForm::tr("&Rechercher..."), QKeySequence(Qt::CTRL | Qt::Key_F));
    mnuMentionPrecedente = MakeItem(ppmOptions, this, TCausinoForm::tr("&Mention précédente"), QKeySequence(Qt::ALT | Qt::Key_Up));
    mnuMentionSuivante = MakeItem(ppmOptions, this, TCausinoForm::tr("Mention s&uivante"), QKeySequence(Qt::ALT | Qt::Key_Down));
    mnuEnregistrer = MakeItem(ppmOptions, this, TCausinoForm::tr("&Enregistrer la conversation..."), QKeySequence());
    mnuHistorique = MakeItem(ppmOptions, this, TCausinoForm::tr("&Historique..."), QKeySequence(Qt::CTRL | Qt::Key_H));
    mnuOuvrirLien = ppmOptions->addAction(TCausinoForm::tr("Ouvrir le &lien"));
    mnuIgnorer = ppmOptions->addAction(TCausinoForm::tr("&Ignorer"));
    mnuOuvrirLien->setVisible(false);
    mnuIgnorer->setVisible(false);
    // Discovery: a group of its own.
    N4 = ppmOptions->addSeparator();
    mnuNoeuds = MakeItem(ppmOptions, this, tr("&Nœuds du réseau..."), QKeySequence());
    N2 = ppmOptions->addSeparator();
    ppmOptions->setAccessibleName(TCausinoForm::tr("Options"));
    mnuQuitter = MakeItem(ppmOptions, this, TCausinoForm::tr("&Quitter"), Qt::Key_Q, false, false);
    actSuivant = MakeKey(this, QKeySequence(Qt::Key_F3));
    actPrecedent = MakeKey(this, QKeySequence(Qt::SHIFT | Qt::Key_F3));
    for (QWidget* w : {static_cast<QWidget*>(Panel1), static_cast<QWidget*>(Panel2)})
        w->setContextMenuPolicy(Qt::CustomContextMenu);
}

void TCausinoForm::CreateComponents() {
    mplSon = new TMediaPlayer(this);
    tmrFlash = new QTimer(this);
    tmrFlash->setInterval(500);
    // The desktop node sets no client limit and relays at each sender's pace, as the Windows
    // nodes do; only the output queued for all its clients together is bounded.
    RelayLimits limits;
    limits.MaxQueuedBytes = kNodeMaxQueuedBytes;
    relay_ = std::make_unique<Relay>(*this, limits);
    SrvWSocket = &relay_->SrvWSocket;
    cdlCouleur.Execute = DefaultColorDialog;
    sdlConversation.Execute = DefaultSaveDialog;
    alerts_ = new DesktopAlerts(*this, *mplSon, *tmrFlash);
    alertRules_ = std::make_unique<AlertDispatcher>(*alerts_);
    connect(alerts_, &DesktopAlerts::RaiseRequested, this, [this](const QString& token) {
        RunShowingErrors([&] { RaiseWindow(token); });
    });
    Upstream = std::make_unique<ClientSession>(this, *this, *relay_, port_);
    Upstream->OnLinkChanged = [this] { UpdateStatusBar(); };
    Upstream->OnRetryError = [](const std::exception& e) { ShowException(ExceptionMessage(e)); };
    history_ = new HistoryRecorder(this);
    history_->OnError = [this](const QString& text) { AppendStatusLine(ToWire(text)); };
    CreateDiscovery();
}

void TCausinoForm::SetTabOrder() {
    QWidget* const order[] = {ServerEdit,   ConnectButton,           edtNom,
                              RunningRadioButton,   StoppedRadioButton,      MessageEdit,
                              SendButton,           redMesgs,                fbrRecherche->Field,
                              fbrRecherche->PreviousButton, fbrRecherche->NextButton, fbrRecherche->CloseButton};
    for (size_t i = 1; i < std::size(order); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

void TCausinoForm::ConnectHandlers() {
    connect(RunningRadioButton, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            RunShowingErrors([this] { RunningRadioButtonClick(); });
    });
    connect(StoppedRadioButton, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            RunShowingErrors([this] { StoppedRadioButtonClick(); });
    });
    connect(ConnectButton, &QPushButton::clicked, this, ShowingErrors([this] { Upstream->ConnectButtonClick(); }));
    connect(SendButton, &QPushButton::clicked, this, ShowingErrors([this] { SendButtonClick(); }));
    connect(mnuChgtNom, &QAction::triggered, this, ShowingErrors([this] { mnuChgtNomClick(); }));
    connect(mnuSon, &QAction::triggered, this, ShowingErrors([this] { mnuSonClick(); }));
    connect(mnuFlash, &QAction::triggered, this, ShowingErrors([this] { mnuFlashClick(); }));
    connect(Changerdecouleur1, &QAction::triggered, this, ShowingErrors([this] { Changerdecouleur1Click(); }));
    connect(mnuFicSon, &QAction::triggered, this, ShowingErrors([this] { mnuFicSonClick(); }));
    connect(mnuPreferences, &QAction::triggered, this, ShowingErrors([this] { mnuPreferencesClick(); }));
    connect(mnuQuitter, &QAction::triggered, this, ShowingErrors([this] { mnuQuitterClick(); }));
    connect(mnuRechercher, &QAction::triggered, this, ShowingErrors([this] { mnuRechercherClick(); }));
    connect(actSuivant, &QAction::triggered, this, ShowingErrors([this] { fbrRecherche->Next(); }));
    connect(actPrecedent, &QAction::triggered, this, ShowingErrors([this] { fbrRecherche->Previous(); }));
    connect(mnuMentionPrecedente, &QAction::triggered, this, ShowingErrors([this] { redMesgs->JumpToMention(false); }));
    connect(mnuMentionSuivante, &QAction::triggered, this, ShowingErrors([this] { redMesgs->JumpToMention(true); }));
    connect(mnuEnregistrer, &QAction::triggered, this, ShowingErrors([this] { mnuEnregistrerClick(); }));
    connect(mnuHistorique, &QAction::triggered, this, ShowingErrors([this] { mnuHistoriqueClick(); }));
    connect(mnuNoeuds, &QAction::triggered, this, ShowingErrors([this] { mnuNoeudsClick(); }));
    connect(mnuOuvrirLien, &QAction::triggered, this, ShowingErrors([this] {
        if (redMesgs->OpenLink)
            redMesgs->OpenLink(mnuOuvrirLien->data().toUrl());
    }));
    connect(mnuIgnorer, &QAction::triggered, this, ShowingErrors([this] { IgnoreSender(mnuIgnorer->data().toString()); }));
    connect(tmrFlash, &QTimer::timeout, this, ShowingErrors([this] { alertRules_->FlashTick(); }));
    for (QWidget* w : {static_cast<QWidget*>(Panel1), static_cast<QWidget*>(Panel2),
                       static_cast<QWidget*>(redMesgs)})
        connect(w, &QWidget::customContextMenuRequested, this,
                [this, w](const QPoint& pos) { PopupMenuAt(w, pos); });
    for (QLineEdit* edit : {ServerEdit, edtNom, MessageEdit, fbrRecherche->Field})
        edit->installEventFilter(this);
}

// A captioned control is named by its caption (the toolkit's default, which follows the caption as
// it changes) and an edit box by its label; only the controls without either get a name. The
// fuller wording goes in the description.
void TCausinoForm::SetAccessibleNames() {
    RunningRadioButton->setAccessibleDescription(TCausinoForm::tr("Mode client et serveur"));
    StoppedRadioButton->setAccessibleDescription(TCausinoForm::tr("Mode client seul"));
    ServerEdit->setAccessibleDescription(TCausinoForm::tr("Serveur auquel se connecter"));
    ConnectButton->setAccessibleDescription(TCausinoForm::tr("Connecter ou déconnecter"));
    MessageEdit->setAccessibleName(TCausinoForm::tr("Message à envoyer"));
    SendButton->setAccessibleDescription(TCausinoForm::tr("Envoyer le message"));
    redMesgs->setAccessibleName(TCausinoForm::tr("Messages reçus"));
    Panel1->setAccessibleName(TCausinoForm::tr("Connexion"));
    Panel2->setAccessibleName(TCausinoForm::tr("Saisie du message"));
}

// On the transcript the menu also offers what lies under the point: a link to open, a sender to
// ignore (not the System notices, not oneself, not a name the list cannot hold).
void TCausinoForm::PopupMenuAt(QWidget* widget, const QPoint& pos) {
    const bool onTranscript = widget == redMesgs;
    const QUrl url = onTranscript ? redMesgs->LinkAt(pos) : QUrl();
    mnuOuvrirLien->setData(url);
    mnuOuvrirLien->setVisible(!url.isEmpty());
    const QString sender = onTranscript ? redMesgs->SenderAt(pos) : QString();
    const bool offer = !sender.trimmed().isEmpty() && !sender.contains(u',') &&
                       sender != QLatin1String("System") && sender != edtNom->text() &&
                       !linePolicy_.IsIgnored(ToWire(sender));
    mnuIgnorer->setData(sender);
    mnuIgnorer->setText(TCausinoForm::tr("&Ignorer ") + QString(sender).replace(u'&', QStringLiteral("&&")));
    mnuIgnorer->setVisible(offer);
    QWidget* origin = onTranscript ? redMesgs->viewport() : widget;
    ppmOptions->popup(origin->mapToGlobal(pos));
}

// ---- The relay's observer -------------------------------------------------------------------

// The name as last announced to this client is the one its lines mention.
bool TCausinoForm::LineReceived(RelayClient& from, const ChatLineView& line) {
    if (!DrawReceivedLine(line, from.LocalName))
        return false;
    RaiseAlerts(mnuSon->isChecked(), mnuFlash->isChecked());
    return true;
}

void TCausinoForm::ClientArrived(RelayClient& client) {
    client.LocalName = ToWire(edtNom->text());
    ShowDisconnectCaption();
    EnableSendControls(true);
    AppendStatusLine("Connect\xE9 \xE0 " + client.Address);
    UpdateStatusBar();
}

// The last client gone, the button offers to connect again.
void TCausinoForm::ClientLeft(RelayClient&, uint16_t) {
    if (relay_->Count() == 0) {
        ShowConnectCaption();
        EnableConnectButton();
    }
    UpdateStatusBar();
}

// Connections refused for lack of resources, once per burst; the listener goes on. (The desktop
// node sets no limit, and an accept that fails stops its listener.)
void TCausinoForm::ConnectionsRefused(const RelayRefusal& refusal) {
    if (refusal.What != RelayRefusal::Cause::Resources)
        return;
    AppendStatusLine(refusal.Errno == EMFILE || refusal.Errno == ENFILE
                         ? "Connexions refus\xE9" "es : trop de connexions ouvertes"
                         : "Connexions refus\xE9" "es : m\xE9moire insuffisante");
}

// ---- SessionView ----------------------------------------------------------------------------

// A sender this node ignores: not drawn, and so, for the caller, no alert. The alerts of a line
// drawn follow in RaiseAlerts.
bool TCausinoForm::DrawReceivedLine(const ChatLineView& line, QByteArrayView mentionName) {
    if (linePolicy_.IsIgnored(line.SenderField))
        return false;
    const bool mention = linePolicy_.IsMention(line, mentionName);
    DrawReceivedLineWithMention(*redMesgs, line, mention);
    shownLine_ = LinePolicy::ForAlerts(line, mention);
    history_->Received(line, mention);
    return true;
}

// A notice ("Le serveur a coup\xE9") is alerted as such, never notified as the line before it.
// The status lines reach the transcript here, in the interface's language.
void TCausinoForm::AppendStatusLine(QByteArrayView text) {
    shownLine_.reset();
    ::AppendStatusLine(*redMesgs, StatusLineInLanguage(text));
    history_->Status(text);
}

void TCausinoForm::InsertAtSelection(QByteArrayView text) {
    shownLine_.reset();
    redMesgs->InsertAtEnd(StatusLineInLanguage(text));
    history_->Status(text);
}

void TCausinoForm::RaiseAlerts(bool soundOn, bool flashOn) {
    const std::optional<AlertLine> line = std::exchange(shownLine_, std::nullopt);
    alertRules_->Alert(line ? &*line : nullptr, isActiveWindow(), soundOn, flashOn);
}

DesktopNotifier* TCausinoForm::Notifier() const { return alerts_->Notifier(); }
QSystemTrayIcon* TCausinoForm::TrayIcon() const { return alerts_->TrayIcon(); }

bool TCausinoForm::SoundAlertChecked() const { return mnuSon->isChecked(); }
bool TCausinoForm::FlashAlertChecked() const { return mnuFlash->isChecked(); }

// The caption the user sees is the state the rules read.
bool TCausinoForm::ConnectOffered() const { return ConnectButton->text() == ConnectCaption(); }
void TCausinoForm::ShowConnectCaption() { ConnectButton->setText(ConnectCaption()); }
void TCausinoForm::ShowDisconnectCaption() { ConnectButton->setText(DisconnectCaption()); }

void TCausinoForm::EnableConnectButton() { ConnectButton->setEnabled(true); }

void TCausinoForm::EnableSendControls(bool on) {
    sendControlsOn_ = on;
    SendButton->setEnabled(on);
    MessageEdit->setEnabled(on);
}

QByteArray TCausinoForm::UserName() const { return ToWire(edtNom->text()); }
QByteArray TCausinoForm::ServerName() const { return ToWire(ServerEdit->text()); }

// ---- Listener -------------------------------------------------------------------------------

void TCausinoForm::StartServer() {
    try {
        relay_->Listen("0.0.0.0", port_);
        listenerNote_.clear();
        RunningRadioButton->setChecked(true);
        StoppedRadioButton->setChecked(false);
        UpdateStatusBar();
        UpdateAnnouncement();
    } catch (const ESocketException& e) {
        listenerNote_ = e.ErrorCode == wsockerr::WSAEADDRINUSE
                            ? TCausinoForm::tr("port %1 occupé").arg(port_)
                            : TCausinoForm::tr("erreur #%1").arg(e.ErrorCode);
        RunningRadioButton->setChecked(false);
        StoppedRadioButton->setChecked(true);
        UpdateStatusBar();
        if (e.ErrorCode != wsockerr::WSAEADDRINUSE)
            throw;
        AppendStatusLine("Jaselle tourne d\xE9j\xE0 en tant que serveur");
    }
}

void TCausinoForm::RunningRadioButtonClick() {
    if (SrvWSocket->State() != wsListening)
        StartServer();
}

void TCausinoForm::StoppedRadioButtonClick() {
    SrvWSocket->Close();
    UpdateAnnouncement();
    if (listenerNote_.isEmpty())
        listenerNote_ = TCausinoForm::tr("mode client");
    RunningRadioButton->setChecked(false);
    StoppedRadioButton->setChecked(true);
    UpdateStatusBar();
}

// ---- Commands -------------------------------------------------------------------------------

void TCausinoForm::SendButtonClick() {
    const QByteArray name = ToWire(edtNom->text());
    const QByteArray text = ToWire(MessageEdit->text());
    const QByteArray line = BuildChatLine(cdlCouleur.Color, name, text);
    relay_->SendToClients(line);
    Upstream->SendUpstream(line);
    ShowLocalEcho(*redMesgs, cdlCouleur.Color, name, text);
    history_->Echo(cdlCouleur.Color, name, text);
    MessageEdit->clear();
}

void TCausinoForm::edtNomExit() {
    if (!mnuChgtNom->isChecked())
        return;
    const QByteArray name = ToWire(edtNom->text());
    if (name == PreviousName)
        return;
    const QByteArray notice = BuildNameChangeNotice(PreviousName, name);
    Upstream->SendUpstream(notice);
    relay_->ForEachClient([&](RelayClient& client) {
        client.Queue(notice);
        if (client.IsOpen()) // one that left during its send is not renamed
            client.LocalName = name;
    });
    PreviousName = name;
}

void TCausinoForm::ColorCommand() {
    cdlCouleur.Execute(this, cdlCouleur.Color);
    SetNameColor(cdlCouleur.Color);
}

void TCausinoForm::edtNomDblClick() { ColorCommand(); }
void TCausinoForm::Changerdecouleur1Click() { ColorCommand(); }

void TCausinoForm::SetNameColor(int32_t color) {
    QPalette palette = edtNom->palette();
    palette.setColor(QPalette::Text, ColorFromWindows(color));
    edtNom->setPalette(palette);
}

// QAction inverts its own check mark before these run, and every received line reads it.
void TCausinoForm::mnuChgtNomClick() {}
void TCausinoForm::mnuSonClick() {}
void TCausinoForm::mnuFlashClick() {}

void TCausinoForm::mnuFicSonClick() {
    if (frmOptions == nullptr || frmOptions->ShowModal() != mrOk)
        return;
    if (frmOptions->rbtFichier->isChecked()) {
        mplSon->FileName = frmOptions->edtFichier->text();
        mplSon->Open();
    } else {
        mplSon->FileName.clear();
    }
    mnuSon->setChecked(frmOptions->ckbSon->isChecked());
}

// The dialog opens on the current preferences; OK takes what it shows.
void TCausinoForm::mnuPreferencesClick() {
    PreferencesDialog dialog(this);
    dialog.ShowPreferences(prefs_);
    dialog.ShowHistoryFolder(HistoryRecorder::Folder());
    dialog.ClearHistory = [this](QString* error) {
        const bool cleared = history_->Clear(error);
        if (frmHistorique_ != nullptr)
            frmHistorique_->SetHistory(history_->Current());
        return cleared;
    };
    if (dialog.ShowModal() == mrOk)
        SetPreferences(dialog.ChosenPreferences());
}

// Leaves the loop at once: no window is closed, so nothing is sent and nothing is written. A
// client may still get the rest of the line in progress (within kQuitLineMs), never more, so
// that none is left with half a line.
void TCausinoForm::mnuQuitterClick() {
    relay_->ForEachClient([](RelayClient& client) {
        client.DropQueuedLines();
        client.Finish(std::chrono::milliseconds(kQuitLineMs));
    });
    QCoreApplication::exit(0);
}

void TCausinoForm::mnuRechercherClick() { fbrRecherche->Open(); }

// Only here is the conversation written, where the user chose.
void TCausinoForm::mnuEnregistrerClick() {
    const QString path = sdlConversation.Execute(this);
    if (path.isEmpty())
        return;
    QString error;
    if (!SaveTranscript(*redMesgs, path, &error))
        throw std::runtime_error(error.toStdString());
}

// One window, made when first asked for; it searches the history while one is kept.
void TCausinoForm::mnuHistoriqueClick() {
    if (frmHistorique_ == nullptr) {
        frmHistorique_ = new HistoryWindow(this);
        frmHistorique_->SetHistory(history_->Current());
        frmHistorique_->SetReadableColours(prefs_.ReadableColours);
    }
    frmHistorique_->show();
    frmHistorique_->raise();
    frmHistorique_->activateWindow();
    frmHistorique_->edtRecherche->setFocus();
}

void TCausinoForm::IgnoreSender(const QString& name) {
    if (name.trimmed().isEmpty() || linePolicy_.IsIgnored(ToWire(name)))
        return;
    Preferences preferences = prefs_;
    preferences.Ignored.append(name.trimmed());
    SetPreferences(preferences);
}

void TCausinoForm::FormResize() {
    SendButton->move(Panel2->width() - 68, SendButton->y());
    MessageEdit->resize(SendButton->x() - 15, MessageEdit->height());
}

// ---- Start-up and closing -------------------------------------------------------------------

void TCausinoForm::FormShow() {
    if (FirstShowDone)
        return;
    FirstShowDone = true;
    ReadSettings();
    Browser->Start(); // while the window is open
    StartServer();
    PreviousName = ToWire(edtNom->text());
}

// The clients take what they have queued and "Termine" within kCloseDrainMs after the window
// has gone (main waits for them); nothing more is read or accepted meanwhile.
bool TCausinoForm::FormClose() {
    relay_->SendTermineToClients();
    Upstream->Leave();
    StopDiscovery();
    WriteSettings();
    relay_->StopListening();
    relay_->ForEachClient(
        [](RelayClient& client) { client.Finish(std::chrono::milliseconds(kCloseDrainMs)); });
    return true;
}

void TCausinoForm::ReadSettings() {
    const std::optional<QByteArray> file = LoadSettingsFile();
    if (!file)
        return;
    const SettingsValues values = ParseSettings(*file);
    if (values.Name)
        edtNom->setText(FromWire(*values.Name));
    if (values.Server)
        ServerEdit->setText(FromWire(*values.Server));
    if (values.Color) {
        QByteArray colorText = *values.Color; // HexToInt upper-cases its argument
        const int32_t color = HexToInt(colorText);
        SetNameColor(color);
        cdlCouleur.Color = color;
    }
    const QString sound = values.SoundFile ? QFile::decodeName(*values.SoundFile) : QString();
    if (!sound.isEmpty() && QFileInfo(sound).isFile()) {
        mplSon->FileName = sound;
        mplSon->Open();
    } else {
        mplSon->FileName.clear();
    }
}

void TCausinoForm::WriteSettings() {
    SaveSettingsFile(FormatSettings(ColorToHex(cdlCouleur.Color), ToWire(edtNom->text()),
                                    ToWire(ServerEdit->text()), QFile::encodeName(mplSon->FileName)));
}

// ---- Preferences ---------------------------------------------------------------------------

void TCausinoForm::SetPreferences(const Preferences& preferences) {
    if (preferences == prefs_)
        return;
    prefs_ = preferences;
    ApplyPreferences();
    const QString path = PreferencesPath();
    if (!SavePreferences(path, prefs_))
        throw std::runtime_error(
            TCausinoForm::tr("Impossible d'enregistrer les préférences dans %1").arg(path).toStdString());
}

// The one place the preferences take effect: keepalive, reconnection, the status bar,
// notifications, the tray icon, the extra mention words, the transcript (arrival times,
// readable colours, ignored senders) and the history follow prefs_; the alerts only while inactive and the
// notify mode are read where a line arrives.
void TCausinoForm::ApplyPreferences() {
    TWSocket::SetDefaultKeepAlive(prefs_.KeepAlive); // for the connections opened from now on
    Upstream->SetReconnect(prefs_.Reconnect);
    UpdateAnnouncement();
    ShowStatusBar(prefs_.StatusBar);
    redMesgs->SetTimestamps(prefs_.Timestamps);
    redMesgs->SetReadableColours(prefs_.ReadableColours);
    history_->Apply(prefs_.HistoryKeep, prefs_.HistoryDays);
    if (frmHistorique_ != nullptr) {
        frmHistorique_->SetHistory(history_->Current());
        frmHistorique_->SetReadableColours(prefs_.ReadableColours);
    }
    linePolicy_.SetPreferences(prefs_);
    alerts_->Apply(prefs_);
    alertRules_->SetPreferences(prefs_);
}

// The window grows or shrinks by the bar's height, so the designed layout above it keeps its
// size.
void TCausinoForm::ShowStatusBar(bool on) {
    if (on == (statusBar_ != nullptr && !statusBar_->isHidden()))
        return;
    if (statusBar_ == nullptr) {
        statusBar_ = new NodeStatusBar(this); // made when first on: without it the window is as designed
        statusBar_->hide();
        layout()->addWidget(statusBar_);
    }
    UpdateStatusBar();
    statusBar_->setVisible(on);
    const int grow = on ? statusBar_->height() : -statusBar_->height();
    resize(width(), height() + grow);
}

void TCausinoForm::UpdateStatusBar() {
    if (statusBar_ == nullptr)
        return;
    statusBar_->ShowListener(SrvWSocket->State() == wsListening, port_, listenerNote_);
    statusBar_->ShowClients(relay_->Count());
    statusBar_->ShowServer(*Upstream, port_);
}

void TCausinoForm::RaiseWindow(const QString& token) {
    if (!token.isEmpty())
        qputenv("XDG_ACTIVATION_TOKEN", token.toUtf8()); // read by Qt's Wayland activation
    if (isMinimized())
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

// The count clears when the user comes back to the window.
void TCausinoForm::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        alertRules_->WindowActivated();
}

void TCausinoForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (FirstShowDone)
        return;
    if (QScreen* s = screen())
        move(s->availableGeometry().center() - frameGeometry().center() + pos());
    RunShowingErrors([this] { FormShow(); });
}

void TCausinoForm::closeEvent(QCloseEvent* event) {
    bool closed = false;
    RunShowingErrors([&] { closed = FormClose(); });
    if (closed)
        event->accept();
    else
        event->ignore();
}

void TCausinoForm::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    FormResize();
}

// Enter clicks a focused push button, else the send button while it is enabled (the form's
// default button).
void TCausinoForm::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier) {
        // the keyboard's way to the popup menu, as a right click opens it
        QWidget* at = focusWidget() != nullptr ? focusWidget() : this;
        const QPoint pos = at == redMesgs ? redMesgs->cursorRect().center() : at->rect().center();
        PopupMenuAt(at, pos);
        event->accept();
        return;
    }
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
        QWidget::keyPressEvent(event);
        return;
    }
    auto* focused = qobject_cast<QPushButton*>(focusWidget());
    QPushButton* target = focused != nullptr ? focused : SendButton;
    if (target->isEnabled())
        target->click();
    event->accept();
}

bool TCausinoForm::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::ShortcutOverride: {
        // The menu's Ctrl shortcuts win over the edit boxes' own (Ctrl+C, Ctrl+V...).
        auto* key = static_cast<QKeyEvent*>(event);
        const QKeySequence pressed(key->modifiers() | Qt::Key(key->key()));
        for (QAction* a : ppmOptions->actions())
            if (!a->isSeparator() && a->shortcut() == pressed)
                return true;
        break;
    }
    case QEvent::KeyPress:
        if (watched == ServerEdit && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Down &&
            static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier &&
            !ServerCompleter->popup()->isVisible()) {
            ServerCompleter->ShowAll();
            return true;
        }
        break;
    case QEvent::FocusOut:
        if (watched == edtNom) {
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
                RunShowingErrors([this] { edtNomExit(); });
        }
        break;
    case QEvent::MouseButtonDblClick:
        if (watched == edtNom) {
            RunShowingErrors([this] { edtNomDblClick(); });
            return true;
        }
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}
