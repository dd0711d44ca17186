// tq7140k-logger as it runs: the program against three simulated modules on
// one pseudo-terminal and a real mosquitto broker. Lines in every module's
// log, a silent module, the adapter pulled and back, the broker stopped and
// restarted, retained messages, SIGHUP, SIGTERM; --check and faulty files;
// a silent name server, readings waiting across a reload, a module removed
// from Home Assistant, a module's health in the journal, a full disk.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <QScopeGuard>
#include <QSocketNotifier>

#include <array>
#include <csignal>
#include <cstring>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "support/Broker.h"
#include "support/LogFiles.h"
#include "sim/PtyModule.h"

namespace {

constexpr int kWaitMs = 20000;
constexpr int kPort = 12;

QString LoggerProgram() { return QStringLiteral(TQ_LOGGER_BIN); }

using loggertest::WriteFile;

QList<QByteArray> Lines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray all = file.readAll();
    QList<QByteArray> lines;
    qsizetype start = 0;
    qsizetype end;
    while ((end = all.indexOf("\r\n", start)) >= 0) {
        lines << all.mid(start, end + 2 - start);
        start = end + 2;
    }
    if (start < all.size())
        lines << all.mid(start); // a torn line: never expected
    return lines;
}

// The temperature text of a log line: what stands between the time stamp and the closing quote.
QByteArray TextOf(const QByteArray &line)
{
    static const QRegularExpression form(QStringLiteral("^\"(.+?)   (.*)   \"\\r\\n$"));
    const auto m = form.match(QString::fromUtf8(line));
    return m.hasMatch() ? m.captured(2).toUtf8() : QByteArray("<torn>");
}

bool IsWholeLine(const QByteArray &line)
{
    return line.startsWith('"') && line.endsWith("   \"\r\n") && line.count('"') == 2;
}

int Filled(const QList<QByteArray> &lines)
{
    int n = 0;
    for (const QByteArray &l : lines)
        n += TextOf(l).isEmpty() ? 0 : 1;
    return n;
}

// Whether this process may make a mount namespace of its own (as root in a
// container or CI it may; elsewhere it may not).
QString WhyNoMountNamespace()
{
    QProcess p;
    p.start(QStringLiteral("unshare"), {QStringLiteral("-m"), QStringLiteral("true")});
    if (!p.waitForFinished(kWaitMs) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QStringLiteral("unshare -m is not permitted here (%1)").arg(QString::fromLocal8Bit(p.readAllStandardError()).trimmed());
    return {};
}

// "MQTT 已确认 A 条，丢弃 D 条，未发送 U 条" of the summary at the end: {A, D, U}, or {-1,...}.
std::array<long long, 3> MqttSummary(const QByteArray &err)
{
    static const QRegularExpression form(QStringLiteral("MQTT 已确认 (\\d+) 条，丢弃 (\\d+) 条，未发送 (\\d+) 条"));
    const auto m = form.match(QString::fromUtf8(err));
    if (!m.hasMatch())
        return {-1, -1, -1};
    return {m.captured(1).toLongLong(), m.captured(2).toLongLong(), m.captured(3).toLongLong()};
}

// Runs `program` with `args` to its end; true when it exited 0.
bool Run(const QString &dir, const QStringList &args)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(args.first(), args.mid(1));
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The systemd notify socket as a test sees it: the time of each message.
class NotifySocket {
public:
    bool bind(const QString &path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        if (m_fd < 0 || name.size() >= qsizetype(sizeof address.sun_path))
            return false;
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        if (::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            return false;
        m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] {
            char buffer[4096];
            ssize_t n;
            while ((n = ::recv(m_fd, buffer, sizeof buffer, 0)) > 0)
                m_messages.append({m_clock.elapsed(), QByteArray(buffer, n)});
        });
        m_clock.start();
        return true;
    }
    ~NotifySocket()
    {
        m_notifier.reset();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // When each watchdog ping came, in ms since bind().
    QList<qint64> pings(qint64 since = 0) const
    {
        QList<qint64> times;
        for (const auto &[at, text] : m_messages)
            if (at >= since && text.contains("WATCHDOG=1"))
                times << at;
        return times;
    }
    qint64 now() const { return m_clock.elapsed(); }

private:
    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QElapsedTimer m_clock;
    QList<std::pair<qint64, QByteArray>> m_messages;
};

// The program's standard error, collected while the test waits.
class Program {
public:
    // The logger, or `program` running it (unshare, sh); `environment` added to the test's.
    bool start(const QStringList &arguments, const QString &program = LoggerProgram(),
               const QStringList &environment = {})
    {
        m_process.setProgram(program);
        m_process.setArguments(arguments);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString &e : environment)
            env.insert(e.section(QLatin1Char('='), 0, 0), e.section(QLatin1Char('='), 1));
        m_process.setProcessEnvironment(env);
        m_process.start();
        return m_process.waitForStarted(kWaitMs);
    }
    // How often `text` was said.
    qsizetype count(const QByteArray &text) { return err().count(text); }
    QByteArray err()
    {
        m_err += m_process.readAllStandardError();
        return m_err;
    }
    bool waitForErr(const QByteArray &text, int ms = kWaitMs)
    {
        QElapsedTimer clock;
        clock.start();
        while (!err().contains(text) && clock.elapsed() < ms && m_process.state() == QProcess::Running)
            QTest::qWait(100);
        return err().contains(text);
    }
    void signal(int sig) { ::kill(static_cast<pid_t>(m_process.processId()), sig); }
    QProcess &process() { return m_process; }
    ~Program()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

private:
    QProcess m_process;
    QByteArray m_err;
};

} // namespace

class tst_loggerprogram : public QObject {
    Q_OBJECT
private slots:
    void checkSaysWhatItWouldDo();
    void faultyFilesAreRefused_data();
    void faultyFilesAreRefused();
    void pollsLogsAndPublishesThroughFaults();
    void reloadsOnSighup();
    void tlsWithUserAndPasswordFile();
    void silentNameServerHoldsNothing();
    void reloadLosesNoReadingUnseen_data();
    void reloadLosesNoReadingUnseen();
    void homeAssistantStaysTrue();
    void moduleHealthToldOncePerChange();
    void fullDiskIsNamed();
};

