// How long "查找模块" takes against the simulated module on a pseudo-terminal:
// a silent bus over the whole range at both baud rates (the longest scan), a
// module found with "找到一个即停止" early and at the very last probe, and the
// time from finding it to the end of the scan; CPU beside each. The scan goes
// through the bus master, as in the program.
// Usage: bench_scan [--last N]      (last station, 247 by default; prints figures only)

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <cstdio>

#include "bench/BenchSupport.h"
#include "bus/BusMaster.h"
#include "link/SerialLink.h"
#include "scan/BusScan.h"
#include "sim/PtyModule.h"

namespace {

struct Result {
    bool ok = false;
    qint64 ms = 0;
    qint64 foundToEndMs = -1;
    int probes = 0;
    int hits = 0;
    double cpu = 0;
};

// moduleStation 0: nobody answers.
Result runScan(int lastStation, int moduleStation, int moduleBaud, bool stopAtFirst)
{
    Result r;
    QTemporaryDir dir;
    sim::PtyModule module(dir.path(), 5);
    if (!module.start()) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(module.errorString()));
        return r;
    }
    module.module().setStation(static_cast<std::uint8_t>(moduleStation > 0 ? moduleStation : 250));
    module.module().setBaudRate(moduleBaud);
    SerialLink link(dir.path());
    link.setCommPort(5);
    link.setSettings(QStringLiteral("19200,N,8,1"));
    if (!link.setPortOpen(true)) {
        std::fprintf(stderr, "the port on the simulator did not open\n");
        return r;
    }
    scan::ScanPlan plan;
    plan.lastStation = lastStation;
    for (int baud : {9600, 19200})
        plan.rates.append({baud, scan::DefaultReplyTimeoutMs(baud)});
    plan.stopAtFirst = stopAtFirst;

    bus::BusMaster master(&link);
    scan::BusScan busScan(master);
    QEventLoop loop;
    QElapsedTimer clock;
    qint64 foundAt = -1;
    QObject::connect(&busScan, &scan::BusScan::found, [&] {
        if (foundAt < 0)
            foundAt = clock.elapsed();
    });
    QObject::connect(&busScan, &scan::BusScan::finished, &loop, [&] {
        r.ms = clock.elapsed();
        loop.quit();
    });
    const double cpu0 = bench::CpuSeconds();
    clock.start();
    if (const QString refusal = busScan.start(plan); !refusal.isEmpty()) {
        std::fprintf(stderr, "refused: %s\n", qPrintable(refusal));
        return r;
    }
    loop.exec();
    r.cpu = bench::CpuSeconds() - cpu0;
    r.ok = true;
    r.probes = busScan.probesDone();
    r.hits = static_cast<int>(busScan.hits().size());
    r.foundToEndMs = foundAt >= 0 ? r.ms - foundAt : -1;
    return r;
}

void print(const char *what, const Result &r)
{
    if (!r.ok) {
        std::printf("%-44s failed\n", what);
        return;
    }
    std::printf("%-44s %7.2f s  %3d probes  %d found", what, r.ms / 1000.0, r.probes, r.hits);
    if (r.foundToEndMs >= 0)
        std::printf("  ended %lld ms after finding", static_cast<long long>(r.foundToEndMs));
    std::printf("  CPU %.2f s\n", r.cpu);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("last"), QStringLiteral("Last station scanned (default 247)."), QStringLiteral("n"),
                      QStringLiteral("247")});
    parser.process(app);
    const int last = std::clamp(parser.value(QStringLiteral("last")).toInt(), 1, scan::kLastScanStation);
    bench::PrintingSink sink;

    scan::ScanPlan plan;
    plan.lastStation = last;
    for (int baud : {9600, 19200})
        plan.rates.append({baud, scan::DefaultReplyTimeoutMs(baud)});
    std::printf("scanning stations 1-%d at 9600 and 19200 baud (time-outs 100 and 60 ms): at most %.2f s when silent\n",
                last, scan::SilentScanMs(plan) / 1000.0);
    print("silent bus, whole range", runScan(last, 0, 9600, false));
    const int early = std::min(37, last);
    print(qPrintable(QStringLiteral("station %1 at 9600, stop at first").arg(early)), runScan(last, early, 9600, true));
    print(qPrintable(QStringLiteral("station %1 at 19200, stop at first").arg(last)), runScan(last, last, 19200, true));
    print(qPrintable(QStringLiteral("station %1 at 9600, whole range").arg(early)), runScan(last, early, 9600, false));
    return 0;
}
