// CPU used by the polling loop against the simulated module, at 1000 ms and at
// 100 ms, with our sleeping wait and, in the same run, with a deliberately
// spinning wait of the same length; prints both and their ratio. The spinning
// loop is the benchmark's own: the same request and 200 ms wait over the same
// kind of port, pumping events on the clock without sleeping.
// Usage: bench_cpu [--seconds N]      (60 by default; prints figures only)

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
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
#include "link/Frames.h"
#include "link/SerialLink.h"
#include "sim/PtyModule.h"

namespace {

constexpr int kReplyWaitMs = 200;

// The wait as a busy loop: what the tool's wait avoids.
void SpinningWait(int milliseconds)
{
    QElapsedTimer clock;
    clock.start();
    do
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    while (clock.elapsed() < milliseconds);
}

struct Run {
    double cpu = 0;
    int requests = 0;
    int replies = 0;
};

Run pollWithWindow(int periodMs, int seconds)
{
    QTemporaryDir dir;
    sim::PtyModule module(dir.path(), 5);
    module.start();
    bench::WriteCommSet(dir.path(), 5);
    frmMain w(dir.path());
    w.pageAcquisition->txtDataLength->setText(QStringLiteral("8"));
    w.pageAcquisition->txtTimerSet[0]->setText(QString::number(periodMs));
    Run run;
    QObject::connect(w.txtState, &QPlainTextEdit::textChanged, [&run, &w] {
        if (!w.txtState->toPlainText().isEmpty())
            ++run.replies;
    });
    const double before = bench::CpuSeconds();
    w.pageAcquisition->cmdOneM->click();
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    w.pageAcquisition->cmdStopOnce->click();
    run.cpu = bench::CpuSeconds() - before;
    run.requests = module.requestsReceived();
    return run;
}

// The same polling without the window: each tick sends the 8-register read
// and spins out the 200 ms wait; the reply is taken from the receive event
// inside it.
Run pollSpinning(int periodMs, int seconds)
{
    QTemporaryDir dir;
    sim::PtyModule module(dir.path(), 5);
    module.start();
    SerialLink port(dir.path());
    port.setCommPort(5);
    port.setSettings(QStringLiteral("19200,N,8,1"));
    port.setPortOpen(true);
    Run run;
    QObject::connect(&port, &SerialLink::OnComm, [&run, &port] {
        if (!port.Input().isEmpty())
            ++run.replies;
    });
    const QByteArray frame = modbus::ReadRequestFrame(2, 3, 0, 8);
    bool waiting = false;
    QTimer tick;
    tick.setInterval(periodMs);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (waiting)
            return;
        waiting = true;
        port.setInBufferCount(0);
        port.setRThreshold(modbus::ReadReplyLength(8));
        port.Output(frame);
        SpinningWait(kReplyWaitMs);
        waiting = false;
    });
    const double before = bench::CpuSeconds();
    tick.start();
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    tick.stop();
    run.cpu = bench::CpuSeconds() - before;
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
        const Run ours = pollWithWindow(period, seconds);
        const Run spin = pollSpinning(period, seconds);
        std::printf("period %4d ms  sleeping wait: CPU %6.2f s (%5.2f %% of a core), %4d requests, %4d replies\n", period,
                    ours.cpu, 100.0 * ours.cpu / seconds, ours.requests, ours.replies);
        std::printf("               spinning wait: CPU %6.2f s (%5.2f %% of a core), %4d requests, %4d replies\n",
                    spin.cpu, 100.0 * spin.cpu / seconds, spin.requests, spin.replies);
        std::printf("               spinning / sleeping: %.0f x\n", ours.cpu > 0 ? spin.cpu / ours.cpu : 0.0);
    }
    return 0;
}