void tst_loggerprogram::checkSaysWhatItWouldDo()
{
    QTemporaryDir dir;
    const QString conf = dir.filePath(QStringLiteral("logger.conf"));
    WriteFile(conf, "[bus]\nport=COM12\nbaud=9600\n[module/oven]\nstation=2\nlog_s=3\n"
                    "[module/kiln]\nstation=5\ndaily=true\n"
                    "[mqtt]\nhost=127.0.0.1\nprefix=lab\nuser=bench\npassword_file=" + dir.filePath("pw").toUtf8() + "\n");
    WriteFile(dir.filePath(QStringLiteral("pw")), "s3cret-word\n");
    QProcess p;
    p.start(LoggerProgram(), {QStringLiteral("--check"), QStringLiteral("--config"), conf, QStringLiteral("--data"), dir.path()});
    QVERIFY(p.waitForFinished(kWaitMs));
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    QCOMPARE(p.exitCode(), 0);
    QVERIFY2(out.contains(QStringLiteral("串口：COM12（现在没有设备），9600 波特")), qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral("模块 oven：站号 2，每 1000 ms 读取") ), qPrintable(out));
    QVERIFY(out.contains(QStringLiteral("每 3 秒记录一行到 %1").arg(dir.filePath(QStringLiteral("oven.txt")))));
    QVERIFY(out.contains(QStringLiteral("每天一个文件：%1/kiln-").arg(dir.path())));
    QVERIFY(out.contains(QStringLiteral("lab/oven/state")));
    QVERIFY(out.contains(QStringLiteral("lab/kiln/availability")));
    QVERIFY(out.contains(QStringLiteral("homeassistant/sensor/tq7140k_lab_kiln/ch1/config")));
    QVERIFY(out.contains(QStringLiteral("用户 bench，密码取自")));
    // The password never shows.
    QVERIFY(!out.contains(QStringLiteral("s3cret")));
    QVERIFY(!p.readAllStandardError().contains("s3cret"));
    // Nothing was started: no log written.
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("oven.txt"))));
}

void tst_loggerprogram::faultyFilesAreRefused_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("check");
    QTest::addColumn<QString>("words");
    QTest::newRow("check: bad station") << QByteArray("[bus]\nport=COM12\n[module/oven]\nstation=300\n") << true
                                        << QStringLiteral("第 4 行：station 应为 1 到 250 之间的整数站号（“300”）");
    QTest::newRow("check: offline after no time")
        << QByteArray("[bus]\nport=COM12\noffline_after_s=0\n[module/oven]\nstation=2\n") << true
        << QStringLiteral("第 3 行：offline_after_s 应为 1 到 86400 之间的秒数（“0”）");
    QTest::newRow("run: unknown key") << QByteArray("[bus]\nport=COM12\nbaudrate=9600\n[module/oven]\nstation=2\n")
                                      << false << QStringLiteral("第 3 行：未知的键 baudrate");
    QTest::newRow("run: no password file")
        << QByteArray("[module/oven]\nstation=2\n[mqtt]\nhost=127.0.0.1\nuser=u\npassword_file=/nonexistent/pw\n")
        << false << QStringLiteral("第 6 行：密码文件 /nonexistent/pw 不存在");
}

void tst_loggerprogram::faultyFilesAreRefused()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, check);
    QFETCH(QString, words);
    QTemporaryDir dir;
    const QString conf = dir.filePath(QStringLiteral("logger.conf"));
    WriteFile(conf, text);
    QStringList args{QStringLiteral("--config"), conf, QStringLiteral("--data"), dir.path()};
    if (check)
        args << QStringLiteral("--check");
    QProcess p;
    p.start(LoggerProgram(), args);
    QVERIFY(p.waitForFinished(kWaitMs));
    QCOMPARE(p.exitCode(), 1);
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QVERIFY2(err.contains(words), qPrintable(err));
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("oven.txt"))));

    // Without --config the data folder's logger.conf is read; none there is said so.
    QTemporaryDir empty;
    p.start(LoggerProgram(), {QStringLiteral("--data"), empty.path()});
    QVERIFY(p.waitForFinished(kWaitMs));
    QCOMPARE(p.exitCode(), 1);
    QVERIFY(p.readAllStandardError().contains(QFile::encodeName(empty.filePath(QStringLiteral("logger.conf")))));
}

