// The simulated module over a real pseudo-terminal: a QSerialPort opened on
// the ports/COM<n> link talks to it exactly as the tool does; the device
// vanishes and comes back under the same name; the program itself runs.

#include "sim/PtyModule.h"
#include "support/TestSupport.h"

#include <QFileInfo>
#include <QProcess>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <sys/resource.h>
#include <unistd.h>

using sim::PtyModule;

namespace {

// The upper limit for waits that end as soon as their condition is met, so the full 10 s pass only
// when something fails.
constexpr int kWaitMs = 10000;

QByteArray hex(const char *text) { return sim::ParseHex(QString::fromLatin1(text)).value(); }

QByteArray readFrame(std::uint8_t station, std::uint8_t start, std::uint8_t count)
{
    QByteArray f;
    for (unsigned b : {unsigned(station), 3u, 0u, unsigned(start), 0u, unsigned(count)})
        f.append(static_cast<char>(b));
    return sim::WithCrc(f);
}

// Asks for both coefficients of one channel. The fixed 00 00 04 before the channel is part of the
// request: with 00 00 05 there the module answers with exception 03. A good reply has 13 bytes, 8
// of them data.
QByteArray coefficientRead(std::uint8_t station, std::uint8_t channel)
{
    QByteArray f;
    for (unsigned b : {unsigned(station), 0x42u, 0u, 0u, 4u, unsigned(channel)})
        f.append(static_cast<char>(b));
    return sim::WithCrc(f);
}

// Sets up 8 data bits, no parity, one stop bit and no flow control before opening; the settings
// take effect with open(). On false the reason is in port.errorString().
bool openPort(QSerialPort &port, const QString &path, qint32 baud = 19200)
{
    port.setPortName(path);
    port.setBaudRate(baud);
    port.setDataBits(QSerialPort::Data8);
    port.setParity(QSerialPort::NoParity);
    port.setStopBits(QSerialPort::OneStop);
    port.setFlowControl(QSerialPort::NoFlowControl);
    return port.open(QIODevice::ReadWrite);
}

// Everything that arrives until `count` bytes are in or the time is up.
QByteArray collect(QSerialPort &port, int count, int timeoutMs = kWaitMs)
{
    // Bytes already buffered raise no further readyRead, so they are taken first; otherwise the
    // wait could run its full time for data that is already here.
    QByteArray got = port.readAll();
    QSignalSpy ready(&port, &QSerialPort::readyRead);
    QElapsedTimer clock;
    clock.start();
    while (got.size() < count && clock.elapsed() < timeoutMs) {
        // wait() runs the event loop, which the simulator of init() needs too, as it lives in this
        // thread: a blocking read would keep it from answering. The wait is cut to the time left
        // but is at least 1 ms. On time-out the caller gets what has come so far.
        ready.wait(static_cast<int>(std::max<qint64>(1, timeoutMs - clock.elapsed())));
        got += port.readAll();
    }
    return got;
}

// Stale input is thrown away first so that it cannot be counted towards the new reply. Tests call
// this as ::exchange() because inside the class the plain name finds the slot exchange().
QByteArray exchange(QSerialPort &port, const QByteArray &request, int replyLength)
{
    port.readAll();
    port.write(request);
    return collect(port, replyLength);
}


} // namespace

// Qt Test calls init() before and cleanup() after every test function and every data row, so each
// starts with a new directory and a running simulator on COM12 in fresh state. The slots starting
// with program run the simulator binary named by TQ_SIM_BIN as a separate process and are skipped
// without it.
class TestPtyModule : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void linksThePseudoTerminal();
    void exchange_data();
    void exchange();
    void requestsAreCountedInOrder();
    void portOpenedAndClosedRepeatedly();
    void noSpinningWhenNobodyHoldsTheLine();
    void followsTheBaudRate();
    void answersOnlyAtItsOwnBaudRate_data();
    void answersOnlyAtItsOwnBaudRate();
    void faultsOverTheLine();
    void lateReply();
    void vanishAndReturnUnderTheSameName();
    void vanishWithoutLink();
    void onlyADeadTerminalLinkIsReplacedAndOnlyOurLinkRemoved();
    void programLeavesARealDevicesNumberAlone();

    void programAnswersAndTakesCommands();
    void programRunsOnAfterEndOfInput();
    void programKeepsItsOwnBaudRate();

