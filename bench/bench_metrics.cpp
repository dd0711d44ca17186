// bench_metrics: the logger's metrics endpoint with 64 modules.
//
//   build/bench/bench_metrics [--seconds N] [--scrapes N]
//
// tq7140k-logger polls 64 simulated modules (stations 1..64 on one
// pseudo-terminal, in this process) every 2 s, every channel with limits,
// and logs each every 3 s; no MQTT.
// 1. Answer time: once every module has been read, N sequential GET /metrics
//    (default 200) over a fresh TCP connection each, from the request's first
//    byte to the end of the answer: median, 95th percentile, largest, size.
// 2. CPU: the logger's CPU share of one core over N seconds (default 60,
//    after 10 s of warm-up) with the endpoint on but not asked, then with a
//    scrape every second (as a Prometheus at scrape_interval 1s would).
// Prints figures; never fails on speed.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QEventLoop>
#include <QTcpSocket>
#include <QTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <csignal>
#include <unistd.h>

#include "bench/BenchSupport.h"
#include "sim/PtyModule.h"
#include "tests/support/Broker.h"

namespace {

constexpr int kPort = 13;
constexpr int kModules = 64;


QString Config(int metricsPort)
{
    QString text = QStringLiteral("[bus]\nport=COM%1\nbaud=115200\n").arg(kPort);
    for (int station = 1; station <= kModules; ++station)
        text += QStringLiteral("[module/m%1]\nstation=%1\npoll_ms=2000\nlog_s=3\nhigh=90\nlow=0\nhysteresis=0.5\ndelay_s=5\n")
                    .arg(station);
    if (metricsPort != 0)
        text += QStringLiteral("[metrics]\nlisten=127.0.0.1:%1\n").arg(metricsPort);
    return text;
}

// One GET /metrics: the answer (empty on failure) and its time in ms.
QByteArray Scrape(int port, double *ms)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    if (!brokertest::WaitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 10000))
        return {};
    QElapsedTimer clock;
    clock.start();
    socket.write("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray answer;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { answer += socket.readAll(); });
    // Complete once the body is in as long as Content-Length says (the
    // server may keep the connection), or the connection closed.
    const auto complete = [&] {
        const qsizetype head = answer.indexOf("\r\n\r\n");
        if (head < 0)
            return false;
        const QByteArray headers = answer.left(head).toLower();
        const qsizetype at = headers.indexOf("content-length:");
        if (at < 0)
            return answer.endsWith("0\r\n\r\n");
        const qsizetype end = headers.indexOf('\r', at);
        const qsizetype length = headers.mid(at + 15, end < 0 ? -1 : end - at - 15).trimmed().toLongLong();
        return answer.size() >= head + 4 + length;
    };
    // Ended by the answer itself, not by a polling period, so the time is the server's.
    QEventLoop loop;
    QObject::connect(&socket, &QTcpSocket::readyRead, &loop, [&] {
        if (complete())
            loop.quit();
    }, Qt::QueuedConnection);
    QObject::connect(&socket, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    if (!complete())
        loop.exec();
    *ms = clock.nsecsElapsed() / 1e6;
    return complete() ? answer : QByteArray();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int seconds = 60;
    int scrapes = 200;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--seconds"))
            seconds = args[i + 1].toInt();
        if (args[i] == QLatin1String("--scrapes"))
            scrapes = args[i + 1].toInt();
    }
    const QString program = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../tq7140k-logger"));
    if (!QFileInfo(program).isExecutable()) {
        std::fprintf(stderr, "bench_metrics: %s not built\n", qPrintable(program));
        return 2;
    }
    QTemporaryDir dir;
    sim::PtyModule line(dir.path(), kPort);
    line.module().setStation(1);
    for (int station = 2; station <= kModules; ++station)
        line.addStation(static_cast<std::uint8_t>(station));
    for (sim::Module *m : line.modules())
        for (int ch = 1; ch <= sim::kChannels; ++ch)
            m->setTemperature(ch, 20.0 + m->station() / 10.0 + ch);
    if (!line.start()) {
        std::fprintf(stderr, "bench_metrics: %s\n", qPrintable(line.errorString()));
        return 1;
    }

    const QString conf = dir.filePath(QStringLiteral("logger.conf"));
    auto write = [&](int metricsPort) {
        QFile f(conf);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(Config(metricsPort).toUtf8());
    };
        const int metricsPort = brokertest::FreePort();
    write(metricsPort);
    QProcess logger;
    logger.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    logger.start(program, {QStringLiteral("--config"), conf, QStringLiteral("--data"), dir.path()});
    if (!logger.waitForStarted(10000))
        return 1;
    const qint64 pid = logger.processId();
    auto cpuOver = [&](int metricsPort) {
        const double start = bench::CpuSecondsOf(pid);
        QElapsedTimer clock;
        clock.start();
        int n = 0;
        while (clock.elapsed() < seconds * 1000LL) {
            if (metricsPort != 0) {
                double ms = 0;
                Scrape(metricsPort, &ms);
                ++n;
            }
            const qint64 next = 1000LL * (clock.elapsed() / 1000 + 1);
            brokertest::WaitUntil([&] { return clock.elapsed() >= next; }, 2000);
        }
        const double cpu = bench::CpuSecondsOf(pid) - start;
        return std::pair<double, int>{100.0 * cpu / (clock.elapsed() / 1000.0), n};
    };

    std::printf("bench_metrics: %d modules at 2 s, 8 channels each with limits, %d s per CPU figure\n", kModules, seconds);
    brokertest::WaitUntil([] { return false; }, 10000); // warm-up
    const auto off = cpuOver(0);
    std::printf("logger CPU, metrics on but not scraped: %.3f %% of one core\n", off.first);

    // Answer time, then CPU with a scrape a second.
    if (!brokertest::WaitUntil([&] { return brokertest::Accepts(metricsPort); }, 30000)) {
        std::fprintf(stderr, "bench_metrics: the endpoint does not answer\n");
        return 1;
    }
    double ms = 0;
    // Until every module's temperatures are in.
    brokertest::WaitUntil([&] { return Scrape(metricsPort, &ms).count("tq7140k_temperature_celsius{") >= kModules * 8; },
                          60000);
    QList<double> times;
    qsizetype size = 0;
    qsizetype series = 0;
    for (int i = 0; i < scrapes; ++i) {
        const QByteArray answer = Scrape(metricsPort, &ms);
        if (answer.isEmpty())
            continue;
        size = answer.size();
        series = answer.count("tq7140k_temperature_celsius{");
        times << ms;
    }
    std::sort(times.begin(), times.end());
    if (!times.isEmpty())
        std::printf("GET /metrics, %lld answers (%lld temperatures each): median %.2f ms, 95th percentile %.2f ms, "
                    "largest %.2f ms; %lld bytes\n",
                    static_cast<long long>(times.size()), static_cast<long long>(series), times[times.size() / 2],
                    times[qMin(times.size() - 1, times.size() * 95 / 100)], times.last(), static_cast<long long>(size));
    const auto on = cpuOver(metricsPort);
    std::printf("logger CPU, metrics on with %d scrapes: %.3f %% of one core\n", on.second, on.first);
    logger.terminate();
    logger.waitForFinished(10000);
    return 0;
}
