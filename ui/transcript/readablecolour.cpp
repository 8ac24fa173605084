/*
 * Computes contrast from sRGB relative luminance, and darkens a colour too pale for white by
 * scaling its channels down until it reads.
 */
#include "ui/transcript/readablecolour.h"

#include <algorithm>
#include <cmath>

namespace {

double Linear(int channel) {
    const double c = channel / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double Luminance(const QColor& colour) {
    const QColor rgb = colour.toRgb();
    return 0.2126 * Linear(rgb.red()) + 0.7152 * Linear(rgb.green()) + 0.0722 * Linear(rgb.blue());
}

} // namespace

double ContrastOnWhite(const QColor& colour) {
    // White has luminance 1, hence 1.05; black gives 1.05 / 0.05 = 21.
    return 1.05 / (Luminance(colour) + 0.05);
}

QColor ReadableOnWhite(const QColor& colour) {
    if (ContrastOnWhite(colour) >= kReadableContrast)
        return colour;
    const QColor rgb = colour.toRgb();
    // Black has already returned with 21, so top is at least 1 and can divide. White, with top
    // 255, ends at (118, 118, 118).
    const int top = std::max({rgb.red(), rgb.green(), rgb.blue()});
    const auto scaled = [&](int c, int v) { return int(std::lround(double(c) * v / top)); };
    // Luminance grows with the scale, so the first scale from the top that reads is the one.
    for (int v = top - 1; v > 0; --v) {
        const QColor darker(scaled(rgb.red(), v), scaled(rgb.green(), v), scaled(rgb.blue(), v));
        if (ContrastOnWhite(darker) >= kReadableContrast)
            return darker;
    }
    return QColor(0, 0, 0);
}
