/*
 * Searches the kept history and shows the day of a chosen result. Search fills hits_ and gives
 * each list row the index of its hit; the delegate paints from that index and OpenResult follows
 * it to ShowDay, which reads the day's file and redraws its records. The same day view supplies
 * the list's sender colours, so replacing it or changing its colours also concerns the list.
 * SetHistory decides whether there is anything to search, and has to be called again whenever the
 * History object is replaced or deleted.
 */
#include "ui/historywindow.h"

#include "history/history.h"
#include "protocol/chatline.h"
#include "protocol/cp1252.h"
#include "ui/dialogfont.h"
#include "ui/transcript/transcript.h"
#include "ui/transcript/transcriptlayout.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Holds a row's index into hits_, written by Search and read back by the delegate and OpenResult.
constexpr int kHitRole = Qt::UserRole + 1;
// Also the threshold at which the result label stops giving a total, since further matches may
// exist.
constexpr int kMaxResults = 500;

int32_t ColourOf(const HistoryRecord& r) {
    // A local copy, because HexToInt changes its argument; eight hex digits are as many as 32 bits
    // can hold.
    QByteArray text = r.Colour.toLatin1().left(8);
    return HexToInt(text);
}

// One result on one row: "23/12/2026 14:03", the sender in its colour (italic for a notice,
// bold for a mention, as the transcript draws them) and the text with the matched words on the
// search's highlight.
class ResultDelegate : public QStyledItemDelegate {
public:
    // Both arguments are kept as references to the window's members, the second to the pointer
    // itself: Search refills the list and ShowDay replaces the view, and the delegate must follow
    // both without being told.
    ResultDelegate(const QList<HistoryHit>& hits, TRichEdit* const& view, QObject* parent)
        : QStyledItemDelegate(parent), hits_(hits), view_(view) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        // With the text removed the style draws only the row's background and state; the formatted
        // text is laid over it below.
        opt.text.clear();
        QApplication::style()->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
        const int i = index.data(kHitRole).toInt();
        if (i < 0 || i >= hits_.size())
            return;
        const HistoryHit& hit = hits_[i];
        const HistoryRecord& r = hit.Record;
        const QString when = QDateTime::fromSecsSinceEpoch(r.Time).toString(QStringLiteral("dd/MM/yyyy HH:mm  "));
        QString text;
        QList<QTextLayout::FormatRange> formats;
        QTextCharFormat grey;
        grey.setForeground(TranscriptLayout::kTimeColour);
        formats.append({0, int(when.size()), grey});
        text = when;
        const bool italic = r.Kind == HistoryKind::Notice;
        const bool bold = r.Kind == HistoryKind::Mention;
        QTextCharFormat sender;
        TTextAttributes look;
        look.Color = ColourOf(r);
        // Asks the day view for the colour, so that the readable colours setting applies to the
        // list as well.
        sender.setForeground(view_->DrawnColour(TranscriptText::Pack(look)));
        sender.setFontItalic(italic);
        sender.setFontWeight(bold ? QFont::Bold : QFont::Normal);
        const QString senderText = EscapeHistoryField(r.Sender);
        formats.append({int(text.size()), int(senderText.size()), sender});
        text += senderText;
        QTextCharFormat body;
        body.setFontItalic(italic);
        body.setFontWeight(bold ? QFont::Bold : QFont::Normal);
        const int bodyStart = int(text.size());
        QTextCharFormat found = body;
        found.setBackground(TranscriptLayout::kFoundBack);
        int open = -1;
        // U+0001 opens a match and U+0002 closes it; neither is added to the text, so the
        // positions count drawn characters only. With an 18-character date and the sender "Ana>",
        // the body starts at 22, and "un ", U+0001, "mot", U+0002 gives a highlight at 25 of
        // length 3.
        for (const QChar c : hit.Marked) {
            if (c == u'\x01') {
                open = int(text.size());
            } else if (c == u'\x02' && open >= 0) {
                formats.append({open, int(text.size()) - open, found});
                open = -1;
            } else {
                text += c;
            }
        }
        // Added after the loop because the body's length is known only once the markers are gone.
        // Index 2 places it behind the date and sender formats and ahead of the highlights.
        formats.insert(2, {bodyStart, int(text.size()) - bodyStart, body});
        QTextLayout layout(text, opt.font);
        layout.setFormats(formats);
        QTextOption to;
        to.setWrapMode(QTextOption::NoWrap);
        layout.setTextOption(to);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        layout.endLayout();
        if (!line.isValid())
            return;
        painter->save();
        painter->setClipRect(opt.rect);
        // Painted over the style's own selection fill and under the text, so the sender colours
        // stand on a paler ground.
        if (opt.state & QStyle::State_Selected)
            painter->fillRect(opt.rect.adjusted(0, 0, 0, 0), opt.palette.highlight().color().lighter(170));
        const QPointF at(opt.rect.left() + 4, opt.rect.top() + (opt.rect.height() - line.height()) / 2);
        layout.draw(painter, at);
        painter->restore();
    }

