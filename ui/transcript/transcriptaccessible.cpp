// The transcript as a read-only multi-line text for assistive technology: what the view shows,
// in order. Characters count as in the plain text (one per paragraph break), plus what the view
// draws before a paragraph: the marker's line above the paragraph it stands above, and the
// arrival time ("14:03 ") while the times are shown. Each run reports its weight, style and
// colour, a link its underline and colour; the links of the lines in sight are its children.
#include "ui/transcript/transcriptaccessible.h"

#include "ui/transcript/transcript.h"
#include "ui/transcript/transcriptlayout.h"
#include "ui/transcript/transcriptlinks.h"

#include <QAccessibleWidget>
#include <QScrollBar>
#include <algorithm>
#include <climits>

namespace {

// The accessible text over the transcript's text: each paragraph is its head (the marker's line,
// the time) then its bytes, then a break but after the last.
class AccessibleText {
public:
    // A snapshot of the marker's line and the times setting over a live reference to the text, so
    // it is made for one query and thrown away. Kept across a change of settings or text, its
    // offsets would no longer match the view.
    explicit AccessibleText(const TRichEdit& view)
        : text_(view.Text()), line_(MarkerText() + u'\n'), times_(view.Timestamps()) {}

    // What the view draws before a paragraph, and its length.
    bool Timed(int i) const { return times_ && !text_.At(i).Bytes.empty() && text_.At(i).Arrival != 0; }
    int MarkerLength(int i) const { return i == text_.Marker() ? int(line_.size()) : 0; }
    // This sum must equal the length of what Head() builds, since offsets are computed from the
    // one and strings are cut from the other. The marker's line counts its own line break.
    int HeadLength(int i) const { return MarkerLength(i) + (Timed(i) ? kTimeLength : 0); }
    QString Head(int i) const {
        QString head = i == text_.Marker() ? line_ : QString();
        if (Timed(i))
            head += QString::fromLatin1(ArrivalText(text_.At(i).Arrival));
        return head;
    }

