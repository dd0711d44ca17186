// The bus time of a whole calibration run and the size of its certificate.
//
// Usage: bench_calibration [--readings N] [--certificate <file.pdf>]
//
// Runs "校准向导"'s run (CalibrationRun) against the simulator on a
// pseudo-terminal through the bus master, with every prompt answered at once,
// at 19200 and at 9600 baud, and prints the frames by kind, the time the bus
// was busy (measured; a pseudo-terminal moves bytes at once, so this is the
// reply windows and the program's own time), and the wire time a real line
// adds at each rate, from the frame lengths (10 bits a character) and the
// bus master's 200 ms window per register read. Then it writes the run's
// certificate and prints its size and page count (pdfinfo).

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QGuiApplication>
#include <cstdio>

#include "bus/BusMaster.h"
#include "calibration/CalibrationRun.h"
#include "link/SerialLink.h"
#include "sim/PtyModule.h"
#include "wizard/Certificate.h"

namespace {

struct Figures {
    calibration::CalibrationRun::Traffic traffic;
    qint64 busyMs = 0;
    calibration::RunRecord record;
};

Figures runOnce(int baud, int readings)
{
    QTemporaryDir dir;
    sim::PtyModule pty(dir.path(), 12);
    if (!pty.start()) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(pty.errorString()));
        std::exit(1);
    }
    pty.module().randomizeInputStages(1);
    pty.module().setReadingError(0.8);
    SerialLink link(dir.path());
    link.setSettings(QStringLiteral("%1,N,8,1").arg(baud));
    link.setCommPort(12);
    if (!link.setPortOpen(true)) {
        std::fprintf(stderr, "cannot open the simulator's port\n");
        std::exit(1);
    }
    bus::BusMaster master(&link);
    calibration::RunSetup setup;
    setup.operatorName = QStringLiteral("测试");
    setup.serial = QStringLiteral("BENCH-1");
    setup.readings = readings;
    calibration::CalibrationRun run(master, nullptr, setup);
    QElapsedTimer phase;
    Figures f;
    QObject::connect(&run, &calibration::CalibrationRun::prompt, [&](const QString &text) {
        f.busyMs += phase.elapsed();
        pty.module().setAllResistances(text.startsWith(QStringLiteral("接入低阻")) ? setup.lowOhms : setup.highOhms);
        QTimer::singleShot(0, &run, [&] {
            phase.start();
            run.proceed();
        });
    });
    // The module reads 0.8 °C high on every channel: the run asks before
    // writing, and the bench answers at once, as it does the prompts.
    QObject::connect(&run, &calibration::CalibrationRun::question, [&] {
        QTimer::singleShot(0, &run, [&] { run.answer(calibration::CalibrationRun::Answer::Adjust); });
    });
    QObject::connect(&run, &calibration::CalibrationRun::finished, [&] {
        f.busyMs += phase.elapsed();
        QCoreApplication::quit();
    });
    phase.start();
    run.start();
    QCoreApplication::exec();
    f.traffic = run.traffic();
    f.record = run.record();
    return f;
}

// Characters on the wire: request and reply of each kind.
constexpr int kReadChars = 8 + 37;      // 16 registers
constexpr int kWriteChars = 10 + 9;     // the write and its echo
constexpr int kReadBackChars = 8 + 13;

double wireMs(const calibration::CalibrationRun::Traffic &t, int baud)
{
    const double charMs = 10.0 * 1000.0 / baud;
    const double read = std::max<double>(bus::kReadWindowMs, kReadChars * charMs);
    return t.reads * read + t.writes * kWriteChars * charMs + t.readBacks * kReadBackChars * charMs;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv); // the certificate draws text
    int readings = 5;
    const QStringList args = app.arguments();
    if (const qsizetype i = args.indexOf(QStringLiteral("--readings")); i > 0 && i + 1 < args.size())
        readings = args[i + 1].toInt();

    calibration::RunRecord record;
    for (int baud : {19200, 9600}) {
        const Figures f = runOnce(baud, readings);
        std::printf("%d baud: %d register reads, %d coefficient writes, %d coefficient reads (%d frames); "
                    "bus busy %.2f s measured on a pseudo-terminal, %.2f s on a real line\n",
                    baud, f.traffic.reads, f.traffic.writes, f.traffic.readBacks,
                    f.traffic.reads + f.traffic.writes + f.traffic.readBacks, f.busyMs / 1000.0,
                    wireMs(f.traffic, baud) / 1000.0);
        record = f.record;
    }

    record.certificate = QStringLiteral("TQ20261216-001");
    record.time = QDateTime::currentDateTime();
    QTemporaryDir out;
    QString path = out.filePath(QStringLiteral("certificate.pdf"));
    if (const qsizetype i = args.indexOf(QStringLiteral("--certificate")); i > 0 && i + 1 < args.size())
        path = args[i + 1];
    QElapsedTimer t;
    t.start();
    const QString failure = wizard::WriteCertificate(path, record);
    const qint64 ms = t.elapsed();
    if (!failure.isEmpty()) {
        std::fprintf(stderr, "certificate: %s\n", qPrintable(failure));
        return 1;
    }
    QProcess info;
    info.start(QStringLiteral("pdfinfo"), {path});
    info.waitForFinished(30000);
    QString pages = QStringLiteral("?");
    for (const QString &line : QString::fromUtf8(info.readAllStandardOutput()).split(QLatin1Char('\n')))
        if (line.startsWith(QStringLiteral("Pages:")))
            pages = line.mid(6).trimmed();
    std::printf("certificate: %lld bytes, %s page(s), written in %lld ms\n", QFile(path).size(), qPrintable(pages), ms);
    return 0;
}
