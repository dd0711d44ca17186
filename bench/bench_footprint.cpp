// Start-up to the first painted window, and resident memory after start-up
// and after readings through the window's acquisition controller and bus
// master against the simulated module (each decoded, a log line every 15),
// to see that memory stays flat.
// Usage: bench_footprint [--reads N]          (prints figures only; 300 reads take about a minute)

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QDateTime>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <ctime>
#include <unistd.h>

#include "acquisition/AcquisitionController.h"
#include "app/frmMain.h"
#include "bench/BenchSupport.h"
#include "sim/PtyModule.h"

namespace {


// Milliseconds since this process started, from the kernel's own record.
double msSinceProcessStart()
{
    QFile f(QStringLiteral("/proc/self/stat"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = f.readAll();
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    const double startTicks = fields.value(19).toDouble(); // field 22 of the whole line
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return (now.tv_sec + now.tv_nsec / 1e9) * 1000.0 - startTicks * 1000.0 / sysconf(_SC_CLK_TCK);
}

class PaintWatch : public QObject {
public:
    double firstPaintMs = -1;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && firstPaintMs < 0)
            firstPaintMs = msSinceProcessStart();
        return false;
    }
};


} // namespace

int main(int argc, char *argv[])
{
    const double atMain = msSinceProcessStart();
    bench::DefaultToOffscreen();
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("reads"), QStringLiteral("Reads to run (default 300)."), QStringLiteral("n"),
                      QStringLiteral("300")});
    parser.process(app);
    const int reads = parser.value(QStringLiteral("reads")).toInt();

    bench::PrintingSink sink;
    QTemporaryDir dir;
    sim::PtyModule sim(dir.path(), 5);
    if (!sim.start()) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(sim.errorString()));
        return 1;
    }
    bench::WriteCommSet(dir.path(), 5);

    PaintWatch watch;
    QElapsedTimer construction;
    construction.start();
    frmMain w(dir.path());
    const double constructionMs = construction.nsecsElapsed() / 1e6;
    w.installEventFilter(&watch);
    w.show();
    while (watch.firstPaintMs < 0) {
        QEventLoop loop;
        QTimer::singleShot(1, &loop, &QEventLoop::quit);
        loop.exec();
    }
    QApplication::processEvents();
    const long rssStart = bench::StatusKb("VmRSS:");
    std::printf("platform %s\n", qPrintable(QGuiApplication::platformName()));
    std::printf("process start to main():          %8.1f ms\n", atMain);
    std::printf("window construction (port open):  %8.1f ms\n", constructionMs);
    std::printf("process start to first paint:     %8.1f ms\n", watch.firstPaintMs);
    std::printf("resident memory after start-up:   %8ld kB\n", rssStart);

    // Readings through the window's own acquisition controller and bus
    // master, one after the other as a polling loop makes them (each keeps
    // the line for its 200 ms reply window), with a log line every 15.
    acquisition::AcquisitionController &acquisition = *w.Acquisition;
    const QString logPath = QDir(dir.path()).filePath(QStringLiteral("footprint.txt"));
    const acquisition::RequestValues request{2, 3, 0, 8};
    // The log of these readings; its timer stays idle (period 0), the lines
    // are written below.
    acquisition.startLogging(logPath, 0, request);
    int taken = 0, decoded = 0, logFailures = 0;
    long rssHalf = 0;
    QEventLoop loop;
    QObject::connect(&acquisition, &acquisition::AcquisitionController::readingTaken, &loop,
                     [&](const acquisition::TemperatureReading &reading) {
                         ++taken;
                         if (reading.valid() && reading.decoded.boxes.size() == request.count)
                             ++decoded;
                         if (taken % 15 == 0 && !acquisition.writeLogLine(QDateTime::currentDateTime()).isEmpty())
                             ++logFailures;
                         if (taken == reads / 2)
                             rssHalf = bench::StatusKb("VmRSS:");
                         if (taken < reads)
                             acquisition.readOnce(request);
                         else
                             loop.quit();
                     });
    QElapsedTimer clock;
    clock.start();
    if (reads > 0) {
        acquisition.readOnce(request);
        loop.exec();
    }
    const long rssEnd = bench::StatusKb("VmRSS:");
    std::printf("reads %d, decoded %d, in %.1f s (%.1f ms a reading)\n", taken, decoded, clock.elapsed() / 1000.0,
                taken ? double(clock.elapsed()) / taken : 0.0);
    std::printf("resident memory halfway:          %8ld kB\n", rssHalf);
    std::printf("resident memory at the end:       %8ld kB  (%+ld kB since start-up)\n", rssEnd, rssEnd - rssStart);
    std::printf("log file: %lld bytes, %d lines not written\n", static_cast<long long>(QFileInfo(logPath).size()),
                logFailures);
    return 0;
}
