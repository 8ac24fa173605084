#pragma once
// The status lines the window writes into the transcript ("Connecté au serveur", "Déconnecté"...)
// come from the client session and the listener as the Windows program's French text, in
// Windows-1252 bytes. They are put into the interface's language here, where the window takes
// them; a line that is no known status line (or has no translation) passes byte for byte.

#include <QByteArray>
#include <QByteArrayView>

QByteArray StatusLineInLanguage(QByteArrayView french);
