#pragma once
// The interface's language: French, the source text of every caption, or English, loaded from
// the translation built into the program; Qt's own dialogs (colour, file) speak the same one.
// Called once, before the first window is made.

#include <QString>

void InstallInterfaceLanguage(const QString& language);
