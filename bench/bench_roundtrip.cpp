// Round trip of one register read over a pseudo-terminal against the module
// simulator, side by side with the peers people use instead:
//   - this tool: a bus::RegisterRead of the temperature read handed to the
//     bus master, until its Result (the reply checked) and decoded;
//   - a libmodbus RTU client reading the same eight registers;
//   - mbpoll, one process per read (its figure includes starting the process);
// and the same read over the network on loopback, the simulator serving its
// line on 127.0.0.1 too (--tcp, --modbus-tcp):
//   - this tool through a port rtu-tcp://127.0.0.1:P (RTU frames over TCP),
//   - this tool through a port modbus-tcp://127.0.0.1:P (MBAP),
//   - a libmodbus Modbus TCP client against the same.
// Usage: bench_roundtrip [--requests N] [--bus-requests N] [--mbpoll-requests N] [--sim PATH]
//        (prints figures only)

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

#ifdef TQ_HAVE_LIBMODBUS
#include <modbus.h>
#endif

#include "bus/BusMaster.h"
#include "link/NetworkTransports.h"
#include "link/SerialLink.h"
#include "messages/TemperatureRead.h"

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
    SimProcess(const QString &program, const QString &dir, quint16 rtuTcp, quint16 modbusTcp)
    {
        m_process.setProgram(program);
        m_process.setArguments({QStringLiteral("--dir"), dir, QStringLiteral("--port"), QStringLiteral("5"),
                                QStringLiteral("--tcp"), QString::number(rtuTcp), QStringLiteral("--modbus-tcp"),
                                QString::number(modbusTcp)});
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

// The program's own path: a register read of the eight temperatures handed
// to the bus master, timed from submit() to its Result (valid and decoded).
// The next read is handed over only once the line is free again, after the
// read's 200 ms reply window, so each figure is one request on a quiet line.
// endpoint: empty for the simulator's terminal as port 5, else the
// network endpoint the link is given.
Stats ours(const QString &dir, int requests, const QString &endpoint = {})
{
    Stats stats{endpoint.isEmpty() ? QStringLiteral("this tool (bus master, RegisterRead)")
                                   : QStringLiteral("this tool over %1").arg(endpoint.section(QLatin1Char(':'), 0, 0)),
                {}, 0};
    SerialLink link(dir);
    bus::BusMaster master(&link);
    link.setSettings(QStringLiteral("19200,N,8,1"));
    if (endpoint.isEmpty())
        link.setCommPort(5);
    else
        link.setEndpoint(endpoint);
    if (!link.setPortOpen(true) && !endpoint.isEmpty()) {
        // A network port connects in the background.
        QEventLoop connecting;
        QObject::connect(&link, &SerialLink::openChanged, &connecting, &QEventLoop::quit);
        QTimer::singleShot(10000, &connecting, &QEventLoop::quit);
        connecting.exec();
    }
    if (!link.PortOpen()) {
        std::fprintf(stderr, "%s: %s\n", endpoint.isEmpty() ? "port 5" : qPrintable(endpoint), qPrintable(link.LastError()));
        stats.failures = requests;
        return stats;
    }
    const message::temperature_read::Request request{2, 3, 0, 8};
    const QByteArray frame = message::temperature_read::Frame(request);
    const QLocale locale;
    QEventLoop loop;
    QObject::connect(&master, &bus::Bus::lineFree, &loop, &QEventLoop::quit);
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    for (int i = 0; i < requests; ++i) {
        double ms = -1;
        bool decoded = false;
        QElapsedTimer t;
        t.start();
        master.submit(bus::RegisterRead(frame), &loop, [&](const bus::Result &r) {
            ms = t.nsecsElapsed() / 1e6;
            decoded = r.valid()
                && message::temperature_read::Decode(r.reply, request, locale).boxes.size() == request.count;
        });
        limit.start(5000);
        loop.exec();
        if (decoded)
            stats.ms.push_back(ms);
        else
            ++stats.failures;
    }
    return stats;
}

#ifdef TQ_HAVE_LIBMODBUS
// `requests` reads of station 2's eight registers through a libmodbus context
// (RTU or TCP); the context is freed.
Stats libmodbusReads(const QString &name, modbus_t *ctx, int requests)
{
    Stats stats{name, {}, 0};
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

Stats libmodbus(const QString &device, int requests)
{
    return libmodbusReads(QStringLiteral("libmodbus RTU client"),
                          modbus_new_rtu(device.toLocal8Bit().constData(), 19200, 'N', 8, 1), requests);
}

Stats libmodbusTcp(quint16 port, int requests)
{
    return libmodbusReads(QStringLiteral("libmodbus Modbus TCP client"), modbus_new_tcp("127.0.0.1", port), requests);
}
#endif

// A TCP port on 127.0.0.1 that nothing listens on now.
quint16 FreePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost) ? probe.serverPort() : 0;
}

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
    QCoreApplication app(argc, argv);
    network::Register();
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("requests"), QStringLiteral("Reads per client (default 1000)."), QStringLiteral("n"),
                      QStringLiteral("1000")});
    parser.addOption({QStringLiteral("bus-requests"),
                      QStringLiteral("Reads through the bus master (default 200; each keeps the line 200 ms)."),
                      QStringLiteral("n"), QStringLiteral("200")});
    parser.addOption({QStringLiteral("mbpoll-requests"), QStringLiteral("Reads for mbpoll (default 100)."),
                      QStringLiteral("n"), QStringLiteral("100")});
    parser.addOption({QStringLiteral("sim"), QStringLiteral("The simulator program."), QStringLiteral("path"),
                      QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../tq7140k-sim"))});
    parser.process(app);
    const int requests = parser.value(QStringLiteral("requests")).toInt();

    QTemporaryDir dir;

    const quint16 rtuTcp = FreePort();
    quint16 modbusTcp = FreePort();
    while (modbusTcp == rtuTcp)
        modbusTcp = FreePort();
    SimProcess sim(parser.value(QStringLiteral("sim")), dir.path(), rtuTcp, modbusTcp);
    if (!sim.ok()) {
        std::fprintf(stderr, "the simulator did not start (%s)\n", qPrintable(parser.value(QStringLiteral("sim"))));
        return 1;
    }
    std::printf("round trip of a read of 8 registers at 19200 baud over a pseudo-terminal, simulator %s\n",
                qPrintable(sim.device()));
    std::vector<Stats> all;
    all.push_back(ours(dir.path(), parser.value(QStringLiteral("bus-requests")).toInt()));
#ifdef TQ_HAVE_LIBMODBUS
    all.push_back(libmodbus(sim.device(), requests));
#else
    std::printf("built without libmodbus (apt-get install libmodbus-dev); skipped\n");
#endif
    all.push_back(mbpoll(sim.device(), parser.value(QStringLiteral("mbpoll-requests")).toInt()));
    for (const Stats &s : all)
        print(s);

    std::printf("\nthe same read on loopback: the simulator on 127.0.0.1:%d (RTU over TCP) and :%d (Modbus TCP)\n",
                rtuTcp, modbusTcp);
    std::vector<Stats> net;
    const int busRequests = parser.value(QStringLiteral("bus-requests")).toInt();
    net.push_back(ours(dir.path(), busRequests, QStringLiteral("rtu-tcp://127.0.0.1:%1").arg(rtuTcp)));
    net.push_back(ours(dir.path(), busRequests, QStringLiteral("modbus-tcp://127.0.0.1:%1").arg(modbusTcp)));
#ifdef TQ_HAVE_LIBMODBUS
    net.push_back(libmodbusTcp(modbusTcp, requests));
#endif
    for (const Stats &s : net)
        print(s);
    return 0;
}
