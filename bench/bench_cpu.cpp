// CPU used by the polling loop against the simulated module, at 1000 ms and at
// 100 ms, with our sleeping wait and, in the same run, with a deliberately
// spinning wait of the same length; prints both and their ratio.
// Usage: bench_cpu [--seconds N]      (60 by default; prints figures only)

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

#include "bench/BenchSupport.h"
#include "app/frmMain.h"
#include "link/Wait.h"
#include "sim/PtyModule.h"

namespace {



struct Run {
    double cpu = 0;
    int requests = 0;
    int replies = 0;
};

Run poll(int periodMs, int seconds, bool spinning)
{
    QTemporaryDir dir;
    sim::PtyModule module(dir.path(), 5);
    module.start();
    bench::WriteCommSet(dir.path(), 5);
    frmMain w(dir.path());
    w.txtDataLength->setText(QStringLiteral("8"));
    w.txtTimerSet[0]->setText(QString::number(periodMs));
    Run run;
    QObject::connect(w.txtState, &QPlainTextEdit::textChanged, [&run, &w] {
        if (!w.txtState->toPlainText().isEmpty())
            ++run.replies;
    });
    modbus::SetSpinningWaitForBenchmark(spinning);
    const double before = bench::CpuSeconds();
    w.cmdOneM->click();
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    w.cmdStopOnce->click();
    run.cpu = bench::CpuSeconds() - before;
    modbus::SetSpinningWaitForBenchmark(false);
    run.requests = module.requestsReceived();
    return run;
}

} // namespace

int main(int argc, char *argv[])
{
    bench::DefaultToOffscreen();
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("seconds"), QStringLiteral("Length of each run (default 60)."), QStringLiteral("n"),
                      QStringLiteral("60")});
    parser.process(app);
    const int seconds = parser.value(QStringLiteral("seconds")).toInt();
    bench::PrintingSink sink;
    std::printf("polling 8 channels of the simulated module for %d s per run\n", seconds);
    for (int period : {1000, 100}) {
        const Run ours = poll(period, seconds, false);
        const Run spin = poll(period, seconds, true);
        std::printf("period %4d ms  sleeping wait: CPU %6.2f s (%5.2f %% of a core), %4d requests, %4d replies\n", period,
                    ours.cpu, 100.0 * ours.cpu / seconds, ours.requests, ours.replies);
        std::printf("               spinning wait: CPU %6.2f s (%5.2f %% of a core), %4d requests, %4d replies\n",
                    spin.cpu, 100.0 * spin.cpu / seconds, spin.requests, spin.replies);
        std::printf("               spinning / sleeping: %.0f x\n", ours.cpu > 0 ? spin.cpu / ours.cpu : 0.0);
    }
    return 0;
}
