#pragma once
// What floats over the transcript's text: the button "nouveaux messages ↓" at its bottom right
// while lines came that the view does not show, and a short notice at its top right ("Mention 2
// sur 5", for 2.5 s). Both are children of the view; this object places them over its viewport.

#include <QObject>
#include <QString>

class QAbstractScrollArea;
class QLabel;
class QPushButton;
class QTimer;

class TranscriptOverlays : public QObject {
    Q_OBJECT
public:
    explicit TranscriptOverlays(QAbstractScrollArea& view);

    QPushButton* NewLinesButton() const { return newLines_; }
    void ShowNewLines(bool shown);
    void ShowNotice(const QString& text);
    // The notice shown, or empty.
    QString NoticeText() const;
    // At the viewport's corners again (it moved or changed size).
    void Place();

private:
    QAbstractScrollArea& view_;
    QPushButton* newLines_;
    QLabel* notice_;
    QTimer* noticeTimer_;
};
