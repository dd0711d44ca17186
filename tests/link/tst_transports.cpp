// The network transports under the bus master, over real TCP on 127.0.0.1:
// the simulator's line behind a serial device server (RTU over TCP) and a
// Modbus TCP gateway, the endpoint texts, the MBAP units, comports.txt's
// network lines, a connection that drops or cannot be made, and a late
// reply that must never be taken.

#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include "bus/BusMaster.h"
#include "link/Endpoint.h"
#include "link/Frames.h"
#include "link/Mbap.h"
#include "link/ModbusTcpTransport.h"
#include "link/RtuTcpTransport.h"
#include "link/PortAssignments.h"
#include "link/NetworkTransports.h"
#include "link/SerialLink.h"
#include "messages/CoefficientReadBack.h"
#include "messages/CoefficientWrite.h"
#include "sim/NetModule.h"
#include "sim/PtyModule.h"
#include "support/BusRun.h"

namespace {

using testsupport::RunOne;
using testsupport::TemperatureFrame;

constexpr int kWaitMs = 15000;
constexpr int kSimPort = 12;

using Framing = sim::NetModule::Framing;

QString SchemeOf(Framing framing)
{
    return framing == Framing::Rtu ? QStringLiteral("rtu-tcp") : QStringLiteral("modbus-tcp");
}

// The simulated module on its terminal and on 127.0.0.1 with `framing`; a
// link given its endpoint; the bus master on the link.
struct NetLine {
    explicit NetLine(Framing framing) : server(module, framing) {}
    bool start()
    {
        if (!module.start() || !server.listen())
            return false;
        return link.setEndpoint(endpointText());
    }
    QString endpointText() const { return SchemeOf(framing()).append(QStringLiteral("://127.0.0.1:%1").arg(server.port())); }
    Framing framing() const { return m_framing; }

    QTemporaryDir dir;
    sim::PtyModule module{dir.path(), kSimPort};
    sim::NetModule server;
    SerialLink link{dir.path()};
    bus::BusMaster master{&link};
    Framing m_framing = Framing::Rtu;
};

} // namespace

class tst_transports : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void endpointTexts_data();
    void endpointTexts();
    void mbapUnits_data();
    void mbapUnits();
    void comportsNetworkLines();
    void comportsEndpointEdits();
    void readAndCalibrate_data();
    void readAndCalibrate();
    void comNumberOpensEndpoint();
    void droppedConnectionComesBack_data();
    void droppedConnectionComesBack();
    void unreachableEndpointIsRetried();
    void lateReplyWithOtherTransactionIdNeverTaken();
    void transportDropsStrayUnits();
    void clearInputDropsWhatTheSystemHoldsUnread();
    void rateCannotChangeOverNetwork();
    void anyTtyByNumberOrPath();
    void lineSettingsText_data();
    void lineSettingsText();
};

// As the window program does at its start: the network transports registered before any port opens.
void tst_transports::initTestCase() { network::Register(); }

