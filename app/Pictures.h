#pragma once
// The window's pictures, drawn in code: the status lamps, the window icon,
// the two pictures of the information page and the magnifier of "查找模块".

#include <QColor>
#include <QPixmap>

namespace pictures {
QPixmap Lamp(const QColor &color);
QPixmap WindowIcon();
QPixmap Wiring();
QPixmap LampLegend();
// A magnifying glass for the "查找模块" button.
QPixmap Magnifier();
} // namespace pictures