void tst_loggerprogram::pollsLogsAndPublishesThroughFaults()
{
    QTemporaryDir dir;
    sim::PtyModule line(dir.path(), kPort);
    sim::Module *kiln = line.addStation(5);
    sim::Module *dryer = line.addStation(9);
    QVERIFY2(line.start(), qPrintable(line.errorString()));
    line.module().setTemperature(1, 25.0);
    kiln->setTemperature(1, 55.0);
    // What the modules report (their input stages are not calibrated) as the log and the broker show it.
    const double ovenCelsius = line.module().temperatureWord(1) / 10.0;
    const QByteArray ovenText = QStringLiteral("1#:%1 ").arg(QLocale().toString(ovenCelsius, 'f', 1)).toUtf8();
    const QByteArray kilnText =
        QStringLiteral("1#:%1 ").arg(QLocale().toString(kiln->temperatureWord(1) / 10.0, 'f', 1)).toUtf8();
    dryer->setFault({sim::FaultKind::NoReply, 0}); // the silent one

    brokertest::Broker broker(dir.path());
    QVERIFY(broker.start());
    brokertest::Subscriber live;
    QVERIFY(live.start(broker.port(), {QStringLiteral("lab/#")}));

    const QString conf = dir.filePath(QStringLiteral("logger.conf"));
    // A module failing for a second counts as offline (the default is 30 s).
    WriteFile(conf, QStringLiteral("[bus]\nport=COM%1\noffline_after_s=1\n"
                                   "[module/oven]\nstation=2\npoll_ms=300\nlog_s=1\n"
                                   "[module/kiln]\nstation=5\npoll_ms=300\nlog_s=1\n"
                                   "[module/dryer]\nstation=9\npoll_ms=300\nlog_s=1\n"
                                   "[mqtt]\nhost=127.0.0.1\nport=%2\nprefix=lab\nqueue=20\n")
                        .arg(kPort)
                        .arg(broker.port())
                        .toUtf8());
    Program logger;
    QVERIFY(logger.start({QStringLiteral("--config"), conf, QStringLiteral("--data"), dir.path()}));
    const QString oven = dir.filePath(QStringLiteral("oven.txt"));
    const QString kilnLog = dir.filePath(QStringLiteral("kiln.txt"));
    const QString dryerLog = dir.filePath(QStringLiteral("dryer.txt"));

    // Every module's log grows; the silent module's lines carry no temperature.
    QTRY_VERIFY_WITH_TIMEOUT(Filled(Lines(oven)) >= 4 && Filled(Lines(kilnLog)) >= 4, kWaitMs);
    QVERIFY2(logger.err().contains("串口 COM12"), logger.err().constData());
    {
        const QList<QByteArray> ovenLines = Lines(oven);
        QVERIFY2(TextOf(ovenLines.last()).startsWith(ovenText), ovenLines.last().constData());
        QVERIFY(TextOf(Lines(kilnLog).last()).startsWith(kilnText));
        const QList<QByteArray> dryerLines = Lines(dryerLog);
        QVERIFY(dryerLines.size() >= 3);
        QCOMPARE(Filled(dryerLines), 0);
        // The silent module costs its time-out, not the others' lines: all
        // but the first line or two of the others carry a reading.
        QVERIFY2(Filled(ovenLines) >= ovenLines.size() - 2, qPrintable(QString::number(ovenLines.size())));
    }
    // State per reading, nulls for the silent module, availability retained.
    QTRY_VERIFY_WITH_TIMEOUT(live.on(QStringLiteral("lab/dryer/state")).size() >= 2, kWaitMs);
    {
        const QJsonObject ovenState =
            QJsonDocument::fromJson(live.on(QStringLiteral("lab/oven/state")).last().payload).object();
        QCOMPARE(ovenState[QStringLiteral("station")].toInt(), 2);
        QCOMPARE(ovenState[QStringLiteral("ch1")].toDouble(), ovenCelsius);
        QVERIFY(QDateTime::fromString(ovenState[QStringLiteral("time")].toString(), Qt::ISODate).isValid());
        const QJsonObject dryerState =
            QJsonDocument::fromJson(live.on(QStringLiteral("lab/dryer/state")).last().payload).object();
        QVERIFY(dryerState[QStringLiteral("ch1")].isNull());
        QCOMPARE(live.on(QStringLiteral("lab/oven/availability")).last().payload, QByteArray("online"));
        QTRY_VERIFY_WITH_TIMEOUT(!live.on(QStringLiteral("lab/dryer/availability")).isEmpty(), kWaitMs);
        QCOMPARE(live.on(QStringLiteral("lab/dryer/availability")).last().payload, QByteArray("offline"));
        QCOMPARE(live.on(QStringLiteral("lab/availability")).last().payload, QByteArray("online"));
    }

    // The adapter pulled and back: the gap shows as lines without temperature.
    const int beforeGap = int(Lines(oven).size());
    const auto emptyInGap = [&] {
        int empty = 0;
        for (const QByteArray &l : Lines(oven).mid(beforeGap))
            empty += TextOf(l).isEmpty() ? 1 : 0;
        return empty;
    };
    line.vanish();
    QVERIFY(logger.waitForErr("设备已断开"));
    // Away until the log has a line of the gap.
    QTRY_VERIFY_WITH_TIMEOUT(emptyInGap() >= 1, kWaitMs);
    QVERIFY(line.reappear());
    QVERIFY(logger.waitForErr("重新接入"));
    QTRY_VERIFY_WITH_TIMEOUT(TextOf(Lines(oven).last()).startsWith(ovenText), kWaitMs);
    QVERIFY2(emptyInGap() >= 1, "the pulled adapter left no gap in the log");

    // The broker stopped: polling and logging go on, readings wait (the
    // queue holds 20; the rest are dropped and counted), and after the
    // restart the queued ones arrive and the retained messages are back.
    // Each connection says how many readings it sends from the queue.
    const qsizetype connectsBefore = logger.err().count("补发队列中的");
    broker.stop();
    const QDateTime outageStart = QDateTime::currentDateTime();
    const int linesAtOutage = int(Lines(oven).size());
    QVERIFY(logger.waitForErr("4 秒后重试"));
    QVERIFY(broker.start());
    brokertest::Subscriber afterRestart;
    QVERIFY(afterRestart.start(broker.port(), {QStringLiteral("lab/#")}));
    QTRY_VERIFY_WITH_TIMEOUT(logger.err().count("补发队列中的") > connectsBefore, kWaitMs);
    const QDateTime reconnected = QDateTime::currentDateTime();
    // More came than the queue holds: it went out full, and the drops were told.
    QVERIFY2(logger.err().contains("补发队列中的 20 条"), logger.err().constData());
    QVERIFY2(logger.err().contains("MQTT 队列已满（20 条）"), logger.err().constData());
    QVERIFY(Filled(Lines(oven).mid(linesAtOutage)) >= 2); // logging went on
    // The queue goes out first and in order: the first 20 readings to arrive
    // are the newest 20 of the outage.
    auto states = [&] {
        QList<QDateTime> times;
        for (const brokertest::Message &m : afterRestart.messages())
            if (m.topic.endsWith(QLatin1String("/state")))
                times << QDateTime::fromString(
                    QJsonDocument::fromJson(m.payload).object()[QStringLiteral("time")].toString(), Qt::ISODate);
        return times;
    };
    QTRY_VERIFY_WITH_TIMEOUT(states().size() >= 20, kWaitMs);
    {
        const QList<QDateTime> times = states().mid(0, 20);
        for (int i = 0; i < times.size(); ++i) {
            QVERIFY2(times[i] >= outageStart.addSecs(-1) && times[i] <= reconnected, qPrintable(times[i].toString(Qt::ISODateWithMs)));
            if (i > 0)
                QVERIFY(times[i] >= times[i - 1]);
        }
    }
    // A subscriber that comes later finds the retained messages, published anew on the new broker.
    brokertest::Subscriber late;
    QVERIFY(late.start(broker.port(), {QStringLiteral("lab/+/availability"), QStringLiteral("lab/availability"),
                                       QStringLiteral("homeassistant/#")}));
    QTRY_VERIFY_WITH_TIMEOUT(late.messages().size() >= 4 + 24, kWaitMs);
    {
        int discovery = 0;
        for (const brokertest::Message &m : late.messages()) {
            QVERIFY2(m.retained, qPrintable(m.topic));
            discovery += m.topic.startsWith(QLatin1String("homeassistant/sensor/tq7140k_lab_")) ? 1 : 0;
        }
        QCOMPARE(discovery, 24);
        QCOMPARE(late.on(QStringLiteral("lab/availability")).last().payload, QByteArray("online"));
        QCOMPARE(late.on(QStringLiteral("lab/kiln/availability")).last().payload, QByteArray("online"));
    }

    // SIGTERM in the middle of polling: exit 0, whole lines, everything offline.
    logger.signal(SIGTERM);
    QVERIFY(logger.process().waitForFinished(kWaitMs));
    QCOMPARE(logger.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(logger.process().exitCode(), 0);
    for (const QString &log : {oven, kilnLog, dryerLog})
        for (const QByteArray &l : Lines(log))
            QVERIFY2(IsWholeLine(l), l.constData());
    QVERIFY2(logger.err().contains("已停止：共写入"), logger.err().constData());
    QVERIFY(logger.err().contains("丢弃"));
    brokertest::Subscriber afterStop;
    QVERIFY(afterStop.start(broker.port(), {QStringLiteral("lab/+/availability"), QStringLiteral("lab/availability")}));
    QTRY_COMPARE_WITH_TIMEOUT(afterStop.messages().size(), 4, kWaitMs);
    for (const brokertest::Message &m : afterStop.messages())
        QCOMPARE(m.payload, QByteArray("offline"));
}

void tst_loggerprogram::reloadsOnSighup()
{
    QTemporaryDir dir;
    sim::PtyModule line(dir.path(), kPort);
    line.addStation(5);
    QVERIFY2(line.start(), qPrintable(line.errorString()));
    const QString conf = dir.filePath(QStringLiteral("logger.conf"));
    const QByteArray one = QStringLiteral("[bus]\nport=COM%1\n[module/oven]\nstation=2\npoll_ms=200\nlog_s=0.5\n")
                               .arg(kPort)
                               .toUtf8();
    WriteFile(conf, one);
    Program logger;
    QVERIFY(logger.start({QStringLiteral("--config"), conf, QStringLiteral("--data"), dir.path()}));
    QTRY_VERIFY_WITH_TIMEOUT(Filled(Lines(dir.filePath(QStringLiteral("oven.txt")))) >= 2, kWaitMs);

    WriteFile(conf, one + "[module/kiln]\nstation=5\npoll_ms=200\nlog_s=0.5\nlog=logs/kiln.txt\n");
    logger.signal(SIGHUP);
    QVERIFY(logger.waitForErr("已重新读取配置"));
    QTRY_VERIFY_WITH_TIMEOUT(Filled(Lines(dir.filePath(QStringLiteral("logs/kiln.txt")))) >= 2, kWaitMs);

    // A faulty file on reload: said with its line, the running configuration stays.
    WriteFile(conf, one + "[module/kiln]\nstation=five\n");
    logger.signal(SIGHUP);
    QVERIFY(logger.waitForErr("继续使用原来的配置"));
    QVERIFY(logger.err().contains("第 8 行"));
    const int kilnLines = int(Lines(dir.filePath(QStringLiteral("logs/kiln.txt"))).size());
    QTRY_VERIFY_WITH_TIMEOUT(Lines(dir.filePath(QStringLiteral("logs/kiln.txt"))).size() > kilnLines + 1, kWaitMs);
    QCOMPARE(logger.process().state(), QProcess::Running);
    logger.signal(SIGTERM);
    QVERIFY(logger.process().waitForFinished(kWaitMs));
    QCOMPARE(logger.process().exitCode(), 0);
}

void tst_loggerprogram::tlsWithUserAndPasswordFile()
{
    if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
        QSKIP("openssl is not installed");
    QTemporaryDir dir;
    auto run = [&](const QStringList &args) {
        QProcess p;
        p.setWorkingDirectory(dir.path());
        p.start(args.first(), args.mid(1));
        return p.waitForFinished(60000) && p.exitCode() == 0;
    };
    // A certificate authority of the test's own and the broker's certificate for 127.0.0.1.
    WriteFile(dir.filePath(QStringLiteral("san.ext")), "subjectAltName=IP:127.0.0.1\n");
    QVERIFY(run({QStringLiteral("openssl"), QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                 QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"), QStringLiteral("ca.key"),
                 QStringLiteral("-out"), QStringLiteral("ca.crt"), QStringLiteral("-days"), QStringLiteral("2"),
                 QStringLiteral("-subj"), QStringLiteral("/CN=tq7140k test CA")}));
    QVERIFY(run({QStringLiteral("openssl"), QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                 QStringLiteral("-nodes"), QStringLiteral("-keyout"), QStringLiteral("server.key"), QStringLiteral("-out"),
                 QStringLiteral("server.csr"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")}));
    QVERIFY(run({QStringLiteral("openssl"), QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                 QStringLiteral("server.csr"), QStringLiteral("-CA"), QStringLiteral("ca.crt"), QStringLiteral("-CAkey"),
                 QStringLiteral("ca.key"), QStringLiteral("-CAcreateserial"), QStringLiteral("-out"),
                 QStringLiteral("server.crt"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"),
                 QStringLiteral("san.ext")}));
    const QString secret = QStringLiteral("Tq-s3cret-7140");
    QVERIFY(run({QStringLiteral("mosquitto_passwd"), QStringLiteral("-b"), QStringLiteral("-c"), QStringLiteral("passwd"),
                 QStringLiteral("bench"), secret}));

    brokertest::Broker broker(dir.path());
    broker.settings = QStringLiteral("cafile %1\ncertfile %2\nkeyfile %3\nallow_anonymous false\npassword_file %4\n")
                          .arg(dir.filePath(QStringLiteral("ca.crt")), dir.filePath(QStringLiteral("server.crt")),
                               dir.filePath(QStringLiteral("server.key")), dir.filePath(QStringLiteral("passwd")));
    QVERIFY(broker.start());
    brokertest::Subscriber sub;
    QVERIFY(sub.start(broker.port(), {QStringLiteral("lab/#")},
                      {QStringLiteral("--cafile"), dir.filePath(QStringLiteral("ca.crt")), QStringLiteral("-u"),
                       QStringLiteral("bench"), QStringLiteral("-P"), secret}));

    sim::PtyModule line(dir.path(), kPort);
    QVERIFY2(line.start(), qPrintable(line.errorString()));
    const QString conf = dir.filePath(QStringLiteral("logger.conf"));
    auto config = [&](const QByteArray &password) {
        WriteFile(dir.filePath(QStringLiteral("pw")), password + "\n");
        WriteFile(conf, QStringLiteral("[bus]\nport=COM%1\n[module/oven]\nstation=2\npoll_ms=300\nlog_s=1\n"
                                       "[mqtt]\nhost=127.0.0.1\nport=%2\nprefix=lab\nca_file=%3\nuser=bench\npassword_file=%4\n")
                            .arg(kPort)
                            .arg(broker.port())
                            .arg(dir.filePath(QStringLiteral("ca.crt")), dir.filePath(QStringLiteral("pw")))
                            .toUtf8());
    };

    config(secret.toUtf8());
    {
        Program logger;
        QVERIFY(logger.start({QStringLiteral("--config"), conf, QStringLiteral("--data"), dir.path()}));
        QVERIFY(logger.waitForErr("已连接 MQTT 服务器"));
        QTRY_VERIFY_WITH_TIMEOUT(sub.on(QStringLiteral("lab/oven/state")).size() >= 2, kWaitMs);
        logger.signal(SIGTERM);
        QVERIFY(logger.process().waitForFinished(kWaitMs));
        QCOMPARE(logger.process().exitCode(), 0);
        QVERIFY(!logger.err().contains(secret.toUtf8()));
    }
    // A wrong password is refused by the broker, said in the journal (a
    // warning), and tried again later.
    config("not-the-password");
    {
        Program logger;
        QVERIFY(logger.start({QStringLiteral("--config"), conf, QStringLiteral("--data"), dir.path()}, LoggerProgram(),
                             {QStringLiteral("JOURNAL_STREAM=8:1")}));
        QVERIFY(logger.waitForErr("拒绝连接"));
        QVERIFY2(logger.err().contains("未获授权") || logger.err().contains("用户名或密码错误"), logger.err().constData());
        QVERIFY(logger.err().contains("秒后重试"));
        QVERIFY2(logger.err().contains("<4>MQTT 服务器 127.0.0.1:"), logger.err().constData());
        // Logging does not wait for the broker.
        QTRY_VERIFY_WITH_TIMEOUT(Filled(Lines(dir.filePath(QStringLiteral("oven.txt")))) >= 2, kWaitMs);
        QVERIFY(!logger.err().contains("not-the-password"));
        // Refused again at 1, 2, 4 s: said once, the repeats counted for later.
        QTest::qWait(4000);
        QCOMPARE(logger.count("拒绝连接"), 1);
    }
    // A certificate authority that did not sign the broker's certificate: a
    // warning that says so, not just "a TLS error".
    QVERIFY(run({QStringLiteral("openssl"), QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                 QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"), QStringLiteral("other.key"),
                 QStringLiteral("-out"), QStringLiteral("other.crt"), QStringLiteral("-days"), QStringLiteral("2"),
                 QStringLiteral("-subj"), QStringLiteral("/CN=another CA")}));
    config(secret.toUtf8());
    {
        QFile file(conf);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll().replace(QFile::encodeName(dir.filePath(QStringLiteral("ca.crt"))),
                                                       QFile::encodeName(dir.filePath(QStringLiteral("other.crt"))));
        file.close();
        WriteFile(conf, text);
    }
    {
        Program logger;
        QVERIFY(logger.start({QStringLiteral("--config"), conf, QStringLiteral("--data"), dir.path()}, LoggerProgram(),
                             {QStringLiteral("JOURNAL_STREAM=8:1")}));
        QVERIFY2(logger.waitForErr("TLS 握手失败"), logger.err().constData());
        QVERIFY2(logger.err().contains("<4>无法连接 MQTT 服务器 127.0.0.1:"), logger.err().constData());
        QVERIFY2(logger.err().contains("服务器的证书无法验证"), logger.err().constData());
        QVERIFY(logger.err().contains("certificate verify failed"));
        QVERIFY(!logger.err().contains("已连接 MQTT 服务器"));
    }
}

// The broker's name asked of a name server that never answers (a mount
// namespace of the logger's own, whose resolv.conf names a silent UDP
// listener of the test): polling, logging and the watchdog go on at their
// pace while the lookup waits, and SIGTERM ends the program at once.
void tst_loggerprogram::silentNameServerHoldsNothing()
{
    if (const QString why = WhyNoMountNamespace(); !why.isEmpty())
        QSKIP(qPrintable(why));
    // Not 127.0.0.53, where a host's own resolver may listen.
    const int nameServer = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(0x7f000099); // 127.0.0.153
    if (nameServer < 0 || ::bind(nameServer, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        if (nameServer >= 0)
            ::close(nameServer);
        QSKIP(qPrintable(QStringLiteral("cannot listen on 127.0.0.153:53 (%1)").arg(why)));
    }
    const auto closeNameServer = qScopeGuard([nameServer] { ::close(nameServer); });
    int questions = 0;
    QSocketNotifier heard(nameServer, QSocketNotifier::Read);
    connect(&heard, &QSocketNotifier::activated, this, [&] {
        char buffer[2048];
        while (::recv(nameServer, buffer, sizeof buffer, 0) > 0)
            ++questions;
    });

    QTemporaryDir dir;
    sim::PtyModule line(dir.path(), kPort);
    QVERIFY2(line.start(), qPrintable(line.errorString()));
    // One question waits 30 s, twice: a minute in which the lookup never ends.
    WriteFile(dir.filePath(QStringLiteral("resolv.conf")), "nameserver 127.0.0.153\noptions timeout:30 attempts:2\n");
    NotifySocket notify;
    QVERIFY(notify.bind(dir.filePath(QStringLiteral("notify"))));
    const QString conf = dir.filePath(QStringLiteral("logger.conf"));
    WriteFile(conf, QStringLiteral("[bus]\nport=COM%1\n[module/oven]\nstation=2\npoll_ms=500\nlog_s=1\n"
                                   "[mqtt]\nhost=broker.plant.invalid\n")
                        .arg(kPort)
                        .toUtf8());
    const QString script = QStringLiteral("mount --bind '%1' /etc/resolv.conf && exec '%2' --config '%3' --data '%4'")
                               .arg(dir.filePath(QStringLiteral("resolv.conf")), LoggerProgram(), conf, dir.path());
    Program logger;
    QVERIFY(logger.start({QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"), script},
                         QStringLiteral("unshare"),
                         {QStringLiteral("NOTIFY_SOCKET=") + dir.filePath(QStringLiteral("notify")),
                          QStringLiteral("WATCHDOG_USEC=2000000")}));
    QTRY_VERIFY_WITH_TIMEOUT(questions > 0, kWaitMs);
    const qint64 asked = notify.now();
    const QString oven = dir.filePath(QStringLiteral("oven.txt"));
    const int linesAsked = Filled(Lines(oven));
    // Pings every second, a line with a reading every second, while the name server is silent.
    QTRY_VERIFY_WITH_TIMEOUT(notify.pings(asked).size() >= 6 && Filled(Lines(oven)) >= linesAsked + 5, 40000);
    QVERIFY2(notify.now() - asked < 60000, "the test was too slow to see the lookup still waiting");
    QList<qint64> pings = notify.pings(asked);
    pings.prepend(asked);
    for (int i = 1; i < pings.size(); ++i)
        QVERIFY2(pings[i] - pings[i - 1] < 10000,
                 qPrintable(QStringLiteral("%1 ms between two watchdog pings").arg(pings[i] - pings[i - 1])));
    QVERIFY2(!logger.err().contains("找不到 MQTT 服务器"), logger.err().constData()); // still asking
    // The waiting lookup does not hold the end either.
    logger.signal(SIGTERM);
    QVERIFY(logger.process().waitForFinished(kWaitMs));
    QCOMPARE(logger.process().exitCode(), 0);
    QVERIFY2(logger.err().contains("已停止"), logger.err().constData());
}

void tst_loggerprogram::reloadLosesNoReadingUnseen_data()
{
    QTest::addColumn<QByteArray>("prefixAfter");
    // The password put right: the same broker and prefix, so the readings waiting go out.
    QTest::newRow("same broker and prefix") << QByteArray("lab");
    // Another prefix: the readings waiting were for the old topics; counted and told as dropped.
    QTest::newRow("another prefix") << QByteArray("lab2");
}

void tst_loggerprogram::reloadLosesNoReadingUnseen()
{
    QFETCH(QByteArray, prefixAfter);
    QTemporaryDir dir;
    QVERIFY(Run(dir.path(), {QStringLiteral("mosquitto_passwd"), QStringLiteral("-b"), QStringLiteral("-c"),
                             QStringLiteral("passwd"), QStringLiteral("plant"), QStringLiteral("secret")}));
    brokertest::Broker broker(dir.path());
    broker.settings = QStringLiteral("allow_anonymous false\npassword_file %1\n")
                          .arg(dir.filePath(QStringLiteral("passwd")));
    QVERIFY(broker.start());
    brokertest::Subscriber sub;
    QVERIFY(sub.start(broker.port(), {QStringLiteral("lab/+/state"), QStringLiteral("lab2/+/state")},
                      {QStringLiteral("-u"), QStringLiteral("plant"), QStringLiteral("-P"), QStringLiteral("secret")}));
    sim::PtyModule line(dir.path(), kPort);
    QVERIFY2(line.start(), qPrintable(line.errorString()));
    const QString conf = dir.filePath(QStringLiteral("logger.conf"));
    auto config = [&](const QByteArray &password, const QByteArray &prefix) {
        WriteFile(dir.filePath(QStringLiteral("pw")), password + "\n");
        WriteFile(conf, QStringLiteral("[bus]\nport=COM%1\n[module/oven]\nstation=2\npoll_ms=300\nlog_s=1\n"
                                       "[mqtt]\nhost=127.0.0.1\nport=%2\nprefix=%3\nuser=plant\npassword_file=%4\n")
                            .arg(kPort)
                            .arg(broker.port())
                            .arg(QString::fromUtf8(prefix), dir.filePath(QStringLiteral("pw")))
                            .toUtf8());
    };
    config("wrong", "lab");
    Program logger;
    QVERIFY(logger.start({QStringLiteral("--config"), conf, QStringLiteral("--data"), dir.path()}));
    QVERIFY(logger.waitForErr("拒绝连接"));
    // Readings pile up while the broker refuses the logger.
    QTRY_VERIFY_WITH_TIMEOUT(Filled(Lines(dir.filePath(QStringLiteral("oven.txt")))) >= 4, kWaitMs);
    config("secret", prefixAfter);
    const QDateTime reload = QDateTime::currentDateTime();
    logger.signal(SIGHUP);
    QVERIFY(logger.waitForErr("已重新读取配置"));
    QVERIFY(logger.waitForErr("已连接 MQTT 服务器"));
    const QString newTopic = QString::fromUtf8(prefixAfter) + QStringLiteral("/oven/state");
    QTRY_VERIFY_WITH_TIMEOUT(sub.on(newTopic).size() >= 3, kWaitMs);
    auto before = [&](const QString &topic) {
        int n = 0;
        for (const brokertest::Message &m : sub.on(topic))
            n += QDateTime::fromString(QJsonDocument::fromJson(m.payload).object()[QStringLiteral("time")].toString(),
                                       Qt::ISODateWithMs) < reload.addMSecs(-1000) ? 1 : 0;
        return n;
    };
    long long told = 0;
    if (prefixAfter == "lab") {
        // The readings of before the reload arrive (at 300 ms, four lines' time is more than ten).
        QTRY_VERIFY_WITH_TIMEOUT(before(newTopic) >= 10, kWaitMs);
        QVERIFY(logger.err().contains("由新连接发送"));
    } else {
        static const QRegularExpression dropped(QStringLiteral("原连接队列中 (\\d+) 条读数没有发出，已丢弃"));
        const auto m = dropped.match(QString::fromUtf8(logger.err()));
        QVERIFY2(m.hasMatch(), logger.err().constData());
        told = m.captured(1).toLongLong();
        QVERIFY(told >= 10);
        QCOMPARE(before(newTopic), 0);
        QVERIFY(sub.on(QStringLiteral("lab/oven/state")).isEmpty());
    }
    logger.signal(SIGTERM);
    QVERIFY(logger.process().waitForFinished(kWaitMs));
    QCOMPARE(logger.process().exitCode(), 0);
    // The summary counts every reading: acknowledged ones all arrived, the others are told as dropped.
    const auto [acknowledged, droppedAtEnd, unsent] = MqttSummary(logger.err());
    QVERIFY2(acknowledged > 0, logger.err().constData());
    QCOMPARE(droppedAtEnd, told);
    QCOMPARE(unsent, 0LL);
    QTRY_COMPARE_WITH_TIMEOUT(sub.on(newTopic).size(), int(acknowledged), kWaitMs);
}

// A module removed by a reload leaves Home Assistant: "offline", then its
// retained discovery and availability emptied. Home Assistant coming back
// ("online" on homeassistant/status) gets discovery and availability again.
void tst_loggerprogram::homeAssistantStaysTrue()
{
    QTemporaryDir dir;
    sim::PtyModule line(dir.path(), kPort);
    line.addStation(5);
    QVERIFY2(line.start(), qPrintable(line.errorString()));
    brokertest::Broker broker(dir.path());
    QVERIFY(broker.start());
    brokertest::Subscriber live;
    QVERIFY(live.start(broker.port(), {QStringLiteral("lab/#"), QStringLiteral("homeassistant/#")}));
    const QString conf = dir.filePath(QStringLiteral("logger.conf"));
    const QString mqtt = QStringLiteral("[mqtt]\nhost=127.0.0.1\nport=%1\nprefix=lab\n").arg(broker.port());
    const QString m2 = QStringLiteral("[bus]\nport=COM%1\n[module/m2]\nstation=2\npoll_ms=300\nlog_s=0\n").arg(kPort);
    WriteFile(conf, (m2 + QStringLiteral("[module/m5]\nstation=5\npoll_ms=300\nlog_s=0\n") + mqtt).toUtf8());
    Program logger;
    QVERIFY(logger.start({QStringLiteral("--config"), conf, QStringLiteral("--data"), dir.path()}));
    const QString m5Availability = QStringLiteral("lab/m5/availability");
    const QString m5Config = QStringLiteral("homeassistant/sensor/tq7140k_lab_m5/ch8/config");
    QTRY_VERIFY_WITH_TIMEOUT(!live.on(m5Availability).isEmpty() && !live.on(m5Config).isEmpty()
                                 && !live.on(QStringLiteral("lab/m2/state")).isEmpty(),
                             kWaitMs);
    QCOMPARE(live.on(m5Availability).last().payload, QByteArray("online"));
    {
        // The entity id Home Assistant starts from, without the deprecated object_id.
        const QJsonObject o = QJsonDocument::fromJson(live.on(m5Config).last().payload).object();
        QCOMPARE(o[QStringLiteral("default_entity_id")].toString(), QStringLiteral("sensor.tq7140k_lab_m5_ch8"));
        QVERIFY(!o.contains(QStringLiteral("object_id")));
        // Time stamps to the millisecond.
        const QString time =
            QJsonDocument::fromJson(live.on(QStringLiteral("lab/m2/state")).last().payload).object()[QStringLiteral("time")].toString();
        QVERIFY2(QRegularExpression(QStringLiteral("T\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(Z|[+-]\\d\\d:\\d\\d)$")).match(time).hasMatch(),
                 qPrintable(time));
    }

    WriteFile(conf, (m2 + mqtt).toUtf8());
    logger.signal(SIGHUP);
    QVERIFY(logger.waitForErr("已重新读取配置"));
    // Whoever listens sees it go offline, then its retained messages emptied.
    QTRY_VERIFY_WITH_TIMEOUT(live.on(m5Availability).size() >= 3 && !live.on(m5Config).last().payload.size(), kWaitMs);
    {
        const QList<brokertest::Message> a = live.on(m5Availability);
        QCOMPARE(a[a.size() - 2].payload, QByteArray("offline"));
        QCOMPARE(a.last().payload, QByteArray(""));
    }
    // A subscriber that comes now finds m2 and nothing of m5.
    brokertest::Subscriber late;
    QVERIFY(late.start(broker.port(), {QStringLiteral("lab/+/availability"), QStringLiteral("homeassistant/#")}));
    QTRY_VERIFY_WITH_TIMEOUT(late.messages().size() >= 9, kWaitMs);
    for (const brokertest::Message &m : late.messages())
        QVERIFY2(!m.topic.contains(QLatin1String("m5")), qPrintable(m.topic));

    // Home Assistant starts: everything retained is published again.
    const qsizetype m2Configs = live.on(QStringLiteral("homeassistant/sensor/tq7140k_lab_m2/ch1/config")).size();
    const qsizetype m2Availability = live.on(QStringLiteral("lab/m2/availability")).size();
    QVERIFY(Run(dir.path(), {QStringLiteral("mosquitto_pub"), QStringLiteral("-h"), QStringLiteral("127.0.0.1"),
                             QStringLiteral("-p"), QString::number(broker.port()), QStringLiteral("-t"),
                             QStringLiteral("homeassistant/status"), QStringLiteral("-m"), QStringLiteral("online")}));
    QTRY_VERIFY_WITH_TIMEOUT(live.on(QStringLiteral("homeassistant/sensor/tq7140k_lab_m2/ch1/config")).size() > m2Configs
                                 && live.on(QStringLiteral("lab/m2/availability")).size() > m2Availability,
                             kWaitMs);
    QCOMPARE(live.on(QStringLiteral("lab/m2/availability")).last().payload, QByteArray("online"));
    QVERIFY(logger.err().contains("Home Assistant 已上线"));
    // m5 stays gone.
    QCOMPARE(live.on(m5Config).last().payload, QByteArray(""));
}

// A module that stops answering, answers damaged and comes back: one line
// each, at warning and notice, with counts; availability offline only after
// the configured time, not on a read or two without reply.
void tst_loggerprogram::moduleHealthToldOncePerChange()
{
    QTemporaryDir dir;
    sim::PtyModule line(dir.path(), kPort);
    QVERIFY2(line.start(), qPrintable(line.errorString()));
    brokertest::Broker broker(dir.path());
    QVERIFY(broker.start());
    brokertest::Subscriber live;
    QVERIFY(live.start(broker.port(), {QStringLiteral("lab/#")}));
    const QString conf = dir.filePath(QStringLiteral("logger.conf"));
    WriteFile(conf, QStringLiteral("[bus]\nport=COM%1\noffline_after_s=6\n[module/oven]\nstation=2\npoll_ms=200\nlog_s=0\n"
                                   "[mqtt]\nhost=127.0.0.1\nport=%2\nprefix=lab\n")
                        .arg(kPort)
                        .arg(broker.port())
                        .toUtf8());
    Program logger;
    // Under systemd each line starts with its priority.
    QVERIFY(logger.start({QStringLiteral("--config"), conf, QStringLiteral("--data"), dir.path()}, LoggerProgram(),
                         {QStringLiteral("JOURNAL_STREAM=8:1")}));
    const QString availability = QStringLiteral("lab/oven/availability");
    QTRY_VERIFY_WITH_TIMEOUT(!live.on(availability).isEmpty(), kWaitMs);
    QCOMPARE(live.on(availability).last().payload, QByteArray("online"));
    auto nullStates = [&] {
        int n = 0;
        for (const brokertest::Message &m : live.on(QStringLiteral("lab/oven/state")))
            n += QJsonDocument::fromJson(m.payload).object()[QStringLiteral("ch1")].isNull() ? 1 : 0;
        return n;
    };

    // A read without reply is no outage.
    line.module().setFault({sim::FaultKind::NoReply, 0});
    QTRY_VERIFY_WITH_TIMEOUT(nullStates() >= 1, kWaitMs);
    line.module().setFault({});
    const int statesBack = int(live.on(QStringLiteral("lab/oven/state")).size());
    QTRY_VERIFY_WITH_TIMEOUT(live.on(QStringLiteral("lab/oven/state")).size() >= statesBack + 3, kWaitMs);
    QCOMPARE(live.on(availability).size(), 1);
    QVERIFY2(!logger.err().contains("不再应答"), logger.err().constData());

    // Silent for good: offline after 6 s, told once.
    line.module().setFault({sim::FaultKind::NoReply, 0});
    QVERIFY(logger.waitForErr("<4>模块 oven（站号 2）不再应答"));
    QTRY_COMPARE_WITH_TIMEOUT(live.on(availability).last().payload, QByteArray("offline"), kWaitMs);
    QVERIFY2(logger.err().contains("没有应答"), logger.err().constData());
    // Now answering damaged: told once, still offline.
    line.module().setFault({sim::FaultKind::BadCrc, 0});
    QVERIFY(logger.waitForErr("<4>模块 oven（站号 2）现在应答有误"));
    const int nulls = nullStates();
    QTRY_VERIFY_WITH_TIMEOUT(nullStates() >= nulls + 5, kWaitMs);
    QCOMPARE(logger.count("不再应答"), 1);
    QCOMPARE(logger.count("现在应答有误"), 1);
    QCOMPARE(live.on(availability).last().payload, QByteArray("offline"));
    // Back: a notice with the outage's counts, online again.
    line.module().setFault({});
    QVERIFY(logger.waitForErr("<5>模块 oven（站号 2）恢复应答"));
    QTRY_COMPARE_WITH_TIMEOUT(live.on(availability).last().payload, QByteArray("online"), kWaitMs);
    static const QRegularExpression counts(QStringLiteral("恢复应答：中断 [0-9.]+ 秒，其间 (\\d+) 次读取失败（没有应答 (\\d+) 次，应答有误 (\\d+) 次）"));
    const auto m = counts.match(QString::fromUtf8(logger.err()));
    QVERIFY2(m.hasMatch(), logger.err().constData());
    QCOMPARE(m.captured(1).toInt(), m.captured(2).toInt() + m.captured(3).toInt());
    QVERIFY(m.captured(3).toInt() >= 5);
    QCOMPARE(logger.count("恢复应答"), 1);
}

// The log's disk full: said as such (a tmpfs of 64 KiB, filled, over the
// log's folder in a mount namespace of the logger's own).
void tst_loggerprogram::fullDiskIsNamed()
{
    if (const QString why = WhyNoMountNamespace(); !why.isEmpty())
        QSKIP(qPrintable(why));
    QTemporaryDir dir;
    sim::PtyModule line(dir.path(), kPort);
    QVERIFY2(line.start(), qPrintable(line.errorString()));
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("logs")));
    const QString conf = dir.filePath(QStringLiteral("logger.conf"));
    WriteFile(conf, QStringLiteral("[bus]\nport=COM%1\n[module/oven]\nstation=2\npoll_ms=300\nlog_s=0.5\nlog=logs/oven.txt\n")
                        .arg(kPort)
                        .toUtf8());
    const QString logs = dir.filePath(QStringLiteral("logs"));
    const QString script =
        QStringLiteral("mount -t tmpfs -o size=64k tmpfs '%1' && (cat /dev/zero > '%1/filler' 2>/dev/null; true) "
                       "&& exec '%2' --config '%3' --data '%4'")
            .arg(logs, LoggerProgram(), conf, dir.path());
    Program logger;
    QVERIFY(logger.start({QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"), script}, QStringLiteral("unshare")));
    QVERIFY2(logger.waitForErr("磁盘已满"), logger.err().constData());
    QVERIFY(logger.err().contains("logs/oven.txt"));
    // Said once, not on every line.
    QTest::qWait(2000);
    QCOMPARE(logger.count("磁盘已满"), 1);
    logger.signal(SIGTERM);
    QVERIFY(logger.process().waitForFinished(kWaitMs));
    QCOMPARE(logger.process().exitCode(), 0);
}

QTEST_GUILESS_MAIN(tst_loggerprogram)
#include "tst_loggerprogram.moc"
