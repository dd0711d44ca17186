#pragma once
// "串口设置" (Frame5): the port number, the baud rate, "保存设置" and "查找模块".
// It sits on the page "采集与存储" but is the window's: the port and the bus
// are the shell's, so frmMain wires these controls and handles their clicks.

#include <QGroupBox>

class ComboBox;
class QLabel;
class QPushButton;
class QToolButton;

class PortPanel : public QGroupBox {
    Q_OBJECT
public:
    explicit PortPanel(QWidget *parent);

    QLabel *Label3 = nullptr;
    ComboBox *Combo1 = nullptr;
    ComboBox *Combo2 = nullptr;
    QPushButton *cmdCom = nullptr;
    QToolButton *cmdFindModule = nullptr; // between Combo1 and "波特率"; enabled while the port is open
};
