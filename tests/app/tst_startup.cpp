// Start-up and the serial settings, on the real window in a temporary program
// directory whose ports/COMn entries link to pseudo-terminals.

#include <QtTest>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QPlainTextEdit>
#include <QTabBar>

#include "app/TabStrip.h"
#include "app/frmMain.h"
#include "link/PortMap.h"
#include "link/SerialLink.h"
#include "support/TestSupport.h"

using testsupport::PtyPair;
using testsupport::ProgramDir;
using testsupport::RecordingSink;

namespace {
// First line of the warning for a port that cannot be opened. The window adds a line break and the
// reason, so tests compare this part on its own or with that line appended.
const QString kBusy = QStringLiteral("所选的串行端口已被其他设备所使用!");
}

// Each test prepares a program directory, links port numbers to pseudo-terminals or to nothing,
// writes settings files where needed and then constructs frmMain, which reads the files and tries
// the port at once. The sink must exist before the window, since a warning can come up during
// construction. Other messages arrive only through the event loop, hence the short waits before a
// test claims silence. Locals are destroyed in reverse order, so the window goes before its
// terminals and directory.
class tst_startup : public QObject {
    Q_OBJECT
private slots:
    void freshStartUsesDesignValues();
    void storedPortOpens_data();
    void storedPortOpens();
    void unmatchedPortStaysClosed();
    void unusualBaudKeptForSettings();
    void unopenablePortWarnsAndKeepsRunning();
    void modSetValuesShown();
    void malformedSettingsToldOnce();
    void refusedValuesAreReported_data();
    void refusedValuesAreReported();
    void pickingAPortSwitchesWithoutSaving();
    void saveWritesNineBytes();
    void saveWithoutSelectionsUsesComponentAndFirstRate();
    void saveFailureIsNotReportedAsSuccess();
    void saveToBusyPortWritesNothing();
};

// With no settings files present, the window must come up on COM4 at 19200 without a word.
void tst_startup::freshStartUsesDesignValues()
{
    RecordingSink sink;
    ProgramDir dir;
    PtyPair pty; // COM4, the design port, without touching a real serial port
    dir.linkPort(4, pty.slavePath());
    frmMain w(dir.path());
    QCOMPARE(w.windowTitle(), QStringLiteral("TQ7140K 多通道PT100采集模块14.12.24"));
    QCOMPARE(w.SSTab1->currentPage(), 3);
    QCOMPARE(w.SSTab1->tabBar()->tabText(3), QStringLiteral("关于软件"));
    // An open port does not count as a connection: the lamp stays on its not-connected picture
    // although PortOpen() is true below.
    QCOMPARE(w.panelLamps->FrontLamp(), w.panelLamps->imgNotConnected);
    QCOMPARE(w.pageHistory->txtFilePath->text(), dir.path() + QStringLiteral("/dataGet.txt"));
    QCOMPARE(w.pageAcquisition->txtStationID->text(), QStringLiteral("2"));
    QCOMPARE(w.pageAcquisition->txtDataLength->text(), QStringLiteral("2"));
    QCOMPARE(int(w.StoredPort), 4);
    QCOMPARE(int(w.StoredBaud), 19200);
    QCOMPARE(w.MSComm1->Settings(), QStringLiteral("19200,N,8,1"));
    // Entry 0 of Combo2 is 9600 and entry 1 is 19200. In Combo1 the index is the port number less
    // one, so 3 stands for COM4.
    QCOMPARE(w.panelPort->Combo2->ListIndex(), 1);
    QCOMPARE(w.panelPort->Combo1->ListIndex(), 3);
    QVERIFY(w.MSComm1->PortOpen());
    QTest::qWait(20);
    QVERIFY(sink.shown.isEmpty()); // a first run is silent
    QCOMPARE(w.size(), QSize(1040, 637));
    QCOMPARE(w.panelLamps->lblCounter->text(), QStringLiteral("0"));
    // isVisibleTo() answers for the case that the window is on screen, so the check works without
    // showing it.
    QVERIFY(!w.pageParameters->Command1->isVisibleTo(&w));
    QVERIFY(!w.pageParameters->cmdSaveFile->isVisibleTo(&w));
    QVERIFY(!w.pageParameters->txtHigh->isEnabled());
    // A timer can be enabled and still not run: with an interval of 0 it must not tick. Starting
    // one therefore takes a non-zero interval, not just the enabled flag.
    for (VbTimer *t : {w.Timer1, w.Timer2, w.Timer3, w.Timer4, w.Timer5}) {
        QVERIFY(t->Enabled());
        QCOMPARE(t->Interval(), 0);
        QVERIFY(!t->isTicking());
    }
    // The about page tells where the files are.
    const auto *about = w.findChild<QLabel *>(QStringLiteral("lblAbout"));
    // QVERIFY leaves the function when it fails, so a missing label is reported here and not
    // dereferenced below.
    QVERIFY(about);
    QVERIFY2(about->text().endsWith(QStringLiteral("文件目录：") + dir.path()), qPrintable(about->text()));
    QCOMPARE(about->toolTip(), dir.path());
}

