// tq7140k-logger: polls the modules of one or several lines, logs each in the
// window's format and publishes the readings over MQTT; without a window.

#include "Version.h"
#include "app/DataFolder.h"
#include "logger/Config.h"
#include "logger/Journal.h"
#include "logger/Logger.h"
#include "logger/MqttPublisher.h"
#include "link/SerialLink.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The pipe that carries signals into the event loop: onSignal writes to end 1 and the notifier in
// main reads end 0. Both stay -1 until pipe2 succeeds, so the handlers may be installed only after
// that.
int g_signalPipe[2] = {-1, -1};

// Runs in signal context, where only async-signal-safe calls are allowed. It therefore does
// nothing but a write(); reloading, logging and stopping wait for the event loop.
void onSignal(int signal)
{
    const char byte = static_cast<char>(signal);
    // The pipe is non-blocking, so a full one makes this fail at once instead of hanging the
    // interrupted thread.
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

void Print(const QString &text)
{
    std::fputs(text.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
}

// What Load returns. The configuration and password may be used only when problems is empty, which
// both callers test first.
struct Loaded {
    logger::Config config;
    QString password;
    QStringList problems; // for people: file, line, what is wrong
};

// Reads and checks the configuration at `path`, the files and device it
// names as this machine has them now included.
Loaded Load(const QString &path, const QString &dataDir)
{
    Loaded loaded;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        loaded.problems << QStringLiteral("无法读取配置文件 %1：%2").arg(path, file.errorString());
        return loaded;
    }
    const logger::ParseResult parsed = logger::ParseConfig(file.readAll(), path);
    // Every problem at once, in the order of the lines, so one --check tells them all.
    QList<logger::Problem> problems = parsed.problems;
    // The places are checked even when parsing found problems, so both kinds reach the same
    // report.
    problems += logger::CheckPlaces(parsed.config, dataDir, path, QCoreApplication::applicationFilePath());
    if (!problems.isEmpty()) {
        std::stable_sort(problems.begin(), problems.end(),
                         [](const logger::Problem &a, const logger::Problem &b) { return a.line < b.line; });
        loaded.problems = logger::ProblemTexts(path, problems);
        return loaded;
    }
    loaded.config = parsed.config;
    // The password file is read only once the configuration has no problems. A failure here still
    // refuses the whole load, although config is already filled in.
    const logger::Password password = logger::ReadPassword(parsed.config.mqtt.passwordFile);
    if (!password.problem.isEmpty())
        loaded.problems << password.problem;
    loaded.password = password.text;
    return loaded;
}

// The folder of the logs, ports/ and comports.txt: --data, else the service's
// state directory, else the data folder of the window.
QString DataFolder(const QString &given)
{
    QString dir = given;
    // STATE_DIRECTORY can hold several paths separated by colons and the first is taken:
    // "/var/lib/a:/var/lib/b" gives "/var/lib/a". When unset it reads as empty, and the search
    // goes on to the window's folder.
    if (dir.isEmpty())
        dir = qEnvironmentVariable("STATE_DIRECTORY").section(QLatin1Char(':'), 0, 0);
    if (dir.isEmpty()) {
        const datafolder::DataFolder folder = datafolder::ForThisProgram();
        if (!folder.problem.isEmpty())
            logger::Say(logger::kWarning, folder.problem);
        return folder.path;
    }
    // Creates missing parent folders too. The absolute path keeps a relative --data independent of
    // later changes of the working directory.
    QDir().mkpath(dir);
    return QDir(dir).absolutePath();
}

} // namespace

