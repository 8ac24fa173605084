#pragma once
// frmPreferences, the dialog "Préférences": one control for every key of jaselle.conf. Owns its
// controls; points to nothing. It shows the preferences it is given and answers with the ones
// chosen; the main form keeps, writes and applies them.

#include "settings/preferences.h"
#include "ui/options.h" // TModalResult

#include <QDialog>

#include <functional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;

class TfrmPreferences : public QDialog {
    Q_OBJECT
public:
    explicit TfrmPreferences(QWidget* parent = nullptr);

    QGroupBox* grpConnexion;
    QCheckBox* ckbReconnexion;   // [upstream] reconnect
    QCheckBox* ckbKeepAlive;     // [network] keepalive
    QGroupBox* grpAlertes;
    QLabel* lblNotifications;
    QComboBox* cmbNotifications; // [alerts] notify: Jamais, Quand mon nom est cité, Pour chaque message
    QCheckBox* ckbInactive;      // [alerts] only_when_inactive
    QLabel* lblMots;
    QLineEdit* edtMots;          // [alerts] highlight_words, comma-separated
    QCheckBox* ckbZoneNotification; // [tray] enabled
    QGroupBox* grpFenetre;
    QCheckBox* ckbBarreEtat;     // [window] status_bar
    QCheckBox* ckbHeure;         // [transcript] timestamps
    QCheckBox* ckbCouleurs;      // [transcript] readable_colours
    QLabel* lblIgnores;
    QListWidget* lstIgnores;     // [transcript] ignored, one name per row
    QPushButton* btnRetirer;     // removes the selected names from lstIgnores
    // [history]
    QGroupBox* grpHistorique;
    QCheckBox* ckbHistorique;    // [history] keep
    QLabel* lblJours;
    QSpinBox* edtJours;          // [history] days; 0 shows "Tous"
    QLabel* lblDossier;          // where the history lives
    QPushButton* btnEffacer;     // "Effacer l'historique", after a confirmation
    QPushButton* bbtOk;
    QPushButton* bbtAnnuler;

    // Fills the controls.
    void ShowPreferences(const Preferences& preferences);
    // The preferences as the controls set them.
    Preferences ChosenPreferences() const;

    void btnRetirerClick();
    void btnEffacerClick();

    // The history's folder, shown in lblDossier.
    void ShowHistoryFolder(const QString& folder);
    // Asks before the history goes (replaceable: tests answer in place of the user).
    std::function<bool(QWidget* parent)> ConfirmClear;
    // Removes the history; false with the reason. Set by the main form.
    std::function<bool(QString* error)> ClearHistory;

    // Shows the dialog modally; mrOk for OK, mrCancel for Annuler, Esc and the close box.
    TModalResult ShowModal();
    void reject() override;

private:
    void CreateControls();
    void SetTabOrder();
    void ConnectHandlers();

    Preferences shown_; // what ShowPreferences gave, under what the controls change
};