private:
    // Declared before the simulator so that it is destroyed after it: the simulator removes its
    // link from this directory when it ends.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<PtyModule> m_sim;
};

void TestPtyModule::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_sim = std::make_unique<PtyModule>(m_dir->path(), 12);
    QVERIFY2(m_sim->start(), qPrintable(m_sim->errorString()));
}

void TestPtyModule::cleanup()
{
    m_sim.reset();
    m_dir.reset();
}

void TestPtyModule::linksThePseudoTerminal()
{
    const QString link = m_dir->filePath(QStringLiteral("ports/COM12"));
    QCOMPARE(m_sim->linkPath(), link);
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(QFile::symLinkTarget(link), m_sim->devicePath());
    QVERIFY(m_sim->devicePath().startsWith(QLatin1String("/dev/pts/")));
    QVERIFY(QFileInfo::exists(m_sim->devicePath()));
    m_sim.reset();
    // The destructor takes the link away. isSymLink() looks at the link itself, where exists()
    // would follow it and also report false for a link left dangling.
    QVERIFY(!QFileInfo(link).isSymLink());
}

void TestPtyModule::exchange_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");
    sim::Module reference;  // the default state is deterministic with noise off
    QTest::newRow("temperatures") << readFrame(2, 0, 8) << reference.respond(readFrame(2, 0, 8));
    QTest::newRow("raw counts") << readFrame(2, 8, 8) << reference.respond(readFrame(2, 8, 8));
    QTest::newRow("coefficients") << hex("02 42 00 00 04 01 BA F6") << hex("02 42 08 A0 86 01 00 50 C3 00 00 C4 DF");
    QTest::newRow("slope write") << hex("02 42 01 01 A0 86 01 00 5D BE") << hex("02 42 01 01 A0 86 01 A8 5C");
    QTest::newRow("exception") << hex("02 04 00 00 00 02 71 F8") << hex("02 84 01 72 C0");
}

void TestPtyModule::exchange()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    QSerialPort port;
    QVERIFY2(openPort(port, m_sim->linkPath()), qPrintable(port.errorString()));
    QCOMPARE(sim::HexText(::exchange(port, request, static_cast<int>(reply.size()))), sim::HexText(reply));
    QCOMPARE(m_sim->requestsReceived(), 1);
    QCOMPARE(m_sim->repliesSent(), 1);
}

void TestPtyModule::requestsAreCountedInOrder()
{
    QSignalSpy requests(m_sim.get(), &PtyModule::requestReceived);
    QSignalSpy replies(m_sim.get(), &PtyModule::replySent);
    QSerialPort port;
    QVERIFY(openPort(port, m_sim->linkPath()));
    for (int ch = 1; ch <= sim::kChannels; ++ch)
        QCOMPARE(::exchange(port, coefficientRead(2, static_cast<std::uint8_t>(ch)), 13).size(), 13);
    // Silent requests are counted as received but not as answered.
    port.write(readFrame(7, 0, 2));
    // The request for station 7 brings no bytes to wait for, so the counter is polled instead. 8
    // reads and this one make 9.
    QTRY_COMPARE_WITH_TIMEOUT(m_sim->requestsReceived(), 9, kWaitMs);
    QCOMPARE(requests.size(), 9);
    for (int ch = 1; ch <= sim::kChannels; ++ch)
        QCOMPARE(requests.at(ch - 1).at(0).toByteArray(), coefficientRead(2, static_cast<std::uint8_t>(ch)));
    QCOMPARE(m_sim->repliesSent(), 8);
    QCOMPARE(replies.size(), 8);
}

void TestPtyModule::portOpenedAndClosedRepeatedly()
{
    for (int round = 0; round < 5; ++round) {
        QSerialPort port;
        QVERIFY2(openPort(port, m_sim->linkPath()), qPrintable(QStringLiteral("round %1: %2").arg(round).arg(port.errorString())));
        QCOMPARE(::exchange(port, readFrame(2, 0, 2), 9).size(), 9);
        port.close();
    }
    // With no port open the simulator sits idle instead of spinning on the master.
    const double before = testsupport::CpuSeconds();
    QTest::qWait(1500);
    // A loop that spins through the 1.5 s would use about as much processor time; a third of it is
    // the limit.
    QVERIFY2(testsupport::CpuSeconds() - before < 0.5, qPrintable(QString::number(testsupport::CpuSeconds() - before)));
    QSerialPort port;
    QVERIFY(openPort(port, m_sim->linkPath()));
    QCOMPARE(::exchange(port, readFrame(2, 0, 2), 9).size(), 9);
}

