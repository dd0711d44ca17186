// bench_loggerline: what a silent, late or garbling module costs the other
// modules on the logger's line, at 9600 and 19200 baud.
//
//   build/bench/bench_loggerline [--seconds N] [--baud B]
//
// On a line paced at 11 bits a byte (tests/support/PacedLine.h) with the
// simulator's stations 2..9 behind it, logger::Poller reads eight modules
// with the logger's default reply time-out of 200 ms:
// 1. As fast as the line allows (every module due at once, always): each
//    module's period is then one turn of every module, so the difference a
//    failing module makes to a healthy module's period is what it costs the
//    others. Also printed: the line time one turn of the failing module takes
//    (from its request to the next request).
// 2. At 1 s with the review's mix (one silent, one answering with a bad CRC,
//    one answering 260 ms late): the healthy modules' share of their periods
//    that brought a valid reading, and whether the line kept up.
// Each case runs N seconds (default 15) after 2 s of warm-up. Prints figures;
// never fails on speed.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>

#include "logger/Poller.h"
#include "tests/support/PacedLine.h"

namespace {

constexpr int kReplyMs = 200;
constexpr int kWarmUpMs = 2000;

struct Case {
    const char *name;
    std::map<int, sim::Fault> faults; // by station
    int periodMs;
};

struct Run {
    testsupport::PacedSimLine line;
    logger::Poller poller{&line.master};
    QElapsedTimer clock;
    bool counting = false;
    qint64 countingSince = 0;
    std::map<int, int> readings, valid;             // by station, while counting
    std::map<int, QList<qint64>> validAt;           // by station: when, in ms on the clock
    std::map<int, double> turnMs;                   // by station: summed line time of its turns
    std::map<int, int> turns;
    int lastStation = 0;
    qint64 lastSentNs = 0;
};

double Mean(const std::map<int, int> &byStation, const QList<int> &stations)
{
    double sum = 0;
    for (int s : stations)
        sum += byStation.count(s) ? byStation.at(s) : 0;
    return stations.isEmpty() ? 0 : sum / stations.size();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int seconds = 15;
    QList<int> bauds{9600, 19200};
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--baud") == 0)
            bauds = {std::atoi(argv[++i])};
    }

    const QList<Case> cases{
        {"all healthy, as fast as the line allows", {}, 1},
        {"one silent, as fast as the line allows", {{5, {sim::FaultKind::NoReply, 0}}}, 1},
        {"one 260 ms late, as fast as the line allows", {{5, {sim::FaultKind::Late, 260}}}, 1},
        {"one 450 ms late, as fast as the line allows", {{5, {sim::FaultKind::Late, 450}}}, 1},
        {"one bad CRC, as fast as the line allows", {{5, {sim::FaultKind::BadCrc, 0}}}, 1},
        {"review's mix at 1 s (3 silent, 4 bad CRC, 5 late 260)",
         {{3, {sim::FaultKind::NoReply, 0}}, {4, {sim::FaultKind::BadCrc, 0}}, {5, {sim::FaultKind::Late, 260}}},
         1000},
    };
    struct Step {
        int baud;
        Case c;
    };
    QList<Step> steps;
    for (int baud : bauds)
        for (const Case &c : cases)
            steps.append({baud, c});

