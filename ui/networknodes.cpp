/*
 * Shows the nodes a ServiceBrowser has found in two views, the popup of a completer and the list
 * of a dialog. Both fill themselves once when built, so nodes found earlier appear, and rebuild
 * all their rows at each NodesChanged. A row shows readable text and carries its connect text
 * under kConnectRole; the second is what a choice hands on. Neither view owns the browser.
 */
#include "ui/networknodes.h"

#include "protocol/chatline.h"

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QStyle>
#include <algorithm>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {
constexpr int kConnectRole = Qt::UserRole + 1;

// The form is chosen when the row is filled: a node found today shows its time with seconds, an
// older one its date and minutes. A row filled before midnight keeps its form until the next
// refill.
QString SinceText(const QDateTime& since) {
    return since.date() == QDate::currentDate() ? since.toString(QStringLiteral("HH:mm:ss"))
                                                : since.toString(QStringLiteral("dd/MM/yyyy HH:mm"));
}
} // namespace

QString CompletionText(const FoundNode& node) {
    return QStringLiteral("%1 (%2:%3)").arg(node.Name, node.Address).arg(node.Port);
}

QString ConnectText(const FoundNode& node) {
    return node.Port == kNodePort ? node.Address
                                  : QStringLiteral("%1:%2").arg(node.Address).arg(node.Port);
}

NodeCompleter::NodeCompleter(const ServiceBrowser& browser, QLineEdit* edit)
    : QCompleter(edit), browser_(browser), model_(new QStandardItemModel(this)) {
    setModel(model_);
    setCompletionMode(QCompleter::PopupCompletion);
    setFilterMode(Qt::MatchContains);
    setCaseSensitivity(Qt::CaseInsensitive);
    // Tells the completer not to assume sorted rows, so it searches them all; they stay in the
    // browser's order.
    setModelSorting(QCompleter::UnsortedModel);
    edit->setCompleter(this);
    connect(&browser_, &ServiceBrowser::NodesChanged, this, [this] { Refill(); });
    Refill();
}

// The popup is as wide as its longest row, however narrow the edit is.
void NodeCompleter::Refill() {
    model_->clear();
    int widest = 0;
    const QFontMetrics metrics(popup()->font());
    for (const FoundNode& node : browser_.Nodes()) {
        widest = std::max(widest, metrics.horizontalAdvance(CompletionText(node)));
        auto* item = new QStandardItem(CompletionText(node));
        item->setData(ConnectText(node), kConnectRole);
        item->setToolTip(node.HostName);
        model_->appendRow(item);
    }
    // The longest caption is not enough: the frame on both sides, a scroll bar and 12 spare pixels
    // are added so that they do not cover its end.
    popup()->setMinimumWidth(widest + popup()->frameWidth() * 2 +
                             popup()->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 12);
}

void NodeCompleter::ShowAll() {
    if (model_->rowCount() == 0)
        return;
    // An empty prefix matches every row; without it the popup would still be filtered by what was
    // typed last.
    setCompletionPrefix(QString());
    complete();
}

QString NodeCompleter::pathFromIndex(const QModelIndex& index) const {
    return index.data(kConnectRole).toString();
}

NetworkNodesWindow::NetworkNodesWindow(const ServiceBrowser& browser, QWidget* parent)
    : QDialog(parent), browser_(browser) {
    setObjectName(QStringLiteral("frmNoeuds"));
    setWindowTitle(tr("Nœuds du réseau"));
    lblEtat = new QLabel(tr("La découverte n'est pas disponible (Avahi ne fonctionne pas)"), this);
    lblEtat->setWordWrap(true);
    lstNoeuds = new QTreeWidget(this);
    lstNoeuds->setObjectName(QStringLiteral("lstNoeuds"));
    lstNoeuds->setHeaderLabels({tr("Nom"), tr("Hôte"), tr("Port"), tr("Depuis")});
    lstNoeuds->setRootIsDecorated(false);
    lstNoeuds->setUniformRowHeights(true);
    lstNoeuds->setSelectionMode(QAbstractItemView::SingleSelection);
    lstNoeuds->setAllColumnsShowFocus(true);
    lstNoeuds->setAccessibleName(tr("Nœuds trouvés"));
    lstNoeuds->setAccessibleDescription(
        tr("Les nœuds Jaselle qui s'annoncent sur le réseau local ; Entrée s'y connecte"));
    lstNoeuds->header()->setStretchLastSection(true);
    btnFermer = new QPushButton(tr("&Fermer"), this);
    btnFermer->setAutoDefault(false); // Enter belongs to the list
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnFermer);
    auto* all = new QVBoxLayout(this);
    all->addWidget(lblEtat);
    all->addWidget(lstNoeuds, 1);
    all->addLayout(buttons);
    resize(440, 240);

    connect(btnFermer, &QPushButton::clicked, this, &QDialog::close);
    // activated: Enter, and a double-click (a single one where the desktop activates so).
    connect(lstNoeuds, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) {
        if (item != nullptr)
            emit NodeChosen(item->data(0, kConnectRole).toString());
    });
    connect(&browser_, &ServiceBrowser::NodesChanged, this, [this] { Refill(); });
    connect(&browser_, &ServiceBrowser::AvailabilityChanged, this, [this] { Refill(); });
    Refill();
}

// The selected node stays selected across changes of the list.
void NetworkNodesWindow::Refill() {
    lblEtat->setVisible(!browser_.Available());
    const QTreeWidgetItem* current = lstNoeuds->currentItem();
    // The name is copied before clear() deletes the items, since current points to one of them.
    // Rows are matched again by name, so a node whose address changed stays selected.
    const QString selected = current != nullptr ? current->text(0) : QString();
    lstNoeuds->clear();
    for (const FoundNode& node : browser_.Nodes()) {
        auto* item = new QTreeWidgetItem(
            lstNoeuds, {node.Name, node.Address, QString::number(node.Port), SinceText(node.Since)});
        item->setData(0, kConnectRole, ConnectText(node));
        item->setToolTip(1, node.HostName);
        if (node.Name == selected)
            lstNoeuds->setCurrentItem(item);
    }
    // Reached with no current row when nothing was selected or the selected node has gone. The
    // first row then becomes current, which gives Enter a row to act on.
    if (lstNoeuds->currentItem() == nullptr && lstNoeuds->topLevelItemCount() > 0)
        lstNoeuds->setCurrentItem(lstNoeuds->topLevelItem(0));
    // The fourth column is left out because the header stretches it over the remaining width.
    for (int c = 0; c < 3; ++c)
        lstNoeuds->resizeColumnToContents(c);
}

QStringList NetworkNodesWindow::Rows() const {
    QStringList rows;
    for (int i = 0; i < lstNoeuds->topLevelItemCount(); ++i)
        rows << lstNoeuds->topLevelItem(i)->data(0, kConnectRole).toString();
    return rows;
}
