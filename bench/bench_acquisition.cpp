// The two everyday loads of the acquisition page:
//   1. loading a month of log (about 100 MB) into the history box: time until
//      loaded, the longest stall of the window's event loop, peak memory;
//      then the export of the loaded text: time, longest stall, peak memory;
//   2. the acquisition controller's loop through the bus master against the
//      simulated module for 60 s at 1000 ms and at 100 ms: CPU seconds used,
//      requests sent, replies decoded.
// Usage: bench_acquisition [--quick] [--sizes=10,100,255] [--utf8 | --gb18030] [--chinese-lines]
//                          [--no-history | --history-only]
//        (prints figures only; --quick: 10 MB, 5 s. The history runs load a
//        UTF-8 log and a GB18030 log of each size, or only the one named.
//        Their lines are ASCII, except that the GB18030 log's last line is in
//        the Chinese code page, so that the check for UTF-8 reads the whole
//        file before the load starts, its worst case; --chinese-lines puts a
//        Chinese word into every line instead, in the log's encoding.)

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QFileInfo>
#include <functional>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <sys/resource.h>

#include "acquisition/HistoryExporter.h"
#include "acquisition/HistoryLoader.h"
#include "app/CommonDialog.h"
#include "app/Messages.h"
#include "bench/BenchSupport.h"
#include "app/frmMain.h"
#include "acquisition/AcquisitionController.h"
#include "tests/support/SimLine.h"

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

// The figures of one history run, for the summary.
struct HistoryFigures {
    QString name;
    qint64 loadedMs = 0;
    double loadCpu = 0;
    qint64 loadStall = 0;
    long growthKb = 0;
    qint64 exportMs = 0;
    qint64 exportStall = 0;
    bool exact = false;
    qint64 size = 0;
};

// Whether `path` holds exactly the export of `original`: a double quote, its
// bytes, a double quote and CR LF. Read in pieces so that the check adds no peak.
bool ExportIsExact(const QString &path, const QString &original)
{
    QFile exported(path);
    QFile source(original);
    if (!exported.open(QIODevice::ReadOnly) || !source.open(QIODevice::ReadOnly))
        return false;
    if (exported.size() != source.size() + 4 || exported.read(1) != "\"")
        return false;
    for (QByteArray piece; !(piece = source.read(4 << 20)).isEmpty();)
        if (exported.read(piece.size()) != piece)
            return false;
    return exported.readAll() == "\"\r\n";
}

// A log of `megabytes` MB as the tool writes it. UTF-8: ASCII lines, and with
// `chineseLines` a Chinese word in each. GB18030: the same lines in the Chinese
// code page; without `chineseLines` only its last line has Chinese, so the
// check for UTF-8 reads the whole file before the load starts (its worst case).
void WriteLog(const QString &path, qint64 megabytes, textfiles::Encoding encoding, bool chineseLines)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    const QByteArray word = encoding == textfiles::Encoding::Utf8 ? QByteArray("温度") : QByteArray("\xCE\xC2\xB6\xC8");
    const QByteArray line = "\"2024/3/5 14:07:09   1#:25.0 2#:26.1 3#:24.9 4#:25.3 5#:25.0 6#:26.1 7#:-24.9 8#:125.3 "
        + (chineseLines ? word : QByteArray("  ")) + " \"\r\n";
    QByteArray block;
    while (block.size() < (1 << 20))
        block += line;
    for (qint64 written = 0; written < megabytes << 20; written += block.size())
        f.write(block);
    if (encoding == textfiles::Encoding::Gb18030 && !chineseLines)
        f.write("\"" + word + "\"\r\n");
}