    // Where paragraph i's head starts. Without the times, the plain text's offset counts from
    // the nearer end; with them every paragraph before is walked.
    int ParagraphStart(int i) const {
        // The upper bound takes for granted that the text holds at least one paragraph.
        i = std::clamp(i, 0, text_.ParagraphCount() - 1);
        if (!times_) {
            const int marker = text_.Marker();
            // A marker above paragraph i itself is part of i's head, which starts here, so only a
            // marker above an earlier paragraph shifts the start.
            return text_.CharacterOffset({i, 0}) + (marker >= 0 && marker < i ? int(line_.size()) : 0);
        }
        // With times shown and no marker, a first paragraph of 7 bytes with an arrival time takes
        // 6 + 7 + 1 = 14 characters, so the second starts at 14. Bytes can be added to characters
        // because Windows-1252 uses one byte for each.
        int at = 0;
        for (int k = 0; k < i; ++k)
            at += HeadLength(k) + int(text_.At(k).Bytes.size()) + 1;
        return at;
    }
    // The last paragraph has no break after it: "ab" and "cd" without heads give 3 + 2 = 5.
    int Count() const {
        const int last = text_.ParagraphCount() - 1;
        return ParagraphStart(last) + HeadLength(last) + int(text_.At(last).Bytes.size());
    }
    int FromPosition(TextPosition p) const {
        p = text_.Clamp(p);
        return ParagraphStart(p.Paragraph) + HeadLength(p.Paragraph) + p.Offset;
    }
    // The paragraph that holds an offset, and where its head starts.
    int ParagraphOf(int offset, int* start) const {
        // A break belongs to the paragraph it ends: for "ab" and "cd" without heads, offset 2 is
        // in paragraph 0 and offset 3 opens paragraph 1. An offset past the end falls to the last
        // paragraph, a negative one to the first.
        int at = 0;
        for (int i = 0; i < text_.ParagraphCount(); ++i) {
            const int next = at + HeadLength(i) + int(text_.At(i).Bytes.size()) + 1;
            if (offset < next || i + 1 == text_.ParagraphCount()) {
                *start = at;
                return i;
            }
            at = next;
        }
        *start = 0;
        return 0;
    }
    // In a head: the start of its paragraph's text.
    TextPosition Position(int offset) const {
        // The paragraph is searched with the clamped offset, and the second clamp below brings the
        // remainder into its bytes. With a head of 6, offset 3 of the paragraph gives -3 and so
        // byte 0, while offset 8 gives byte 2. An offset on a break gives the end of its
        // paragraph.
        int start = 0;
        const int i = ParagraphOf(std::clamp(offset, 0, Count()), &start);
        const int in = offset - start - HeadLength(i);
        return {i, std::clamp(in, 0, int(text_.At(i).Bytes.size()))};
    }
    // What an offset falls on: 0 text, 1 the marker's line, 2 a time.
    int PartAt(int offset, int* from, int* to) const {
        // The two outputs are written only for a head part; on 0 they keep the caller's values.
        // The marker is tested first because its line stands before the time.
        int start = 0;
        const int i = ParagraphOf(offset, &start);
        const int marker = MarkerLength(i);
        if (offset < start + marker) {
            *from = start;
            *to = start + marker;
            return 1;
        }
        if (offset < start + HeadLength(i)) {
            *from = start + marker;
            *to = start + HeadLength(i);
            return 2;
        }
        return 0;
    }
    QString Text(int start, int end) const {
        start = std::clamp(start, 0, Count());
        end = std::clamp(end, 0, Count());
        if (end <= start)
            return {};
        // Each paragraph is built whole, head and break included, then cut to the range. For "ab"
        // and "cd" without heads, the range 1 to 4 takes "b" and the break from the first piece
        // and "c" from the second.
        int at = 0;
        int i = ParagraphOf(start, &at);
        QString out;
        for (; i < text_.ParagraphCount() && at < end; ++i) {
            QString piece = Head(i) + text_.Text({i, 0}, {i, INT_MAX});
            if (i + 1 < text_.ParagraphCount())
                piece += u'\n';
            const int from = std::max(0, start - at);
            const int to = std::min(int(piece.size()), end - at);
            if (to > from)
                out += piece.mid(from, to - from);
            at += int(piece.size());
        }
        return out;
    }

private:
    // Must stay the length of what ArrivalText() returns; otherwise every offset after a shown
    // time drifts away from the text handed out.
    static constexpr int kTimeLength = 6; // "HH:mm "
    const TranscriptText& text_;
    QString line_;
    bool times_;
};

class TranscriptAccessible;

// One link of the lines in sight, as a child of the transcript: its address, where it stands in
// the text, and the action that opens it.
class LinkAccessible : public QAccessibleInterface,
                       public QAccessibleHyperlinkInterface,
                       public QAccessibleActionInterface {
public:
    // Neither pointer is owned. The span counts bytes within the paragraph, and the paragraph is
    // an index into the text as it stands now, so it shifts once older lines are dropped;
    // TranscriptAccessible::Links() then makes new objects.
    LinkAccessible(TRichEdit* view, QAccessibleInterface* parent, int paragraph, LinkSpan span)
        : view_(view), parent_(parent), paragraph_(paragraph), span_(span) {}

    bool isValid() const override { return view_ != nullptr && paragraph_ < view_->Text().ParagraphCount(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return parent_->window(); }
    QAccessibleInterface* parent() const override { return parent_; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name)
            return Text();
        if (t == QAccessible::Description || t == QAccessible::Value)
            return Url().toString();
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    // Covers only a caret-sized box at the link's start, in screen coordinates, not the whole
    // width of the link.
    QRect rect() const override {
        const QRect box = view_->CursorRect({paragraph_, span_.From});
        return QRect(view_->viewport()->mapToGlobal(box.topLeft()), box.size());
    }
    QAccessible::Role role() const override { return QAccessible::Link; }
    QAccessible::State state() const override {
        QAccessible::State s;
        s.linked = true;
        s.focusable = false;
        return s;
    }
    // The casts matter: with several base classes each interface lies at its own address in the
    // object, and the void pointer must carry the address of the one asked for.
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::HyperlinkInterface)
            return static_cast<QAccessibleHyperlinkInterface*>(this);
        if (type == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface*>(this);
        return nullptr;
    }

    // ---- QAccessibleHyperlinkInterface
    QString anchor() const override { return Text(); }
    QString anchorTarget() const override { return Url().toString(); }
    // Worked out afresh at each call, so the index follows a marker that moves or times that are
    // switched on. The end index is the one just after the link's last character.
    int startIndex() const override { return AccessibleText(*view_).FromPosition({paragraph_, span_.From}); }
    int endIndex() const override { return AccessibleText(*view_).FromPosition({paragraph_, span_.To}); }

    // ---- QAccessibleActionInterface: "press" opens it, as a click does
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        // Calling an empty std::function throws, so a view without a handler does nothing here, as
        // does any other action name.
        if (name == pressAction() && view_->OpenLink)
            view_->OpenLink(Url());
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QString Text() const { return view_->Text().Text({paragraph_, span_.From}, {paragraph_, span_.To}); }
    QUrl Url() const { return LinkUrl(view_->Text().At(paragraph_).Bytes, span_); }

    TRichEdit* view_;
    QAccessibleInterface* parent_;
    int paragraph_;
    LinkSpan span_;
};

// The accessible face of one transcript; points to it.
class TranscriptAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit TranscriptAccessible(TRichEdit* transcript)
        : QAccessibleWidget(transcript, QAccessible::EditableText), transcript_(transcript) {}
    // The links hold pointers to this object and to the view, and Qt's cache would otherwise keep
    // them after both are gone.
    ~TranscriptAccessible() override { DropLinks(); }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        s.multiLine = true;
        s.selectableText = true;
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    // The widgets inside the view (scroll bar, button), then the links in sight.
    int childCount() const override { return QAccessibleWidget::childCount() + int(Links().size()); }
    QAccessibleInterface* child(int index) const override {
        // Links are numbered after the widgets: with 2 widgets and 3 links, index 3 is the second
        // link and index 5 gives null.
        const int widgets = QAccessibleWidget::childCount();
        if (index < widgets)
            return QAccessibleWidget::child(index);
        const std::vector<LinkAccessible*>& links = Links();
        return index - widgets < int(links.size()) ? links[size_t(index - widgets)] : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const std::vector<LinkAccessible*>& links = Links();
        // Links are looked for first because the base class knows only the widgets; their index is
        // then shifted by the widget count, the inverse of child().
        const auto it = std::find(links.begin(), links.end(), child);
        if (it != links.end())
            return QAccessibleWidget::childCount() + int(it - links.begin());
        return QAccessibleWidget::indexOfChild(child);
    }

