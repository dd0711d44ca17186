// tq7140k-logger as it runs: the program against three simulated modules on
// one pseudo-terminal and a real mosquitto broker. Lines in every module's
// log, a silent module, the adapter pulled and back, the broker stopped and
// restarted, retained messages, SIGHUP, SIGTERM; --check and faulty files.

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

#include "support/Broker.h"
#include "sim/PtyModule.h"

namespace {

constexpr int kWaitMs = 20000;
constexpr int kPort = 12;

QString LoggerProgram() { return QStringLiteral(TQ_LOGGER_BIN); }

void WriteFile(const QString &path, const QByteArray &text)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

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

// The program's standard error, collected while the test waits.
class Program {
public:
    bool start(const QStringList &arguments)
    {
        m_process.setProgram(LoggerProgram());
        m_process.setArguments(arguments);
        m_process.start();
        return m_process.waitForStarted(kWaitMs);
    }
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
    WriteFile(conf, QStringLiteral("[bus]\nport=COM%1\n"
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
    // Started as root, the broker would drop to its own user, who cannot read the test's files.
    broker.settings = QStringLiteral("user root\ncafile %1\ncertfile %2\nkeyfile %3\nallow_anonymous false\npassword_file %4\n")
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
    // A wrong password is refused by the broker, said in the journal, and tried again later.
    config("not-the-password");
    {
        Program logger;
        QVERIFY(logger.start({QStringLiteral("--config"), conf, QStringLiteral("--data"), dir.path()}));
        QVERIFY(logger.waitForErr("拒绝连接"));
        QVERIFY2(logger.err().contains("未获授权") || logger.err().contains("用户名或密码错误"), logger.err().constData());
        QVERIFY(logger.err().contains("秒后重试"));
        // Logging does not wait for the broker.
        QTRY_VERIFY_WITH_TIMEOUT(Filled(Lines(dir.filePath(QStringLiteral("oven.txt")))) >= 2, kWaitMs);
        QVERIFY(!logger.err().contains("not-the-password"));
    }
}

QTEST_GUILESS_MAIN(tst_loggerprogram)
#include "tst_loggerprogram.moc"
