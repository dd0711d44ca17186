/*
 * Stacks three lamp pictures on one spot of Picture2 and shows one by stacking order, without
 * hiding the others. BringToFront() changes the order of Picture2's children and FrontLamp() reads
 * it back, so there is no separate state to keep in step.
 */
#include "app/LampPanel.h"

#include <QLabel>

#include "app/Layout.h"
#include "app/Pictures.h"

using namespace layout;

LampPanel::LampPanel(QWidget *parent) : QGroupBox(QStringLiteral("运行状态指示"), parent)
{
    setObjectName(QStringLiteral("Frame6"));
    place(this, 6960, 600, 2415, 855);
    Picture2 = new QWidget(this);
    Picture2->setObjectName(QStringLiteral("Picture2"));
    place(Picture2, 120, 480, 900, 255);
    const auto lamp = [this](const char *name, const QColor &color) {
        auto *img = new QLabel(Picture2);
        img->setObjectName(QString::fromLatin1(name));
        img->setPixmap(pictures::Lamp(color));
        img->setScaledContents(true);
        img->setToolTip(QStringLiteral("数据采集通讯状态指示"));
        // The lamps share one rectangle, 16 by 16 pixels; a lamp placed elsewhere would stay
        // visible beside the front one.
        place(img, 360, 0, 240, 240);
        return img;
    };
    imgConnected = lamp("imgConnected", QColor(0x20, 0xC0, 0x30));
    ImgYellow = lamp("ImgYellow", QColor(0xF0, 0xC8, 0x10));
    imgNotConnected = lamp("imgNotConnected", QColor(0xE0, 0x20, 0x20));
    // Sets the starting lamp explicitly, so it does not depend on the order in which the lamps are
    // made.
    BringToFront(imgNotConnected);
    lblCounter = new QLabel(QStringLiteral("0"), this);
    lblCounter->setObjectName(QStringLiteral("lblCounter"));
    lblCounter->setAlignment(Qt::AlignCenter);
    place(lblCounter, 960, 480, 1215, 255);
}

void LampPanel::BringToFront(QLabel *lamp) { lamp->raise(); }

QLabel *LampPanel::FrontLamp() const
{
    // raise() moves a child to the end of its parent's list: the last lamp
    // there is the one on top.
    const QObjectList &children = Picture2->children();
    for (auto it = children.crbegin(); it != children.crend(); ++it)
        if (auto *lamp = qobject_cast<QLabel *>(*it))
            return lamp;
    return nullptr;
}