int main(int argc, char *argv[])
{
    // Qt's own event loop rather than GLib's: the logger has nothing that
    // needs GLib's, and each wakeup then costs about a fifth fewer
    // instructions (bench_logger --callgrind).
    qputenv("QT_NO_GLIB", "1");
    // Qt picks its event dispatcher when the application object is built, so the environment
    // variable has to be set before this line.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tq7140k-logger"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TQ7140K_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Polls the TQ7140K modules on one serial line, or several side by side, without a window, logs each "
        "module in the window's log format and publishes the readings over MQTT. The configuration (an INI file: "
        "[bus] or one [bus/<name>] per line, one [module/<name>] per module, [mqtt]) is logger.conf in the data folder unless --config names another; "
        "an example with every key is /usr/share/doc/tq7140k/logger.conf.example. SIGHUP reloads it; "
        "SIGTERM ends after the line being written."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption configOption(QStringLiteral("config"),
                                          QStringLiteral("the configuration file (default: logger.conf in the data folder)"),
                                          QStringLiteral("file"));
    const QCommandLineOption checkOption(
        QStringLiteral("check"),
        QStringLiteral("read the configuration, say what would be polled, logged and published, and exit "
                       "(1 when the configuration is faulty)"));
    const QCommandLineOption dataOption(
        QStringLiteral("data"),
        QStringLiteral("folder for the logs, ports/ and comports.txt (default: $STATE_DIRECTORY under systemd, "
                       "else the folder of tq7140k's files: the program's own when it holds a ModSet.set, "
                       "otherwise ~/.local/share/tq7140k)"),
        QStringLiteral("dir"));
    parser.addOptions({configOption, checkOption, dataOption});
    // Exits by itself for --help, --version and unknown options; nothing below runs then.
    parser.process(app);

    // Resolved before the configuration path, because the default logger.conf lies in this folder.
    const QString dataDir = DataFolder(parser.value(dataOption));
    const QString configPath = parser.isSet(configOption)
        ? QFileInfo(parser.value(configOption)).absoluteFilePath()
        : QDir(dataDir).filePath(QStringLiteral("logger.conf"));

    Loaded loaded = Load(configPath, dataDir);
    if (!loaded.problems.isEmpty()) {
        for (const QString &problem : loaded.problems)
            logger::Say(logger::kErr, problem);
        if (!QFileInfo::exists(configPath))
            logger::Say(logger::kNotice, QStringLiteral("示例配置：/usr/share/doc/tq7140k/logger.conf.example"));
        return 1;
    }
    // Load has already made its checks, so a check run that gets here has passed. It returns
    // before the signal handlers and the Logger exist.
    if (parser.isSet(checkOption)) {
        Print(QStringLiteral("配置文件：%1（无误）").arg(configPath));
        for (const QString &line : logger::Describe(loaded.config, dataDir))
            Print(line);
        return 0;
    }

    // O_NONBLOCK applies to both ends: the handler cannot block, and the read loop below ends when
    // the pipe is empty. O_CLOEXEC keeps the descriptors out of executed programs.
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("tq7140k-logger: pipe");
        return 1;
    }
    // One handler serves the three signals. SIGPIPE is ignored, so writing to a closed connection
    // returns an error instead of ending the process.
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    logger::Logger service(dataDir);
    // Connected before the first apply() below, so a ready signal raised during it is not missed.
    QObject::connect(&service, &logger::Logger::ready, [&] {
        logger::Notify(QStringLiteral("READY=1\nSTATUS=%1 个模块，线路 %2")
                           .arg(service.config().modules.size())
                           .arg(service.portText()));
    });
    QTimer watchdog;
    // An interval of 0 leaves the timer off. The pings come from the event loop, so they cease
    // when the loop hangs and the service manager can notice.
    if (const int ms = logger::WatchdogIntervalMs()) {
        QObject::connect(&watchdog, &QTimer::timeout, [] { logger::Notify(QStringLiteral("WATCHDOG=1")); });
        watchdog.start(ms);
    }

    // Set by the first SIGTERM or SIGINT. Later signals are still read from the pipe but ignored,
    // so stop() is called once and no reload begins during the shutdown.
    bool stopping = false;
    QSocketNotifier signalNotifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, [&] {
        char byte = 0;
        // Drains the pipe, since one activation may stand for several signals. They are handled in
        // order: SIGHUP then SIGTERM reloads first and stops afterwards.
        while (::read(g_signalPipe[0], &byte, 1) == 1) {
            if (byte == SIGHUP && !stopping) {
                logger::Notify(QStringLiteral("RELOADING=1"));
                // Loaded into an object of its own, so a faulty file leaves the running
                // configuration untouched.
                Loaded again = Load(configPath, dataDir);
                if (again.problems.isEmpty()) {
                    service.apply(again.config, again.password);
                    logger::Say(logger::kNotice, QStringLiteral("已重新读取配置 %1").arg(configPath));
                } else {
                    for (const QString &problem : again.problems)
                        logger::Say(logger::kErr, problem);
                    logger::Say(logger::kErr, QStringLiteral("配置有误，继续使用原来的配置"));
                }
                // Sent after a refused reload as well: systemd expects READY=1 after RELOADING=1,
                // and the service goes on either way.
                logger::Notify(QStringLiteral("READY=1"));
            } else if ((byte == SIGTERM || byte == SIGINT) && !stopping) {
                stopping = true;
                logger::Notify(QStringLiteral("STOPPING=1"));
                // The event loop keeps running until stop() calls back; only then does exec()
                // below return, with 0.
                service.stop(3000, [] { QCoreApplication::exit(0); });
            }
        }
    });

    logger::Say(logger::kInfo, QStringLiteral("tq7140k-logger %1：配置 %2，数据目录 %3")
                                   .arg(QStringLiteral(TQ7140K_VERSION), configPath, dataDir));
    service.apply(loaded.config, loaded.password);
    const int rc = app.exec();
    // The counters are read after the loop has ended but while service still exists. mqtt() may be
    // null, and the MQTT part is then left out.
    QString summary = QStringLiteral("已停止：共写入 %1 行记录").arg(service.linesWritten());
    if (const logger::MqttPublisher *mqtt = service.mqtt())
        summary += QStringLiteral("；MQTT 已确认 %1 条，丢弃 %2 条，未发送 %3 条")
                       .arg(mqtt->acknowledged())
                       .arg(mqtt->dropped())
                       .arg(mqtt->queued());
    logger::Say(logger::kInfo, summary);
    return rc;
}
