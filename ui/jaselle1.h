#pragma once
// CausinoForm, the main window. Owns its controls, the node's relay (its listener SrvWSocket and
// its clients), the upstream session (CliWSocket), the transcript, the sound player, the flash
// timer, the colour choice and the popup menu. It observes the relay (RelayObserver) and is the
// upstream session's SessionView: neither reaches its controls otherwise.
// What a received line does is decided by its LinePolicy (ignored, mention) and its
// AlertDispatcher (sound, flash, tray, notification, through DesktopAlerts); the status bar is a
// NodeStatusBar.

#include "client/clientsession.h"
#include "client/sessionview.h"
#include "server/relay.h"
#include "settings/preferences.h"
#include "ui/alertdispatcher.h"
#include "ui/linepolicy.h"

#include <QByteArray>
#include <QColor>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class DesktopAlerts;
class DesktopNotifier;
class FindBar;
class NodeStatusBar;
class QAction;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QSystemTrayIcon;
class QTimer;
class HistoryWindow;
class HistoryRecorder;
class ServiceAnnouncer;
class ServiceBrowser;
class NetworkNodesWindow;
class NodeCompleter;
class TMediaPlayer;
class TRichEdit;
class TWSocket;

// cdlCouleur: the user's colour and the modal dialog that changes it.
struct TColorDialog {
    int32_t Color = 0; // Windows colour value; black at start
    // Shows the dialog on Color; sets Color and returns true only when the user confirms.
    // Replaceable (tests answer in place of the user).
    std::function<bool(QWidget* parent, int32_t& color)> Execute;
};

// sdlConversation: where "&Enregistrer la conversation..." writes.
struct TSaveDialog {
    // Asks for a file name; empty when the user cancels. Replaceable (tests answer in place of
    // the user).
    std::function<QString(QWidget* parent)> Execute;
};

// The connect button's two captions, defined here once.
extern const QString kConnectCaption;    // "&Connecter"
extern const QString kDisconnectCaption; // "&Déconnecter"

class TCausinoForm : public QWidget, public SessionView, public RelayObserver {
    Q_OBJECT
public:
    // port: where the relay listens and the upstream session connects (2200 between nodes).
    explicit TCausinoForm(QWidget* parent = nullptr, uint16_t port = kNodePort);
    ~TCausinoForm() override;

    // SessionView, over the form's controls.
    bool DrawReceivedLine(const ChatLineView& line, QByteArrayView mentionName) override;
    void AppendStatusLine(QByteArrayView text) override;
    void InsertAtSelection(QByteArrayView text) override;
    void RaiseAlerts(bool soundOn, bool flashOn) override;
    bool SoundAlertChecked() const override;
    bool FlashAlertChecked() const override;
    bool ConnectOffered() const override;
    void ShowConnectCaption() override;
    void ShowDisconnectCaption() override;
    void EnableConnectButton();
    bool SendControlsEnabled() const override { return sendControlsOn_; }
    void EnableSendControls(bool on) override;
    QByteArray UserName() const override;
    QByteArray ServerName() const override;

    // RelayObserver: a client arrives or leaves, a client's line is drawn and alerted.
    void ClientArrived(RelayClient& client) override;
    void ClientLeft(RelayClient& client, uint16_t error) override;
    bool LineReceived(RelayClient& from, const ChatLineView& line) override;
    void ConnectionsRefused(const RelayRefusal& refusal) override;

    QFrame* Panel1;
    QRadioButton* RunningRadioButton;
    QRadioButton* StoppedRadioButton;
    QLabel* Label1;
    QLineEdit* ServerEdit;
    QPushButton* ConnectButton;
    QLabel* lblNom;
    QLineEdit* edtNom;
    QFrame* Panel2;
    QLineEdit* MessageEdit;
    QPushButton* SendButton;
    TRichEdit* redMesgs;
    TMediaPlayer* mplSon;
    QTimer* tmrFlash;
    TWSocket* SrvWSocket; // the relay's listener
    TColorDialog cdlCouleur;
    QMenu* ppmOptions;
    QAction* mnuChgtNom;
    QAction* mnuSon;
    QAction* mnuFlash;
    QAction* N1;
    QAction* Changerdecouleur1;
    QAction* mnuFicSon;
    QAction* mnuPreferences;
    QAction* N3;
    QAction* mnuRechercher;
    QAction* mnuMentionPrecedente;
    QAction* mnuMentionSuivante;
    QAction* mnuEnregistrer;
    QAction* mnuHistorique;
    QAction* mnuOuvrirLien; // shown when the menu opens on a link
    QAction* mnuIgnorer;    // shown when it opens on a sender's name
    QAction* N4;
    QAction* mnuNoeuds;     // "&Nœuds du réseau..."
    QAction* N2;
    QAction* mnuQuitter;
    QAction* actSuivant;   // F3, in no menu
    QAction* actPrecedent; // Shift+F3
    FindBar* fbrRecherche;
    TSaveDialog sdlConversation;
    // Discovery: the nodes that announce themselves, browsed while the window is open and
    // offered by ServerEdit's completer and the list window frmNoeuds (made when first opened).
    ServiceBrowser* Browser;
    NodeCompleter* ServerCompleter;
    NetworkNodesWindow* frmNoeuds = nullptr;
    std::unique_ptr<ClientSession> Upstream; // CliWSocket and its receive buffer
    bool FirstShowDone = false;
    QByteArray PreviousName; // the user's name as last announced; empty at program start