private:
    const QList<HistoryHit>& hits_;
    TRichEdit* const& view_; // the window's day view, whichever it is now
};

// A record drawn into the day view as the transcript drew it when it came.
void DrawRecord(TRichEdit& view, const HistoryRecord& r) {
    // Set before the line is drawn, so that its timestamp is the record's time and not the
    // present. The time is copied into the lambda because the view keeps the clock longer than the
    // record lives.
    view.SetClock([t = r.Time] { return t; });
    const QByteArray sender = ToWire(r.Sender);
    const QByteArray text = ToWire(r.Text);
    switch (r.Kind) {
    case HistoryKind::Message:
    case HistoryKind::Mention:
    case HistoryKind::Notice: {
        const QByteArray colour = r.Colour.toLatin1();
        DrawReceivedLineWithMention(view, ChatLineView{colour, sender, text}, r.Kind == HistoryKind::Mention);
        break;
    }
    case HistoryKind::Echo:
        // Takes off the ">" and the leading space that HistoryRecorder::Echo stored, one character
        // at most from each, and only where present.
        ShowLocalEcho(view, ColourOf(r), QByteArrayView(sender).chopped(sender.endsWith('>') ? 1 : 0),
                      QByteArrayView(text).sliced(text.startsWith(' ') ? 1 : 0));
        break;
    case HistoryKind::Status:
        AppendStatusLine(view, text);
        break;
    case HistoryKind::Unreadable:
        // Drawn and not skipped: ShowDay uses a hit's line number as a paragraph index, so a
        // record left out would shift the selection for those after it.
        AppendStatusLine(view, ToWire(EscapeHistoryField(r.Text)));
        break;
    }
}

// The day view: the transcript's own view, holding stored lines. A new one is made for each day
// shown, since a transcript only ever grows at its end.
TRichEdit* NewDayView(QWidget* parent) {
    // Settings common to all days belong here, since the view is replaced; the readable colours,
    // which can change while the window is open, are copied across by ShowDay.
    auto* view = new TRichEdit(parent);
    view->setObjectName(QStringLiteral("redJour"));
    view->Archive = true;
    view->MaxLines = 10000000;
    view->SetTimestamps(true);
    view->setAccessibleName(HistoryWindow::tr("Lignes du jour"));
    return view;
}

} // namespace