    // ---- QAccessibleTextInterface
    void selection(int index, int* start, int* end) const override {
        *start = *end = 0;
        // There is at most one selection, so any index but 0 reports an empty range. The caret may
        // stand before the anchor, hence the ordering below.
        if (index != 0 || !HasSelection())
            return;
        *start = Text().FromPosition(std::min(transcript_->Caret(), transcript_->Anchor()));
        *end = Text().FromPosition(std::max(transcript_->Caret(), transcript_->Anchor()));
    }
    int selectionCount() const override { return HasSelection() ? 1 : 0; }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int) override {
        transcript_->SetSelection(transcript_->Caret(), transcript_->Caret());
    }
    // The start becomes the anchor and the end the caret. An offset inside a marker's line or a
    // time goes to the start of that paragraph's text, since the view cannot select what it draws
    // in front.
    void setSelection(int, int start, int end) override {
        transcript_->SetSelection(Text().Position(start), Text().Position(end));
    }
    int cursorPosition() const override { return Text().FromPosition(transcript_->Caret()); }
    void setCursorPosition(int position) override {
        transcript_->SetSelection(Text().Position(position), Text().Position(position));
    }
    QString text(int start, int end) const override { return Text().Text(start, end); }
    int characterCount() const override { return Text().Count(); }
    QRect characterRect(int offset) const override {
        int from = 0;
        int to = 0;
        // For an offset in a head, Position() gives the start of the paragraph's text, so
        // characters of a time share the box of the first text character.
        QRect box = transcript_->CursorRect(Text().Position(offset));
        if (Text().PartAt(offset, &from, &to) == 1) // on the row above its line
            box.translate(0, -box.height());
        return QRect(transcript_->viewport()->mapToGlobal(box.topLeft()), box.size());
    }
    // Goes through a text position, so a point over a marker or a time yields an offset in the
    // text itself, never one inside the head.
    int offsetAtPoint(const QPoint& point) const override {
        return Text().FromPosition(transcript_->PositionAt(transcript_->viewport()->mapFromGlobal(point)));
    }
    // ShowCaret() can bring only the caret into sight, so the caret has to move first; this drops
    // the user's selection.
    void scrollToSubstring(int start, int) override {
        const TextPosition at = Text().Position(start);
        transcript_->SetSelection(at, at);
        transcript_->ShowCaret();
    }
    // The run that holds the character: a run of one look, cut where a link starts or ends; a
    // paragraph break stands alone in the plain look, the marker's line and a time in their own.
    QString attributes(int offset, int* start, int* end) const override {
        // One snapshot serves the whole call, so every offset below is measured against the same
        // heads.
        const AccessibleText text = Text();
        int from = 0;
        int to = 0;
        switch (text.PartAt(offset, &from, &to)) {
        case 1:
            *start = from;
            *end = to;
            return Attributes(false, true, false, TranscriptLayout::kMarkerColour);
        case 2:
            *start = from;
            *end = to;
            return Attributes(false, false, false, TranscriptLayout::kTimeColour);
        default:
            break;
        }
        const TextPosition at = text.Position(offset);
        const auto& p = Plain().At(at.Paragraph);
        // Where the paragraph's text starts, after its head, in accessible offsets. The
        // subtraction holds because offsets inside a head have already returned above.
        const int paragraphStart = offset - at.Offset;
        *start = offset;
        *end = std::min(offset + 1, text.Count());
        // A break reports itself as a run of one character. At the very end of the text the clamp
        // above makes the run empty.
        if (at.Offset >= int(p.Bytes.size()))
            return Attributes(false, false, false, transcript_->DrawnColour(0));
        // If no run covers the byte, the plain look over the whole paragraph stands.
        uint32_t look = 0;
        int runStart = 0;
        int runEnd = int(p.Bytes.size());
        for (qsizetype i = 0; i < p.Runs.size(); ++i)
            if (int(p.Runs[i].Start) <= at.Offset && at.Offset < int(TranscriptText::RunEnd(p, i))) {
                look = p.Runs[i].Look;
                runStart = int(p.Runs[i].Start);
                runEnd = int(TranscriptText::RunEnd(p, i));
            }
        bool linked = false;
        // Each link either contains the byte or bounds the run from one side. In a run 0 to 30
        // with links 5 to 20 and 25 to 28, byte 22 gets 20 to 25, and byte 10 gets 5 to 20 as a
        // link.
        for (const LinkSpan& link : FindLinks(p.Bytes)) {
            if (link.From <= at.Offset && at.Offset < link.To) {
                linked = true;
                runStart = std::max(runStart, link.From);
                runEnd = std::min(runEnd, link.To);
            } else if (link.To <= at.Offset) {
                runStart = std::max(runStart, link.To);
            } else if (link.From > at.Offset) {
                runEnd = std::min(runEnd, link.From);
            }
        }
        *start = paragraphStart + runStart;
        *end = paragraphStart + runEnd;
        // A link keeps the weight and style of its run; only its colour is replaced, and an
        // underline added.
        const TTextAttributes a = TranscriptText::Unpack(look);
        return Attributes(a.Bold, a.Italic, linked,
                          linked ? TranscriptLayout::kLinkColour : transcript_->DrawnColour(look));
    }

