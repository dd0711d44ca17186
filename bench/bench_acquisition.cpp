// The two everyday loads of the acquisition page:
//   1. loading a month of log (about 100 MB) into the history box: time until
//      loaded, the longest stall of the window's event loop, peak memory;
//      then the export of the loaded text: time, longest stall, peak memory;
//   2. polling the simulated module for 60 s at 1000 ms and at 100 ms: CPU
//      seconds used, requests sent, replies decoded.
// Usage: bench_acquisition [--quick] [--sizes=10,100,255] [--gb18030] [--no-history | --history-only]
//        (prints figures only; --quick: 10 MB, 5 s; --gb18030: the log's last
//        line is in the Chinese code page, so the load reads it as UTF-8 to
//        the end and then again as GB18030, its worst case)

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QFileInfo>
#include <functional>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <sys/resource.h>

#include "acquisition/HistoryExporter.h"
#include "app/CommonDialog.h"
#include "app/Messages.h"
#include "bench/BenchSupport.h"
#include "app/frmMain.h"
#include "link/SerialLink.h"
#include "sim/PtyModule.h"

namespace {

long vmHwmKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

// Makes VmHWM start again from the current resident size (Linux 4.0 on),
// so that the peak of one run is not hidden by an earlier one.
bool resetVmHwm()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

class AnswerDialogs : public DialogProvider {
public:
    QString path;
    std::optional<QString> ask(QWidget *, const DialogRequest &) override { return path; }
    bool confirmOverwrite(QWidget *, const QString &) override { return true; }
};

// Longest gap between two beats of a 5 ms timer: how long the window could not react.
struct StallMeter {
    QTimer beat;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    StallMeter()
    {
        beat.setTimerType(Qt::PreciseTimer);
        QObject::connect(&beat, &QTimer::timeout, [this] {
            const qint64 now = clock.elapsed();
            longest = std::max(longest, now - last);
            last = now;
        });
    }
    void start()
    {
        clock.start();
        last = 0;
        longest = 0;
        beat.start(5);
    }
    void stop() { beat.stop(); }
};

void spinUntil(const std::function<bool()> &done)
{
    // A real event loop that looks every 20 ms: the figures must not include
    // a spinning benchmark.
    QEventLoop loop;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    look.start(20);
    if (!done())
        loop.exec();
}

void historyRun(qint64 megabytes, bool gb18030AtEnd)
{
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("dataGet.txt"));
    {
        QFile f(log);
        f.open(QIODevice::WriteOnly);
        QByteArray block;
        const QByteArray line =
            "\"2024/3/5 14:07:09   1#:25.0 2#:26.1 3#:24.9 4#:25.3 5#:25.0 6#:26.1 7#:-24.9 8#:125.3    \"\r\n";
        while (block.size() < (1 << 20))
            block += line;
        for (qint64 written = 0; written < megabytes << 20; written += block.size())
            f.write(block);
        if (gb18030AtEnd)
            f.write("\"\xCE\xC2\xB6\xC8\"\r\n");
    }
    const qint64 size = QFileInfo(log).size();
    // A port number with no device and no list entry: nothing is opened.
    bench::WriteCommSet(dir.path(), 30);
    frmMain w(dir.path());
    w.show();
    w.txtFilePath->setText(log);
    w.TakeLogPath();
    QCoreApplication::processEvents();
    const long hwmBefore = vmHwmKb();

    StallMeter stall;
    stall.start();
    QElapsedTimer clock;
    clock.start();
    w.cmdOpenFile->click();
    spinUntil([&] { return !w.HistoryLoading(); });
    const qint64 loadedMs = clock.elapsed();
    QCoreApplication::processEvents();
    stall.stop();
    const qint64 loadStall = stall.longest;
    const long hwmLoaded = vmHwmKb();

    AnswerDialogs dialogs;
    setDialogProvider(&dialogs);
    dialogs.path = dir.filePath(QStringLiteral("export.txt"));
    const bool hwmReset = resetVmHwm();
    const long hwmExportBefore = vmHwmKb();
    const auto *exporter = w.findChild<acquisition::HistoryExporter *>();
    stall.start();
    clock.restart();
    w.CmdToExcel->click();
    exporter = w.findChild<acquisition::HistoryExporter *>();
    spinUntil([&] { return !exporter || !exporter->isExporting(); });
    const qint64 exportMs = clock.elapsed();
    QCoreApplication::processEvents();
    stall.stop();
    setDialogProvider(nullptr);
    const long hwmExported = vmHwmKb();
    const bool exact = QFileInfo(dialogs.path).size() == size + 4;