HistoryWindow::HistoryWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("frmHistorique"));
    setWindowTitle(tr("Historique"));
    setFont(DialogFont());
    resize(640, 560);

    edtRecherche = new QLineEdit(this);
    edtRecherche->setObjectName(QStringLiteral("edtRecherche"));
    edtRecherche->setPlaceholderText(tr("mots, \"une phrase\", de:nom"));
    edtRecherche->setClearButtonEnabled(true);
    edtRecherche->setAccessibleDescription(
        tr("Les lignes gardées qui contiennent tous ces mots, sans tenir compte des "
           "majuscules ni des accents ; entre guillemets, une suite de mots ; de:nom, les lignes "
           "de cette personne."));
    lblRecherche = new QLabel(tr("&Rechercher"), this);
    lblRecherche->setBuddy(edtRecherche);
    lblResultat = new QLabel(this);
    lblResultat->setObjectName(QStringLiteral("lblResultat"));
    lstResultats = new QListWidget(this);
    lstResultats->setObjectName(QStringLiteral("lstResultats"));
    lstResultats->setAccessibleName(tr("Résultats"));
    lstResultats->setUniformItemSizes(true);
    redJour = NewDayView(this);
    lstResultats->setItemDelegate(new ResultDelegate(hits_, redJour, lstResultats));
    lblJour = new QLabel(this);
    lblJour->setObjectName(QStringLiteral("lblJour"));
    btnJourPrecedent = new QPushButton(tr("Jour &précédent"), this);
    btnJourSuivant = new QPushButton(tr("Jour &suivant"), this);
    for (QPushButton* b : {btnJourPrecedent, btnJourSuivant}) {
        b->setAutoDefault(false);
        b->setEnabled(false);
    }

    auto* top = new QHBoxLayout;
    top->addWidget(lblRecherche);
    top->addWidget(edtRecherche, 1);
    auto* results = new QWidget(this);
    auto* resultsLayout = new QVBoxLayout(results);
    resultsLayout->setContentsMargins(0, 0, 0, 0);
    resultsLayout->addWidget(lblResultat);
    resultsLayout->addWidget(lstResultats, 1);
    auto* dayPane = new QWidget(this);
    // Kept in a member because ShowDay swaps the day view inside this layout.
    auto* dayLayout = dayLayout_ = new QVBoxLayout(dayPane);
    dayLayout->setContentsMargins(0, 0, 0, 0);
    auto* dayBar = new QHBoxLayout;
    dayBar->addWidget(lblJour, 1);
    dayBar->addWidget(btnJourPrecedent);
    dayBar->addWidget(btnJourSuivant);
    dayLayout->addLayout(dayBar);
    dayLayout->addWidget(redJour, 1);
    auto* split = new QSplitter(Qt::Vertical, this);
    split->addWidget(results);
    split->addWidget(dayPane);
    split->setStretchFactor(0, 2);
    split->setStretchFactor(1, 3);
    split->setChildrenCollapsible(false);
    auto* all = new QVBoxLayout(this);
    all->setContentsMargins(8, 8, 8, 8);
    all->addLayout(top);
    all->addWidget(split, 1);
    setTabOrder(edtRecherche, lstResultats);
    setTabOrder(lstResultats, btnJourPrecedent);
    setTabOrder(btnJourPrecedent, btnJourSuivant);
    setTabOrder(btnJourSuivant, redJour);

    // Each change of the text restarts the timer, so the search waits for a pause of 150 ms: keys
    // at 0, 100 and 200 ms lead to one search, at about 350 ms.
    typing_ = new QTimer(this);
    typing_->setSingleShot(true);
    typing_->setInterval(150);
    connect(typing_, &QTimer::timeout, this, &HistoryWindow::Search);
    connect(edtRecherche, &QLineEdit::textChanged, typing_, qOverload<>(&QTimer::start));
    connect(edtRecherche, &QLineEdit::returnPressed, this, [this] {
        // Stops the pending search, which would otherwise run a second time and clear the row
        // selected just below.
        typing_->stop();
        Search();
        if (lstResultats->count() > 0) {
            // Making the row current also opens it, through currentRowChanged and OpenResult.
            lstResultats->setCurrentRow(0);
            lstResultats->setFocus();
        }
    });
    connect(lstResultats, &QListWidget::currentRowChanged, this, &HistoryWindow::OpenResult);
    connect(btnJourPrecedent, &QPushButton::clicked, this, [this] { StepDay(-1); });
    connect(btnJourSuivant, &QPushButton::clicked, this, [this] { StepDay(1); });
    // Last, because it uses the controls built above. The window starts in its "no history" state
    // until the caller supplies one.
    SetHistory(nullptr);
}

void HistoryWindow::SetHistory(History* history) {
    history_ = history;
    edtRecherche->setEnabled(history != nullptr);
    if (history == nullptr) {
        hits_.clear();
        lstResultats->clear();
        lblResultat->setText(tr("L'historique n'est pas gardé : cochez «\u00a0Garder "
                                "l'historique\u00a0» dans les préférences."));
        // history_ is already null here, so this empties the day view and turns both day buttons
        // off.
        ShowDay(QDate());
        return;
    }
    lblResultat->setText(tr("Tapez un mot pour chercher dans l'historique."));
    // Keeps the day on show while it still has a file, without redrawing it; otherwise moves to
    // the newest. last() relies on Days listing the oldest first.
    const QList<QDate> days = HistoryFiles::Days(history->Folder());
    if (!day_.isValid() || !days.contains(day_))
        ShowDay(days.isEmpty() ? QDate() : days.last());
}

void HistoryWindow::SetReadableColours(bool on) {
    redJour->SetReadableColours(on);
    // The rows take their colours from the day view when painted, so they need a repaint although
    // their data is unchanged.
    lstResultats->viewport()->update();
}

void HistoryWindow::Search() {
    if (history_ == nullptr)
        return;
    history_->Flush(); // the lines of the last second too
    // Row i stands for hits_[i], so the list is rebuilt each time this is replaced.
    hits_ = history_->Index().Search(edtRecherche->text(), kMaxResults);
    lstResultats->clear();
    for (int i = 0; i < hits_.size(); ++i) {
        const HistoryRecord& r = hits_[i].Record;
        // What a screen reader says of the row: the same as drawn, without the highlight.
        auto* item = new QListWidgetItem(
            QDateTime::fromSecsSinceEpoch(r.Time).toString(QStringLiteral("dd/MM/yyyy HH:mm ")) +
            EscapeHistoryField(r.Sender) + EscapeHistoryField(r.Text));
        item->setData(kHitRole, i);
        lstResultats->addItem(item);
    }
    const QString typed = edtRecherche->text().trimmed();
    const int64_t unreadable = history_->Index().UnreadableCount();
    // The order of the tests matters: an empty field gives the prompt whatever the search
    // returned, and 500 hits give "the 500 most recent" where 499 give a plain count.
    QString text = typed.isEmpty()       ? tr("Tapez un mot pour chercher dans l'historique.")
                   : hits_.isEmpty()     ? tr("Aucune ligne trouvée")
                   : hits_.size() == 1   ? tr("1 ligne trouvée")
                   : hits_.size() >= kMaxResults
                       ? tr("Les %1 lignes les plus récentes").arg(kMaxResults)
                       : tr("%1 lignes trouvées").arg(hits_.size());
    if (unreadable > 0)
        text += tr(" (%n ligne(s) illisible(s) dans les fichiers, montrée(s) telle(s) quelle(s))", nullptr, int(unreadable));
    lblResultat->setText(text);
}

