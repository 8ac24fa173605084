#include "ui/statuslines.h"

#include "protocol/cp1252.h"

#include <QCoreApplication>

namespace {

// Every status line of the window, as the session and the form write it; %1 stands for the
// part that varies (a number, an address).
const char* const kStatusLines[] = {
    QT_TRANSLATE_NOOP("StatusLine", "Connecté au serveur"),
    QT_TRANSLATE_NOOP("StatusLine", "Déconnecté"),
    QT_TRANSLATE_NOOP("StatusLine", "Le serveur a coupé"),
    QT_TRANSLATE_NOOP("StatusLine", "Nom de serveur inconnu"),
    QT_TRANSLATE_NOOP("StatusLine", "Port invalide"),
    QT_TRANSLATE_NOOP("StatusLine", "Vous essayez de vous connecter à vous-même !!!!"),
    QT_TRANSLATE_NOOP("StatusLine", "Aucun serveur disponible"),
    QT_TRANSLATE_NOOP("StatusLine", "Impossible de se connecter, erreur #%1"),
    QT_TRANSLATE_NOOP("StatusLine", "Nouvelle tentative de connexion dans %1 s"),
    QT_TRANSLATE_NOOP("StatusLine", "Jaselle tourne déjà en tant que serveur"),
    QT_TRANSLATE_NOOP("StatusLine", "Connecté à %1"),
    QT_TRANSLATE_NOOP("StatusLine", "Connexions refusées : trop de connexions ouvertes"),
    QT_TRANSLATE_NOOP("StatusLine", "Connexions refusées : mémoire insuffisante"),
};

} // namespace

QByteArray StatusLineInLanguage(QByteArrayView french) {
    // "Le serveur a coupé" comes with its line end.
    QByteArrayView body = french;
    QByteArrayView end;
    if (body.endsWith("\r\n")) {
        end = body.last(2);
        body.chop(2);
    }
    const QString text = FromWire(body);
    for (const char* source : kStatusLines) {
        const QString pattern = QString::fromUtf8(source);
        const qsizetype at = pattern.indexOf(QLatin1String("%1"));
        QString part;
        if (at < 0) {
            if (text != pattern)
                continue;
        } else {
            const QString before = pattern.left(at), after = pattern.mid(at + 2);
            if (text.size() <= before.size() + after.size() || !text.startsWith(before) ||
                !text.endsWith(after))
                continue;
            part = text.mid(before.size(), text.size() - before.size() - after.size());
        }
        const QString translated = QCoreApplication::translate("StatusLine", source);
        if (translated == pattern)
            break;  // French, or no translation: the bytes as they came
        return ToWire(at < 0 ? translated : translated.arg(part)) + end.toByteArray();
    }
    return french.toByteArray();
}