private:
    // Builds the semicolon-separated name and value pairs in which Qt expects text attributes.
    static QString Attributes(bool bold, bool italic, bool underlined, const QColor& color) {
        QString out = QStringLiteral("font-style:%1;font-weight:%2;color:rgb(%3,%4,%5);")
                          .arg(italic ? "italic" : "normal", bold ? "bold" : "normal")
                          .arg(color.red())
                          .arg(color.green())
                          .arg(color.blue());
        if (underlined)
            out += QStringLiteral("text-underline-style:solid;text-underline-type:single;");
        return out;
    }
    const TranscriptText& Plain() const { return transcript_->Text(); }
    AccessibleText Text() const { return AccessibleText(*transcript_); }
    bool HasSelection() const { return transcript_->Caret() != transcript_->Anchor(); }

    // The links of the paragraphs in sight, made again when the text or the view moved; the
    // ones made before stay valid until then (a reader may hold them meanwhile).
    const std::vector<LinkAccessible*>& Links() const {
        // The reference returned is to a list that the next call may empty and refill, so callers
        // use it at once and do not store it.
        const TranscriptText& text = Plain();
        const int first = text.ParagraphOfRow(transcript_->FirstVisibleLine(), nullptr);
        const int last = text.ParagraphOfRow(
            transcript_->FirstVisibleLine() + transcript_->verticalScrollBar()->pageStep(), nullptr);
        // Each part catches a change the others can miss. When one line is dropped as another is
        // added the count stays the same but Dropped() rises; text added to the last line changes
        // only its byte count; scrolling changes the first or last paragraph.
        const Key key{text.Dropped(), text.ParagraphCount(), first, last,
                      int(text.At(text.ParagraphCount() - 1).Bytes.size())};
        // Before the first build the stored key is just zeros, and built_ keeps it from passing
        // for a real result.
        if (key == key_ && built_)
            return links_;
        DropLinks();
        // The const_cast is needed because these queries are const while a child must hand out a
        // non-const parent.
        for (int i = std::max(0, first); i <= last && i < text.ParagraphCount(); ++i)
            for (const LinkSpan& span : FindLinks(text.At(i).Bytes))
                links_.push_back(new LinkAccessible(transcript_, const_cast<TranscriptAccessible*>(this), i, span));
        for (LinkAccessible* link : links_) // Qt's cache names them to the bridge, and deletes them
            QAccessible::registerAccessibleInterface(link);
        key_ = key;
        built_ = true;
        return links_;
    }

    void DropLinks() const {
        // Deleting through Qt's cache destroys the object as well, so a delete here would free it
        // twice; only the pointers are left to clear.
        for (LinkAccessible* link : links_)
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(link));
        links_.clear();
    }

    struct Key {
        int64_t Dropped = 0;
        int Count = 0, First = 0, Last = 0, LastBytes = 0;
        bool operator==(const Key&) const = default;
    };
    TRichEdit* transcript_;
    // Mutable because the links are made on demand inside const queries such as childCount() and
    // child().
    mutable std::vector<LinkAccessible*> links_;
    mutable Key key_;
    mutable bool built_ = false;
};

