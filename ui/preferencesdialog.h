#pragma once
// The dialog "Préférences": one control for every key of jaselle.conf that the user sets here,
// each bound to its key of the table (settings/preferences.h). Owns its controls; points to
// nothing. (Ours: the Windows program has no such dialog, hence the plain name.) It shows the preferences it is given and answers with the ones
// chosen; the main form keeps, writes and applies them.

#include "settings/preferences.h"
#include "ui/options.h" // TModalResult

#include <QDialog>

#include <functional>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;

class PreferencesDialog : public QDialog {
    Q_OBJECT
public:
    explicit PreferencesDialog(QWidget* parent = nullptr);

    QGroupBox* ConnectionGroup;
    QCheckBox* ReconnectBox;   // [upstream] reconnect
    QCheckBox* KeepAliveBox;     // [network] keepalive
    QCheckBox* AnnounceBox;      // [network] announce
    QGroupBox* AlertsGroup;
    QLabel* NotifyLabel;
    QComboBox* NotifyChoice; // [alerts] notify: Jamais, Quand mon nom est cité, Pour chaque message
    QCheckBox* InactiveBox;      // [alerts] only_when_inactive
    QLabel* WordsLabel;
    QLineEdit* WordsEdit;          // [alerts] highlight_words, comma-separated
    QCheckBox* TrayBox; // [tray] enabled
    QGroupBox* WindowGroup;
    QCheckBox* StatusBarBox;     // [window] status_bar
    QCheckBox* TimesBox;         // [transcript] timestamps
    QCheckBox* ColoursBox;      // [transcript] readable_colours
    QLabel* IgnoredLabel;
    QListWidget* IgnoredList;     // [transcript] ignored, one name per row
    QPushButton* RemoveButton;     // removes the selected names from IgnoredList
    QLabel* LanguageLabel;
    QComboBox* LanguageChoice;     // [window] language: Français, English
    QLabel* LanguageNote;          // says that the language applies at the next start
    // [history]
    QGroupBox* HistoryGroup;
    QCheckBox* KeepHistoryBox;   // [history] keep
    QLabel* DaysLabel;
    QSpinBox* DaysEdit;          // [history] days; 0 shows "Tous"
    QLabel* FolderLabel;         // where the history lives
    QPushButton* ClearHistoryButton; // "Effacer l'historique", after a confirmation
    QPushButton* OkButton;
    QPushButton* CancelButton;

    // Fills the controls.
    void ShowPreferences(const Preferences& preferences);
    // The preferences as the controls set them.
    Preferences ChosenPreferences() const;

    void RemoveSelected();
    // "Effacer l'historique": asks, then removes the history at once.
    void EraseHistory();

    // The history's folder, shown in FolderLabel.
    void ShowHistoryFolder(const QString& folder);
    // Asks before the history goes (replaceable: tests answer in place of the user).
    std::function<bool(QWidget* parent)> ConfirmClear;
    // Removes the history; false with the reason. Set by the main form.
    std::function<bool(QString* error)> ClearHistory;

    // Shows the dialog modally; mrOk for OK, mrCancel for Annuler, Esc and the close box.
    TModalResult ShowModal();
    void reject() override;

private:
    struct Binding {
        std::function<void(const Preferences&)> Show;
        std::function<void(Preferences&)> Take;
    };
    void CreateControls();
    void BindControls();
    void Bind(QCheckBox* box, bool Preferences::*key);
    void Bind(QComboBox* box, NotifyMode Preferences::*key);
    void Bind(QComboBox* box, InterfaceLanguage Preferences::*key);
    void Bind(QLineEdit* edit, QStringList Preferences::*key);
    void Bind(QListWidget* list, QStringList Preferences::*key);
    void Bind(QSpinBox* edit, int Preferences::*key);
    void SetTabOrder();
    void ConnectHandlers();

    std::vector<Binding> bindings_;

    Preferences shown_; // what ShowPreferences gave, under what the controls change
};