void tst_startup::storedPortOpens_data()
{
    QTest::addColumn<int>("port");
    // A two-digit number shows that the whole number is read, and COM1 covers the first list
    // entry, index 0.
    QTest::newRow("COM12") << 12;
    QTest::newRow("COM1") << 1;
}

void tst_startup::storedPortOpens()
{
    QFETCH(int, port);
    RecordingSink sink;
    ProgramDir dir;
    PtyPair pty;
    QVERIFY(pty.ok());
    dir.linkPort(port, pty.slavePath());
    dir.write(QStringLiteral("comm.set"), QStringLiteral("%1,9600\r\n").arg(port).toLatin1());
    frmMain w(dir.path());
    QVERIFY(w.MSComm1->PortOpen());
    QCOMPARE(w.panelPort->Combo1->ListIndex(), port - 1);
    QCOMPARE(w.panelPort->Combo1->currentText(), QStringLiteral("COM%1").arg(port));
    QCOMPARE(w.MSComm1->CommPort(), port);
    // The file asks for 9600, so a selection of 0 shows that the rate was taken from it and not
    // from the design value, which sits at index 1.
    QCOMPARE(w.panelPort->Combo2->ListIndex(), 0);
    // The tooltip tells which device the chosen number stands for.
    QCOMPARE(w.panelPort->Combo1->toolTip(), QStringLiteral("COM%1  ports/COM%1 (%2)").arg(port).arg(PortMap::ShortName(pty.slavePath())));
    QTest::qWait(20);
    QVERIFY(sink.shown.isEmpty());
}

// Port 30 has no entry in Combo1, so nothing is selected and the box goes on showing COM4. The
// component still receives 30, but it is not opened and no warning appears.
void tst_startup::unmatchedPortStaysClosed()
{
    RecordingSink sink;
    ProgramDir dir;
    dir.write(QStringLiteral("comm.set"), "30,19200\r\n");
    frmMain w(dir.path());
    QCOMPARE(w.panelPort->Combo1->ListIndex(), -1);
    QCOMPARE(w.panelPort->Combo1->currentText(), QStringLiteral("COM4"));
    QCOMPARE(w.MSComm1->CommPort(), 30);
    QVERIFY(!w.MSComm1->PortOpen());
    QTest::qWait(20);
    QVERIFY(sink.shown.isEmpty());
}

// 4800 is not offered in Combo2, so the list has no selection and shows 19200, while the component
// really runs with 4800. The displayed text must not be taken for the rate in use.
void tst_startup::unusualBaudKeptForSettings()
{
    RecordingSink sink;
    ProgramDir dir;
    dir.write(QStringLiteral("comm.set"), "30,4800\r\n");
    frmMain w(dir.path());
    QCOMPARE(w.MSComm1->Settings(), QStringLiteral("4800,N,8,1"));
    QCOMPARE(w.panelPort->Combo2->ListIndex(), -1);
    QCOMPARE(w.panelPort->Combo2->currentText(), QStringLiteral("19200"));
}

