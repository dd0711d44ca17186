// Soak run: the acquisition controller's loop at 100 ms, logging every
// second, through the bus master against the simulated module on a
// pseudo-terminal while random faults come and go, including the device
// vanishing and returning (the link reopens it on its own).
// Reports requests, replies, readings by outcome, log lines, CPU and memory.
// Usage: bench_soak [--seconds N] [--seed N]   (scripts/soak.sh runs an hour)

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimer>
#include <cstdio>

#include "acquisition/AcquisitionController.h"
#include "bench/BenchSupport.h"
#include "tests/support/SimLine.h"

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("seconds"), QStringLiteral("Length of the run (default 3600)."), QStringLiteral("n"),
                      QStringLiteral("3600")});
    parser.addOption({QStringLiteral("seed"), QStringLiteral("Random seed (default 1)."), QStringLiteral("n"),
                      QStringLiteral("1")});
    parser.process(app);
    const int seconds = parser.value(QStringLiteral("seconds")).toInt();
    QRandomGenerator random(parser.value(QStringLiteral("seed")).toUInt());

    testsupport::SimLine line;
    if (!line.start()) {
        std::fprintf(stderr, "simulator: %s %s\n", qPrintable(line.module.errorString()),
                     qPrintable(line.link.LastError()));
        return 1;
    }
    sim::PtyModule &module = line.module;
    // Noise on the raw counts makes every reading differ.
    module.module().setNoise(true);

    acquisition::AcquisitionController acquisition(line.master);
    int outcomes[6] = {};
    int decoded = 0;
    QObject::connect(&acquisition, &acquisition::AcquisitionController::readingTaken,
                     [&](const acquisition::TemperatureReading &reading) {
                         ++outcomes[int(reading.outcome)];
                         if (reading.valid() && reading.decoded.boxes.size() == 8)
                             ++decoded;
                     });
    const QString logPath = QDir(line.dir.path()).filePath(QStringLiteral("soak.txt"));
    // The log timer's tick writes a line, as the window's Timer2 does.
    int logFailures = 0;
    QObject::connect(acquisition.logTimer(), &VbTimer::Timer, [&] {
        if (!acquisition.writeLogLine(QDateTime::currentDateTime()).isEmpty())
            ++logFailures;
    });
    const acquisition::RequestValues request{2, 3, 0, 8};
    acquisition.startLoop(request, 100);
    acquisition.startLogging(logPath, 1000, request);

    const double cpuStart = bench::CpuSeconds();
    const long rssStart = bench::StatusKb("VmRSS:");
    int faults = 0, vanishes = 0, reopened = 0;
    QObject::connect(&line.link, &SerialLink::openChanged, [&reopened](bool open) {
        if (open)
            ++reopened;
    });
    // Every 5 s a new condition: mostly sound, sometimes one of the faults.
    QTimer chaos;
    QObject::connect(&chaos, &QTimer::timeout, [&] {
        if (!module.isRunning()) {
            module.reappear();
            return;
        }
        const int pick = random.bounded(12);
        sim::Fault fault;
        switch (pick) {
        case 0: fault = {sim::FaultKind::NoReply, 0}; break;
        case 1: fault = {sim::FaultKind::Late, 150 + random.bounded(400)}; break;
        case 2: fault = {sim::FaultKind::BadCrc, 0}; break;
        case 3: fault = {sim::FaultKind::Extra, 1 + random.bounded(8)}; break;
        case 4: fault = {sim::FaultKind::Short, 1 + random.bounded(5)}; break;
        case 5: fault = {sim::FaultKind::Garbage, 1 + random.bounded(60)}; break;
        case 6:
            ++vanishes;
            module.vanish(false); // the name goes with the device, as a pulled adapter's does
            return;
        default: break;
        }
        if (fault.kind != sim::FaultKind::None)
            ++faults;
        module.module().setFault(fault);
    });
    chaos.start(5000);

    QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
    QElapsedTimer clock;
    clock.start();
    app.exec();
    acquisition.stopLoop();
    acquisition.stopLogging();

    const double cpu = bench::CpuSeconds() - cpuStart;
    QFile log(logPath);
    int lines = 0, withValues = 0, torn = 0;
    // A line is the time stamp and the summary of a reading, or the time stamp alone.
    static const QRegularExpression record(QStringLiteral(R"(^"[^"]+ {3}([^"]*) {3}"\r$)"));
    if (log.open(QIODevice::ReadOnly)) {
        for (const QByteArray &text : log.readAll().split('\n')) {
            if (text.isEmpty())
                continue;
            ++lines;
            const QRegularExpressionMatch m = record.match(QString::fromUtf8(text));
            if (!m.hasMatch())
                ++torn;
            else if (!m.captured(1).isEmpty())
                ++withValues;
        }
    }
    std::printf("soak %.0f s, seed %s: %d fault periods, %d vanishes, %d opens of the port after the first\n",
                clock.elapsed() / 1000.0, qPrintable(parser.value(QStringLiteral("seed"))), faults, vanishes,
                reopened);
    std::printf("requests received by the module %d, replies sent %d\n", module.requestsReceived(),
                module.repliesSent());
    std::printf("readings: valid %d (decoded %d), exception %d, damaged %d, no reply %d, not sent %d, cancelled %d\n",
                outcomes[int(bus::Outcome::Valid)], decoded, outcomes[int(bus::Outcome::Exception)],
                outcomes[int(bus::Outcome::Damaged)], outcomes[int(bus::Outcome::NoReply)],
                outcomes[int(bus::Outcome::NotSent)], outcomes[int(bus::Outcome::Cancelled)]);
    std::printf("log lines %d (with temperatures %d), torn %d, not written %d\n", lines, withValues, torn, logFailures);
    std::printf("CPU %.2f s (%.2f %% of a core); resident memory %ld kB at start, %ld kB at end\n", cpu,
                100.0 * cpu / (clock.elapsed() / 1000.0), rssStart, bench::StatusKb("VmRSS:"));
    return torn == 0 ? 0 : 2;
}
