// "查找模块" in the real window, offscreen, against the simulated module on a
// pseudo-terminal: the button in its gap, the refusals, a scan that finds a
// module of unknown station and baud rate, "使用", the port as the window
// gets it back when a scan ends or is cancelled, and a port change.

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

#include "acquisition/Temperatures.h"
#include "app/frmMain.h"
#include "bus/BusMaster.h"
#include "link/SerialLink.h"
#include "scan/BusScanDialog.h"
#include "support/SimLine.h"
#include "support/TestSupport.h"

using testsupport::SimWindow;

namespace {

constexpr int kScanLimitMs = 120000;

// Clicks "开始" and waits for the scan to end.
bool scanToTheEnd(BusScanDialog *dialog)
{
    QSignalSpy ended(dialog, &BusScanDialog::scanEnded);
    dialog->cmdStart->click();
    return ended.wait(kScanLimitMs);
}

BusScanDialog *openDialog(frmMain &w)
{
    w.panelPort->cmdFindModule->click();
    return w.dlgFindModule && w.dlgFindModule->isVisible() ? w.dlgFindModule : nullptr;
}

// The rate the window's port runs at, as the terminal's own settings say.
int lineBaud(const frmMain &w) { return testsupport::LineBaud(*w.MSComm1); }

// Once the bus has nothing left to do, the line runs at `baud`.
bool lineBackOn(const frmMain &w, int baud)
{
    return QTest::qWaitFor([&] { return !w.LineBusy(); }, 15000) && lineBaud(w) == baud;
}

} // namespace

class tst_findmodule : public QObject {
    Q_OBJECT
private slots:
    void buttonSitsInTheGap();
    void refused_data();
    void refused();
    void findUseAndRead();
    void exceptionIsListed();
    void stoppingGivesThePortBack_data();
    void stoppingGivesThePortBack();
    void portChangeClearsTheResults_data();
    void portChangeClearsTheResults();
};

