// bench_logger: the logger program as it runs for days, and its publishing
// capacity.
//
//   build/bench/bench_logger [--seconds N] [--burst-seconds N] [--lines L] [--ser2net K] [--reply-ms N] [--callgrind FILE] [--program PATH] [--help]
//
// 1. Steady: tq7140k-logger polls 8 simulated modules (stations 2..9 on one
//    pseudo-terminal, in this process) at 1 s, logs each every 3 s and
//    publishes every reading to a real mosquitto on 127.0.0.1. After 10 s of
//    warm-up, the logger's CPU share of one core (its CPU time, not the
//    wall clock), its resident memory and how often it was woken are taken
//    from /proc over N seconds (default 600), with the machine's load; at the
//    end, what the resident memory is: mapped files (the program and its
//    libraries) and anonymous memory (heaps, stacks).
//    --lines L: L lines ([bus/l1]..) of 8 modules each, each line its own
//    pseudo-terminal, all in one logger (the burst is then left out).
//    --ser2net K: K of the L lines reached through ser2net (one each, started
//    here on 127.0.0.1 in front of the line's terminal): port=rtu-tcp://…
//    instead of the terminal; ser2net's own CPU is printed beside.
//    --reply-ms N: each reply goes out N ms after its request, as on a real
//    line (at 19200 baud the request and the reply are about 16 ms on the
//    wire); by default the simulated modules answer at once.
//    --callgrind FILE: the logger runs under valgrind's callgrind, which
//    counts the instructions of the measured stretch only (repeatable on a
//    loaded machine, unlike the CPU time): printed as instructions a second;
//    FILE is kept for callgrind_annotate. The CPU and memory figures then
//    are valgrind's, not the logger's.
//    --program PATH: another tq7140k-logger (an earlier build, for before and after).
//    Then, with one line and without callgrind, the floor: a thread of this
//    bench keeps the same rhythm (8 requests and replies a second, a 4 ms
//    gap between them) with no other work, for 30 s, and its own CPU share
//    is printed beside the logger's: on a virtual machine, a wake-up from
//    idle costs more than the logger's work per reading.
// 2. Burst: the broker is stopped while the logger polls the 8 modules every
//    50 ms, so readings pile up in its queue for N seconds (default 30); then
//    the broker comes back and the time until a subscriber has them all gives
//    the readings a second the logger publishes to a local broker.
// Prints figures; never fails on speed.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <functional>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "bench/BenchSupport.h"
#include "sim/PtyModule.h"
#include "tests/support/Broker.h"
#include "tests/support/Ser2net.h"

namespace {

constexpr int kPort = 12;

// Resident kB of another process.
long RssKbOf(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

// The times another process went to sleep and was woken (voluntary context
// switches): with a program that mostly waits, what its CPU time follows.
long long WakeupsOf(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("voluntary_ctxt_switches:"))
            return line.mid(24).trimmed().toLongLong();
    return -1;
}

// Resident kB of another process in mapped files and in anonymous memory.
struct Resident {
    long file = -1;
    long anonymous = -1;
};
Resident ResidentOf(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    Resident r;
    if (!f.open(QIODevice::ReadOnly))
        return r;
    long rss = -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        const long kb = line.mid(line.indexOf(':') + 1).trimmed().split(' ').value(0).toLong();
        if (line.startsWith("Rss:"))
            rss = kb;
        else if (line.startsWith("Anonymous:"))
            r.anonymous = kb;
    }
    if (rss >= 0 && r.anonymous >= 0)
        r.file = rss - r.anonymous;
    return r;
}

