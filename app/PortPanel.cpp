/*
 * Builds the port settings group: creates the controls, names them and sets their positions, all
 * in the constructor. No signal is connected here; the owner reaches the controls through the
 * public pointers. The two tool buttons are placed like the rest and then shifted vertically to
 * line up with the combo box beside them.
 */
#include "app/PortPanel.h"

#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include "app/ComboBox.h"
#include "app/Layout.h"
#include "app/Pictures.h"

using namespace layout;

PortPanel::PortPanel(QWidget *parent) : QGroupBox(QStringLiteral("串口设置"), parent)
{
    setObjectName(QStringLiteral("Frame5"));
    place(this, 9480, 600, 5775, 855);
    Label3 = label(this, QStringLiteral("串口号"), 120, 360, QStringLiteral("Label3"));
    QStringList ports;
    // COM1 to COM25. NetworkPortDialog::kWindowPorts holds the same count, so the two must change
    // together.
    for (int i = 0; i < 25; ++i)
        ports << QStringLiteral("COM%1").arg(i + 1);
    Combo1 = new ComboBox(ports, QStringLiteral("COM4"), this);
    Combo1->setObjectName(QStringLiteral("Combo1"));
    place(Combo1, 720, 360, 1095);
    label(this, QStringLiteral("波特率"), 2280, 360, QStringLiteral("Label5(2)"));
    Combo2 = new ComboBox({QStringLiteral("9600"), QStringLiteral("19200")}, QStringLiteral("19200"), this);
    Combo2->setObjectName(QStringLiteral("Combo2"));
    place(Combo2, 2880, 360, 1095);
    cmdCom = button(this, QStringLiteral("cmdCom"), QStringLiteral("保存设置"), 4320, 240, 1335, 375);
    // In the gap between Combo1 and the label "波特率", so nothing else moves.
    cmdFindModule = new QToolButton(this);
    cmdFindModule->setObjectName(QStringLiteral("cmdFindModule"));
    cmdFindModule->setIcon(QIcon(pictures::Magnifier()));
    cmdFindModule->setToolTip(QStringLiteral("查找模块"));
    cmdFindModule->setAccessibleName(QStringLiteral("查找模块"));
    cmdFindModule->setAutoRaise(true);
    // Nothing in this class enables it again; that is left to the owner.
    cmdFindModule->setEnabled(false);
    place(cmdFindModule, 1860, 360, 330, 330);
    // Only y changes. This must follow both place() calls, as it reads the combo box's final
    // geometry and the button's final height.
    cmdFindModule->move(cmdFindModule->x(), Combo1->geometry().center().y() - cmdFindModule->height() / 2);
    // In the gap between Combo2 and "保存设置", likewise.
    cmdNetwork = new QToolButton(this);
    cmdNetwork->setObjectName(QStringLiteral("cmdNetwork"));
    cmdNetwork->setText(QStringLiteral("…"));
    cmdNetwork->setToolTip(QStringLiteral("网络端口…"));
    // The visible text is just "…", so the name gives a screen reader something to say.
    cmdNetwork->setAccessibleName(QStringLiteral("网络端口…"));
    cmdNetwork->setAccessibleDescription(QStringLiteral("给串口服务器或 Modbus TCP 网关分配串口号"));
    cmdNetwork->setAutoRaise(true);
    place(cmdNetwork, 3990, 360, 315, 330);
    cmdNetwork->move(cmdNetwork->x(), Combo2->geometry().center().y() - cmdNetwork->height() / 2);
}