void TestPtyModule::noSpinningWhenNobodyHoldsTheLine()
{
    // The simulator holds its own descriptor on the device. Without it, and
    // with no port open, the master reads EIO at every turn of the event loop:
    // it must back off and still answer once a port opens again.
    const QString device = m_sim->devicePath();
    // Entries here are symbolic links from descriptor numbers to what this process has open.
    // QDir::System is needed to have links to device files listed. The master end points to
    // another path than the terminal, so only the simulator's own hold on it gets closed.
    QDir fds(QStringLiteral("/proc/self/fd"));
    int closed = 0;
    for (const QString &entry : fds.entryList(QDir::Files | QDir::System)) {
        if (QFile::symLinkTarget(fds.filePath(entry)) == device && ::close(entry.toInt()) == 0)
            ++closed;
    }
    // If no descriptor was found the rest would pass without testing anything; more than one would
    // mean a hold that this test does not know of.
    QCOMPARE(closed, 1);
    const double before = testsupport::CpuSeconds();
    QTest::qWait(1500);
    QVERIFY2(testsupport::CpuSeconds() - before < 0.5, qPrintable(QString::number(testsupport::CpuSeconds() - before)));
    for (int round = 0; round < 3; ++round) {
        QSerialPort port;
        QVERIFY(openPort(port, m_sim->linkPath()));
        QCOMPARE(::exchange(port, readFrame(2, 0, 2), 9).size(), 9);
    }
}

void TestPtyModule::followsTheBaudRate()
{
    QSerialPort port;
    QVERIFY(openPort(port, m_sim->linkPath(), 9600));
    QCOMPARE(::exchange(port, readFrame(2, 0, 2), 9).size(), 9);
    // The simulator hands the rate set on the terminal to the frame assembler, whose silence
    // between frames depends on it: a 4 ms pause is no gap at 9600 baud but is one at 19200.
    QCOMPARE(m_sim->module().assembler().baudRate(), 9600);
}

void TestPtyModule::answersOnlyAtItsOwnBaudRate_data()
{
    QTest::addColumn<int>("moduleBaud");  // 0: any
    QTest::addColumn<int>("lineBaud");
    QTest::addColumn<bool>("answers");
    QTest::newRow("any rate, line 9600") << 0 << 9600 << true;
    QTest::newRow("any rate, line 19200") << 0 << 19200 << true;
    QTest::newRow("9600, line 9600") << 9600 << 9600 << true;
    QTest::newRow("9600, line 19200") << 9600 << 19200 << false;
    QTest::newRow("19200, line 9600") << 19200 << 9600 << false;
    QTest::newRow("19200, line 4800") << 19200 << 4800 << false;
}

void TestPtyModule::answersOnlyAtItsOwnBaudRate()
{
    QFETCH(int, moduleBaud);
    QFETCH(int, lineBaud);
    QFETCH(bool, answers);
    // 0 accepts whatever rate the line has; any other value makes the module deaf at other rates.
    m_sim->module().setBaudRate(moduleBaud);
    QSignalSpy wrong(m_sim.get(), &PtyModule::wrongBaudRate);
    const QByteArray request = readFrame(2, 0, 2);

    // The rate is the one the tool sets on its end of the terminal, also when
    // it changes it on the open port.
    QSerialPort port;
    // The port opens at a rate other than the one under test, 9600 for a 19200 row, and is then
    // switched while open, so a rate read just once at opening would fail here.
    QVERIFY(openPort(port, m_sim->linkPath(), lineBaud == 9600 ? 19200 : 9600));
    QVERIFY(port.setBaudRate(lineBaud));
    if (answers) {
        QCOMPARE(::exchange(port, request, 9), m_sim->module().respond(request));
        QVERIFY(wrong.isEmpty());
    } else {
        // Only rows with a fixed module rate get here, so moduleBaud below is a real rate and can
        // be set on the port.
        port.write(request);
        // Silence can be shown only by waiting: 600 ms without a single byte.
        QVERIFY(collect(port, 1, 600).isEmpty());
        QCOMPARE(m_sim->repliesSent(), 0);
        QCOMPARE(wrong.size(), 1);
        QCOMPARE(wrong.first().first().toInt(), lineBaud);
        // Noise leaves no half frame behind: at the right rate it answers at once.
        QVERIFY(port.setBaudRate(moduleBaud));
        QCOMPARE(::exchange(port, request, 9), m_sim->module().respond(request));
    }
}