void tst_transports::endpointTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("formatted"); // what Format gives back; empty for a refused text
    QTest::newRow("rtu over tcp") << "rtu-tcp://192.168.1.50:4001" << true << "rtu-tcp://192.168.1.50:4001";
    QTest::newRow("modbus tcp") << "modbus-tcp://10.0.0.7:502" << true << "modbus-tcp://10.0.0.7:502";
    QTest::newRow("host name, upper-case scheme, blanks") << "  MODBUS-TCP://gw-3.plant.example:1502 " << true
                                                          << "modbus-tcp://gw-3.plant.example:1502";
    QTest::newRow("ipv6 in brackets") << "modbus-tcp://[fd00::7]:502" << true << "modbus-tcp://[fd00::7]:502";
    QTest::newRow("trailing slash") << "rtu-tcp://localhost:4001/" << true << "rtu-tcp://localhost:4001";
    QTest::newRow("device path") << "/dev/ttyAMA0" << true << "/dev/ttyAMA0";
    QTest::newRow("by-path link") << "/dev/serial/by-path/platform-3f201000.serial" << true
                                  << "/dev/serial/by-path/platform-3f201000.serial";
    QTest::newRow("empty") << "" << false << "";
    QTest::newRow("no port") << "rtu-tcp://192.168.1.50" << false << "";
    QTest::newRow("empty port") << "rtu-tcp://192.168.1.50:" << false << "";
    QTest::newRow("port 0") << "rtu-tcp://192.168.1.50:0" << false << "";
    QTest::newRow("port too big") << "modbus-tcp://10.0.0.7:65536" << false << "";
    QTest::newRow("port not a number") << "modbus-tcp://10.0.0.7:50x" << false << "";
    QTest::newRow("negative port") << "modbus-tcp://10.0.0.7:-502" << false << "";
    QTest::newRow("no host") << "rtu-tcp://:4001" << false << "";
    QTest::newRow("ipv4 out of range") << "rtu-tcp://192.168.1.300:4001" << false << "";
    QTest::newRow("three numbers") << "rtu-tcp://192.168.1:4001" << false << "";
    QTest::newRow("ipv6 without brackets") << "modbus-tcp://fd00::7:502" << false << "";
    QTest::newRow("bad ipv6") << "modbus-tcp://[fd00::7::1]:502" << false << "";
    QTest::newRow("unknown scheme") << "telnet://10.0.0.7:23" << false << "";
    QTest::newRow("http") << "http://10.0.0.7:80" << false << "";
    QTest::newRow("user and path") << "rtu-tcp://user@10.0.0.7:4001" << false << "";
    QTest::newRow("path after port") << "rtu-tcp://10.0.0.7:4001/x" << false << "";
    QTest::newRow("blank inside") << "rtu-tcp://10.0.0.7 :4001" << false << "";
    QTest::newRow("underscore host") << "rtu-tcp://my_host:4001" << false << "";
    QTest::newRow("relative device") << "ttyUSB0" << false << "";
    QTest::newRow("device folder") << "/dev/" << false << "";
    QTest::newRow("device path climbing") << "/dev/../etc/passwd" << false << "";
}

void tst_transports::endpointTexts()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(QString, formatted);
    QString why;
    const auto parsed = endpoint::Parse(text, &why);
    QCOMPARE(parsed.has_value(), ok);
    if (!ok) {
        QVERIFY2(!why.isEmpty(), "a refusal says why");
        return;
    }
    QCOMPARE(endpoint::Format(*parsed), formatted);
    QCOMPARE(endpoint::Parse(formatted), parsed); // the formatted text is read back to the same
}

void tst_transports::mbapUnits_data()
{
    QTest::addColumn<QByteArray>("rtu");
    QTest::addColumn<QByteArray>("adu"); // under transaction 0x1234
    // The request frames of the module's messages: function 3 and its own 0x42.
    QTest::newRow("temperature read") << TemperatureFrame() << QByteArray::fromHex("123400000006020300000008");
    QTest::newRow("coefficient write (0x42)") << message::coefficient_write::Frame(2, 1, 1, 100000)
                                              << QByteArray::fromHex("12340000000802420101a0860100");
    QTest::newRow("coefficient read-back (0x42)") << message::coefficient_read::Frame(2, 3)
                                                  << QByteArray::fromHex("123400000006024200000403");
}

void tst_transports::mbapUnits()
{
    QFETCH(QByteArray, rtu);
    QFETCH(QByteArray, adu);
    QCOMPARE(mbap::FromRtu(rtu, 0x1234).toHex(), adu.toHex());
    // The PDU travels unchanged; the unit back to RTU has the very CRC.
    QByteArray buffer = adu + QByteArray::fromHex("0001"); // and the start of the next unit
    bool broken = true;
    const auto taken = mbap::Take(buffer, &broken);
    QVERIFY(taken && !broken);
    QCOMPARE(taken->transaction, 0x1234);
    QCOMPARE(mbap::ToRtu(*taken).toHex(), rtu.toHex());
    QCOMPARE(buffer.toHex(), QByteArray("0001"));
    // A frame with its CRC wrong is not sent at all.
    QByteArray damaged = rtu;
    damaged[damaged.size() - 1] = static_cast<char>(~damaged[damaged.size() - 1]);
    QVERIFY(mbap::FromRtu(damaged, 1).isEmpty());
    // A header that cannot be Modbus TCP ends the framing.
    QByteArray notModbus = QByteArray::fromHex("1234000100060203000000080000");
    QVERIFY(!mbap::Take(notModbus, &broken));
    QVERIFY(broken);
    QVERIFY(notModbus.isEmpty());
}