// What merely keeping the line's rhythm costs on this machine, with none of
// the logger's work: a thread sleeps to the start of each second, then for
// each of `readings` modules writes a request to a peer thread, sleeps until
// its 21-byte reply, and sleeps the 4 ms frame gap; its own CPU time over
// `seconds` is the floor under the logger's figure (a wake-up of an idle
// virtual machine can cost more than the work it wakes for).
struct Floor {
    double percent = -1;
    double wakeupsPerSecond = 0;
};
double ThreadCpuSeconds()
{
    QFile f(QStringLiteral("/proc/thread-self/schedstat"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().split(' ').value(0).toDouble() / 1e9 : -1;
}
Floor RhythmFloor(int readings, int seconds)
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
        return {};
    std::thread peer([fd = pair[1]] {
        char request[8];
        const char reply[21] = {};
        while (::read(fd, request, sizeof request) == sizeof request)
            if (::write(fd, reply, sizeof reply) != sizeof reply)
                break;
    });
    Floor floor;
    std::thread rhythm([&, fd = pair[0]] {
        const auto sleepMs = [](int ms) { ::poll(nullptr, 0, ms); };
        const auto awaitReply = [fd] {
            pollfd p{fd, POLLIN, 0};
            char reply[21];
            std::size_t got = 0;
            while (got < sizeof reply && ::poll(&p, 1, 1000) == 1) {
                const ssize_t n = ::read(fd, reply + got, sizeof reply - got);
                if (n <= 0)
                    return;
                got += std::size_t(n);
            }
        };
        const char request[8] = {};
        QElapsedTimer clock;
        clock.start();
        const double cpuStart = ThreadCpuSeconds();
        for (int second = 1; second <= seconds; ++second) {
            for (int r = 0; r < readings; ++r) {
                if (::write(fd, request, sizeof request) != sizeof request)
                    return;
                awaitReply();
                if (r + 1 < readings)
                    sleepMs(4);
            }
            sleepMs(int(std::max<qint64>(1, second * 1000 - clock.elapsed())));
        }
        floor.percent = 100.0 * (ThreadCpuSeconds() - cpuStart) / (clock.elapsed() / 1000.0);
        floor.wakeupsPerSecond = 2.0 * readings;
    });
    rhythm.join();
    ::shutdown(pair[0], SHUT_RDWR);
    peer.join();
    ::close(pair[0]);
    ::close(pair[1]);
    return floor;
}

// The machine's load average over the last minute: the figures mean less on a busy machine.
QByteArray LoadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().split(' ').value(0) : QByteArray("?");
}


// Steps run one after the other from the event loop, each polled every 20 ms
// until it says it is done.
class Script : public QObject {
public:
    void step(const QString &name, std::function<bool()> done, int timeoutMs = 60000)
    {
        m_steps.append({name, std::move(done), timeoutMs});
    }
    void wait(int ms)
    {
        step(QStringLiteral("wait"), [this, ms] { return m_since.elapsed() >= ms; }, ms + 60000);
    }
    void run()
    {
        m_since.start();
        connect(&m_timer, &QTimer::timeout, this, &Script::poll);
        m_timer.start(20);
    }

private:
    struct Step {
        QString name;
        std::function<bool()> done;
        int timeoutMs;
    };
    void poll()
    {
        if (m_at >= m_steps.size()) {
            m_timer.stop();
            QCoreApplication::exit(0);
            return;
        }
        if (m_steps[m_at].done()) {
            ++m_at;
            m_since.restart();
            return;
        }
        if (m_since.elapsed() > m_steps[m_at].timeoutMs) {
            std::fprintf(stderr, "bench_logger: step \"%s\" did not finish\n", qPrintable(m_steps[m_at].name));
            m_timer.stop();
            QCoreApplication::exit(1);
        }
    }
    QList<Step> m_steps;
    qsizetype m_at = 0;
    QTimer m_timer;
    QElapsedTimer m_since;
};

