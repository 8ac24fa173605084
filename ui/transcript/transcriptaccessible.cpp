// The transcript as a read-only multi-line text for assistive technology: characters count as
// in the plain text (one per paragraph break), and each run reports its weight, style and colour.
#include "ui/transcript/transcriptaccessible.h"

#include "ui/transcript/transcript.h"

#include <QAccessibleWidget>

namespace {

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
        *start = Offset(std::min(transcript_->Caret(), transcript_->Anchor()));
        *end = Offset(std::max(transcript_->Caret(), transcript_->Anchor()));
    }
    int selectionCount() const override { return HasSelection() ? 1 : 0; }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int) override {
        transcript_->SetSelection(transcript_->Caret(), transcript_->Caret());
    }
    void setSelection(int, int start, int end) override {
        transcript_->SetSelection(Position(start), Position(end));
    }
    int cursorPosition() const override { return Offset(transcript_->Caret()); }
    void setCursorPosition(int position) override {
        transcript_->SetSelection(Position(position), Position(position));
    }
    QString text(int start, int end) const override {
        return Text().Text(Position(start), Position(end));
    }
    int characterCount() const override { return Text().CharacterCount(); }
    QRect characterRect(int offset) const override {
        const QRect box = transcript_->CursorRect(Position(offset));
        return QRect(transcript_->viewport()->mapToGlobal(box.topLeft()), box.size());
    }
    int offsetAtPoint(const QPoint& point) const override {
        return Offset(transcript_->PositionAt(transcript_->viewport()->mapFromGlobal(point)));
    }
    void scrollToSubstring(int start, int) override {
        transcript_->SetSelection(Position(start), Position(start));
        transcript_->ShowCaret();
    }
    // The run that holds the character; a paragraph break stands alone in the plain look.
    QString attributes(int offset, int* start, int* end) const override {
        const TextPosition at = Position(offset);
        const auto& p = Text().At(at.Paragraph);
        const int paragraphStart = offset - at.Offset;
        *start = offset;
        *end = std::min(offset + 1, characterCount());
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
        const QColor color = ColorFromWindows(a.Color);
        return QStringLiteral("font-style:%1;font-weight:%2;color:rgb(%3,%4,%5);")
            .arg(a.Italic ? "italic" : "normal", a.Bold ? "bold" : "normal")
            .arg(color.red())
            .arg(color.green())
            .arg(color.blue());
    }

private:
    const TranscriptText& Text() const { return transcript_->Text(); }
    bool HasSelection() const { return transcript_->Caret() != transcript_->Anchor(); }
    int Offset(TextPosition position) const { return Text().CharacterOffset(position); }
    TextPosition Position(int offset) const { return Text().PositionOfCharacter(offset); }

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
    QAccessibleTextInsertEvent event(&transcript, offset, transcript.Text().Text(from, to));
    QAccessible::updateAccessibility(&event);
}

void NotifyTranscriptRemoval(TRichEdit& transcript, TextPosition from, TextPosition to) {
    QAccessibleTextRemoveEvent event(&transcript, transcript.Text().CharacterOffset(from),
                                     transcript.Text().Text(from, to));
    QAccessible::updateAccessibility(&event);
}