void TestPtyModule::faultsOverTheLine()
{
    QSerialPort port;
    QVERIFY(openPort(port, m_sim->linkPath()));
    const QByteArray request = readFrame(2, 0, 8);
    // 21 bytes: 3 of header, 16 of data and 2 of CRC. The lengths below follow from it, 25 with 4
    // extra bytes and 19 with 2 cut off.
    const QByteArray clean = m_sim->module().respond(request);

    m_sim->module().setFault({sim::FaultKind::Extra, 4});
    QByteArray got = ::exchange(port, request, 25);
    QCOMPARE(got.size(), 25);
    QVERIFY(got.startsWith(clean));

    m_sim->module().setFault({sim::FaultKind::Short, 2});
    QCOMPARE(::exchange(port, request, 19), clean.chopped(2));

    m_sim->module().setFault({sim::FaultKind::BadCrc, 0});
    got = ::exchange(port, request, 21);
    QCOMPARE(got.size(), 21);
    QVERIFY(!sim::CrcMatches(got));

    m_sim->module().setFault({sim::FaultKind::NoReply, 0});
    // The counter shows that the request did arrive, which tells a suppressed reply from a lost
    // request.
    const int before = m_sim->requestsReceived();
    port.write(request);
    QVERIFY(collect(port, 1, 600).isEmpty());
    QCOMPARE(m_sim->requestsReceived(), before + 1);

    m_sim->module().setFault({});
    QCOMPARE(::exchange(port, request, 21), clean);
}

void TestPtyModule::lateReply()
{
    QSerialPort port;
    QVERIFY(openPort(port, m_sim->linkPath()));
    const QByteArray request = readFrame(2, 0, 2);
    m_sim->module().setFault({sim::FaultKind::Late, 400});
    QElapsedTimer clock;
    clock.start();
    const QByteArray got = ::exchange(port, request, 9);
    const qint64 elapsed = clock.elapsed();
    QCOMPARE(got, m_sim->module().respond(request));
    QVERIFY2(elapsed >= 350, qPrintable(QString::number(elapsed)));

    // A reply still on its way when the device vanishes never arrives anywhere.
    QSignalSpy sent(m_sim.get(), &PtyModule::replySent);
    port.write(request);
    // The request has to be in before the device goes, or there would be no reply under way to
    // cancel. The count is 2 because the exchange above was the first.
    QTRY_COMPARE_WITH_TIMEOUT(m_sim->requestsReceived(), 2, kWaitMs);
    port.close();
    m_sim->vanish();
    QVERIFY(m_sim->reappear());
    // Twice the delay, so a timer that survived the vanishing would have fired by now.
    QTest::qWait(800);
    QCOMPARE(sent.size(), 0);
}