// `endpoints[l]`: line l+1's port as rtu-tcp://…; empty: its terminal's number.
QString Config(int mqttPort, int pollMs, int queue, int lines, const QStringList &endpoints = {})
{
    QString text;
    if (lines == 1) {
        text = QStringLiteral("[bus]\nport=COM%1\nbaud=19200\n").arg(kPort);
        for (int station = 2; station <= 9; ++station)
            text += QStringLiteral("[module/m%1]\nstation=%1\npoll_ms=%2\nlog_s=3\n").arg(station).arg(pollMs);
    }
    for (int l = 1; lines > 1 && l <= lines; ++l) {
        const QString endpoint = l - 1 < endpoints.size() ? endpoints[l - 1] : QString();
        text += endpoint.isEmpty() ? QStringLiteral("[bus/l%1]\nport=COM%2\nbaud=19200\n").arg(l).arg(kPort + l - 1)
                                   : QStringLiteral("[bus/l%1]\nport=%2\nbaud=19200\n").arg(l).arg(endpoint);
        for (int station = 2; station <= 9; ++station)
            text += QStringLiteral("[module/l%1m%2]\nbus=l%1\nstation=%2\npoll_ms=%3\nlog_s=3\n").arg(l).arg(station).arg(pollMs);
    }
    text += QStringLiteral("[mqtt]\nhost=127.0.0.1\nport=%1\nprefix=bench\nqueue=%2\n").arg(mqttPort).arg(queue);
    return text;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (app.arguments().contains(QLatin1String("--help")) || app.arguments().contains(QLatin1String("-h"))) {
        std::printf("usage: bench_logger [--seconds N] [--burst-seconds N] [--lines L] [--ser2net K] [--reply-ms N] [--callgrind FILE] [--program PATH]\n"
                    "  --seconds N        the steady run's measured stretch (default 600), after 10 s of warm-up\n"
                    "  --burst-seconds N  how long the broker stays away in the burst (default 30; 0: no burst)\n"
                    "  --lines L          L lines of 8 modules each in one logger (1..32; no burst)\n"
                    "  --ser2net K        K of the L lines through ser2net started here on 127.0.0.1\n"
                    "  --reply-ms N       each reply N ms after its request, as on a real line (default 0: at once)\n"
                    "  --callgrind FILE   the logger under callgrind: instructions a second of the steady run\n"
                    "  --program PATH     another tq7140k-logger (an earlier build, for before and after)\n");
        return 0;
    }
    int seconds = 600;
    int burstSeconds = 30;
    int lines = 1;
    int throughSer2net = 0;
    int replyMs = 0;
    QString callgrind;
    QString programGiven;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--seconds"))
            seconds = args[i + 1].toInt();
        if (args[i] == QLatin1String("--burst-seconds"))
            burstSeconds = args[i + 1].toInt();
        if (args[i] == QLatin1String("--lines"))
            lines = std::clamp(args[i + 1].toInt(), 1, 32);
        if (args[i] == QLatin1String("--ser2net"))
            throughSer2net = std::max(0, args[i + 1].toInt());
        if (args[i] == QLatin1String("--reply-ms"))
            replyMs = std::clamp(args[i + 1].toInt(), 0, 150);
        if (args[i] == QLatin1String("--program"))
            programGiven = QFileInfo(args[i + 1]).absoluteFilePath();
        if (args[i] == QLatin1String("--callgrind"))
            callgrind = QFileInfo(args[i + 1]).absoluteFilePath();
    }
    if (lines > 1)
        burstSeconds = 0;
    if (throughSer2net > 0 && lines == 1) {
        std::fprintf(stderr, "bench_logger: --ser2net needs --lines 2 or more\n");
        return 2;
    }
    throughSer2net = std::min(throughSer2net, lines);
    if (throughSer2net > 0 && ser2nettest::Ser2net::Program().isEmpty()) {
        std::fprintf(stderr, "bench_logger: ser2net is not installed (scripts/setup.sh installs it)\n");
        return 2;
    }
    const QString program = !programGiven.isEmpty()
        ? programGiven
        : QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../tq7140k-logger"));
    if (!QFileInfo(program).isExecutable()) {
        std::fprintf(stderr, "bench_logger: %s not built\n", qPrintable(program));
        return 2;
    }

    QTemporaryDir dir;
    std::vector<std::unique_ptr<sim::PtyModule>> simulated;
    for (int l = 0; l < lines; ++l) {
        auto line = std::make_unique<sim::PtyModule>(dir.path(), kPort + l);
        for (int station = 3; station <= 9; ++station)
            line->addStation(static_cast<std::uint8_t>(station));
        for (sim::Module *m : line->modules()) {
            for (int ch = 1; ch <= sim::kChannels; ++ch)
                m->setTemperature(ch, 20.0 + l + m->station() + ch / 10.0);
            if (replyMs > 0)
                m->setFault({sim::FaultKind::Late, replyMs});
        }
        if (!line->start()) {
            std::fprintf(stderr, "bench_logger: %s\n", qPrintable(line->errorString()));
            return 1;
        }
        simulated.push_back(std::move(line));
    }
    // The first K lines behind ser2net, each on a port of its own.
    std::vector<std::unique_ptr<ser2nettest::Ser2net>> servers;
    QStringList endpoints;
    for (int l = 0; l < throughSer2net; ++l) {
        const quint16 port = quint16(brokertest::FreePort());
        auto server = std::make_unique<ser2nettest::Ser2net>(dir.path(), port, simulated[std::size_t(l)]->devicePath());
        if (!server->start()) {
            std::fprintf(stderr, "bench_logger: ser2net did not start: %s\n", qPrintable(server->output()));
            return 1;
        }
        endpoints << QStringLiteral("rtu-tcp://127.0.0.1:%1").arg(port);
        servers.push_back(std::move(server));
    }

    brokertest::Broker broker(dir.path());
    broker.maxQueued = 1000000;
    broker.settings = QStringLiteral("allow_anonymous true\nmax_inflight_messages 0\n");
    const int mqttPort = broker.choosePort();

    QProcess subscriber;
    loggertest::DiesWithParent(subscriber);
    qint64 received = 0;
    QByteArray pending;
    QObject::connect(&subscriber, &QProcess::readyReadStandardOutput, [&] {
        pending += subscriber.readAllStandardOutput();
        const qsizetype lines = pending.count('\n');
        received += lines;
        pending = pending.mid(pending.lastIndexOf('\n') + 1);
    });
    auto subscribe = [&] {
        // Line by line: mosquitto_sub writes through stdio, which would hold a pipe's output back.
        subscriber.start(QStringLiteral("stdbuf"),
                         {QStringLiteral("-oL"), QStringLiteral("mosquitto_sub"), QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(mqttPort),
                          QStringLiteral("-q"), QStringLiteral("1"), QStringLiteral("-t"), QStringLiteral("bench/+/state")});
    };

    QProcess logger;
    loggertest::DiesWithParent(logger);
    QByteArray loggerErr;
    QObject::connect(&logger, &QProcess::readyReadStandardError, [&] { loggerErr += logger.readAllStandardError(); });
    const QString conf = dir.filePath(QStringLiteral("logger.conf"));
    auto startLogger = [&](int pollMs, int queue) {
        QFile f(conf);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(Config(mqttPort, pollMs, queue, lines, endpoints).toUtf8());
        f.close();
        loggerErr.clear();
        const QStringList arguments{QStringLiteral("--config"), conf, QStringLiteral("--data"), dir.path()};
        if (callgrind.isEmpty())
            logger.start(program, arguments);
        else
            logger.start(QStringLiteral("valgrind"), QStringList{QStringLiteral("--tool=callgrind"),
                                                                 QStringLiteral("--callgrind-out-file=") + callgrind, program}
                                                         + arguments);
    };

    Script script;
    QElapsedTimer wall;
    double cpuStart = 0;
    double ser2netCpuStart = 0;
    long long wakeupsStart = 0;
    QByteArray loadStart;
    long rssMax = 0;
    long rssLast = 0;
    qint64 readingsStart = 0;
    std::printf("bench_logger: %d line(s) x 8 modules at 1 s (%d of them through ser2net), replies %d ms after their requests, "
                "MQTT to mosquitto on 127.0.0.1:%d, %d s (after 10 s warm-up)%s\n",
                lines, throughSer2net, replyMs, mqttPort, seconds, callgrind.isEmpty() ? "" : ", under callgrind");
    std::fflush(stdout);

    script.step(QStringLiteral("broker"), [&] { return broker.start(); });
    script.step(QStringLiteral("subscriber"), [&] {
        if (subscriber.state() == QProcess::NotRunning)
            subscribe();
        return subscriber.state() == QProcess::Running;
    });
    script.step(QStringLiteral("logger"), [&] {
        startLogger(1000, 10000);
        return true;
    });
    script.step(QStringLiteral("first readings"), [&] { return received >= 8 * lines; }, callgrind.isEmpty() ? 60000 : 300000);
    script.wait(10000);
    script.step(QStringLiteral("measure"), [&] {
        if (!callgrind.isEmpty())
            // Counted from here: what start-up and the warm-up took is dropped.
            QProcess::execute(QStringLiteral("callgrind_control"), {QStringLiteral("-z"), QString::number(logger.processId())});
        cpuStart = bench::CpuSecondsOf(logger.processId());
        ser2netCpuStart = 0;
        for (const auto &server : servers)
            ser2netCpuStart += bench::CpuSecondsOf(server->processId());
        wakeupsStart = WakeupsOf(logger.processId());
        loadStart = LoadAverage();
        readingsStart = received;
        wall.start();
        return true;
    });
    // Memory every 10 s; the CPU at the end.
    for (int t = 0; t < seconds; t += 10) {
        script.wait(std::min(10, seconds - t) * 1000);
        script.step(QStringLiteral("sample"), [&] {
            rssLast = RssKbOf(logger.processId());
            rssMax = std::max(rssMax, rssLast);
            return true;
        });
    }
    script.step(QStringLiteral("steady figures"), [&] {
        const double cpu = bench::CpuSecondsOf(logger.processId()) - cpuStart;
        const double elapsed = wall.elapsed() / 1000.0;
        const long long wakeups = WakeupsOf(logger.processId()) - wakeupsStart;
        std::printf("steady: %.0f s, logger CPU %.3f s = %.3f %% of one core; resident %ld kB at the end, %ld kB at most; "
                    "%lld readings published (%.2f a second); %.1f wakeups a second; load average %s at the start, %s at the end\n",
                    elapsed, cpu, 100.0 * cpu / elapsed, rssLast, rssMax, static_cast<long long>(received - readingsStart),
                    (received - readingsStart) / elapsed, wakeups / elapsed, loadStart.constData(),
                    LoadAverage().constData());
        if (!servers.empty()) {
            double ser2netCpu = -ser2netCpuStart;
            for (const auto &server : servers)
                ser2netCpu += bench::CpuSecondsOf(server->processId());
            std::printf("ser2net: %zu processes, CPU %.3f s together = %.3f %% of one core\n", servers.size(), ser2netCpu,
                        100.0 * ser2netCpu / elapsed);
        }
        const Resident resident = ResidentOf(logger.processId());
        std::printf("resident at the end: %ld kB in mapped files (program and libraries), %ld kB anonymous (heap, stacks)\n",
                    resident.file, resident.anonymous);
        std::fflush(stdout);
        if (!callgrind.isEmpty()) {
            // The measured stretch's instructions, dumped now, before the logger stops.
            const QString pid = QString::number(logger.processId());
            QProcess::execute(QStringLiteral("callgrind_control"), {QStringLiteral("-d"), pid});
            double instructions = 0;
            {
                // The dump is the file's first part.
                QFile f(callgrind + QStringLiteral(".1"));
                if (f.open(QIODevice::ReadOnly))
                    for (const QByteArray &l : f.readAll().split('\n'))
                        if (l.startsWith("summary:") || l.startsWith("totals:"))
                            instructions = std::max(instructions, l.mid(l.indexOf(':') + 1).trimmed().toDouble());
            }
            std::printf("callgrind: %.0f instructions in %.0f s = %.0f instructions a second (%s)\n", instructions, elapsed,
                        instructions / elapsed, qPrintable(callgrind));
            std::fflush(stdout);
        }
        logger.terminate();
        return true;
    });
    script.step(QStringLiteral("logger stopped"), [&] { return logger.state() == QProcess::NotRunning; });
    if (callgrind.isEmpty() && lines == 1) {
        script.step(QStringLiteral("floor"), [&] {
            const Floor floor = RhythmFloor(8, 30);
            std::printf("floor: the line's rhythm alone (8 requests and replies a second with a 4 ms gap, %.0f wake-ups a second, "
                        "no other work) costs %.3f %% of one core on this machine, load average %s\n",
                        floor.wakeupsPerSecond, floor.percent, LoadAverage().constData());
            std::fflush(stdout);
            return true;
        }, 120000);
    }
    if (burstSeconds <= 0) {
        script.step(QStringLiteral("end"), [&] {
            subscriber.terminate();
            subscriber.waitForFinished(5000);
            broker.stop();
            return true;
        });
        script.run();
        return app.exec();
    }

    // The burst: readings pile up while the broker is away, then go out at once.
    qint64 queuedTold = 0;
    QElapsedTimer drain;
    qint64 receivedAtConnect = 0;
    script.step(QStringLiteral("fast logger"), [&] {
        startLogger(50, 1000000);
        return true;
    });
    script.step(QStringLiteral("fast readings"), [&] { return received >= readingsStart + 50; });
    script.step(QStringLiteral("broker away"), [&] {
        subscriber.terminate();
        subscriber.waitForFinished(5000);
        broker.stop();
        return true;
    });
    script.wait(burstSeconds * 1000);
    script.step(QStringLiteral("broker back"), [&] {
        // Back just after a failed attempt, so the subscriber is there before the logger.
        const int attempts = int(loggerErr.count("秒后重试"));
        static int seen = -1;
        if (seen < 0)
            seen = attempts;
        if (attempts == seen)
            return false;
        return broker.start();
    }, 120000);
    script.step(QStringLiteral("subscriber again"), [&] {
        received = 0;
        subscribe();
        return subscriber.waitForStarted(10000);
    });
    script.step(QStringLiteral("reconnected"), [&] {
        const qsizetype at = loggerErr.lastIndexOf("补发队列中的 ");
        if (at < 0)
            return false;
        const QByteArray tail = loggerErr.mid(at + qsizetype(strlen("补发队列中的 ")));
        queuedTold = tail.left(tail.indexOf(' ')).toLongLong();
        receivedAtConnect = received;
        drain.start();
        return queuedTold > 0;
    }, 120000);
    script.step(QStringLiteral("drained"), [&] { return received >= queuedTold; }, 300000);
    script.step(QStringLiteral("burst figures"), [&] {
        const double s = drain.elapsed() / 1000.0;
        std::printf("burst: %lld readings queued over %d s without broker, delivered to a subscriber in %.2f s "
                    "after reconnecting: %.0f readings a second (%lld had arrived when the reconnect was seen)\n",
                    static_cast<long long>(queuedTold), burstSeconds, s, queuedTold / std::max(s, 0.001),
                    static_cast<long long>(receivedAtConnect));
        std::fflush(stdout);
        logger.terminate();
        logger.waitForFinished(10000);
        subscriber.terminate();
        subscriber.waitForFinished(5000);
        broker.stop();
        return true;
    });
    script.run();
    return app.exec();
}
