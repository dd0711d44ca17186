// The window's side of "查找模块": when a scan may run, what "使用" does to
// the boxes and the port, and what another port does to the results.

#include <QLineEdit>
#include <QToolButton>

#include "app/Messages.h"
#include "app/frmMain.h"
#include "bus/BusMaster.h"
#include "link/SerialLink.h"
#include "scan/BusScanDialog.h"

void frmMain::cmdFindModule_Click()
{
    if (const QString refusal = BusScanRefusal(); !refusal.isEmpty()) {
        MsgBox(this, refusal);
        return;
    }
    if (!dlgFindModule) {
        QList<int> bauds;
        for (int i = 0; i < Combo2->count(); ++i)
            if (const int baud = Combo2->itemText(i).toInt(); baud > 0)
                bauds << baud;
        dlgFindModule = new BusScanDialog(*Bus, &Gate, bauds, this);
        dlgFindModule->setRefusalCheck([this] { return BusScanRefusal(); });
        connect(dlgFindModule, &BusScanDialog::useModule, this, &frmMain::UseFoundModule);
    }
    dlgFindModule->show();
    dlgFindModule->raise();
    dlgFindModule->activateWindow();
}

QString frmMain::BusScanRefusal() const
{
    if (!MSComm1->PortOpen())
        return QStringLiteral("串口未打开，无法查找模块。请先选择可用的串口");
    if (Timer1->isTicking())
        return QStringLiteral("正在循环采集，请先点击“停止采集”，再查找模块");
    if (Timer2->isTicking())
        return QStringLiteral("正在存储数据，请先点击“停止采集”，再查找模块");
    if (const QString batch = !RunningBatchName().isEmpty() ? RunningBatchName() : Gate.running(); !batch.isEmpty())
        return QStringLiteral("%1正在进行，请等其结束后再查找模块").arg(batch);
    if (LineBusy())
        return QStringLiteral("正在等待模块应答，请稍后再查找模块");
    return {};
}

void frmMain::UseFoundModule(int station, int baud)
{
    txtStationID->setText(QString::number(station));
    for (int i = 0; i < Combo2->count(); ++i)
        if (Combo2->itemText(i).toInt() == baud)
            Combo2->setCurrentIndex(i);
    // The open port runs at it from now on; comm.set keeps the saved rate
    // until "保存设置".
    MSComm1->setSettings(QString::number(baud) + QStringLiteral(",N,8,1"));
}

void frmMain::ClearFoundModules()
{
    // Modules found on the old port say nothing about the new one.
    if (dlgFindModule)
        dlgFindModule->clear();
}