void TestPtyModule::vanishAndReturnUnderTheSameName()
{
    QSignalSpy vanished(m_sim.get(), &PtyModule::vanished);
    QSignalSpy reappeared(m_sim.get(), &PtyModule::reappeared);
    const QString link = m_sim->linkPath();
    const QString firstDevice = m_sim->devicePath();
    {
        QSerialPort port;
        QVERIFY(openPort(port, link));
        QCOMPARE(::exchange(port, readFrame(2, 0, 2), 9).size(), 9);
        bool failed = false;
        // The handler closes the port inside the signal, and isOpen() keeps errors raised after
        // that from being handled again.
        connect(&port, &QSerialPort::errorOccurred, &port, [&](QSerialPort::SerialPortError e) {
            if (e != QSerialPort::NoError && port.isOpen()) {
                failed = true;
                port.close();  // an open port on a dead pty reports errors without end
            }
        });
        m_sim->vanish();
        QCOMPARE(vanished.size(), 1);
        QVERIFY(!m_sim->isRunning());
        QVERIFY(QFileInfo(link).isSymLink());  // the name stays, dangling like a pulled adapter's
        QVERIFY(!QFileInfo::exists(firstDevice));
        port.write(readFrame(2, 0, 2));
        QTRY_VERIFY_WITH_TIMEOUT(failed || !port.isOpen(), kWaitMs);
    }
    QSerialPort refused;
    QVERIFY(!openPort(refused, link));
    struct stat dangling {};
    // lstat() reads the link itself. stat() would follow it and fail, since the terminal it names
    // is gone.
    QCOMPARE(::lstat(QFile::encodeName(link).constData(), &dangling), 0);

    QVERIFY2(m_sim->reappear(), qPrintable(m_sim->errorString()));
    QCOMPARE(reappeared.size(), 1);
    QCOMPARE(m_sim->linkPath(), link);
    QCOMPARE(QFile::symLinkTarget(link), m_sim->devicePath());
    // The link is made anew, whatever the terminal's number: that is what
    // tells the tool that its device came back.
    struct stat fresh {};
    QCOMPARE(::lstat(QFile::encodeName(link).constData(), &fresh), 0);
    // The target text proves nothing, as the kernel may hand out the same terminal number again,
    // and an inode number can be reused too. So a difference in either the inode or the change
    // time counts as a new link.
    QVERIFY(fresh.st_ino != dangling.st_ino || fresh.st_ctim.tv_sec != dangling.st_ctim.tv_sec
            || fresh.st_ctim.tv_nsec != dangling.st_ctim.tv_nsec);
    QSerialPort port;
    QVERIFY2(openPort(port, link), qPrintable(port.errorString()));
    QCOMPARE(::exchange(port, readFrame(2, 0, 2), 9), m_sim->module().respond(readFrame(2, 0, 2)));
}

void TestPtyModule::vanishWithoutLink()
{
    const QString link = m_sim->linkPath();
    // With false the link goes too, so reappear() has to create it and not just replace it.
    m_sim->vanish(false);
    QVERIFY(!QFileInfo(link).isSymLink());
    QVERIFY(m_sim->reappear());
    QVERIFY(QFileInfo(link).isSymLink());
    QSerialPort port;
    QVERIFY(openPort(port, link));
    QCOMPARE(::exchange(port, readFrame(2, 0, 2), 9).size(), 9);
}

void TestPtyModule::onlyADeadTerminalLinkIsReplacedAndOnlyOurLinkRemoved()
{
    // init() started a simulator on COM12, which has to give the name up before the test can place
    // its own link there.
    m_sim.reset();
    const QString link = m_dir->filePath(QStringLiteral("ports/COM12"));
    // What a simulator killed before it could clean up leaves behind.
    QVERIFY(QFile::link(QStringLiteral("/dev/pts/987654"), link));
    {
        // The inner block decides when this simulator ends: its destructor runs while the link
        // already points to /dev/null and must leave it alone.
        PtyModule sim(m_dir->path(), 12);
        QVERIFY2(sim.start(), qPrintable(sim.errorString()));
        QCOMPARE(QFile::symLinkTarget(link), sim.devicePath());
        // Someone else takes the name over: it is theirs to remove.
        QVERIFY(QFile::remove(link));
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), link));
    }
    QCOMPARE(QFile::symLinkTarget(link), QStringLiteral("/dev/null"));
    // Another's entry, its device there or not, is never replaced.
    for (const QString &target : {QStringLiteral("/dev/null"), QStringLiteral("/dev/ttyUSB97")}) {
        QFile::remove(link);
        QVERIFY(QFile::link(target, link));
        PtyModule sim(m_dir->path(), 12);
        // In both rounds start() refuses, though a link to /dev/ttyUSB97 may dangle just like the
        // one replaced above: what made that one replaceable was that it led to a dead terminal
        // under /dev/pts.
        QVERIFY(!sim.start());
        QVERIFY2(sim.errorString().contains(QStringLiteral("left as it is")), qPrintable(sim.errorString()));
        QCOMPARE(QFile::symLinkTarget(link), target);
    }
}