void tst_transports::comportsNetworkLines()
{
    QStringList problems;
    const PortAssignments table = PortAssignments::Parse(
        QStringLiteral("# ports\r\n"
                       "COM3  serial/by-id/usb-FTDI_A50285BI-if00-port0\r\n"
                       "COM20=rtu-tcp://192.168.1.50:4001\r\n"
                       "com21 = MODBUS-TCP://10.0.0.7:502\r\n"
                       "COM22=telnet://10.0.0.7:23\r\n"
                       "COM3=modbus-tcp://10.0.0.8:502\r\n"
                       "COM23=/dev/ttyAMA0\r\n"
                       "COM24=rtu-tcp://10.0.0.9\r\n"
                       "COM300=rtu-tcp://10.0.0.9:1\r\n"
                       "COM25  rtu-tcp://10.0.0.9:1\r\n"),
        &problems);
    QCOMPARE(table.EndpointOf(20), QStringLiteral("rtu-tcp://192.168.1.50:4001"));
    QCOMPARE(table.EndpointOf(21), QStringLiteral("modbus-tcp://10.0.0.7:502"));
    QCOMPARE(table.IdentityOf(3), QStringLiteral("serial/by-id/usb-FTDI_A50285BI-if00-port0"));
    QCOMPARE(table.Endpoints().size(), 2);
    // Each line not taken is named: unknown scheme, a number already held, a
    // device after "=", no port, a number out of range; "COM25  rtu-tcp://…"
    // is no relative device name.
    QCOMPARE(problems.size(), 6);
    QVERIFY(problems[0].startsWith(QStringLiteral("第 5 行")));
    QVERIFY(problems[1].contains(QStringLiteral("已经用过")));
    QVERIFY(problems[2].contains(QStringLiteral("设备请写成")));
    QVERIFY(problems[5].startsWith(QStringLiteral("第 10 行")));
    // Nothing read is lost when the file is written back.
    QVERIFY(table.Text().contains(QStringLiteral("COM22=telnet://10.0.0.7:23\r\n")));

    // The map: the number stands for the endpoint, is taken, is labelled.
    QTemporaryDir dir;
    QFile file(dir.filePath(PortAssignments::kFileName));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("COM20=rtu-tcp://192.168.1.50:4001\n");
    file.close();
    PortMap ports(dir.path(), dir.filePath(QStringLiteral("no-devices")));
    ports.Refresh();
    const PortTarget t = ports.Resolve(20);
    QCOMPARE(t.source, PortTarget::Source::Network);
    QCOMPARE(t.path, QStringLiteral("rtu-tcp://192.168.1.50:4001"));
    QCOMPARE(ports.Label(20), QStringLiteral("COM20  RTU over TCP 192.168.1.50:4001"));
    QVERIFY(ports.TakenNumbers().count(20));
    QVERIFY(!ports.Holder(20).isEmpty()); // a simulator does not take it
}

void tst_transports::comportsEndpointEdits()
{
    // GB18030 text and CR LF line ends stay as they were; a new line takes the file's end.
    const QString text = QStringLiteral("# 串口号\r\nCOM3  serial/by-id/x\r\nCOM20=rtu-tcp://10.0.0.1:4001\r\n");
    PortAssignments table = PortAssignments::Parse(text);
    QCOMPARE(table.SetEndpoint(21, QStringLiteral("modbus-tcp://10.0.0.7:502")), QString());
    QCOMPARE(table.SetEndpoint(20, QStringLiteral("rtu-tcp://10.0.0.2:4002")), QString()); // in place
    QCOMPARE(table.Text(), QStringLiteral("# 串口号\r\nCOM3  serial/by-id/x\r\nCOM20=rtu-tcp://10.0.0.2:4002\r\n"
                                          "COM21=modbus-tcp://10.0.0.7:502\r\n"));
    // Refusals change nothing.
    QVERIFY(!table.SetEndpoint(3, QStringLiteral("rtu-tcp://10.0.0.2:4002")).isEmpty()); // an adapter's number
    QVERIFY(!table.SetEndpoint(22, QStringLiteral("rtu-tcp://10.0.0.2")).isEmpty());
    QVERIFY(!table.SetEndpoint(22, QStringLiteral("/dev/ttyS4")).isEmpty());
    QVERIFY(!table.SetEndpoint(256, QStringLiteral("rtu-tcp://10.0.0.2:1")).isEmpty());
    QVERIFY(table.RemoveEndpoint(20));
    QVERIFY(!table.RemoveEndpoint(3)); // an adapter's line is not an endpoint's
    QCOMPARE(table.Text(), QStringLiteral("# 串口号\r\nCOM3  serial/by-id/x\r\nCOM21=modbus-tcp://10.0.0.7:502\r\n"));
    QCOMPARE(table.EndpointOf(20), QString());
    // An adapter never gets an endpoint's number.
    PortAssignments fresh = PortAssignments::Parse(QStringLiteral("COM3=rtu-tcp://10.0.0.1:1\n"));
    QCOMPARE(fresh.Assign(QStringLiteral("serial/by-id/y"), {}), 4);
}