void tst_startup::unopenablePortWarnsAndKeepsRunning()
{
    RecordingSink sink;
    ProgramDir dir;
    // The link exists but its target does not, as with an unplugged device.
    dir.linkPort(5, dir.file(QStringLiteral("no-such-device")));
    dir.write(QStringLiteral("comm.set"), "5,19200\r\n");
    frmMain w(dir.path());
    QVERIFY(!w.MSComm1->PortOpen());
    // No event loop has run yet, so this warning was raised while the window was being built, and
    // construction still finished.
    QCOMPARE(sink.shown.size(), 1);
    // The first line as ever; the second says why.
    QCOMPARE(sink.shown[0].text, kBusy + QStringLiteral("\nCOM5 对应的设备 ports/COM5（%1） 现在没有连接：请插上该设备。")
                                            .arg(dir.file(QStringLiteral("ports/COM5"))));
    QCOMPARE(sink.shown[0].title, QStringLiteral("系统信息"));
    QCOMPARE(sink.shown[0].icon, MessageIcon::Warning);
    QCOMPARE(w.panelLamps->FrontLamp(), w.panelLamps->imgNotConnected);
}

void tst_startup::modSetValuesShown()
{
    RecordingSink sink;
    ProgramDir dir;
    // Port 30 keeps this test away from real ports and from the warning about a port that will not
    // open.
    dir.write(QStringLiteral("comm.set"), "30,19200\r\n");
    // Four different values make a mix-up visible: only the second and third may reach the text
    // boxes.
    dir.write(QStringLiteral("ModSet.set"), "77,5,8,-3\r\n");
    frmMain w(dir.path());
    QCOMPARE(w.pageAcquisition->txtStationID->text(), QStringLiteral("5"));
    QCOMPARE(w.pageAcquisition->txtDataLength->text(), QStringLiteral("8"));
}

void tst_startup::malformedSettingsToldOnce()
{
    RecordingSink sink;
    ProgramDir dir;
    dir.write(QStringLiteral("comm.set"), "30,fast\r\n");
    // 70000 does not fit 16 bits and the third value is missing, so both boxes fall back to 2 for
    // different reasons.
    dir.write(QStringLiteral("ModSet.set"), "1,70000\r\n");
    frmMain w(dir.path());
    QCOMPARE(int(w.StoredPort), 30);
    QCOMPARE(int(w.StoredBaud), 19200);
    QCOMPARE(w.pageAcquisition->txtStationID->text(), QStringLiteral("2"));
    QCOMPARE(w.pageAcquisition->txtDataLength->text(), QStringLiteral("2"));
    // The complaint is shown after construction, from the event loop, and a single message covers
    // both files. The further wait below makes sure that no second one follows.
    QTRY_COMPARE(sink.shown.size(), 1);
    const QString text = sink.shown[0].text;
    QVERIFY2(text.contains(QStringLiteral("comm.set")) && text.contains(QStringLiteral("ModSet.set")), qPrintable(text));
    QCOMPARE(sink.shown[0].title, QStringLiteral("系统提示"));
    QTest::qWait(50);
    QCOMPARE(sink.shown.size(), 1);
}