void TestPtyModule::programLeavesARealDevicesNumberAlone()
{
    const QString program = qEnvironmentVariable("TQ_SIM_BIN");
    if (program.isEmpty())
        QSKIP("TQ_SIM_BIN not set");
    // COM13 is an expert's link to a real device; COM3 an adapter remembered
    // while unplugged; COM12 the simulator of init().
    const QString expertLink = m_dir->filePath(QStringLiteral("ports/COM13"));
    QVERIFY(QFile::link(QStringLiteral("/dev/ttyUSB97"), expertLink));
    QFile assignments(m_dir->filePath(QStringLiteral("comports.txt")));
    QVERIFY(assignments.open(QIODevice::WriteOnly));
    // COM3 has no link, only this line, and still has to count as taken.
    assignments.write("COM3  serial/by-id/usb-Lab_Adapter_1-if00-port0\n");
    assignments.close();
    QTemporaryDir devices;
    const QString portFile = m_dir->filePath(QStringLiteral("port.txt"));

    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TQ7140K_DEVICE_ROOT"), devices.path());
    process.setProcessEnvironment(env);
    process.setProgram(program);
    process.setArguments({QStringLiteral("--dir"), m_dir->path(), QStringLiteral("--port"), QStringLiteral("13"),
                          QStringLiteral("--port-file"), portFile});
    process.start();
    QVERIFY(process.waitForStarted(kWaitMs));
    // The file can exist before it is written, hence the size. A new QFileInfo is made at every
    // poll, as one object would keep its cached size.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(portFile).size() > 0, kWaitMs);
    QFile taken(portFile);
    QVERIFY(taken.open(QIODevice::ReadOnly));
    // 13 was asked for, but it is taken, as are 3 and 12, and the program settles on 4.
    QCOMPARE(taken.readAll(), QByteArray("4\n"));
    const QString link = m_dir->filePath(QStringLiteral("ports/COM4"));
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(QFile::symLinkTarget(expertLink), QStringLiteral("/dev/ttyUSB97"));

    process.terminate();
    QVERIFY(process.waitForFinished(kWaitMs));
    const QByteArray output = process.readAllStandardOutput();
    QVERIFY2(output.contains("COM13 is taken by " + QFile::encodeName(expertLink) + " -> /dev/ttyUSB97; the simulator uses COM4 instead."),
             output.constData());
    QVERIFY(!QFileInfo(link).isSymLink());
    QCOMPARE(QFile::symLinkTarget(expertLink), QStringLiteral("/dev/ttyUSB97"));
}

void TestPtyModule::programAnswersAndTakesCommands()
{
    const QString program = qEnvironmentVariable("TQ_SIM_BIN");
    if (program.isEmpty())
        QSKIP("TQ_SIM_BIN not set");
    QProcess process;
    process.setProgram(program);
    process.setArguments({QStringLiteral("--dir"), m_dir->path(), QStringLiteral("--port"), QStringLiteral("13"),
                          QStringLiteral("--station"), QStringLiteral("3")});
    process.start();
    QVERIFY(process.waitForStarted(kWaitMs));
    const QString link = m_dir->filePath(QStringLiteral("ports/COM13"));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(link).isSymLink(), kWaitMs);

    QByteArray output;
    // Collects output until the text turns up. It searches everything since the start, so a text
    // already printed is found at once: to wait for a new event, choose words that have not
    // appeared before.
    auto waitFor = [&](const char *text) {
        QElapsedTimer clock;
        clock.start();
        while (!output.contains(text) && clock.elapsed() < kWaitMs) {
            process.waitForReadyRead(200);
            output += process.readAllStandardOutput();
        }
        return output.contains(text);
    };
    QVERIFY(waitFor("station 3"));
    // The lines are sent in one piece and must be taken one by one in order; the unknown word may
    // not stop the show after it.
    process.write("station 5\nr 1 100\nfault none\nbogus\nshow\n");
    QVERIFY(waitFor("station 5"));
    QVERIFY(waitFor("unknown command"));
    QVERIFY2(waitFor("ch8:"), output.constData());

    // Mirrors the console commands, so its answer is the one expected over the line. Register 8 is
    // the raw count of channel 1.
    sim::Module reference;
    reference.setStation(5);
    reference.setResistance(1, 100.0);
    QSerialPort port;
    QVERIFY(openPort(port, link));
    const QByteArray request = readFrame(5, 8, 1);
    QCOMPARE(::exchange(port, request, 7), reference.respond(request));
    QVERIFY2(waitFor("<- 05 03 00 08 00 01"), output.constData());
    QVERIFY2(waitFor(("-> " + sim::HexText(reference.respond(request)).toLatin1()).constData()), output.constData());

    // Vanish and return through the console: same name, new device, answering.
    process.write("fault vanish\n");
    QVERIFY(waitFor("vanished"));
    // The port is still open on the dead terminal and has to be closed before the same object can
    // open the new one.
    port.close();
    process.write("fault back\n");
    QVERIFY(waitFor("back:"));
    QVERIFY(openPort(port, link));
    QCOMPARE(::exchange(port, request, 7).size(), 7);
    port.close();

    process.write("quit\n");
    QVERIFY(process.waitForFinished(kWaitMs));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QVERIFY(!QFileInfo(link).isSymLink());
}

