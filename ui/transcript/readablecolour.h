#pragma once
// Sender colours on the transcript's white background: their contrast, and the same hue dark
// enough to read.

#include <QColor>

// The contrast ratio of the colour against white, from 1 (white) to 21 (black).
double ContrastOnWhite(const QColor& colour);

// The least contrast asked of a text colour.
inline constexpr double kReadableContrast = 4.5;

// The colour itself when it reaches kReadableContrast on white; otherwise the brightest colour
// of the same hue and saturation (its red, green and blue scaled down together) that does.
QColor ReadableOnWhite(const QColor& colour);