    std::printf("bench_loggerline: 8 modules (stations 2..9), reply time-out %d ms, %d s a case\n", kReplyMs, seconds);
    std::fflush(stdout);
    std::unique_ptr<Run> run;
    double healthyPeriod = 0;
    int index = -1;
    std::function<void()> next;
    next = [&] {
        if (run) {
            // The case that ran: its figures.
            const Step &step = steps[index];
            run->poller.stop();
            const double countedS = (run->clock.elapsed() - run->countingSince) / 1000.0;
            QList<int> healthy;
            for (int s = 2; s <= 9; ++s)
                if (!step.c.faults.count(s))
                    healthy << s;
            const double perModule = Mean(run->valid, healthy);
            const double period = perModule > 0 ? 1000.0 * countedS / perModule : 0;
            if (step.c.periodMs == 1) {
                if (step.c.faults.empty())
                    healthyPeriod = period;
                std::printf("  %-52s healthy module's period %7.1f ms", step.c.name, period);
                // Station 5 is the failing one; healthy, its turn is any module's.
                const double turn = run->turns[5] ? run->turnMs[5] / run->turns[5] : 0;
                if (step.c.faults.empty())
                    std::printf("  (one module's turn takes %.1f ms)", turn);
                else
                    std::printf("  (+%.1f ms; the failing module's turn takes %.1f ms)", period - healthyPeriod, turn);
                std::printf("\n");
            } else {
                // The mean time between two valid readings of a healthy module:
                // its period when the line keeps up and no reading is lost.
                double worstInterval = 0;
                int failed = 0;
                for (int s : healthy) {
                    const QList<qint64> &at = run->validAt[s];
                    if (at.size() >= 2)
                        worstInterval = std::max(worstInterval, double(at.last() - at.first()) / (at.size() - 1));
                    failed += run->readings[s] - run->valid[s];
                }
                std::printf("  %-52s healthy modules: longest mean time between valid readings %.1f ms (asked %d ms: "
                            "%.1f %% of their readings kept); failed readings of healthy modules %d; turns skipped %llu\n",
                            step.c.name, worstInterval, step.c.periodMs,
                            worstInterval > 0 ? 100.0 * std::min(1.0, step.c.periodMs / worstInterval) : 0.0, failed,
                            static_cast<unsigned long long>(run->poller.skippedTurns()));
            }
            std::fflush(stdout);
            run.reset();
        }
        if (++index >= steps.size()) {
            QCoreApplication::quit();
            return;
        }
        const Step &step = steps[index];
        if (index == 0 || steps[index - 1].baud != step.baud)
            std::printf("%d baud:\n", step.baud);
        run = std::make_unique<Run>();
        Run *r = run.get();
        for (std::uint8_t s = 3; s <= 9; ++s)
            r->line.module.addStation(s);
        if (!r->line.start(QStringLiteral("%1,N,8,1").arg(step.baud))) {
            std::fprintf(stderr, "cannot start the line: %s\n", qPrintable(r->line.error()));
            QCoreApplication::exit(1);
            return;
        }
        for (const auto &[station, fault] : step.c.faults)
            r->line.module.station(std::uint8_t(station))->setFault(fault);
        QList<logger::PollTarget> targets;
        for (std::uint8_t s = 2; s <= 9; ++s)
            targets.append({QStringLiteral("m%1").arg(s), s, step.c.periodMs});
        QObject::connect(&r->poller, &logger::Poller::reading, &r->poller, [r, targets](const logger::Reading &reading) {
            if (!r->counting)
                return;
            const int s = targets[reading.module].station;
            ++r->readings[s];
            if (reading.valid) {
                ++r->valid[s];
                r->validAt[s].append(r->clock.elapsed());
            }
        });
        QObject::connect(&r->line.master, &bus::Bus::sent, &r->poller, [r](const QByteArray &frame) {
            const qint64 now = r->clock.nsecsElapsed();
            if (r->counting && r->lastStation != 0) {
                r->turnMs[r->lastStation] += (now - r->lastSentNs) / 1e6;
                ++r->turns[r->lastStation];
            }
            r->lastStation = std::uint8_t(frame[0]);
            r->lastSentNs = now;
        });
        r->clock.start();
        r->poller.setTargets(targets, kReplyMs);
        r->poller.start();
        QTimer::singleShot(kWarmUpMs, &r->poller, [r] {
            r->counting = true;
            r->countingSince = r->clock.elapsed();
        });
        QTimer::singleShot(kWarmUpMs + seconds * 1000, &app, [&] { next(); });
    };
    QTimer::singleShot(0, &app, [&] { next(); });
    return app.exec();
}