void tst_transports::readAndCalibrate_data()
{
    QTest::addColumn<Framing>("framing");
    QTest::newRow("rtu over tcp") << Framing::Rtu;
    QTest::newRow("modbus tcp") << Framing::Mbap;
}

void tst_transports::readAndCalibrate()
{
    QFETCH(Framing, framing);
    NetLine line(framing);
    line.m_framing = framing;
    line.module.module().setTemperature(1, 25.0);
    line.module.module().setTemperature(8, -12.3);
    QSignalSpy restored(&line.link, &SerialLink::deviceRestored);
    QVERIFY2(line.start(), qPrintable(line.module.errorString() + line.server.errorString()));
    QVERIFY(line.link.IsNetwork());
    // The connection is made in the background; the open says so.
    QVERIFY(!line.link.setPortOpen(true));
    QCOMPARE(line.link.LastFailure().cause, OpenFailure::Cause::Connecting);
    QTRY_VERIFY_WITH_TIMEOUT(line.link.PortOpen(), kWaitMs);
    QCOMPARE(restored.size(), 1);
    QCOMPARE(line.link.MatchesReplies(), framing == Framing::Mbap);

    // A temperature read: the module's own answer, byte for byte.
    const bus::Result read = RunOne(line.master, bus::RegisterRead(TemperatureFrame()), kWaitMs);
    QCOMPARE(read.outcome, bus::Outcome::Valid);
    QCOMPARE(read.reply.toHex(), line.module.module().respond(TemperatureFrame()).toHex());
    QCOMPARE(read.port.device, line.endpointText());

    // A coefficient write (function 0x42) taken on its echo, then read back.
    const QByteArray write = message::coefficient_write::Frame(2, 1, 3, 123456);
    QCOMPARE(RunOne(line.master, bus::Request(write), kWaitMs).outcome, bus::Outcome::Valid);
    QCOMPARE(line.module.module().slope(3), 123456u);
    const bus::Result back = RunOne(line.master, bus::Request(message::coefficient_read::Frame(2, 3)), kWaitMs);
    QCOMPARE(back.outcome, bus::Outcome::Valid);
    const auto coefficients = message::coefficient_read::Decode(back.reply);
    QVERIFY(coefficients);
    QCOMPARE(coefficients->slope, 123456u);

    // An exception reply comes through as one.
    const bus::Result exception =
        RunOne(line.master, bus::Request(modbus::ReadRequestFrame(2, modbus::kReadHoldingRegisters, 40, 1)), kWaitMs);
    QCOMPARE(exception.outcome, bus::Outcome::Exception);

    // Closing closes the connection.
    QVERIFY(line.link.setPortOpen(false));
    QTRY_COMPARE_WITH_TIMEOUT(line.server.connections(), 0, kWaitMs);
}

void tst_transports::comNumberOpensEndpoint()
{
    QTemporaryDir dir;
    sim::PtyModule module(dir.path(), kSimPort);
    sim::NetModule server(module, Framing::Mbap);
    QVERIFY(module.start() && server.listen());
    QFile file(dir.filePath(PortAssignments::kFileName));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("COM21=modbus-tcp://127.0.0.1:%1\r\n").arg(server.port()).toLatin1());
    file.close();
    SerialLink link(dir.path());
    bus::BusMaster master(&link);
    QVERIFY(link.setCommPort(21));
    QVERIFY(link.IsNetwork());
    QCOMPARE(link.PortLabel(21), QStringLiteral("COM21  Modbus TCP 127.0.0.1:%1").arg(server.port()));
    QSignalSpy notices(&link, &SerialLink::networkNotice);
    link.setPortOpen(true);
    QVERIFY(OpenFailureText(link.LastFailure()).contains(QStringLiteral("正在连接")));
    QTRY_VERIFY_WITH_TIMEOUT(link.PortOpen(), kWaitMs);
    QVERIFY(notices.size() >= 2);
    QVERIFY(notices.last().first().toString().contains(QStringLiteral("已连接")));
    const bus::Result read = RunOne(master, bus::RegisterRead(TemperatureFrame()), kWaitMs);
    QCOMPARE(read.outcome, bus::Outcome::Valid);
    QCOMPARE(read.port.number, 21);
    // The number is refused while open, as for a serial port.
    QVERIFY(!link.setCommPort(12));
    QVERIFY(!link.setEndpoint(QStringLiteral("rtu-tcp://127.0.0.1:1")));
}

