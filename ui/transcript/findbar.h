#pragma once
// The find bar of the transcript: a field searched as it is typed, the count of the matches
// ("3 sur 17"), the way to the previous and next match, and a short notice when the search goes
// round. Points to the transcript it searches.

#include <QFrame>
#include <QPointer>

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class TRichEdit;

class FindBar : public QFrame {
    Q_OBJECT
public:
    FindBar(TRichEdit& transcript, QWidget* parent = nullptr);

    // Shows the bar with the focus in its field, its text selected.
    void Open();
    // Hides it, ends the search and gives the focus back to where it was before Open.
    void Close();
    // The next and previous match (Enter and Shift+Enter in the field, F3 and Shift+F3); they
    // open the bar first when it is hidden.
    void Next();
    void Previous();
    // What the count shows, and what a screen reader hears with the field.
    QString CountText();

    QLabel* Label;
    QLineEdit* Field;
    QLabel* Count;
    QPushButton* PreviousButton;
    QPushButton* NextButton;
    QPushButton* CloseButton;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ShowCount();
    void Wrapped(bool forward);

    TRichEdit& transcript_;
    QPointer<QWidget> returnFocus_;
    QString notice_; // "reprise au début" for a moment after going round
    QTimer* noticeTimer_;
};
