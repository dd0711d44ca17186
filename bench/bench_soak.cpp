// Soak run: logged polling at 100 ms against the simulated module while random
// faults come and go, including the device vanishing and returning.
// Reports requests, replies, decoded readings, log lines, CPU and memory.
// Usage: bench_soak [--seconds N] [--seed N]   (scripts/soak.sh runs an hour)

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

#include "bench/BenchSupport.h"
#include "app/frmMain.h"
#include "link/SerialLink.h"
#include "sim/PtyModule.h"


int main(int argc, char *argv[])
{
    bench::DefaultToOffscreen();
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("seconds"), QStringLiteral("Length of the run (default 3600)."), QStringLiteral("n"),
                      QStringLiteral("3600")});
    parser.addOption({QStringLiteral("seed"), QStringLiteral("Random seed (default 1)."), QStringLiteral("n"),
                      QStringLiteral("1")});
    parser.process(app);
    const int seconds = parser.value(QStringLiteral("seconds")).toInt();
    QRandomGenerator random(parser.value(QStringLiteral("seed")).toUInt());

    bench::PrintingSink sink;
    QTemporaryDir dir;
    sim::PtyModule module(dir.path(), 5);
    if (!module.start()) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(module.errorString()));
        return 1;
    }
    bench::WriteCommSet(dir.path(), 5);

    frmMain w(dir.path());
    w.pageAcquisition->txtDataLength->setText(QStringLiteral("8"));
    w.pageAcquisition->txtTimerSet[0]->setText(QStringLiteral("100"));
    w.pageAcquisition->txtTimerSet[1]->setText(QStringLiteral("1"));
    // Noise on the raw counts makes every reading differ, so each decoded
    // reply changes the summary line.
    module.module().setNoise(true);
    int decoded = 0, taken = 0;
    QObject::connect(w.pageAcquisition->txtOutPut, &QLineEdit::textChanged, [&decoded](const QString &text) {
        if (!text.isEmpty())
            ++decoded;
    });
    QObject::connect(w.txtState, &QPlainTextEdit::textChanged, [&taken, &w] {
        if (!w.txtState->toPlainText().isEmpty())
            ++taken;
    });
    w.pageAcquisition->cmdGetAndSave->click();

    const double cpuStart = bench::CpuSeconds();
    const long rssStart = bench::StatusKb("VmRSS:");
    int faults = 0, vanishes = 0;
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

    QTimer::singleShot(seconds * 1000, &app, &QApplication::quit);
    QElapsedTimer clock;
    clock.start();
    app.exec();
    w.pageAcquisition->cmdStopOnce->click();

    const double cpu = bench::CpuSeconds() - cpuStart;
    QFile log(w.pageHistory->txtFilePath->text());
    int lines = 0, torn = 0;
    static const QRegularExpression record(QStringLiteral(R"(^"[^"]+ {3}[^"]* {3}"\r$)"));
    if (log.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : log.readAll().split('\n')) {
            if (line.isEmpty())
                continue;
            ++lines;
            if (!record.match(QString::fromUtf8(line)).hasMatch())
                ++torn;
        }
    }
    std::printf("soak %.0f s, seed %s: %d fault periods, %d vanishes\n", clock.elapsed() / 1000.0,
                qPrintable(parser.value(QStringLiteral("seed"))), faults, vanishes);
    std::printf("requests received by the module %d, replies sent %d, replies taken in %d, summary lines changed %d\n",
                module.requestsReceived(), module.repliesSent(), taken, decoded);
    std::printf("log lines %d, torn %d, message boxes %d\n", lines, torn, sink.shown);
    std::printf("CPU %.2f s (%.2f %% of a core); resident memory %ld kB at start, %ld kB at end\n", cpu,
                100.0 * cpu / (clock.elapsed() / 1000.0), rssStart, bench::StatusKb("VmRSS:"));
    return torn == 0 ? 0 : 2;
}