void tst_transports::droppedConnectionComesBack_data()
{
    readAndCalibrate_data();
}

void tst_transports::droppedConnectionComesBack()
{
    QFETCH(Framing, framing);
    NetLine line(framing);
    line.m_framing = framing;
    QVERIFY(line.start());
    QSignalSpy lost(&line.link, &SerialLink::deviceLost);
    QSignalSpy restored(&line.link, &SerialLink::deviceRestored);
    line.link.setPortOpen(true);
    QTRY_VERIFY_WITH_TIMEOUT(line.link.PortOpen(), kWaitMs);
    QCOMPARE(RunOne(line.master, bus::RegisterRead(TemperatureFrame()), kWaitMs).outcome, bus::Outcome::Valid);

    // The gateway goes away with its connections and is not back yet.
    const quint16 port = line.server.port();
    line.server.close();
    QTRY_COMPARE_WITH_TIMEOUT(lost.size(), 1, kWaitMs);
    QVERIFY(!line.link.PortOpen());
    QVERIFY(line.link.Recovering());
    QCOMPARE(line.link.LastFailure().cause, OpenFailure::Cause::Unreachable);
    // Nothing is invented meanwhile: a request is not sent.
    const bus::Result meanwhile = RunOne(line.master, bus::RegisterRead(TemperatureFrame()), kWaitMs);
    QCOMPARE(meanwhile.outcome, bus::Outcome::NotSent);
    QVERIFY(meanwhile.reply.isEmpty());

    // Back on the same port: the link finds it by itself.
    QVERIFY(line.server.listen(port));
    QTRY_COMPARE_WITH_TIMEOUT(restored.size(), 2, kWaitMs); // the first open, then the return
    QVERIFY(line.link.PortOpen());
    QCOMPARE(RunOne(line.master, bus::RegisterRead(TemperatureFrame()), kWaitMs).outcome, bus::Outcome::Valid);
}

void tst_transports::unreachableEndpointIsRetried()
{
    // A port nobody listens on, found free and let go.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    QTemporaryDir dir;
    SerialLink link(dir.path());
    QVERIFY(link.setEndpoint(QStringLiteral("rtu-tcp://127.0.0.1:%1").arg(port)));
    QSignalSpy notices(&link, &SerialLink::networkNotice);
    QSignalSpy restored(&link, &SerialLink::deviceRestored);
    QVERIFY(!link.setPortOpen(true));
    QTRY_COMPARE_WITH_TIMEOUT(link.LastFailure().cause, OpenFailure::Cause::Unreachable, kWaitMs);
    QVERIFY(link.Recovering());
    QVERIFY(OpenFailureText(link.LastFailure()).contains(QStringLiteral("连不上")));
    QTRY_VERIFY_WITH_TIMEOUT(notices.size() >= 3, kWaitMs); // connecting, refused, refused again
    QVERIFY(notices.last().first().toString().contains(QStringLiteral("秒后重试")));
    // The server comes: the link opens by itself.
    QTcpServer late;
    QVERIFY(late.listen(QHostAddress::LocalHost, port));
    QTRY_COMPARE_WITH_TIMEOUT(restored.size(), 1, kWaitMs);
    QVERIFY(link.PortOpen());
    // Closing ends the retries.
    QVERIFY(link.setPortOpen(false));
    QVERIFY(!link.Recovering());
}