HistoryFigures historyRun(qint64 megabytes, textfiles::Encoding encoding, bool chineseLines)
{
    HistoryFigures figures;
    figures.name = QStringLiteral("%1 MB %2%3")
                       .arg(megabytes)
                       .arg(encoding == textfiles::Encoding::Utf8 ? QStringLiteral("UTF-8") : QStringLiteral("GB18030"))
                       .arg(chineseLines ? QStringLiteral(", Chinese in every line")
                                         : encoding == textfiles::Encoding::Gb18030 ? QStringLiteral(", Chinese in the last line")
                                                                                    : QString());
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("dataGet.txt"));
    WriteLog(log, megabytes, encoding, chineseLines);
    const qint64 size = QFileInfo(log).size();
    figures.size = size;
    // A port number with no device and no list entry: nothing is opened.
    bench::WriteCommSet(dir.path(), 30);
    frmMain w(dir.path());
    w.show();
    w.pageHistory->txtFilePath->setText(log);
    w.pageHistory->TakeLogPath();
    QCoreApplication::processEvents();
    const bool loadHwmReset = resetVmHwm();
    const long hwmBefore = vmHwmKb();

    StallMeter stall;
    stall.start();
    const double cpuBefore = bench::CpuSeconds();
    QElapsedTimer clock;
    clock.start();
    w.pageHistory->cmdOpenFile->click();
    spinUntil([&] { return !w.pageHistory->HistoryLoading(); });
    const qint64 loadedMs = clock.elapsed();
    const double loadCpu = bench::CpuSeconds() - cpuBefore;
    QCoreApplication::processEvents();
    stall.stop();
    const qint64 loadStall = stall.longest;
    const long hwmLoaded = vmHwmKb();
    const auto *loader = w.findChild<acquisition::HistoryLoader *>();

    AnswerDialogs dialogs;
    setDialogProvider(&dialogs);
    dialogs.path = dir.filePath(QStringLiteral("export.txt"));
    const bool hwmReset = resetVmHwm();
    const long hwmExportBefore = vmHwmKb();
    const auto *exporter = w.findChild<acquisition::HistoryExporter *>();
    stall.start();
    clock.restart();
    w.pageHistory->CmdToExcel->click();
    exporter = w.findChild<acquisition::HistoryExporter *>();
    spinUntil([&] { return !exporter || !exporter->isExporting(); });
    const qint64 exportMs = clock.elapsed();
    QCoreApplication::processEvents();
    stall.stop();
    setDialogProvider(nullptr);
    const long hwmExported = vmHwmKb();
    const bool exact = ExportIsExact(dialogs.path, log);

    qint64 lines = 0;
    const QTextDocument *document = w.pageHistory->TxtHistory->document();
    for (QTextBlock block = document->firstBlock(); block.isValid(); block = block.next())
        lines += block.text().count(QChar::LineSeparator) + (block.next().isValid() ? 1 : 0);
    std::printf("history load: %s, %.1f MB, %lld lines in %d text blocks\n", qPrintable(figures.name),
                size / 1048576.0, lines, document->blockCount());
    std::printf("  time to loaded        %8lld ms (CPU %.2f s)\n", loadedMs, loadCpu);
    std::printf("  longest UI stall      %8lld ms (longest slice %lld ms)\n", loadStall,
                loader ? loader->longestSliceMs() : -1LL);
    std::printf("  VmHWM before / after  %8ld / %ld MB: %+ld MB, %.2f x the file%s\n", hwmBefore / 1024,
                hwmLoaded / 1024, (hwmLoaded - hwmBefore) / 1024, (hwmLoaded - hwmBefore) * 1024.0 / size,
                loadHwmReset ? "" : " (peak could not be reset)");
    std::printf("history export (生成TXT) of the loaded text:\n");
    std::printf("  time to written       %8lld ms, %s\n", exportMs, exact ? "byte for byte the file" : "BYTES DIFFER");
    std::printf("  longest UI stall      %8lld ms (longest slice %lld ms)\n", stall.longest,
                exporter ? exporter->longestSliceMs() : -1LL);
    if (hwmReset)
        std::printf("  peak RSS during export %7ld MB (%+ld MB over the loaded window)\n", hwmExported / 1024,
                    (hwmExported - hwmExportBefore) / 1024);
    else
        std::printf("  VmHWM after export    %8ld MB (peak could not be reset)\n", hwmExported / 1024);
    std::fflush(stdout);
    figures.loadedMs = loadedMs;
    figures.loadCpu = loadCpu;
    figures.loadStall = loadStall;
    figures.growthKb = hwmLoaded - hwmBefore;
    figures.exportMs = exportMs;
    figures.exportStall = stall.longest;
    figures.exact = exact;
    return figures;
}

// The acquisition controller's loop through the bus master against the
// simulated module on a pseudo-terminal, as the window runs it.
void pollingRun(int periodMs, int seconds)
{
    testsupport::SimLine line;
    if (!line.start()) {
        std::printf("polling %d ms: simulator did not start: %s %s\n", periodMs,
                    qPrintable(line.module.errorString()), qPrintable(line.link.LastError()));
        return;
    }
    acquisition::AcquisitionController acquisition(line.master);
    int decoded = 0, failed = 0;
    QObject::connect(&acquisition, &acquisition::AcquisitionController::readingTaken,
                     [&](const acquisition::TemperatureReading &reading) {
                         if (reading.valid() && reading.decoded.boxes.size() == 8)
                             ++decoded;
                         else
                             ++failed;
                     });
    line.module.resetCounters();
    const double cpuBefore = bench::CpuSeconds();
    QElapsedTimer clock;
    clock.start();
    if (periodMs > 0) // 0: the port open and nothing polled (--idle)
        acquisition.startLoop({2, 3, 0, 8}, periodMs);
    spinUntil([&] { return clock.elapsed() >= seconds * 1000; });
    acquisition.stopLoop();
    spinUntil([&] { return line.settled(); });
    const double cpu = bench::CpuSeconds() - cpuBefore;
    std::printf("polling %d s at %d ms (8 channels):\n", seconds, periodMs);
    std::printf("  CPU used              %8.3f s (%.2f %% of one core)\n", cpu, 100.0 * cpu / seconds);
    std::printf("  requests sent         %8d\n", line.module.requestsReceived());
    std::printf("  replies decoded       %8d (%d readings without)\n", decoded, failed);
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
    QList<textfiles::Encoding> encodings{textfiles::Encoding::Utf8, textfiles::Encoding::Gb18030};
    if (app.arguments().contains(QStringLiteral("--utf8")))
        encodings = {textfiles::Encoding::Utf8};
    else if (app.arguments().contains(QStringLiteral("--gb18030")))
        encodings = {textfiles::Encoding::Gb18030};
    const bool chineseLines = app.arguments().contains(QStringLiteral("--chinese-lines"));
    QList<HistoryFigures> runs;
    if (!app.arguments().contains(QStringLiteral("--no-history")))
        for (qint64 mb : sizes)
            for (textfiles::Encoding encoding : encodings)
                runs.append(historyRun(mb, encoding, chineseLines));
    if (runs.size() > 1) {
        std::printf("history summary: load ms (CPU s), stall ms, peak growth x file | export ms, stall ms\n");
        for (const HistoryFigures &run : runs)
            std::printf("  %-44s %6lld (%.2f) %4lld  %.2f x | %6lld %4lld %s\n", qPrintable(run.name), run.loadedMs,
                        run.loadCpu, run.loadStall, run.growthKb * 1024.0 / run.size, run.exportMs, run.exportStall,
                        run.exact ? "exact" : "BYTES DIFFER");
    }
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
