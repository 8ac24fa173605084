#pragma once
// frmHistorique, the window "Historique": a search over the days kept ([history] keep) and the
// day of a result. The search runs as the user types (case and accents ignored, words in any
// order, "a phrase" in quotes, de:nom for one sender); the results come newest first with their
// date, time and sender and the matched words highlighted; choosing one shows its day in
// redJour, around that line, drawn by the transcript's rules. Owns its controls; reads the
// History it is given, writes nothing.

#include "history/historyindex.h"

#include <QDate>
#include <QList>
#include <QWidget>

class History;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTimer;
class QVBoxLayout;
class TRichEdit;

class HistoryWindow : public QWidget {
    Q_OBJECT
public:
    explicit HistoryWindow(QWidget* parent = nullptr);

    QLabel* lblRecherche;
    QLineEdit* edtRecherche;
    QLabel* lblResultat;  // how many lines were found, or why none can be
    QListWidget* lstResultats;
    QLabel* lblJour;      // the day shown below
    QPushButton* btnJourPrecedent;
    QPushButton* btnJourSuivant;
    TRichEdit* redJour; // made anew for each day shown

    // The history to search, or null when none is kept.
    void SetHistory(History* history);
    void SetReadableColours(bool on);
    // Runs the search on what edtRecherche holds (the field does so itself as the user types).
    void Search();
    // Shows the day of a result with its line chosen.
    void OpenResult(int row);
    // Shows a whole day; `line` (from 0) is chosen and brought to the middle, or none with -1.
    void ShowDay(QDate day, int line = -1);
    QDate ShownDay() const { return day_; }
    const QList<HistoryHit>& Results() const { return hits_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void StepDay(int direction);

    History* history_ = nullptr;
    QTimer* typing_;
    QVBoxLayout* dayLayout_ = nullptr;
    QList<HistoryHit> hits_;
    QDate day_;
};
