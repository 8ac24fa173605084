// The transcript as a read-only multi-line text for assistive technology: characters count as
// in the plain text (one per paragraph break), and each run reports its weight, style and colour.
// The marker, which the text does not hold, reads as a line of its own where it is drawn.
#include "ui/transcript/transcriptaccessible.h"

#include "ui/transcript/transcript.h"
#include "ui/transcript/transcriptlayout.h"

#include <QAccessibleWidget>
#include <algorithm>

namespace {

// The accessible text: the plain text with the marker's line before the paragraph it stands
// above. Offsets of the plain text ("plain") and of the accessible text differ past it.
class AccessibleText {
public:
    explicit AccessibleText(const TranscriptText& text)
        : text_(text), line_(MarkerText() + u'\n'),
          at_(text.Marker() >= 0 ? text.CharacterOffset({text.Marker(), 0}) : -1) {}

    int MarkerStart() const { return at_; }
    int MarkerLength() const { return at_ < 0 ? 0 : int(line_.size()); }
    int Count() const { return text_.CharacterCount() + MarkerLength(); }
    int FromPlain(int plain) const { return at_ >= 0 && plain >= at_ ? plain + MarkerLength() : plain; }
    int FromPosition(TextPosition p) const { return FromPlain(text_.CharacterOffset(p)); }
    // The same, but before the marker's line when the position is the start of its paragraph.
    int FromPositionBefore(TextPosition p) const {
        const int plain = text_.CharacterOffset(p);
        return plain == at_ ? plain : FromPlain(plain);
    }
    // On the marker's line: the start of the line it stands above.
    int ToPlain(int offset) const {
        if (at_ < 0 || offset < at_)
            return offset;
        return std::max(at_, offset - MarkerLength());
    }
    TextPosition Position(int offset) const { return text_.PositionOfCharacter(ToPlain(offset)); }
    bool InMarker(int offset) const { return at_ >= 0 && offset >= at_ && offset < at_ + MarkerLength(); }
    QString Text(int start, int end) const {
        start = std::clamp(start, 0, Count());
        end = std::clamp(end, 0, Count());
        if (end <= start)
            return {};
        if (at_ < 0 || end <= at_ || start >= at_ + MarkerLength())
            return text_.Text(Position(start), Position(end));
        const int from = std::max(start, at_) - at_;
        const int to = std::min(end, at_ + MarkerLength()) - at_;
        QString out = start < at_ ? text_.Text(Position(start), Position(at_)) : QString();
        out += line_.mid(from, to - from);
        if (end > at_ + MarkerLength())
            out += text_.Text(Position(at_ + MarkerLength()), Position(end));
        return out;
    }

private:
    const TranscriptText& text_;
    QString line_;
    int at_;
};

// The accessible face of one transcript; points to it.
class TranscriptAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit TranscriptAccessible(TRichEdit* transcript)
        : QAccessibleWidget(transcript, QAccessible::EditableText), transcript_(transcript) {}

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

    // ---- QAccessibleTextInterface
    void selection(int index, int* start, int* end) const override {
        *start = *end = 0;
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
        QRect box = transcript_->CursorRect(Text().Position(offset));
        if (Text().InMarker(offset)) // on the row above its line
            box.translate(0, -box.height());
        return QRect(transcript_->viewport()->mapToGlobal(box.topLeft()), box.size());
    }
    int offsetAtPoint(const QPoint& point) const override {
        return Text().FromPosition(transcript_->PositionAt(transcript_->viewport()->mapFromGlobal(point)));
    }
    void scrollToSubstring(int start, int) override {
        const TextPosition at = Text().Position(start);
        transcript_->SetSelection(at, at);
        transcript_->ShowCaret();
    }
    // The run that holds the character; a paragraph break stands alone in the plain look, the
    // marker's line in its own.
    QString attributes(int offset, int* start, int* end) const override {
        const AccessibleText text = Text();
        if (text.InMarker(offset)) {
            *start = text.MarkerStart();
            *end = text.MarkerStart() + text.MarkerLength();
            return Attributes(false, true, TranscriptLayout::kMarkerColour);
        }
        const TextPosition at = text.Position(offset);
        const auto& p = Plain().At(at.Paragraph);
        const int paragraphStart = offset - at.Offset;
        *start = offset;
        *end = std::min(offset + 1, text.Count());
        uint32_t look = 0;
        for (qsizetype i = 0; i < p.Runs.size() && at.Offset < int(p.Bytes.size()); ++i) {
            const int runEnd = int(TranscriptText::RunEnd(p, i));
            if (int(p.Runs[i].Start) <= at.Offset && at.Offset < runEnd) {
                look = p.Runs[i].Look;
                *start = paragraphStart + int(p.Runs[i].Start);
                *end = paragraphStart + runEnd;
            }
        }
        const TTextAttributes a = TranscriptText::Unpack(look);
        return Attributes(a.Bold, a.Italic, transcript_->DrawnColour(look));
    }

private:
    static QString Attributes(bool bold, bool italic, const QColor& color) {
        return QStringLiteral("font-style:%1;font-weight:%2;color:rgb(%3,%4,%5);")
            .arg(italic ? "italic" : "normal", bold ? "bold" : "normal")
            .arg(color.red())
            .arg(color.green())
            .arg(color.blue());
    }
    const TranscriptText& Plain() const { return transcript_->Text(); }
    AccessibleText Text() const { return AccessibleText(transcript_->Text()); }
    bool HasSelection() const { return transcript_->Caret() != transcript_->Anchor(); }

    TRichEdit* transcript_;
};

QAccessibleInterface* TranscriptFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("TRichEdit") && object && object->isWidgetType())
        return new TranscriptAccessible(static_cast<TRichEdit*>(object));
    return nullptr;
}

} // namespace

void InstallTranscriptAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(TranscriptFactory);
        return true;
    }();
    (void)installed;
}

void NotifyTranscriptInsertion(TRichEdit& transcript, int offset, TextPosition from, TextPosition to) {
    const AccessibleText text(transcript.Text());
    QAccessibleTextInsertEvent event(&transcript, text.FromPlain(offset), transcript.Text().Text(from, to));
    QAccessible::updateAccessibility(&event);
}

void NotifyTranscriptRemoval(TRichEdit& transcript, TextPosition from, TextPosition to) {
    const AccessibleText text(transcript.Text());
    const int start = text.FromPosition(from);
    QAccessibleTextRemoveEvent event(&transcript, start, text.Text(start, text.FromPositionBefore(to)));
    QAccessible::updateAccessibility(&event);
}

void NotifyTranscriptMarker(TRichEdit& transcript, bool shown) {
    const AccessibleText text(transcript.Text());
    if (text.MarkerStart() < 0)
        return;
    const QString line = text.Text(text.MarkerStart(), text.MarkerStart() + text.MarkerLength());
    if (shown) {
        QAccessibleTextInsertEvent event(&transcript, text.MarkerStart(), line);
        QAccessible::updateAccessibility(&event);
    } else {
        QAccessibleTextRemoveEvent event(&transcript, text.MarkerStart(), line);
        QAccessible::updateAccessibility(&event);
    }
}
