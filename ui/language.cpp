#include "ui/language.h"

#include <QCoreApplication>
#include <QTranslator>

void InstallInterfaceLanguage(const QString& language) {
    // They live as long as the program.
    static QTranslator qtbase;
    static QTranslator jaselle;
    if (qtbase.load(QStringLiteral(":/i18n/qtbase_") + language))
        QCoreApplication::installTranslator(&qtbase);
    // French is the source text: nothing to load.
    if (language != QLatin1String("fr") && jaselle.load(QStringLiteral(":/i18n/jaselle_") + language))
        QCoreApplication::installTranslator(&jaselle);
}
