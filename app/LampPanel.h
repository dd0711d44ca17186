#pragma once
// "运行状态指示" (Frame6): the three stacked lamps of the line and the loop's
// counter. It sits on the page "采集与存储" but is the window's: the bus
// master's traffic and the port decide the lamp, the loop's ticks the count.

#include <QGroupBox>

class QLabel;

class LampPanel : public QGroupBox {
    Q_OBJECT
public:
    explicit LampPanel(QWidget *parent);

    QWidget *Picture2 = nullptr;
    QLabel *imgConnected = nullptr;
    QLabel *ImgYellow = nullptr;
    QLabel *imgNotConnected = nullptr;
    QLabel *lblCounter = nullptr;

    // Makes `lamp` the visible one of the three.
    void BringToFront(QLabel *lamp);
    // The lamp currently in front.
    QLabel *FrontLamp() const;
};
