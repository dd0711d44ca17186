#pragma once
// The window's pictures, drawn in code: the status lamps, the window icon
// and the two pictures of the information page.

#include <QColor>
#include <QPixmap>

namespace pictures {
QPixmap Lamp(const QColor &color);
QPixmap WindowIcon();
QPixmap Wiring();
QPixmap LampLegend();
} // namespace pictures