QAccessibleInterface* TranscriptFactory(const QString& className, QObject* object) {
    // The class name is what makes the static_cast valid. Returning null lets Qt go on to its
    // other factories.
    if (className == QLatin1String("TRichEdit") && object && object->isWidgetType())
        return new TranscriptAccessible(static_cast<TRichEdit*>(object));
    return nullptr;
}

} // namespace

void InstallTranscriptAccessibility() {
    // A static local is initialised once, so later calls install nothing more.
    static const bool installed = [] {
        QAccessible::installFactory(TranscriptFactory);
        return true;
    }();
    (void)installed;
}

// From the start of a paragraph the inserted text holds what the view draws before it.
void NotifyTranscriptInsertion(TRichEdit& transcript, TextPosition from, TextPosition to) {
    // The text is read back from the view, so this must be called after the insertion. The
    // marker's line is skipped, as NotifyTranscriptMarker() announces it, but the time is
    // included: a paragraph starting at 40 with a time and 5 bytes inserted reports 40 to 51.
    const AccessibleText text(transcript);
    const int start = from.Offset == 0 ? text.ParagraphStart(from.Paragraph) + text.MarkerLength(from.Paragraph)
                                       : text.FromPosition(from);
    QAccessibleTextInsertEvent event(&transcript, start, text.Text(start, text.FromPosition(to)));
    QAccessible::updateAccessibility(&event);
}

// Must be called while the text is still in place, since the removed characters are read from the
// view.
void NotifyTranscriptRemoval(TRichEdit& transcript, TextPosition from, TextPosition to) {
    const AccessibleText text(transcript);
    const int start = from.Offset == 0 ? text.ParagraphStart(from.Paragraph) : text.FromPosition(from);
    // An end at the start of a paragraph stops before that paragraph's head, which stays. Removing
    // from {0, 0} to {2, 0} covers the first two paragraphs with their heads and breaks, a marker
    // above either included.
    const int end = to.Offset == 0 ? text.ParagraphStart(to.Paragraph) : text.FromPosition(to);
    QAccessibleTextRemoveEvent event(&transcript, start, text.Text(start, end));
    QAccessible::updateAccessibility(&event);
}

void NotifyTranscriptMarker(TRichEdit& transcript, bool shown) {
    // The marker must be set in the text during the call, so a new one is announced after it is
    // placed and an old one before it is taken away. Without a marker there is no line to report.
    const int marker = transcript.Text().Marker();
    if (marker < 0)
        return;
    const AccessibleText text(transcript);
    const int start = text.ParagraphStart(marker);
    // The reported line includes its break, so a reader's count moves by exactly what
    // MarkerLength() adds to the offsets after it.
    const QString line = text.Text(start, start + text.MarkerLength(marker));
    if (shown) {
        QAccessibleTextInsertEvent event(&transcript, start, line);
        QAccessible::updateAccessibility(&event);
    } else {
        QAccessibleTextRemoveEvent event(&transcript, start, line);
        QAccessible::updateAccessibility(&event);
    }
}
