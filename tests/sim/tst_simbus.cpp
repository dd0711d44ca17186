// Several simulated modules on one pseudo-terminal, as on an RS-485 line:
// each station answers only its own requests, with its own values and
// faults, in-process and in the program (--stations).

#include "sim/PtyModule.h"

#include <QProcess>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Upper bound for each step of the child process, in ms; the waits return as soon as their
// condition holds, so a passing run does not spend it.
constexpr int kWaitMs = 10000;

// Builds a Modbus read request: station, function 3, then start and count as two bytes each, high
// byte first, and the CRC. The high bytes are fixed at 0, so start and count stay below 256.
// readFrame(5) gives 05 03 00 00 00 08 and the CRC.
QByteArray readFrame(std::uint8_t station, std::uint8_t start = 0, std::uint8_t count = 8)
{
    QByteArray f;
    for (unsigned b : {unsigned(station), 3u, 0u, unsigned(start), 0u, unsigned(count)})
        f.append(static_cast<char>(b));
    return sim::WithCrc(f);
}

bool openPort(QSerialPort &port, const QString &path)
{
    port.setPortName(path);
    port.setBaudRate(19200);
    return port.open(QIODevice::ReadWrite);
}

// What the line brings until `count` bytes are in or the time is up; the
// event loop runs meanwhile, for the simulator in this process.
QByteArray exchange(QSerialPort &port, const QByteArray &request, int count, int timeoutMs = 1500)
{
    // Bytes left from an earlier request would otherwise count as part of this reply.
    port.readAll();
    port.write(request);
    QByteArray got;
    QElapsedTimer clock;
    clock.start();
    while (got.size() < count && clock.elapsed() < timeoutMs) {
        // qWait keeps events running, which both the port and an in-process simulator need; a
        // blocking wait here would keep that simulator from answering.
        QTest::qWait(10);
        got += port.readAll();
    }
    return got;
}

} // namespace

// Qt Test runs the private slots as tests; a slot ending in _data fills the table for the test it
// is named after.
class tst_simbus : public QObject {
    Q_OBJECT
private slots:
    void eachStationAnswersItsOwn();
    void faultsAreEachModulesOwn_data();
    void faultsAreEachModulesOwn();
    void aStationIsTakenOnce();
    void programPlaysABus();
    void programRefusesABadStationList_data();
    void programRefusesABadStationList();
};

void tst_simbus::eachStationAnswersItsOwn()
{
    QTemporaryDir dir;
    sim::PtyModule bus(dir.path(), 12);
    sim::Module *five = bus.addStation(5);
    sim::Module *nine = bus.addStation(9);
    QVERIFY(five && nine);
    QVERIFY2(bus.start(), qPrintable(bus.errorString()));
    bus.module().setTemperature(1, 21.0);
    five->setTemperature(1, 55.0);
    nine->setOpen(1);
    QCOMPARE(bus.modules().size(), 3);
    QCOMPARE(bus.station(5), five);
    QCOMPARE(bus.station(7), nullptr);

    QSerialPort port;
    QVERIFY(openPort(port, bus.linkPath()));
    for (sim::Module *m : bus.modules()) {
        const QByteArray request = readFrame(m->station());
        // Asking the module directly gives the expected bytes without using the line, so the
        // counters checked at the end do not move.
        const QByteArray expected = m->respond(request);
        // Asking for one byte more than expected keeps exchange() listening for its full 1500 ms,
        // so a second station answering too would show up as extra bytes.
        QCOMPARE(exchange(port, request, expected.size() + 1), expected);
    }
    // Three different first temperatures: about 21 and 55 degrees, and no sensor.
    QVERIFY(bus.module().temperatureWord(1) < five->temperatureWord(1));
    QVERIFY(five->temperatureWord(1) != sim::kNoTemperature);
    QCOMPARE(nine->temperatureWord(1), sim::kNoTemperature);
    // A station nobody has stays silent.
    QCOMPARE(exchange(port, readFrame(7), 1, 400), QByteArray());
    // Three stations that exist plus station 7 make 4 requests; only the first three were
    // answered.
    QCOMPARE(bus.requestsReceived(), 4);
    QCOMPARE(bus.repliesSent(), 3);
}

void tst_simbus::faultsAreEachModulesOwn_data()
{
    // The fault kind travels as an int and is cast back in the test; param is the delay in ms for
    // the late row.
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("param");
    QTest::newRow("no reply") << int(sim::FaultKind::NoReply) << 0;
    QTest::newRow("late") << int(sim::FaultKind::Late) << 300;
    QTest::newRow("bad crc") << int(sim::FaultKind::BadCrc) << 0;
}

void tst_simbus::faultsAreEachModulesOwn()
{
    QFETCH(int, fault);
    QFETCH(int, param);
    QTemporaryDir dir;
    sim::PtyModule bus(dir.path(), 12);
    sim::Module *five = bus.addStation(5);
    QVERIFY2(bus.start(), qPrintable(bus.errorString()));
    five->setFault({sim::FaultKind(fault), param});

    QSerialPort port;
    QVERIFY(openPort(port, bus.linkPath()));
    const QByteArray healthy = bus.module().respond(readFrame(2));
    QCOMPARE(exchange(port, readFrame(2), healthy.size() + 1), healthy);
    // Taken with the fault already set: the comparison below relies on respond() leaving the fault
    // out, or "no reply" would compare empty with empty.
    const QByteArray clean = five->respond(readFrame(5));
    // 150 ms is shorter than the 300 ms delay, so the late reply is still missing here, while a
    // bad CRC arrives at full length but differs.
    const QByteArray faulty = exchange(port, readFrame(5), clean.size(), 150);
    QVERIFY(faulty != clean);
    QTest::qWait(param + 200); // a late reply goes by before the next request
    port.readAll();
    QCOMPARE(exchange(port, readFrame(2), healthy.size() + 1), healthy);
}

