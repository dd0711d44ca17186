/*
 * Creates controls from positions in twips. The builders make a control as a child of the given
 * parent, which then owns it, name it and pass its geometry to place(); rule() sets its own
 * geometry because it needs a minimum thickness.
 */
#include "app/Layout.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <algorithm>

namespace layout {

// Dividing by 15.0 keeps the fraction for qRound(): 100 twips give 7 pixels, where integer
// division would give 6.
int px(int twips) { return qRound(twips / 15.0); }

void place(QWidget *w, int x, int y, int width, int height)
{
    if (width < 0 || height < 0) {
        w->adjustSize();
        w->move(px(x), px(y));
        // Without a height, a given width replaces the one adjustSize() found, while the height
        // found stays. The text must therefore be set before the call.
        if (width >= 0)
            w->resize(px(width), w->height());
        return;
    }
    w->setGeometry(px(x), px(y), px(width), px(height));
}

QLabel *label(QWidget *parent, const QString &caption, int x, int y, const QString &name)
{
    auto *l = new QLabel(caption, parent);
    l->setObjectName(name);
    place(l, x, y);
    return l;
}

QLineEdit *textBox(QWidget *parent, const QString &name, const QString &text, int x, int y, int w, int h,
                   bool centred)
{
    auto *box = new QLineEdit(text, parent);
    box->setObjectName(name);
    place(box, x, y, w, h);
    if (centred)
        box->setAlignment(Qt::AlignCenter);
    return box;
}

QPushButton *button(QWidget *parent, const QString &name, const QString &caption, int x, int y, int w, int h)
{
    auto *b = new QPushButton(caption, parent);
    b->setObjectName(name);
    place(b, x, y, w, h);
    return b;
}

QGroupBox *frame(QWidget *parent, const QString &name, const QString &caption, int x, int y, int w, int h)
{
    auto *f = new QGroupBox(caption, parent);
    f->setObjectName(name);
    place(f, x, y, w, h);
    return f;
}

void rule(QWidget *parent, int x1, int y1, int x2, int y2, const QColor &color)
{
    auto *line = new QWidget(parent);
    line->setObjectName(QStringLiteral("rule"));
    // A horizontal line with y1 equal to y2 would be 0 pixels high and invisible; the minimum
    // makes it 1.
    line->setGeometry(px(x1), px(y1), std::max(1, px(x2 - x1)), std::max(1, px(y2 - y1)));
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, color);
    line->setPalette(palette);
}

QFont songFont(qreal points)
{
    QFont font(QStringLiteral("宋体"));
    font.setPointSizeF(points);
    return font;
}

} // namespace layout