// A value the port refuses is not quietly replaced: the operator is told, and
// told which values were read from the file.
void tst_startup::refusedValuesAreReported_data()
{
    QTest::addColumn<QByteArray>("comm");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("baud");
    QTest::addColumn<QString>("told"); // empty: nothing to tell
    // Only the refused value is replaced: COM4 steps in for port 0 while 9600 from the file stays
    // in force.
    QTest::newRow("port 0") << QByteArray("0,9600\r\n") << 4 << 9600
                            << QStringLiteral("串口号0不可用（应为1～255）。串口号使用设计值COM4，波特率9600取自文件。");
    QTest::newRow("negative port") << QByteArray("-2,19200\r\n") << 4 << 19200
                                   << QStringLiteral("串口号-2不可用（应为1～255）。串口号使用设计值COM4，波特率19200取自文件。");
    // 256 is the first number above the accepted 1 to 255, as 0 is the first below it.
    QTest::newRow("port 256") << QByteArray("256,19200\r\n") << 4 << 19200
                              << QStringLiteral("串口号256不可用（应为1～255）。串口号使用设计值COM4，波特率19200取自文件。");
    QTest::newRow("baud 0") << QByteArray("4,0\r\n") << 4 << 19200
                            << QStringLiteral("波特率0不可用（应大于0）。串口号COM4取自文件，波特率使用设计值19200。");
    QTest::newRow("blank before the comma") << QByteArray("4 ,9600\r\n") << 4 << 9600 << QString();
}

void tst_startup::refusedValuesAreReported()
{
    QFETCH(QByteArray, comm);
    QFETCH(int, port);
    QFETCH(int, baud);
    QFETCH(QString, told);
    RecordingSink sink;
    ProgramDir dir;
    PtyPair pty; // COM4, the design port, without touching a real serial port
    dir.linkPort(4, pty.slavePath());
    dir.write(QStringLiteral("comm.set"), comm);
    frmMain w(dir.path());
    QCOMPARE(int(w.StoredPort), port);
    QCOMPARE(int(w.StoredBaud), baud);
    QCOMPARE(w.MSComm1->CommPort(), port);
    QCOMPARE(w.MSComm1->Settings(), QStringLiteral("%1,N,8,1").arg(baud));
    // The design port is linked to a pseudo-terminal, so falling back must end with a working
    // connection, not just with changed numbers.
    QVERIFY(w.MSComm1->PortOpen());
    QTest::qWait(50);
    if (told.isEmpty()) {
        QVERIFY2(sink.shown.isEmpty(), qPrintable(sink.texts().join(u'|')));
        // A row with nothing to tell ends here, because the checks below read the first message
        // and there is none.
        return;
    }
    QCOMPARE(sink.shown.size(), 1);
    // The temporary path is known only at run time, so the table holds just the part after it.
    QCOMPARE(sink.shown[0].text, QStringLiteral("串口设置文件 %1 有误：").arg(dir.file(QStringLiteral("comm.set"))) + told);
}

void tst_startup::pickingAPortSwitchesWithoutSaving()
{
    RecordingSink sink;
    ProgramDir dir;
    PtyPair first, second;
    dir.linkPort(12, first.slavePath());
    dir.linkPort(7, second.slavePath());
    dir.write(QStringLiteral("comm.set"), "12,9600\r\n");
    {
        frmMain w(dir.path());
        QVERIFY(w.MSComm1->PortOpen());
        // setListIndex() also runs the Click handling, and index 6 means COM7. The window closes
        // COM12 and opens the new port at the unchanged 9600.
        w.panelPort->Combo1->setListIndex(6);
        QVERIFY(w.MSComm1->PortOpen());
        QCOMPARE(w.MSComm1->CommPort(), 7);
        QCOMPARE(w.MSComm1->Settings(), QStringLiteral("9600,N,8,1"));
        // The stored port is what the file said, not what is open, so it stays 12 after the
        // switch.
        QCOMPARE(int(w.StoredPort), 12);
        // The new port is the one that hears us.
        w.MSComm1->LentOutput("\x01\x02");
        QCOMPARE(second.receive(2), QByteArray("\x01\x02"));
        QCOMPARE(dir.read(QStringLiteral("comm.set")), QByteArray("12,9600\r\n"));
    }
    // The inner block has destroyed the first window and released its port. A new window goes by
    // the unchanged file and returns to COM12.
    frmMain again(dir.path());
    QCOMPARE(again.MSComm1->CommPort(), 12);
    QVERIFY(sink.shown.isEmpty());
}