void HistoryWindow::OpenResult(int row) {
    // Row -1 means that no row is current; the day on show then stays as it is.
    if (row < 0 || row >= lstResultats->count())
        return;
    const int i = lstResultats->item(row)->data(kHitRole).toInt();
    if (i >= 0 && i < hits_.size())
        ShowDay(hits_[i].Day, hits_[i].Line);
}

void HistoryWindow::ShowDay(QDate day, int line) {
    day_ = day;
    // An empty view is reused; one that holds lines is replaced, as its transcript cannot be
    // emptied for another day.
    if (redJour->Text().CharacterCount() > 0) {
        TRichEdit* fresh = NewDayView(this);
        fresh->SetReadableColours(redJour->ReadableColours());
        // replaceWidget hands back the old layout item, which the caller must delete; the old
        // widget itself is deleted separately below.
        delete dayLayout_->replaceWidget(redJour, fresh);
        // The new view has to be put back into the tab chain set up by the constructor.
        setTabOrder(btnJourSuivant, fresh);
        delete redJour;
        redJour = fresh;
    }
    const QList<QDate> days = history_ != nullptr ? HistoryFiles::Days(history_->Folder()) : QList<QDate>();
    // The same strict comparisons as in StepDay, so a button is enabled only when a kept day lies
    // on its side.
    btnJourPrecedent->setEnabled(day.isValid() && std::any_of(days.begin(), days.end(), [&](QDate d) { return d < day; }));
    btnJourSuivant->setEnabled(day.isValid() && std::any_of(days.begin(), days.end(), [&](QDate d) { return d > day; }));
    if (!day.isValid() || history_ == nullptr) {
        lblJour->clear();
        return;
    }
    const HistoryDay read = ReadHistoryDay(history_->Folder(), day);
    for (const HistoryRecord& r : read.Records)
        DrawRecord(*redJour, r);
    // The day's name and month in the interface's language, not the system's.
    QString caption = QLocale(tr("fr", "locale of the day view's date"))
                          .toString(day, QStringLiteral("dddd d MMMM yyyy"));
    // A read error takes precedence over the count of unreadable lines; the records that were read
    // are drawn in both cases.
    if (!read.Error.isEmpty())
        caption += tr(" : %1").arg(read.Error);
    else if (read.Unreadable > 0)
        caption += tr(" (%n ligne(s) illisible(s), montrée(s) telle(s) quelle(s))", nullptr, read.Unreadable);
    lblJour->setText(caption);
    // Covers -1, for no line, and a number past the end of what was drawn, in which case the day
    // is shown without a selection.
    if (line < 0 || line >= redJour->Text().ParagraphCount())
        return;
    // The line chosen, selected, in the middle of the view with the lines around it.
    const int length = int(redJour->Text().At(line).Bytes.size());
    redJour->SetSelection({line, 0}, {line, length});
    const int rows = std::max(1, redJour->viewport()->height() / std::max(1, redJour->fontMetrics().lineSpacing()));
    redJour->SetFirstVisibleLine(std::max(0, redJour->CaretLine() - rows / 2));
}

void HistoryWindow::StepDay(int direction) {
    if (history_ == nullptr || !day_.isValid())
        return;
    const QList<QDate> days = HistoryFiles::Days(history_->Folder());
    QDate next;
    // One pass over ascending days: backwards, each earlier day overwrites the last, leaving the
    // nearest; forwards, the first later day is kept. With days 3, 5, 8 and 9 and 8 on show, the
    // results are 5 and 9. Dates without a file are stepped over.
    for (const QDate d : days)
        if (direction < 0 ? d < day_ : (d > day_ && !next.isValid()))
            next = d;
    if (next.isValid())
        ShowDay(next);
}

void HistoryWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        // Closing only hides the window, as it is not set to delete itself; the main form keeps
        // its pointer and shows the same window again.
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}
