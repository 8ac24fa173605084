/*
 * Decodes the text of exceptions and shows it through an installed function or, while there is
 * none, in a modal message box.
 */
#include "ui/exceptiondisplay.h"

#include "protocol/cp1252.h"

#include <QApplication>
#include <QMessageBox>
#include <QStringDecoder>

namespace {
ExceptionDisplay& CurrentDisplay() {
    // Starts empty, which ShowException takes as "use the message box".
    static ExceptionDisplay display;
    return display;
}
} // namespace

// Socket messages carry Windows-1252 texts (a typed host name); others are UTF-8 (file paths).
QString ExceptionMessage(const std::exception& e) {
    const QByteArray bytes(e.what());
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8(bytes);
    // Read after the decoding, which sets the error state. A lone byte E9 followed by a space is
    // invalid UTF-8, so it becomes "é" through FromWire.
    return utf8.hasError() ? FromWire(bytes) : text;
}

void ShowException(const QString& message) {
    if (CurrentDisplay()) {
        CurrentDisplay()(message);
        return;
    }
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Jaselle"), message, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.exec();
}

ExceptionDisplay SetExceptionDisplay(ExceptionDisplay display) {
    return std::exchange(CurrentDisplay(), std::move(display));
}
