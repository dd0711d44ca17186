#pragma once
// A box's text colour: red while a request for it is out or its text is
// older than the last request, grey when it no longer is the module's word,
// black otherwise.

#include <QColor>
#include <QLineEdit>
#include <QPalette>

inline void SetForeColor(QLineEdit *box, const QColor &color)
{
    QPalette palette = box->palette();
    palette.setColor(QPalette::Text, color);
    box->setPalette(palette);
}

inline QColor ForeColor(const QLineEdit *box) { return box->palette().color(QPalette::Text); }