void tst_transports::lateReplyWithOtherTransactionIdNeverTaken()
{
    NetLine line(Framing::Mbap);
    line.m_framing = Framing::Mbap;
    QVERIFY(line.start());
    line.link.setPortOpen(true);
    QTRY_VERIFY_WITH_TIMEOUT(line.link.PortOpen(), kWaitMs);
    sim::Module &module = line.module.module();
    module.setTemperature(1, 20.0);
    const QByteArray old = module.respond(TemperatureFrame());
    // Every reply goes out a second late: the first read gives up long before.
    module.setFault({sim::FaultKind::Late, 1000});
    bus::Transaction first = bus::RegisterRead(TemperatureFrame());
    first.replyMs = 300;
    const bus::Result missed = RunOne(line.master, first, kWaitMs);
    QCOMPARE(missed.outcome, bus::Outcome::NoReply);
    // The first one's reply arrives while the next read waits for its own
    // (the transport matches replies itself, so the master keeps no guard).
    module.setTemperature(1, 80.0);
    const QByteArray fresh = module.respond(TemperatureFrame());
    QVERIFY(fresh != old);
    QSignalSpy sent(&line.server, &sim::NetModule::replySent);
    bus::Transaction second = bus::RegisterRead(TemperatureFrame());
    second.replyMs = 5000;
    second.fullWindow = false;
    const bus::Result taken = RunOne(line.master, second, kWaitMs);
    QCOMPARE(taken.outcome, bus::Outcome::Valid);
    QCOMPARE(taken.reply.toHex(), fresh.toHex());
    // Both replies did come, the stale one first.
    QCOMPARE(sent.size(), 2);
    QCOMPARE(sent.first().first().toByteArray().mid(7).toHex(), old.first(old.size() - 2).mid(1).toHex());
}

void tst_transports::transportDropsStrayUnits()
{
    // The transport alone against the simulator's Modbus TCP: the answer to
    // an earlier request never comes up as the later one's.
    QTemporaryDir dir;
    sim::PtyModule module(dir.path(), kSimPort);
    sim::NetModule server(module, Framing::Mbap);
    QVERIFY(module.start() && server.listen());
    endpoint::Endpoint where{endpoint::Kind::ModbusTcp, QStringLiteral("127.0.0.1"), server.port(), {}};
    ModbusTcpTransport transport(where);
    QSignalSpy connected(&transport, &Transport::connected);
    transport.open();
    QTRY_COMPARE_WITH_TIMEOUT(connected.size(), 1, kWaitMs);
    QSignalSpy dropped(&transport, &ModbusTcpTransport::droppedUnit);
    QSignalSpy replies(&server, &sim::NetModule::replySent);
    QVERIFY(transport.write(TemperatureFrame()));
    QTRY_COMPARE_WITH_TIMEOUT(replies.size(), 1, kWaitMs);
    // Sent again before the first answer was taken: only the second answer counts.
    const QByteArray readBack = message::coefficient_read::Frame(2, 1);
    QVERIFY(transport.write(readBack));
    QTRY_COMPARE_WITH_TIMEOUT(replies.size(), 2, kWaitMs);
    QByteArray got;
    QTRY_VERIFY_WITH_TIMEOUT((got += transport.readAll()).size() >= 13, kWaitMs);
    QCOMPARE(got.toHex(), module.module().respond(readBack).toHex());
    QCOMPARE(dropped.size(), 1);
    QCOMPARE(transport.Dropped(), 1);
    // A frame with a wrong CRC is never sent.
    QByteArray damaged = TemperatureFrame();
    damaged[7] = static_cast<char>(damaged[7] ^ 1);
    QVERIFY(!transport.write(damaged));
}

void tst_transports::clearInputDropsWhatTheSystemHoldsUnread()
{
    // RTU over TCP has nothing that tells a late reply from the next one's:
    // bytes that reached the socket before the event loop read them must go
    // with the input the bus master drops before a request.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    endpoint::Endpoint where{endpoint::Kind::RtuTcp, QStringLiteral("127.0.0.1"), server.serverPort(), {}};
    RtuTcpTransport transport(where);
    QSignalSpy connected(&transport, &Transport::connected);
    transport.open();
    QTRY_VERIFY_WITH_TIMEOUT(connected.size() == 1 && server.hasPendingConnections(), kWaitMs);
    QTcpSocket *far = server.nextPendingConnection();
    QByteArray late = QByteArray::fromHex("0203020101");
    QByteArray fresh = QByteArray::fromHex("0203020202");
    modbus::AppendCrc(late);
    modbus::AppendCrc(fresh);
    // Written on the loopback before the transport's event loop turns again.
    far->write(late);
    QVERIFY(far->flush());
    transport.clearInput();
    far->write(fresh);
    QVERIFY(far->flush());
    QByteArray got;
    QTRY_VERIFY_WITH_TIMEOUT((got += transport.readAll()).size() >= fresh.size(), kWaitMs);
    QCOMPARE(got.toHex(), fresh.toHex());
}

