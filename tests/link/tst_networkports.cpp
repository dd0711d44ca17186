// Network ports with real parts on 127.0.0.1: the window (offscreen) on a COM
// number that comports.txt gives to rtu-tcp:// in front of ser2net, which
// serves the simulated module's pseudo-terminal; pymodbus's Modbus TCP server
// as an independent peer for function 3; and the dialog "网络端口…" that adds,
// tests and removes such a number. ser2net and pymodbus are Debian's
// (scripts/setup.sh).

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTcpServer>
#include <QToolButton>
#include <QCheckBox>
#include <QComboBox>
#include <QTreeWidget>
#include <QtTest>

#include "app/ComboBox.h"
#include "app/LampPanel.h"
#include "app/NetworkPortDialog.h"
#include "app/PortPanel.h"
#include "app/frmMain.h"
#include "bus/BusMaster.h"
#include "link/Frames.h"
#include "scan/BusScanDialog.h"
#include "link/PortAssignments.h"
#include "link/NetworkTransports.h"
#include "link/SerialLink.h"
#include "sim/NetModule.h"
#include "sim/PtyModule.h"
#include "support/Ser2net.h"
#include "support/TestSupport.h"

using testsupport::ProgramDir;
using testsupport::RecordingSink;

namespace {

constexpr int kWaitMs = 30000;
constexpr int kNetPort = 20;

// A TCP port on 127.0.0.1 that nothing listens on now.
quint16 FreePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost))
        return 0;
    return probe.serverPort();
}

using ser2nettest::Ser2net;

// The readings the window hands on (to the trend page): a value only for a
// channel that had one.
struct Readings {
    explicit Readings(frmMain &w)
    {
        QObject::connect(&w, &frmMain::temperatureReading, &w,
                         [this](const QDateTime &, const std::array<std::optional<double>, 8> &celsius) {
                             all.append(celsius);
                         });
    }
    QList<std::array<std::optional<double>, 8>> all;
};

// Channel k as the module reports it now, as the window writes it.
QString Celsius(sim::PtyModule &module, int channel)
{
    return QString::number(module.module().temperatureWord(channel) / 10.0, 'f', 1);
}

void WriteComports(const ProgramDir &dir, const QString &line)
{
    dir.write(PortAssignments::kFileName, line.toUtf8());
}

} // namespace

class tst_networkports : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void windowThroughSer2net();
    void pymodbusPeerOverModbusTcp();
    void networkPortDialog();
    void networkPortDialogRefusals_data();
    void networkPortDialogRefusals();
    void scanKeepsTheNetworkRate();
    void notSentNamesThePortKind_data();
    void notSentNamesThePortKind();
};

// As the window program does at its start: the network transports registered before any port opens.
void tst_networkports::initTestCase() { network::Register(); }