void TestPtyModule::programRunsOnAfterEndOfInput()
{
    const QString program = qEnvironmentVariable("TQ_SIM_BIN");
    if (program.isEmpty())
        QSKIP("TQ_SIM_BIN not set");
    QProcess process;
    process.setProgram(program);
    process.setArguments({QStringLiteral("--dir"), m_dir->path(), QStringLiteral("--port"), QStringLiteral("14")});
    process.start();
    QVERIFY(process.waitForStarted(kWaitMs));
    process.closeWriteChannel();  // as when a script starts it with standard input from /dev/null
    const QString link = m_dir->filePath(QStringLiteral("ports/COM14"));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(link).isSymLink(), kWaitMs);
    // Gives a program that stops at end of input the time to do so; the exchange below then shows
    // that it still serves the line.
    QVERIFY(!process.waitForFinished(500));
    QSerialPort port;
    QVERIFY(openPort(port, link));
    QCOMPARE(::exchange(port, readFrame(2, 0, 2), 9).size(), 9);
    port.close();

    process.terminate();  // SIGTERM
    QVERIFY(process.waitForFinished(kWaitMs));
    // A process killed by the signal would report CrashExit, so the program has to catch SIGTERM
    // and leave on its own, removing its link on the way.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QVERIFY(!QFileInfo(link).isSymLink());
}

void TestPtyModule::programKeepsItsOwnBaudRate()
{
    const QString program = qEnvironmentVariable("TQ_SIM_BIN");
    if (program.isEmpty())
        QSKIP("TQ_SIM_BIN not set");
    // 9601 is not a rate the program takes: it ends by itself with exit code 2 instead of starting
    // with another rate.
    QProcess refused;
    refused.start(program, {QStringLiteral("--dir"), m_dir->path(), QStringLiteral("--baud"), QStringLiteral("9601")});
    QVERIFY(refused.waitForFinished(kWaitMs));
    QCOMPARE(refused.exitCode(), 2);

    QProcess process;
    process.setProgram(program);
    process.setArguments({QStringLiteral("--dir"), m_dir->path(), QStringLiteral("--port"), QStringLiteral("15"),
                          QStringLiteral("--baud"), QStringLiteral("9600")});
    process.start();
    QVERIFY(process.waitForStarted(kWaitMs));
    const QString link = m_dir->filePath(QStringLiteral("ports/COM15"));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(link).isSymLink(), kWaitMs);
    QByteArray output;
    auto waitFor = [&](const char *text) {
        QElapsedTimer clock;
        clock.start();
        while (!output.contains(text) && clock.elapsed() < kWaitMs) {
            process.waitForReadyRead(200);
            output += process.readAllStandardOutput();
        }
        return output.contains(text);
    };
    QVERIFY2(waitFor("at 9600 baud"), output.constData());

    const QByteArray request = readFrame(2, 0, 2);
    QSerialPort port;
    QVERIFY(openPort(port, link, 19200));
    port.write(request);
    QVERIFY(collect(port, 1, 600).isEmpty());
    QVERIFY2(waitFor("line at 19200 baud, module at 9600: noise, no reply"), output.constData());
    QVERIFY(port.setBaudRate(9600));
    QCOMPARE(::exchange(port, request, 9).size(), 9);

    // 7 is refused and must leave the program ready for the next command. The port is still at
    // 9600, so the change to 19200 puts module and line apart again.
    process.write("baud 7\nbaud 19200\n");
    QVERIFY2(waitFor("? baud"), output.constData());
    // The module runs in another process, so the request may go out only after the output shows
    // that the new rate is in force.
    QVERIFY2(waitFor("baud 19200"), output.constData());
    port.write(request);
    QVERIFY(collect(port, 1, 600).isEmpty());
    process.write("baud any\n");
    QVERIFY2(waitFor("baud any"), output.constData());
    QCOMPARE(::exchange(port, request, 9).size(), 9);
    port.close();

    process.write("quit\n");
    QVERIFY(process.waitForFinished(kWaitMs));
    QCOMPARE(process.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestPtyModule)
#include "tst_ptymodule.moc"