    TWSocket& CliWSocket() { return Upstream->CliWSocket; }
    // The node's relay: its listener and its clients.
    Relay& Server() { return *relay_; }

    // Listener
    void StartServer();
    void RunningRadioButtonClick();
    void StoppedRadioButtonClick();
    // Commands
    void SendButtonClick();
    void edtNomExit();
    void edtNomDblClick();
    void Changerdecouleur1Click();
    void mnuChgtNomClick();
    void mnuSonClick();
    void mnuFlashClick();
    void mnuFicSonClick();
    void mnuPreferencesClick();
    void mnuQuitterClick();
    void mnuRechercherClick();
    void mnuEnregistrerClick();
    void mnuHistoriqueClick();
    void mnuNoeudsClick();
    // A node chosen in the list: its text into ServerEdit, then connected as "Connecter" does;
    // an upstream link to another node is left first (one upstream only).
    void JoinNode(const QString& connectText);
    // [network] announce: this node is announced while it listens and the preference is on.
    void UpdateAnnouncement();
    ServiceAnnouncer* Announcer() const { return announcer_; }
    void FormResize();
    // Adds a sender to the ignored ones ("Ignorer <nom>"), through SetPreferences.
    void IgnoreSender(const QString& name);
    // Start-up and closing
    void FormShow();
    bool FormClose(); // false when a step failed: the window then stays open
    static constexpr int kCloseDrainMs = 2000; // the clients' time to take "Termine" at the close
    static constexpr int kQuitLineMs = 1000;   // "Quitter": time to finish the line in progress
    void ReadSettings();
    void WriteSettings();

    // The colour shown by edtNom's text.
    void SetNameColor(int32_t color);

    // This node's preferences (jaselle.conf), read when the form is made.
    const Preferences& CurrentPreferences() const { return prefs_; }
    // Takes new preferences: when they differ from the current ones they are written to the
    // file (an error box when it cannot be written; they apply for this run anyway) and applied.
    void SetPreferences(const Preferences& preferences);
    // The one place where the preferences take effect, at start and after every change. Each
    // effect follows the current preferences, so applying them twice changes nothing.
    void ApplyPreferences();
    // Writes the node's state into the status bar's parts (while it exists, shown or hidden).
    void UpdateStatusBar();
    // [window] status_bar: below Panel2, made when the preference is first on (null until then).
    NodeStatusBar* StatusBar() const { return statusBar_; }
    // Present only while their preference is on.
    DesktopNotifier* Notifier() const;
    QSystemTrayIcon* TrayIcon() const;
    // The alert rules' state: the unread count (what the tray icon shows), the flash countdown.
    const AlertDispatcher& AlertRules() const { return *alertRules_; }
    int UnreadCount() const { return alertRules_->Unread(); }
    // What the transcript shows, written to the history while [history] keep is on.
    HistoryRecorder* HistoryRecording() const { return history_; }
    // The history window once opened, else null.
    HistoryWindow* HistoryForm() const { return frmHistorique_; }
    // Brings the window to the front and gives it the focus (a click on the tray icon or on a
    // notification). token: a Wayland activation token that came with the click, or empty.
    void RaiseWindow(const QString& token = QString());

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void CreateTopBar();
    void CreateBottomBar();
    void CreateTranscript();
    void ShowStatusBar(bool on);
    void CreateMenu();
    void CreateComponents();
    void CreateDiscovery();
    void StopDiscovery();
    void SetTabOrder();
    void ConnectHandlers();
    void SetAccessibleNames();
    void PopupMenuAt(QWidget* widget, const QPoint& pos);
    void ColorCommand();

    uint16_t port_;
    std::unique_ptr<Relay> relay_; // before Upstream, which reads its listener
    bool sendControlsOn_ = false; // in a conversation: the send controls are on
    Preferences prefs_;
    QString listenerNote_; // why the listener does not listen, for the status bar
    NodeStatusBar* statusBar_ = nullptr;
    LinePolicy linePolicy_;
    DesktopAlerts* alerts_ = nullptr;
    std::unique_ptr<AlertDispatcher> alertRules_;
    // The line last drawn, for the alerts that follow it (RaiseAlerts); none after a notice.
    std::optional<AlertLine> shownLine_;
    HistoryRecorder* history_ = nullptr;
    HistoryWindow* frmHistorique_ = nullptr;
    ServiceAnnouncer* announcer_ = nullptr; // while announced
};

extern TCausinoForm* CausinoForm;