void tst_networkports::windowThroughSer2net()
{
    if (Ser2net::Program().isEmpty())
        QSKIP("ser2net is not installed (scripts/setup.sh installs it)");
    RecordingSink sink;
    ProgramDir dir;
    sim::PtyModule module(dir.path(), 12);
    QVERIFY2(module.start(), qPrintable(module.errorString()));
    module.module().setTemperature(1, 25.0);
    module.module().setTemperature(2, 26.1);
    const quint16 port = FreePort();
    QVERIFY(port != 0);
    Ser2net server(dir.path(), port, module.devicePath());
    QVERIFY(server.start());
    WriteComports(dir, QStringLiteral("COM%1=rtu-tcp://127.0.0.1:%2\r\n").arg(kNetPort).arg(port));
    dir.write(QStringLiteral("comm.set"), QByteArray::number(kNetPort) + ",19200\r\n");

    frmMain w(dir.path());
    Readings readings(w);
    QCOMPARE(w.MSComm1->CommPort(), kNetPort);
    QVERIFY(w.MSComm1->IsNetwork());
    // The port list names the number's endpoint; the connection opens by itself.
    QCOMPARE(w.panelPort->Combo1->itemData(kNetPort - 1, ComboBox::ListTextRole).toString(),
             QStringLiteral("COM%1  RTU over TCP 127.0.0.1:%2").arg(kNetPort).arg(port));
    QTRY_VERIFY_WITH_TIMEOUT(w.MSComm1->PortOpen(), kWaitMs);
    QVERIFY2(sink.shown.isEmpty(), qPrintable(sink.texts().join(QLatin1Char('\n'))));
    QVERIFY(w.txtState->toPlainText().contains(QStringLiteral("已连接网络端口")));

    // Temperatures through ser2net.
    w.pageAcquisition->txtStationID->setText(QStringLiteral("2"));
    w.pageAcquisition->comDoOnce_Click();
    const QString first = QStringLiteral("1#:%1 2#:%2 ").arg(Celsius(module, 1)).arg(Celsius(module, 2));
    QTRY_VERIFY2_WITH_TIMEOUT(w.pageAcquisition->txtOutPut->text().startsWith(first),
                              qPrintable(w.pageAcquisition->txtOutPut->text() + QLatin1Char('|') + first), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(w.panelLamps->FrontLamp(), w.panelLamps->imgConnected, kWaitMs);
    QVERIFY(testsupport::WaitForLine(w, kWaitMs));

    // A slope written and read back through it.
    w.pageParameters->txtAlarmValue[2]->setText(QStringLiteral("123456"));
    w.pageParameters->CmdWriteAlarmValue[2]->click();
    QTRY_COMPARE_WITH_TIMEOUT(module.module().slope(3), 123456u, kWaitMs);
    QVERIFY(testsupport::WaitForLine(w, kWaitMs));
    QCOMPARE(w.panelLamps->FrontLamp(), w.panelLamps->imgConnected); // its echo came
    w.pageParameters->txtChannel->setText(QStringLiteral("3"));
    w.pageParameters->cmdReadAlarm->click();
    QTRY_VERIFY_WITH_TIMEOUT(w.pageParameters->ParameterList.startsWith(
                                 QStringLiteral("3::123456--%1").arg(module.module().offset(3))),
                             kWaitMs);
    QVERIFY(testsupport::WaitForLine(w, kWaitMs));

    // ser2net stops: the connection drops and it is shown; a reading meanwhile
    // shows no value.
    server.stop();
    QTRY_VERIFY_WITH_TIMEOUT(!w.MSComm1->PortOpen(), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(w.txtState->toPlainText().contains(QStringLiteral("连接中断")), kWaitMs);
    QCOMPARE(w.panelLamps->FrontLamp(), w.panelLamps->imgNotConnected);
    const qsizetype before = readings.all.size();
    w.pageAcquisition->comDoOnce_Click();
    QTRY_COMPARE_WITH_TIMEOUT(readings.all.size(), before + 1, kWaitMs);
    for (const auto &value : readings.all.last())
        QVERIFY(!value.has_value());
    // The last values stay on screen only greyed out, as old.
    QCOMPARE(ForeColor(w.pageAcquisition->txtOutPut), QColor(Qt::gray));
    QCOMPARE(ForeColor(w.pageAcquisition->txtValue[0]), QColor(Qt::red));

    // ser2net again on the same port: the window connects by itself and reads.
    module.module().setTemperature(1, 60.0);
    Ser2net again(dir.path(), port, module.devicePath());
    QVERIFY(again.start());
    QTRY_VERIFY_WITH_TIMEOUT(w.MSComm1->PortOpen(), kWaitMs);
    const QString state = w.txtState->toPlainText();
    QVERIFY2(state.lastIndexOf(QStringLiteral("已连接网络端口")) > state.lastIndexOf(QStringLiteral("连接中断")),
             qPrintable(state));
    w.pageAcquisition->comDoOnce_Click();
    const QString again1 = QStringLiteral("1#:%1 ").arg(Celsius(module, 1));
    QTRY_VERIFY_WITH_TIMEOUT(w.pageAcquisition->txtOutPut->text().startsWith(again1), kWaitMs);
    QVERIFY(readings.all.last()[0].has_value());
    QCOMPARE(QString::number(*readings.all.last()[0], 'f', 1), Celsius(module, 1));
    QVERIFY2(sink.shown.isEmpty(), qPrintable(sink.texts().join(QLatin1Char('\n'))));
    QVERIFY(testsupport::WaitForLine(w, kWaitMs));
}

void tst_networkports::pymodbusPeerOverModbusTcp()
{
    // Debian's python3 (not one earlier in PATH), with python3-pymodbus 3.0.
    const QString python = QStringLiteral("/usr/bin/python3");
    QProcess check;
    check.start(python, {QStringLiteral("-c"), QStringLiteral("import pymodbus.server")});
    if (!check.waitForFinished(30000) || check.exitCode() != 0)
        QSKIP("python3-pymodbus is not installed (scripts/setup.sh installs it)");
    QTemporaryDir dir;
    const QString script = dir.filePath(QStringLiteral("server.py"));
    QFile file(script);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Holding registers 0.. of one unit; other units are not answered.
    file.write("import sys\n"
               "from pymodbus.server import StartTcpServer\n"
               "from pymodbus.datastore import ModbusSequentialDataBlock, ModbusSlaveContext, ModbusServerContext\n"
               "port, unit = int(sys.argv[1]), int(sys.argv[2])\n"
               "values = [int(v) for v in sys.argv[3:]]\n"
               "slave = ModbusSlaveContext(hr=ModbusSequentialDataBlock(0, values), zero_mode=True)\n"
               "StartTcpServer(context=ModbusServerContext(slaves={unit: slave}, single=False),\n"
               "               address=('127.0.0.1', port))\n");
    file.close();
    const quint16 port = FreePort();
    const QList<int> words{250, 261, 272, 283, 294, 305, 316, 65535};
    QStringList arguments{script, QString::number(port), QStringLiteral("7")};
    for (int word : words)
        arguments << QString::number(word);
    QProcess server;
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start(python, arguments);
    QVERIFY(server.waitForStarted(10000));

    SerialLink link(dir.path());
    bus::BusMaster master(&link);
    QVERIFY(link.setEndpoint(QStringLiteral("modbus-tcp://127.0.0.1:%1").arg(port)));
    link.setPortOpen(true); // tried again until the server listens
    QTRY_VERIFY_WITH_TIMEOUT(link.PortOpen(), kWaitMs);
    const auto run = [&master](const QByteArray &frame) {
        std::optional<bus::Result> result;
        bus::Transaction t = bus::Request(frame);
        t.replyMs = 3000;
        master.submit(t, nullptr, [&result](const bus::Result &r) { result = r; });
        [[maybe_unused]] const bool done = QTest::qWaitFor([&result] { return result.has_value(); }, kWaitMs);
        return result.value_or(bus::Result{});
    };
    const bus::Result read = run(modbus::ReadRequestFrame(7, modbus::kReadHoldingRegisters, 0, 8));
    QVERIFY2(read.valid(), qPrintable(QString::fromLocal8Bit(server.readAll())));
    QCOMPARE(read.reply.size(), modbus::ReadReplyLength(8));
    for (int i = 0; i < words.size(); ++i)
        QCOMPARE(std::uint8_t(read.reply[3 + 2 * i]) << 8 | std::uint8_t(read.reply[4 + 2 * i]), words[i]);
    // Registers 2..4: the peer's offset, not ours.
    const bus::Result part = run(modbus::ReadRequestFrame(7, modbus::kReadHoldingRegisters, 2, 3));
    QVERIFY(part.valid());
    QCOMPARE(std::uint8_t(part.reply[3]) << 8 | std::uint8_t(part.reply[4]), words[2]);
    // Past its registers: the peer's exception, as one.
    QCOMPARE(run(modbus::ReadRequestFrame(7, modbus::kReadHoldingRegisters, 100, 1)).outcome,
             bus::Outcome::Exception);
    link.setPortOpen(false);
    server.terminate();
    if (!server.waitForFinished(10000))
        server.kill();
}

void tst_networkports::networkPortDialog()
{
    RecordingSink sink;
    ProgramDir dir;
    sim::PtyModule module(dir.path(), 12);
    sim::NetModule gateway(module, sim::NetModule::Framing::Mbap);
    QVERIFY(module.start() && gateway.listen());
    // A file from a Windows editor: CR LF, an adapter's line and a comment stay.
    WriteComports(dir, QStringLiteral("# 端口\r\nCOM3  serial/by-id/usb-x\r\n"));
    dir.write(QStringLiteral("comm.set"), "12,19200\r\n");
    frmMain w(dir.path());
    QTRY_VERIFY_WITH_TIMEOUT(w.MSComm1->PortOpen(), kWaitMs);
    QCOMPARE(w.panelPort->cmdNetwork->accessibleName(), QStringLiteral("网络端口…"));
    w.panelPort->cmdNetwork->click();
    auto *dialog = w.findChild<NetworkPortDialog *>();
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    for (QWidget *control : std::initializer_list<QWidget *>{dialog->lstPorts, dialog->spnNumber, dialog->cboKind,
                                                             dialog->txtHost, dialog->spnTcpPort, dialog->cmdSave,
                                                             dialog->cmdRemove, dialog->cmdTest, dialog->lblStatus})
        QVERIFY2(!control->accessibleName().isEmpty(), qPrintable(control->objectName()));

    // Added.
    dialog->spnNumber->setValue(21);
    dialog->cboKind->setCurrentIndex(1);
    dialog->txtHost->setText(QStringLiteral("127.0.0.1"));
    dialog->spnTcpPort->setValue(gateway.port());
    dialog->cmdSave->click();
    const QString line = QStringLiteral("COM21=modbus-tcp://127.0.0.1:%1").arg(gateway.port());
    QCOMPARE(QString::fromUtf8(dir.read(PortAssignments::kFileName)),
             QStringLiteral("# 端口\r\nCOM3  serial/by-id/usb-x\r\n%1\r\n").arg(line));
    QCOMPARE(dialog->lstPorts->count(), 1);
    QVERIFY(dialog->lblStatus->accessibleDescription().contains(QStringLiteral("已保存")));
    // The window's list knows the number at once.
    QCOMPARE(w.panelPort->Combo1->itemData(20, ComboBox::ListTextRole).toString(), QStringLiteral("COM21  Modbus TCP 127.0.0.1:%1").arg(gateway.port()));

    // Tested: a connection of its own and one temperature read of the window's station.
    QVERIFY(w.MSComm1->PortOpen()); // the window's own port is not touched
    dialog->cmdTest->click();
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->Testing(), kWaitMs);
    QVERIFY2(dialog->lblStatus->text().startsWith(QStringLiteral("测试成功")), qPrintable(dialog->lblStatus->text()));
    QCOMPARE(dialog->lblStatus->accessibleDescription(), dialog->lblStatus->text());
    // A port nobody listens on: the test says so, it does not hang.
    dialog->spnTcpPort->setValue(FreePort());
    dialog->cmdTest->click();
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->Testing(), kWaitMs);
    QVERIFY2(dialog->lblStatus->text().startsWith(QStringLiteral("测试失败")), qPrintable(dialog->lblStatus->text()));

    // Chosen in the window like any COM number.
    w.panelPort->Combo1->setListIndex(20);
    QTRY_VERIFY_WITH_TIMEOUT(w.MSComm1->PortOpen() && w.MSComm1->IsNetwork(), kWaitMs);
    QVERIFY2(sink.shown.isEmpty(), qPrintable(sink.texts().join(QLatin1Char('\n'))));
    w.pageAcquisition->txtStationID->setText(QStringLiteral("2"));
    w.pageAcquisition->comDoOnce_Click();
    QTRY_COMPARE_WITH_TIMEOUT(w.panelLamps->FrontLamp(), w.panelLamps->imgConnected, kWaitMs);
    QVERIFY(testsupport::WaitForLine(w, kWaitMs));

    // The entry the window has open is not tested with a second connection,
    // which a serial server taking one client would answer by dropping the window's.
    QTest::mouseClick(dialog->lstPorts->viewport(), Qt::LeftButton, {},
                      dialog->lstPorts->visualItemRect(dialog->lstPorts->item(0)).center());
    QCOMPARE(dialog->spnNumber->value(), 21);
    QCOMPARE(dialog->spnTcpPort->value(), gateway.port());
    dialog->cmdTest->click();
    QVERIFY(!dialog->Testing());
    QVERIFY2(dialog->lblStatus->text().contains(QStringLiteral("不另外测试")), qPrintable(dialog->lblStatus->text()));
    QCOMPARE(gateway.connections(), 1);

    // Removed: the other lines stay as they were.
    dialog->cmdRemove->click();
    QCOMPARE(QString::fromUtf8(dir.read(PortAssignments::kFileName)), QStringLiteral("# 端口\r\nCOM3  serial/by-id/usb-x\r\n"));
    QCOMPARE(dialog->lstPorts->count(), 0);
    QVERIFY2(sink.shown.isEmpty(), qPrintable(sink.texts().join(QLatin1Char('\n'))));
    w.panelPort->Combo1->setListIndex(11);
    QTRY_VERIFY_WITH_TIMEOUT(w.MSComm1->PortOpen(), kWaitMs);
}

