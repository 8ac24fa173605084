#pragma once
// The dialogs' face font: MS Sans Serif 8 pt where it is installed, else the desktop's general
// font at 8 points.

#include <QFont>
#include <QFontDatabase>

inline QFont DialogFont() {
    const QString design = QStringLiteral("MS Sans Serif");
    if (QFontDatabase::families().contains(design))
        return QFont(design, 8);
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSize(8);
    return font;
}
