#pragma once
// The forms' designed widths were measured for MS Sans Serif; a wider substitute font would clip
// a caption, so a control whose caption does not fit grows to the right, up to rightLimit.

#include <QWidget>
#include <algorithm>

inline void FitCaption(QWidget* widget, int rightLimit) {
    const int wanted = std::min(widget->sizeHint().width(), rightLimit - widget->x());
    if (wanted > widget->width())
        widget->resize(wanted, widget->height());
}