void tst_networkports::networkPortDialogRefusals_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("message");
    QTest::newRow("no host") << 22 << "" << "请填写";
    QTest::newRow("bad address") << 22 << "192.168.1.300" << "不是主机名或 IP 地址";
    QTest::newRow("blank in host") << 22 << "gw 1" << "空白";
    QTest::newRow("an adapter's number") << 3 << "10.0.0.7" << "已经分配给串口适配器";
}

void tst_networkports::networkPortDialogRefusals()
{
    QFETCH(int, number);
    QFETCH(QString, host);
    QFETCH(QString, message);
    RecordingSink sink;
    ProgramDir dir;
    const QByteArray before = "COM3  serial/by-id/usb-x\n";
    dir.write(PortAssignments::kFileName, before);
    NetworkPortDialog dialog(dir.path(), 2);
    dialog.spnNumber->setValue(number);
    dialog.txtHost->setText(host);
    dialog.cmdSave->click();
    QCOMPARE(sink.shown.size(), 1);
    QVERIFY2(sink.shown.first().text.contains(message), qPrintable(sink.shown.first().text));
    QCOMPARE(dir.read(PortAssignments::kFileName), before); // nothing written
    if (number == 3)
        return; // the entry itself is good: only giving it an adapter's number is refused
    // Nothing sent either: a test with the same entry is refused the same way.
    sink.clear();
    dialog.cmdTest->click();
    QVERIFY(!dialog.Testing());
    QCOMPARE(sink.shown.size(), 1);
}

