#pragma once
// What the window shows of the nodes found on the network (discovery/): the completions of
// "Connecter sur" and the list window "Nœuds du réseau". Both follow one ServiceBrowser, which
// the main form owns and runs while it is open; a node is offered as "nom (hôte:port)" and
// chosen as the text "Connecter sur" takes: its address, with ":port" when it is not 2200.

#include "discovery/browser.h"

#include <QCompleter>
#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;
class QStandardItemModel;
class QTreeWidget;

// "salle (10.0.0.5:2200)".
QString CompletionText(const FoundNode& node);
// "10.0.0.5", or "10.0.0.5:2201" for another port than 2200.
QString ConnectText(const FoundNode& node);

// The completer of ServerEdit: shown while the user types (a node whose completion text holds
// what is typed) or presses Down (every node); choosing one puts its ConnectText in the edit.
class NodeCompleter : public QCompleter {
    Q_OBJECT
public:
    NodeCompleter(const ServiceBrowser& browser, QLineEdit* edit);
    // Down in the edit while no completion shows: every node.
    void ShowAll();
    QString pathFromIndex(const QModelIndex& index) const override;

private:
    void Refill();
    const ServiceBrowser& browser_;
    QStandardItemModel* model_;
};

// frmNoeuds, the list window: name, host, port and since when, live. Enter or a double-click
// on a row is NodeChosen with the row's ConnectText; with no daemon it says discovery is not
// available.
class NetworkNodesWindow : public QDialog {
    Q_OBJECT
public:
    NetworkNodesWindow(const ServiceBrowser& browser, QWidget* parent);

    QLabel* lblEtat;      // the no-daemon message, shown only then
    QTreeWidget* lstNoeuds;
    QPushButton* btnFermer;

    // The list's rows, as ConnectText.
    QStringList Rows() const;

signals:
    void NodeChosen(const QString& connectText);

private:
    void Refill();
    const ServiceBrowser& browser_;
};
