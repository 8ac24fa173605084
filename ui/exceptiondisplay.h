#pragma once
// The application's standard exception display: an error reaching the end of a form, control or
// menu handler is shown in a message box captioned "Jaselle" with the error icon, the rest of
// the handler is skipped and the program goes on. Every handler is connected through ShowingErrors,
// so no exception ever unwinds into Qt.

#include <QString>
#include <exception>
#include <functional>
#include <utility>

// The text an exception shows.
QString ExceptionMessage(const std::exception& e);
// Shows the message box (or what a test installed in its place).
void ShowException(const QString& message);
// Replaces the message box (tests record the messages); returns the previous display.
using ExceptionDisplay = std::function<void(const QString& message)>;
ExceptionDisplay SetExceptionDisplay(ExceptionDisplay display);

// Runs f, showing what it throws.
template <class F> void RunShowingErrors(F&& f) {
    try {
        std::forward<F>(f)();
    } catch (const std::exception& e) {
        ShowException(ExceptionMessage(e));
    } catch (...) {
        ShowException(QStringLiteral("Erreur inconnue"));
    }
}

// A slot that runs f through the exception display.
template <class F> auto ShowingErrors(F f) {
    return [f = std::move(f)](auto&&...) { RunShowingErrors(f); };
}
