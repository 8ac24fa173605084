#pragma once
// frmOptions, the sound options dialog. Owns its controls; points to nothing. Its controls are
// its only state and keep what the user left in them from one showing to the next.

#include <QDialog>
#include <QString>
#include <functional>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

enum TModalResult : int { mrNone = 0, mrOk = 1, mrCancel = 2 };

class TfrmOptions : public QDialog {
    Q_OBJECT
public:
    explicit TfrmOptions(QWidget* parent = nullptr);

    QPushButton* bbtOk;
    QPushButton* bbtAnnuler;
    QCheckBox* ckbSon;
    QRadioButton* rbtDefaut;
    QRadioButton* rbtFichier;
    QLineEdit* edtFichier;
    QPushButton* btnParcourir;

    // odlOuvrir: runs the open-file dialog ("Fichier son (*.wav)|*.wav", existing files only)
    // and returns the chosen file's full path, or an empty text when cancelled. Replaceable.
    std::function<QString(QWidget* parent)> odlOuvrir;

    void ckbSonClick();
    void rbtFichierClick();
    void btnParcourirClick();

    // Shows the dialog modally; mrOk for OK, mrCancel for Annuler, Esc and the close box.
    TModalResult ShowModal();

    // Annuler, Esc and the close box: closes with mrCancel.
    void reject() override;

private:
    void CreateControls();
    void FitCaptions();
    void SetDesignStates();
    void ConnectHandlers();
};

extern TfrmOptions* frmOptions;