    std::printf("history load: %.1f MB, %d lines%s\n", size / 1048576.0, w.TxtHistory->document()->blockCount() - 1,
                gb18030AtEnd ? ", GB18030 in the last line" : "");
    std::printf("  time to loaded        %8lld ms\n", loadedMs);
    std::printf("  longest UI stall      %8lld ms\n", loadStall);
    std::printf("  VmHWM before / after  %8ld / %ld MB\n", hwmBefore / 1024, hwmLoaded / 1024);
    std::printf("history export (生成TXT) of the loaded text:\n");
    std::printf("  time to written       %8lld ms, %s\n", exportMs, exact ? "size exact" : "SIZE DIFFERS");
    std::printf("  longest UI stall      %8lld ms (longest slice %lld ms)\n", stall.longest,
                exporter ? exporter->longestSliceMs() : -1LL);
    if (hwmReset)
        std::printf("  peak RSS during export %7ld MB (%+ld MB over the loaded window)\n", hwmExported / 1024,
                    (hwmExported - hwmExportBefore) / 1024);
    else
        std::printf("  VmHWM after export    %8ld MB (peak could not be reset)\n", hwmExported / 1024);
}

void pollingRun(int periodMs, int seconds)
{
    QTemporaryDir dir;
    sim::PtyModule module(dir.path(), 12);
    if (!module.start()) {
        std::printf("polling %d ms: simulator did not start: %s\n", periodMs, qPrintable(module.errorString()));
        return;
    }
    bench::WriteCommSet(dir.path(), 12);
    frmMain w(dir.path());
    w.txtDataLength->setText(QStringLiteral("8"));
    w.txtTimerSet[0]->setText(QString::number(periodMs));
    int decoded = 0;
    QObject::connect(w.MSComm1, &SerialLink::OnComm, [&] {
        if (w.RequestKind == frmMain::kKindTemperature && w.txtState->toPlainText().size() == 3 * 21)
            ++decoded;
    });
    module.resetCounters();
    const double cpuBefore = bench::CpuSeconds();
    QElapsedTimer clock;
    clock.start();
    w.cmdOneM->click();
    spinUntil([&] { return clock.elapsed() >= seconds * 1000; });
    w.cmdStopOnce->click();
    spinUntil([&] { return !w.LineBusy(); });
    const double cpu = bench::CpuSeconds() - cpuBefore;
    std::printf("polling %d s at %d ms (8 channels):\n", seconds, periodMs);
    std::printf("  CPU used              %8.3f s (%.2f %% of one core)\n", cpu, 100.0 * cpu / seconds);
    std::printf("  requests sent         %8d\n", module.requestsReceived());
    std::printf("  replies decoded       %8d\n", decoded);
}

} // namespace

int main(int argc, char **argv)
{
    bench::DefaultToOffscreen();
    QApplication app(argc, argv);
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));
    bench::PrintingSink sink;
    // --sizes=10,100,255 loads and exports logs of each size in MB.
    QList<qint64> sizes{quick ? 10 : 100};
    for (const QString &arg : app.arguments())
        if (arg.startsWith(QStringLiteral("--sizes="))) {
            sizes.clear();
            for (const QString &mb : arg.mid(8).split(QLatin1Char(','), Qt::SkipEmptyParts))
                sizes.append(mb.toLongLong());
        }
    if (!app.arguments().contains(QStringLiteral("--no-history")))
        for (qint64 mb : sizes)
            historyRun(mb, app.arguments().contains(QStringLiteral("--gb18030")));
    if (app.arguments().contains(QStringLiteral("--history-only"))) {
        return 0;
    }
    const int seconds = quick ? 5 : 60;
    if (app.arguments().contains(QStringLiteral("--idle")))
        pollingRun(0, seconds);
    pollingRun(1000, seconds);
    pollingRun(100, seconds);
    return 0;
}