void tst_startup::saveWritesNineBytes()
{
    RecordingSink sink;
    ProgramDir dir;
    PtyPair pty;
    dir.linkPort(4, pty.slavePath());
    frmMain w(dir.path());
    QVERIFY(w.MSComm1->PortOpen());
    w.panelPort->Combo2->setCurrentIndex(1);
    // A real click is used here, so the connection between button and handler is tested too; other
    // tests call cmdCom_Click() directly.
    w.panelPort->cmdCom->click();
    QCOMPARE(dir.read(QStringLiteral("comm.set")), QByteArray("4,19200\r\n"));
    // Comparing the whole list also proves that the success message is the only one.
    QCOMPARE(sink.texts(), QStringList{QStringLiteral("串口设置保存成功")});
    QCOMPARE(sink.shown[0].title, QStringLiteral("系统提示"));
    QCOMPARE(sink.shown[0].icon, MessageIcon::None);
    QVERIFY(w.MSComm1->PortOpen()); // closed and opened again
}

// With no port selected, saving takes the number the component holds, 30. With no rate selected it
// takes the first list entry, 9600, and not the 4800 in use, so both the file and the open port
// change their rate.
void tst_startup::saveWithoutSelectionsUsesComponentAndFirstRate()
{
    RecordingSink sink;
    ProgramDir dir;
    PtyPair pty;
    dir.linkPort(30, pty.slavePath());
    dir.write(QStringLiteral("comm.set"), "30,4800\r\n");
    frmMain w(dir.path());
    QCOMPARE(w.panelPort->Combo1->ListIndex(), -1);
    QCOMPARE(w.panelPort->Combo2->ListIndex(), -1);
    w.cmdCom_Click();
    QCOMPARE(dir.read(QStringLiteral("comm.set")), QByteArray("30,9600\r\n"));
    QVERIFY(w.MSComm1->PortOpen());
    QCOMPARE(w.MSComm1->Settings(), QStringLiteral("9600,N,8,1"));
}

void tst_startup::saveFailureIsNotReportedAsSuccess()
{
    RecordingSink sink;
    ProgramDir dir;
    PtyPair pty;
    dir.linkPort(4, pty.slavePath());
    // comm.set as a folder cannot be replaced by a file, even for root.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("comm.set")));
    frmMain w(dir.path());
    w.cmdCom_Click();
    // The failure message stands alone; it does not follow or precede a success message.
    QCOMPARE(sink.shown.size(), 1);
    QVERIFY(sink.shown[0].text != QStringLiteral("串口设置保存成功"));
    QVERIFY2(sink.shown[0].text.contains(QStringLiteral("未能保存")), qPrintable(sink.shown[0].text));
    // A failed save must not cost the operator the connection: the port is open afterwards even
    // though nothing could be stored.
    QVERIFY(w.MSComm1->PortOpen());
}

// The port is tried before the file is written. COM9 leads nowhere, so the save ends with the
// warning and the file keeps port 30, which stops an unusable choice from returning at the next
// start.
void tst_startup::saveToBusyPortWritesNothing()
{
    RecordingSink sink;
    ProgramDir dir;
    dir.write(QStringLiteral("comm.set"), "30,19200\r\n");
    dir.linkPort(9, dir.file(QStringLiteral("missing")));
    frmMain w(dir.path());
    // Index 8 is COM9. setCurrentIndex() leaves out the Click handling, so the first attempt to
    // open the port is made by the save itself.
    w.panelPort->Combo1->setCurrentIndex(8); // chosen without its Click, then saved
    w.cmdCom_Click();
    QCOMPARE(sink.shown.size(), 1);
    QVERIFY(sink.shown[0].text.startsWith(kBusy + QLatin1Char('\n')));
    QCOMPARE(dir.read(QStringLiteral("comm.set")), QByteArray("30,19200\r\n"));
}

// Widgets need a QApplication, which this macro creates before the tests run.
QTEST_MAIN(tst_startup)
#include "tst_startup.moc"