void tst_transports::rateCannotChangeOverNetwork()
{
    NetLine line(Framing::Rtu);
    QVERIFY(line.start());
    line.link.setSettings(QStringLiteral("9600,N,8,1"));
    line.link.setPortOpen(true);
    QTRY_VERIFY_WITH_TIMEOUT(line.link.PortOpen() && line.link.Lent(), kWaitMs);
    QVERIFY(!line.link.RateAdjustable());
    // The line's own rate is the only one: the serial server keeps it.
    QVERIFY(line.link.setLentBaudRate(9600));
    QVERIFY(!line.link.setLentBaudRate(19200));
}

void tst_transports::anyTtyByNumberOrPath()
{
    // A tty that is no USB adapter (here a pseudo-terminal under /dev/pts):
    // by the number comports.txt gives its name under /dev, and by its path.
    const QByteArray root = qgetenv("TQ7140K_DEVICE_ROOT");
    qputenv("TQ7140K_DEVICE_ROOT", "/dev");
    const auto restore = qScopeGuard([&root] { qputenv("TQ7140K_DEVICE_ROOT", root); });
    QTemporaryDir dir;
    sim::PtyModule module(dir.path(), kSimPort);
    QVERIFY(module.start());
    QVERIFY(module.devicePath().startsWith(QStringLiteral("/dev/pts/")));
    QFile file(dir.filePath(PortAssignments::kFileName));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("COM77  %1\n").arg(module.devicePath().mid(5)).toUtf8());
    file.close();
    for (const bool byPath : {false, true}) {
        SerialLink link(dir.path());
        bus::BusMaster master(&link);
        QVERIFY(byPath ? link.setEndpoint(module.devicePath()) : link.setCommPort(77));
        QVERIFY(!link.IsNetwork());
        QVERIFY2(link.setPortOpen(true), qPrintable(link.LastError()));
        QCOMPARE(RunOne(master, bus::RegisterRead(TemperatureFrame()), kWaitMs).outcome, bus::Outcome::Valid);
        link.setPortOpen(false);
    }
}

// The port's settings text as the window keeps it: what each part becomes,
// and texts refused whole rather than half applied.
void tst_transports::lineSettingsText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("parity");
    QTest::addColumn<int>("dataBits");
    QTest::addColumn<int>("stopBits");
    QTest::newRow("the default") << "9600,N,8,1" << true << 9600 << int(QSerialPort::NoParity) << 8
                                 << int(QSerialPort::OneStop);
    QTest::newRow("even, lower case, blanks") << " 19200 , e , 7 , 2 " << true << 19200
                                              << int(QSerialPort::EvenParity) << 7 << int(QSerialPort::TwoStop);
    QTest::newRow("odd") << "4800,O,8,1" << true << 4800 << int(QSerialPort::OddParity) << 8
                         << int(QSerialPort::OneStop);
    QTest::newRow("mark, 1.5 stop bits") << "1200,M,5,1.5" << true << 1200 << int(QSerialPort::MarkParity) << 5
                                         << int(QSerialPort::OneAndHalfStop);
    QTest::newRow("space") << "2400,S,6,1" << true << 2400 << int(QSerialPort::SpaceParity) << 6
                           << int(QSerialPort::OneStop);
    for (const char *refused : {"9600,X,8,1", "9600,N,9,1", "9600,N,4,1", "9600,N,8,3", "9600,N,8,1.0", "0,N,8,1",
                                "fast,N,8,1", "9600,N,8", "9600,N,8,1,1", "9600,NE,8,1", ""})
        QTest::newRow(*refused ? refused : "empty") << QString::fromLatin1(refused) << false << 0 << 0 << 0 << 0;
}

void tst_transports::lineSettingsText()
{
    QFETCH(QString, text);
    QFETCH(bool, taken);
    const std::optional<serialline::LineSettings> line = serialline::Parse(text);
    QCOMPARE(line.has_value(), taken);
    if (!taken)
        return;
    QFETCH(int, baud);
    QFETCH(int, parity);
    QFETCH(int, dataBits);
    QFETCH(int, stopBits);
    QCOMPARE(line->baud, baud);
    QCOMPARE(int(line->parity), parity);
    QCOMPARE(int(line->dataBits), dataBits);
    QCOMPARE(int(line->stopBits), stopBits);
}

QTEST_GUILESS_MAIN(tst_transports)
#include "tst_transports.moc"
