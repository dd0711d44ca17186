#pragma once
// "串口设置" (Frame5): the port number, the baud rate, "保存设置", "查找模块"
// and "网络端口…" (the dialog that gives COM numbers to network ports).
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
    QToolButton *cmdNetwork = nullptr;    // "网络端口…", between Combo2 and "保存设置": COM numbers for network ports
};