void tst_networkports::scanKeepsTheNetworkRate()
{
    // A serial server or gateway keeps its line's rate: "查找模块" scans at
    // the port's rate only, and refuses another ticked before anything is sent.
    RecordingSink sink;
    ProgramDir dir;
    sim::PtyModule module(dir.path(), 12);
    sim::NetModule gateway(module, sim::NetModule::Framing::Rtu);
    QVERIFY(module.start() && gateway.listen());
    WriteComports(dir, QStringLiteral("COM%1=rtu-tcp://127.0.0.1:%2\n").arg(kNetPort).arg(gateway.port()));
    dir.write(QStringLiteral("comm.set"), QByteArray::number(kNetPort) + ",19200\r\n");
    frmMain w(dir.path());
    QTRY_VERIFY_WITH_TIMEOUT(w.MSComm1->PortOpen(), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(w.panelPort->cmdFindModule->isEnabled(), kWaitMs);
    w.cmdFindModule_Click();
    BusScanDialog *scan = w.dlgFindModule;
    QVERIFY(scan);
    QSignalSpy received(&gateway, &sim::NetModule::bytesReceived);
    scan->spnFirstStation->setValue(1);
    scan->spnLastStation->setValue(3);
    for (QCheckBox *box : scan->chkBaud)
        box->setChecked(true);
    scan->cmdStart->click();
    QCOMPARE(sink.shown.size(), 1);
    QVERIFY2(sink.shown.first().text.contains(QStringLiteral("无法更换")), qPrintable(sink.shown.first().text));
    QVERIFY(!scan->scan().running());
    // At the line's own rate it runs, and finds the module.
    for (int i = 0; i < scan->chkBaud.size(); ++i)
        scan->chkBaud[i]->setChecked(scan->chkBaud[i]->text().contains(QStringLiteral("19200")));
    scan->cmdStart->click();
    QCOMPARE(sink.shown.size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(!scan->scan().running(), kWaitMs);
    QCOMPARE(scan->lstFound->topLevelItemCount(), 1);
    QCOMPARE(scan->lstFound->topLevelItem(0)->text(BusScanDialog::ColStation), QStringLiteral("2"));
    QVERIFY(!received.isEmpty());
}

void tst_networkports::notSentNamesThePortKind_data()
{
    QTest::addColumn<bool>("network");
    QTest::addColumn<QString>("why");
    QTest::newRow("serial port not open") << false << QStringLiteral("串口未打开，未发送");
    QTest::newRow("network port not connected") << true << QStringLiteral("网络端口未连接，未发送");
}

void tst_networkports::notSentNamesThePortKind()
{
    // A write on a port that is not open says which kind of port it is: a
    // network port never calls itself a serial port.
    QFETCH(bool, network);
    QFETCH(QString, why);
    RecordingSink sink;
    ProgramDir dir;
    // Nothing stands for the number, or it is an endpoint nothing listens on.
    if (network)
        WriteComports(dir, QStringLiteral("COM%1=rtu-tcp://127.0.0.1:%2\n").arg(kNetPort).arg(FreePort()));
    dir.write(QStringLiteral("comm.set"), QByteArray::number(kNetPort) + ",19200\r\n");
    frmMain w(dir.path());
    QCOMPARE(w.MSComm1->IsNetwork(), network);
    QVERIFY(!w.MSComm1->PortOpen());
    w.pageParameters->txtAlarmValue[0]->setText(QStringLiteral("100000"));
    w.pageParameters->CmdWriteAlarmValue[0]->click();
    const QString told = QStringLiteral("通道1的斜率写入失败：") + why;
    QTRY_VERIFY2_WITH_TIMEOUT(w.txtState->toPlainText().contains(told), qPrintable(w.txtState->toPlainText()), kWaitMs);
    QVERIFY(!w.MSComm1->PortOpen());
    QCOMPARE(w.panelLamps->FrontLamp(), w.panelLamps->imgNotConnected);
}

QTEST_MAIN(tst_networkports)
#include "tst_networkports.moc"
