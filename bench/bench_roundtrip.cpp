// Round trip of one register read over a pseudo-terminal against the module
// simulator, side by side with the peers people use instead:
//   - this tool's link: request written → reply taken in and decoded
//     (the receive path of the window, without ReadModule's fixed 200 ms wait);
//   - a libmodbus RTU client reading the same eight registers;
//   - mbpoll, one process per read (its figure includes starting the process).
// Usage: bench_roundtrip [--requests N] [--sim PATH]     (prints figures only)

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

#ifdef TQ_HAVE_LIBMODBUS
#include <modbus.h>
#endif

#include "bench/BenchSupport.h"
#include "app/frmMain.h"
#include "link/Frames.h"
#include "link/SerialLink.h"

namespace {


struct Stats {
    QString who;
    std::vector<double> ms;
    int failures = 0;
};

void print(const Stats &s)
{
    if (s.ms.empty()) {
        std::printf("%-34s no successful reads (%d failed)\n", qPrintable(s.who), s.failures);
        return;
    }
    std::vector<double> v = s.ms;
    std::sort(v.begin(), v.end());
    const auto at = [&v](double q) { return v[std::min(v.size() - 1, static_cast<size_t>(q * (v.size() - 1) + 0.5))]; };
    std::printf("%-34s n=%5zu  median %7.3f ms  p99 %7.3f ms  max %7.3f ms  failed %d\n", qPrintable(s.who), v.size(),
                at(0.5), at(0.99), v.back(), s.failures);
}

// The simulator program on its own pseudo-terminal, as ports/COM5 of dir.
class SimProcess {
public:
    SimProcess(const QString &program, const QString &dir)
    {
        m_process.setProgram(program);
        m_process.setArguments({QStringLiteral("--dir"), dir, QStringLiteral("--port"), QStringLiteral("5")});
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.start();
        m_link = QDir(dir).filePath(QStringLiteral("ports/COM5"));
        QElapsedTimer t;
        t.start();
        while (!QFileInfo(m_link).exists() && t.elapsed() < 10000) {
            QEventLoop loop;
            QTimer::singleShot(20, &loop, &QEventLoop::quit);
            loop.exec();
        }
    }
    ~SimProcess()
    {
        m_process.terminate();
        m_process.waitForFinished(3000);
    }
    bool ok() const { return QFileInfo(m_link).exists(); }
    QString device() const { return QFileInfo(m_link).canonicalFilePath(); }

private:
    QProcess m_process;
    QString m_link;
};

Stats ours(const QString &dir, int requests)
{
    Stats stats{QStringLiteral("this tool (link + decoder)"), {}, 0};
    frmMain w(dir);
    if (!w.MSComm1->PortOpen()) {
        stats.failures = requests;
        return stats;
    }
    const QByteArray frame = modbus::ReadRequestFrame(2, 3, 0, 8);
    QEventLoop loop;
    bool answered = false;
    // Connected after the window's own handler, so it runs once the reply is
    // decoded into the boxes.
    QObject::connect(w.MSComm1, &SerialLink::OnComm, &loop, [&] {
        answered = true;
        loop.quit();
    });
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    for (int i = 0; i < requests; ++i) {
        w.MSComm1->setInBufferCount(0);
        w.MSComm1->setRThreshold(modbus::ReadReplyLength(8));
        answered = false;
        QElapsedTimer t;
        t.start();
        w.MSComm1->Output(frame);
        timeout.start(1000);
        loop.exec();
        const double ms = t.nsecsElapsed() / 1e6;
        if (answered && !w.pageAcquisition->txtOutPut->text().isEmpty())
            stats.ms.push_back(ms);
        else
            ++stats.failures;
    }
    return stats;
}

#ifdef TQ_HAVE_LIBMODBUS
Stats libmodbus(const QString &device, int requests)
{
    Stats stats{QStringLiteral("libmodbus RTU client"), {}, 0};
    modbus_t *ctx = modbus_new_rtu(device.toLocal8Bit().constData(), 19200, 'N', 8, 1);
    if (!ctx || modbus_connect(ctx) != 0) {
        stats.failures = requests;
        if (ctx)
            modbus_free(ctx);
        return stats;
    }
    modbus_set_slave(ctx, 2);
    modbus_set_response_timeout(ctx, 1, 0);
    std::uint16_t regs[8];
    for (int i = 0; i < requests; ++i) {
        QElapsedTimer t;
        t.start();
        const int got = modbus_read_registers(ctx, 0, 8, regs);
        const double ms = t.nsecsElapsed() / 1e6;
        if (got == 8)
            stats.ms.push_back(ms);
        else
            ++stats.failures;
    }
    modbus_close(ctx);
    modbus_free(ctx);
    return stats;
}
#endif

Stats mbpoll(const QString &device, int requests)
{
    Stats stats{QStringLiteral("mbpoll (one process per read)"), {}, 0};
    const QString program = QStandardPaths::findExecutable(QStringLiteral("mbpoll"));
    if (program.isEmpty()) {
        std::printf("mbpoll not installed (apt-get install mbpoll); skipped\n");
        return stats;
    }
    const QStringList args{QStringLiteral("-m"), QStringLiteral("rtu"), QStringLiteral("-a"), QStringLiteral("2"),
                           QStringLiteral("-0"), QStringLiteral("-r"), QStringLiteral("0"), QStringLiteral("-c"),
                           QStringLiteral("8"), QStringLiteral("-t"), QStringLiteral("4"), QStringLiteral("-b"),
                           QStringLiteral("19200"), QStringLiteral("-P"), QStringLiteral("none"), QStringLiteral("-1"),
                           QStringLiteral("-q"), device};
    for (int i = 0; i < requests; ++i) {
        QProcess p;
        QElapsedTimer t;
        t.start();
        p.start(program, args);
        p.waitForFinished(5000);
        const double ms = t.nsecsElapsed() / 1e6;
        if (p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
            stats.ms.push_back(ms);
        else
            ++stats.failures;
    }
    return stats;
}

} // namespace

int main(int argc, char *argv[])
{
    bench::DefaultToOffscreen();
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("requests"), QStringLiteral("Reads per client (default 1000)."), QStringLiteral("n"),
                      QStringLiteral("1000")});
    parser.addOption({QStringLiteral("mbpoll-requests"), QStringLiteral("Reads for mbpoll (default 100)."),
                      QStringLiteral("n"), QStringLiteral("100")});
    parser.addOption({QStringLiteral("sim"), QStringLiteral("The simulator program."), QStringLiteral("path"),
                      QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../tq7140k-sim"))});
    parser.process(app);
    const int requests = parser.value(QStringLiteral("requests")).toInt();

    bench::PrintingSink sink;
    QTemporaryDir dir;
    bench::WriteCommSet(dir.path(), 5);

    SimProcess sim(parser.value(QStringLiteral("sim")), dir.path());
    if (!sim.ok()) {
        std::fprintf(stderr, "the simulator did not start (%s)\n", qPrintable(parser.value(QStringLiteral("sim"))));
        return 1;
    }
    std::printf("round trip of a read of 8 registers at 19200 baud over a pseudo-terminal, simulator %s\n",
                qPrintable(sim.device()));
    std::vector<Stats> all;
    all.push_back(ours(dir.path(), requests));
#ifdef TQ_HAVE_LIBMODBUS
    all.push_back(libmodbus(sim.device(), requests));
#else
    std::printf("built without libmodbus (apt-get install libmodbus-dev); skipped\n");
#endif
    all.push_back(mbpoll(sim.device(), parser.value(QStringLiteral("mbpoll-requests")).toInt()));
    for (const Stats &s : all)
        print(s);
    return 0;
}
