/*
 * Paints small fixed-size pictures with QPainter and returns each as a new pixmap; nothing is
 * cached between calls. Each pixmap is filled before painting, since a fresh QPixmap has undefined
 * content. Later shapes cover earlier ones, so the order of the drawing calls is part of each
 * picture. The legend takes its lamps from the same function that draws single ones, so a change
 * there shows in both.
 */
#include "app/Pictures.h"

#include <QFont>
#include <QPainter>
#include <QRadialGradient>

namespace pictures {

QPixmap Lamp(const QColor &color)
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The centre lies up and left of the disc's own centre (16, 16), which puts the highlight
    // off-centre like light falling on a bulb.
    QRadialGradient glow(QPointF(12, 11), 16);
    glow.setColorAt(0.0, color.lighter(180));
    glow.setColorAt(0.6, color);
    glow.setColorAt(1.0, color.darker(160));
    p.setBrush(glow);
    p.setPen(QPen(color.darker(200), 1.5));
    // Inset by 2 pixels so that the outer half of the 1.5 pixel outline is not clipped at the
    // pixmap's edge.
    p.drawEllipse(QRectF(2, 2, 28, 28));
    return pixmap;
}

QPixmap WindowIcon()
{
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0x1E, 0x5A, 0x9C));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(2, 2, 60, 60), 10, 10);
    // A thermometer: stem and bulb.
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(26, 10, 12, 34), 6, 6);
    p.drawEllipse(QRectF(21, 38, 22, 22));
    p.setBrush(QColor(0xE0, 0x30, 0x30));
    // The red column ends at y 44 and the red bulb starts at 42; the overlap leaves no gap. The
    // column is 6 wide in a stem of 12, so 3 pixels of white remain on each side.
    p.drawRect(QRectF(29, 24, 6, 20));
    p.drawEllipse(QRectF(25, 42, 14, 14));
    return pixmap;
}

QPixmap Wiring()
{
    QPixmap pixmap(364, 252);
    pixmap.fill(Qt::white);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(12);
    p.setFont(font);
    // The module with eight three-wire inputs on the left and the bus on the right.
    p.setPen(QPen(Qt::black, 2));
    p.setBrush(QColor(0xE8, 0xEE, 0xF6));
    p.drawRect(QRectF(120, 20, 130, 212));
    p.drawText(QRectF(120, 100, 130, 40), Qt::AlignCenter, QStringLiteral("TQ7140K"));
    for (int c = 0; c < 8; ++c) {
        // Inputs are 25 pixels apart: the last (c = 7) has its lines at y 207 and 213, still
        // inside the body, which ends at 232.
        const int y = 32 + c * 25;
        p.setPen(QPen(QColor(0xB0, 0x30, 0x30), 1.5));
        p.drawLine(60, y, 120, y);
        p.drawLine(60, y + 6, 120, y + 6);
        p.setPen(Qt::black);
        p.drawRect(QRectF(30, y - 3, 30, 12));
        p.drawText(QRectF(0, y - 6, 28, 18), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("%1#").arg(c + 1));
    }
    p.setPen(QPen(QColor(0x20, 0x50, 0xA0), 2));
    p.drawLine(250, 110, 330, 110);
    p.drawLine(250, 130, 330, 130);
    p.setPen(Qt::black);
    p.drawText(QRectF(258, 88, 100, 18), Qt::AlignLeft, QStringLiteral("485 A"));
    p.drawText(QRectF(258, 134, 100, 18), Qt::AlignLeft, QStringLiteral("485 B"));
    return pixmap;
}

QPixmap LampLegend()
{
    QPixmap pixmap(249, 249);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(16);
    p.setFont(font);
    const struct {
        QColor color;
        const char *text;
    } rows[] = {{QColor(0xE0, 0x20, 0x20), "未连接"}, {QColor(0xF0, 0xC8, 0x10), "等待应答"}, {QColor(0x20, 0xC0, 0x30), "已应答"}};
    int y = 30;
    for (const auto &row : rows) {
        // The 32 pixel lamp is scaled to 48. With a step of 70 the rows start at 30, 100 and 170,
        // and the last ends at 218 of 249.
        p.drawPixmap(20, y, 48, 48, Lamp(row.color));
        p.setPen(Qt::black);
        p.drawText(QRectF(84, y, 160, 48), Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8(row.text));
        y += 70;
    }
    return pixmap;
}

QPixmap Magnifier()
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink(0x30, 0x40, 0x58);
    p.setPen(QPen(ink, 5, Qt::SolidLine, Qt::RoundCap));
    // The handle goes first: its inner end lies just within the lens circle, whose fill and rim
    // then cover the round cap.
    p.drawLine(QPointF(19, 19), QPointF(28, 28));
    p.setPen(QPen(ink, 3));
    p.setBrush(QColor(0xD8, 0xEA, 0xFA));
    p.drawEllipse(QRectF(3, 3, 19, 19));
    return pixmap;
}

} // namespace pictures