void tst_simbus::aStationIsTakenOnce()
{
    QTemporaryDir dir;
    sim::PtyModule bus(dir.path(), 12);
    QCOMPARE(bus.addStation(2), nullptr); // module() is station 2
    QVERIFY(bus.addStation(3));
    QCOMPARE(bus.addStation(3), nullptr);
    // The two refused calls added nothing: station 2 and station 3 remain.
    QCOMPARE(bus.modules().size(), 2);
}

void tst_simbus::programPlaysABus()
{
    const QString program = qEnvironmentVariable("TQ_SIM_BIN");
    if (program.isEmpty())
        QSKIP("TQ_SIM_BIN not set");
    QTemporaryDir dir;
    QProcess process;
    process.setProgram(program);
    process.setArguments({QStringLiteral("--dir"), dir.path(), QStringLiteral("--port"), QStringLiteral("13"),
                          QStringLiteral("--stations"), QStringLiteral("2,5,9")});
    process.start();
    QVERIFY(process.waitForStarted(kWaitMs));
    QByteArray output;
    // Searches all output since the start, which is never cleared, so each awaited text must be
    // one that has not appeared before.
    auto waitFor = [&](const char *text) {
        QElapsedTimer clock;
        clock.start();
        while (!output.contains(text) && clock.elapsed() < kWaitMs) {
            process.waitForReadyRead(200);
            output += process.readAllStandardOutput();
        }
        return output.contains(text);
    };
    QVERIFY2(waitFor("station 2,5,9"), output.constData());

    const QString link = dir.filePath(QStringLiteral("ports/COM13"));
    QSerialPort port;
    QVERIFY(openPort(port, link));
    // Channel 1 of station s has a PT100 at 20 + s + 0.1 degrees.
    for (int station : {2, 5, 9}) {
        // One register makes a 7-byte reply: station, function, byte count, two data bytes, two
        // CRC bytes.
        const QByteArray reply = exchange(port, readFrame(std::uint8_t(station), 0, 1), 7);
        QCOMPARE(reply.size(), 7);
        QVERIFY(sim::CrcMatches(reply));
        // A local module converts the temperature to its register word, so the test needs no
        // formula of its own; station 5 is set to 25.1 degrees.
        sim::Module reference;
        reference.setTemperature(1, 20.0 + station + 0.1);
        // High byte first; the casts keep a char of 0x80 or more from being sign-extended. Bytes
        // 01 2C give 300.
        const int word = std::uint8_t(reply[3]) << 8 | std::uint8_t(reply[4]);
        QCOMPARE(word, int(reference.temperatureWord(1)));
    }
    process.write("use 5\nfault noreply\n");
    // Waiting for the answer makes sure the fault is in place before station 5 is asked.
    QVERIFY(waitFor("fault noreply"));
    QCOMPARE(exchange(port, readFrame(5, 0, 1), 1, 400), QByteArray());
    QCOMPARE(exchange(port, readFrame(9, 0, 1), 7).size(), 7);
    QCOMPARE(exchange(port, readFrame(2, 0, 1), 7).size(), 7);
    // Station 7 is not on this bus, so the program answers with the list of valid ones.
    process.write("use 7\n");
    QVERIFY(waitFor("? use <station>: 2,5,9"));

    process.terminate();
    QVERIFY(process.waitForFinished(kWaitMs));
    QCOMPARE(process.exitCode(), 0);
}

void tst_simbus::programRefusesABadStationList_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("twice") << QStringList{QStringLiteral("--stations"), QStringLiteral("2,2")};
    QTest::newRow("zero") << QStringList{QStringLiteral("--stations"), QStringLiteral("0,5")};
    QTest::newRow("text") << QStringList{QStringLiteral("--stations"), QStringLiteral("2,x")};
    QTest::newRow("with --station") << QStringList{QStringLiteral("--stations"), QStringLiteral("2,5"),
                                                   QStringLiteral("--station"), QStringLiteral("3")};
}

void tst_simbus::programRefusesABadStationList()
{
    QFETCH(QStringList, arguments);
    const QString program = qEnvironmentVariable("TQ_SIM_BIN");
    if (program.isEmpty())
        QSKIP("TQ_SIM_BIN not set");
    QTemporaryDir dir;
    QProcess process;
    process.start(program, QStringList{QStringLiteral("--dir"), dir.path()} + arguments);
    // A program that accepted the list and kept running would fail here after the timeout.
    QVERIFY(process.waitForFinished(kWaitMs));
    QCOMPARE(process.exitCode(), 2);
    QVERIFY(process.readAllStandardError().contains("--stations"));
    // isSymLink() looks at the link itself, so even one whose target is gone would be noticed.
    QVERIFY(!QFileInfo(dir.filePath(QStringLiteral("ports/COM4"))).isSymLink());
}

// Gives the tests an event loop without needing a display.
QTEST_GUILESS_MAIN(tst_simbus)
#include "tst_simbus.moc"
