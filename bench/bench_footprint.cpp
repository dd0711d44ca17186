// Start-up to the first painted window, and resident memory after start-up
// and after an hour's worth of polling (36000 reads at 100 ms, each decoded
// and logged), to see that memory stays flat.
// Usage: bench_footprint [--reads N]          (prints figures only)

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <ctime>
#include <unistd.h>

#include "bench/BenchSupport.h"
#include "app/frmMain.h"
#include "link/Frames.h"
#include "link/SerialLink.h"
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
    parser.addOption({QStringLiteral("reads"), QStringLiteral("Reads to run (default 36000)."), QStringLiteral("n"),
                      QStringLiteral("36000")});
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
    frmMain w(dir.path());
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
    std::printf("process start to first paint:     %8.1f ms\n", watch.firstPaintMs);
    std::printf("resident memory after start-up:   %8ld kB\n", rssStart);

    // The receive path of a polling loop, back to back: request out, reply
    // decoded into the boxes, one log line written.
    const QByteArray frame = modbus::ReadRequestFrame(2, 3, 0, 8);
    QEventLoop loop;
    QObject::connect(w.MSComm1, &SerialLink::OnComm, &loop, &QEventLoop::quit);
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    int decoded = 0;
    QElapsedTimer clock;
    clock.start();
    long rssHalf = 0;
    for (int i = 0; i < reads; ++i) {
        w.MSComm1->setRThreshold(modbus::ReadReplyLength(8));
        w.pageAcquisition->txtOutPut->clear();
        w.MSComm1->Output(frame);
        timeout.start(1000);
        loop.exec();
        if (!w.pageAcquisition->txtOutPut->text().isEmpty())
            ++decoded;
        if (i % 30 == 0)
            w.pageHistory->Dosave(); // a log line every 3 s of polling at 100 ms
        if (i == reads / 2)
            rssHalf = bench::StatusKb("VmRSS:");
    }
    const long rssEnd = bench::StatusKb("VmRSS:");
    std::printf("reads %d, decoded %d, in %.1f s\n", reads, decoded, clock.elapsed() / 1000.0);
    std::printf("resident memory halfway:          %8ld kB\n", rssHalf);
    std::printf("resident memory at the end:       %8ld kB  (%+ld kB since start-up)\n", rssEnd, rssEnd - rssStart);
    std::printf("log file: %lld bytes\n", static_cast<long long>(QFileInfo(w.pageHistory->txtFilePath->text()).size()));
    return 0;
}