void tst_findmodule::buttonSitsInTheGap()
{
    SimWindow t;
    QVERIFY(t.start());
    frmMain &w = *t.w;
    QToolButton *b = w.panelPort->cmdFindModule;
    QVERIFY(b);
    QCOMPARE(b->parentWidget(), w.panelPort);
    QCOMPARE(b->toolTip(), QStringLiteral("查找模块"));
    QCOMPARE(b->accessibleName(), QStringLiteral("查找模块"));
    QVERIFY(!b->icon().isNull());

    // Between Combo1 and the label "波特率", on Combo1's row, overlapping nothing.
    QLabel *baudLabel = nullptr;
    for (QLabel *label : w.panelPort->findChildren<QLabel *>(Qt::FindDirectChildrenOnly))
        if (label->text() == QStringLiteral("波特率"))
            baudLabel = label;
    QVERIFY(baudLabel);
    const QRect r = b->geometry();
    QVERIFY(r.left() > w.panelPort->Combo1->geometry().right());
    QVERIFY(r.right() < baudLabel->geometry().left());
    QVERIFY(qAbs(r.center().y() - w.panelPort->Combo1->geometry().center().y()) <= 1);
    QVERIFY(w.panelPort->rect().contains(r));
    for (QWidget *other : w.panelPort->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        if (other != b)
            QVERIFY2(!other->geometry().intersects(r), qPrintable(other->objectName()));

    // Enabled exactly while the port is open, also when the device goes and comes back.
    QVERIFY(b->isEnabled());
    t.module.vanish();
    QTRY_VERIFY_WITH_TIMEOUT(!w.MSComm1->PortOpen(), 10000);
    QVERIFY(!b->isEnabled());
    QVERIFY(t.module.reappear());
    QTRY_VERIFY_WITH_TIMEOUT(w.MSComm1->PortOpen(), 10000);
    QVERIFY(b->isEnabled());
}

void tst_findmodule::refused_data()
{
    QTest::addColumn<QString>("busy");
    QTest::newRow("loop") << "loop";
    QTest::newRow("loop with log") << "log";
    QTest::newRow("parameter batch") << "batch";
    QTest::newRow("port closed") << "closed";
}

void tst_findmodule::refused()
{
    QFETCH(QString, busy);
    SimWindow t;
    QVERIFY(t.start());
    frmMain &w = *t.w;
    if (busy == QLatin1String("loop"))
        w.pageAcquisition->cmdOneM->click();
    else if (busy == QLatin1String("log"))
        w.pageAcquisition->cmdGetAndSave->click();
    else if (busy == QLatin1String("batch"))
        w.pageParameters->cmdReadAll->click();
    else
        w.MSComm1->setPortOpen(false);
    t.sink.clear();
    w.cmdFindModule_Click(); // the handler itself: a closed port also disables the button
    QCOMPARE(t.sink.shown.size(), 1);
    QVERIFY2(t.sink.shown[0].text.contains(QStringLiteral("查找模块")), qPrintable(t.sink.shown[0].text));
    QVERIFY(!w.dlgFindModule || !w.dlgFindModule->isVisible());
    QVERIFY(w.Gate.running() != scan::ScanName());

    // Once the loop is stopped the dialog opens; "开始" asks again.
    if (busy == QLatin1String("closed"))
        return;
    w.pageAcquisition->cmdStopOnce->click();
    QTRY_VERIFY_WITH_TIMEOUT(!w.BatchRunning() && !w.LineBusy(), 15000);
    t.sink.clear();
    BusScanDialog *dialog = openDialog(w);
    QVERIFY(dialog);
    QVERIFY(t.sink.shown.isEmpty());
    w.pageAcquisition->cmdOneM->click(); // as if a loop had started behind the dialog
    dialog->cmdStart->click();
    QCOMPARE(t.sink.shown.size(), 1);
    QVERIFY(!dialog->scan().running());
    w.pageAcquisition->cmdStopOnce->click();
}

void tst_findmodule::findUseAndRead()
{
    SimWindow t;
    t.module.module().setStation(37);
    t.module.module().setBaudRate(9600);
    t.module.module().setTemperature(1, 21.5);
    QVERIFY(t.start());
    frmMain &w = *t.w;
    const QByteArray commSet = t.dir.read(QStringLiteral("comm.set"));
    const std::int16_t storedBaud = w.StoredBaud;
    QCOMPARE(w.MSComm1->Settings(), QStringLiteral("19200,N,8,1"));
    w.txtState->setPlainText(QStringLiteral("before"));
    w.txtCommand->setText(QStringLiteral("before"));
    QLabel *lamp = w.panelLamps->FrontLamp();

    BusScanDialog *dialog = openDialog(w);
    QVERIFY(dialog);
    QVERIFY(dialog->chkStopAtFirst->isChecked());
    QSignalSpy sent(w.Bus, &bus::Bus::sent);
    QSignalSpy received(w.Bus, &bus::Bus::received);
    QSignalSpy finished(w.Bus, &bus::Bus::finished);
    QVERIFY(scanToTheEnd(dialog));
    QCOMPARE(dialog->lstFound->topLevelItemCount(), 1);
    const QTreeWidgetItem *item = dialog->lstFound->topLevelItem(0);
    QCOMPARE(item->text(BusScanDialog::ColStation), QStringLiteral("37"));
    QCOMPARE(item->text(BusScanDialog::ColBaud), QStringLiteral("9600"));
    const QString reading = acquisition::TemperatureText(t.module.module().temperatureWord(1), QLocale());
    QVERIFY2(item->text(BusScanDialog::ColReading).contains(reading), qPrintable(item->text(BusScanDialog::ColReading)));

    // The window showed none of the scan's frames, bytes or lamps, and the
    // port is back on its own rate.
    QCOMPARE(sent.size(), 0);
    QCOMPARE(received.size(), 0);
    QCOMPARE(finished.size(), 0);
    QCOMPARE(w.txtState->toPlainText(), QStringLiteral("before"));
    QCOMPARE(w.txtCommand->text(), QStringLiteral("before"));
    QCOMPARE(w.panelLamps->FrontLamp(), lamp);
    QVERIFY(lineBackOn(w, 19200));
    QVERIFY(!w.Gate.busy());
    QCOMPARE(w.MSComm1->Settings(), QStringLiteral("19200,N,8,1"));

    // "使用": station and rate into the boxes and onto the open port, nothing saved.
    QVERIFY(dialog->cmdUse->isEnabled());
    dialog->cmdUse->click();
    QVERIFY(!dialog->isVisible());
    QCOMPARE(w.pageAcquisition->txtStationID->text(), QStringLiteral("37"));
    QCOMPARE(w.panelPort->Combo2->currentIndex(), 0);
    QCOMPARE(w.panelPort->Combo2->currentText(), QStringLiteral("9600"));
    QCOMPARE(w.MSComm1->Settings(), QStringLiteral("9600,N,8,1"));
    QCOMPARE(w.StoredBaud, storedBaud);
    QCOMPARE(t.dir.read(QStringLiteral("comm.set")), commSet);
    QVERIFY(!QFile::exists(t.dir.file(QStringLiteral("dataGet.txt"))));
    QVERIFY(lineBackOn(w, 9600));

    // "单次采集" now reads the module.
    w.pageAcquisition->comDoOnce->click();
    QVERIFY(testsupport::WaitForLine(w));
    QTRY_COMPARE_WITH_TIMEOUT(w.pageAcquisition->txtValue[0]->text(), reading, 5000);
    QCOMPARE(ForeColor(w.pageAcquisition->txtValue[0]), QColor(Qt::black));
}

void tst_findmodule::exceptionIsListed()
{
    SimWindow t;
    t.module.module().setStation(37);
    t.module.module().setFault({sim::FaultKind::Busy, 0});
    QVERIFY(t.start());
    BusScanDialog *dialog = openDialog(*t.w);
    QVERIFY(dialog);
    dialog->spnFirstStation->setValue(30);
    dialog->spnLastStation->setValue(40);
    dialog->chkStopAtFirst->setChecked(false);
    QVERIFY(scanToTheEnd(dialog));
    QCOMPARE(dialog->scan().probesDone(), 22);
    QCOMPARE(dialog->lstFound->topLevelItemCount(), 2); // it answers at both rates
    for (int i = 0; i < 2; ++i) {
        const QTreeWidgetItem *item = dialog->lstFound->topLevelItem(i);
        QCOMPARE(item->text(BusScanDialog::ColStation), QStringLiteral("37"));
        QCOMPARE(item->text(BusScanDialog::ColReading), QStringLiteral("异常应答 06：从站设备忙"));
    }
}

void tst_findmodule::stoppingGivesThePortBack_data()
{
    QTest::addColumn<bool>("closeDialog");
    QTest::newRow("取消") << false;
    QTest::newRow("dialog closed") << true;
}

void tst_findmodule::stoppingGivesThePortBack()
{
    QFETCH(bool, closeDialog);
    SimWindow t;
    t.module.module().setStation(200); // nobody answers the scan
    QVERIFY(t.start());
    frmMain &w = *t.w;

    BusScanDialog *dialog = openDialog(w);
    QVERIFY(dialog);
    dialog->cmdStart->click();
    QVERIFY(dialog->scan().running());
    QCOMPARE(w.Gate.running(), scan::ScanName());
    QTRY_VERIFY_WITH_TIMEOUT(dialog->scan().probesDone() >= 5, 30000);
    if (closeDialog)
        dialog->close();
    else
        dialog->cmdCancel->click();
    QVERIFY(!dialog->scan().running());
    QCOMPARE(dialog->isVisible(), !closeDialog);
    QVERIFY(!w.Gate.busy());
    QVERIFY(lineBackOn(w, 19200));
    QCOMPARE(w.MSComm1->Settings(), QStringLiteral("19200,N,8,1"));

    // The port answers at its old rate: a module that hears only 19200 is read.
    t.module.module().setStation(2);
    t.module.module().setBaudRate(19200);
    w.pageAcquisition->txtStationID->setText(QStringLiteral("2"));
    w.pageAcquisition->comDoOnce->click();
    QVERIFY(testsupport::WaitForLine(w));
    QTRY_VERIFY_WITH_TIMEOUT(!w.txtState->toPlainText().isEmpty(), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(ForeColor(w.pageAcquisition->txtValue[0]), QColor(Qt::black), 5000);
}

void tst_findmodule::portChangeClearsTheResults_data()
{
    QTest::addColumn<bool>("whileScanning");
    QTest::newRow("after the scan") << false;
    QTest::newRow("during the scan") << true;
}

// Modules found on one port say nothing about another: "保存设置" (or another
// port) ends a running scan and empties the list; the range stays as set.
void tst_findmodule::portChangeClearsTheResults()
{
    QFETCH(bool, whileScanning);
    SimWindow t;
    t.module.module().setStation(whileScanning ? 200 : 37);
    QVERIFY(t.start());
    frmMain &w = *t.w;
    BusScanDialog *dialog = openDialog(w);
    QVERIFY(dialog);
    dialog->spnLastStation->setValue(240);
    if (whileScanning) {
        dialog->cmdStart->click();
        QTRY_VERIFY_WITH_TIMEOUT(dialog->scan().probesDone() >= 3, 30000);
    } else {
        QVERIFY(scanToTheEnd(dialog));
        QCOMPARE(dialog->lstFound->topLevelItemCount(), 1);
    }
    const QString idle = QStringLiteral("点击“开始”查找串口上的模块");
    QVERIFY(dialog->lblStatus->text() != idle);

    w.cmdCom_Click();
    QVERIFY(w.MSComm1->PortOpen());
    QVERIFY(!dialog->scan().running());
    QVERIFY(dialog->scan().hits().isEmpty());
    QCOMPARE(dialog->lstFound->topLevelItemCount(), 0);
    QCOMPARE(dialog->lblStatus->text(), idle);
    QCOMPARE(dialog->prgScan->value(), 0);
    QVERIFY(!dialog->cmdUse->isEnabled());
    QVERIFY(dialog->cmdStart->isEnabled());
    QCOMPARE(dialog->spnLastStation->value(), 240);
    QVERIFY(!w.Gate.busy());

    // The reopened port reads as before.
    t.module.module().setStation(2);
    t.module.module().setBaudRate(19200);
    w.pageAcquisition->txtStationID->setText(QStringLiteral("2"));
    QVERIFY(lineBackOn(w, 19200));
    w.pageAcquisition->comDoOnce->click();
    QTRY_COMPARE_WITH_TIMEOUT(ForeColor(w.pageAcquisition->txtValue[0]), QColor(Qt::black), 5000);
}

QTEST_MAIN(tst_findmodule)
#include "tst_findmodule.moc"
