#pragma once
// The pages' layout tables place every control in twips, as laid out; these
// helpers turn a table row into a control. Shared by the window and its pages.

#include <QColor>
#include <QFont>
#include <QString>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace layout {

// Layout positions are in twips; 15 twips are one pixel at 96 dpi.
int px(int twips);

// A width or height of -1 leaves that size to the control.
void place(QWidget *w, int x, int y, int width = -1, int height = -1);

// `name` is the control's name where it has one; captions alone tell the others apart.
QLabel *label(QWidget *parent, const QString &caption, int x, int y, const QString &name = QString());

QLineEdit *textBox(QWidget *parent, const QString &name, const QString &text, int x, int y, int w, int h,
                   bool centred = false);

QPushButton *button(QWidget *parent, const QString &name, const QString &caption, int x, int y, int w, int h);

QGroupBox *frame(QWidget *parent, const QString &name, const QString &caption, int x, int y, int w, int h);

// A straight line from (x1, y1) to (x2, y2), horizontal or vertical.
void rule(QWidget *parent, int x1, int y1, int x2, int y2, const QColor &color);

QFont songFont(qreal points);

} // namespace layout
