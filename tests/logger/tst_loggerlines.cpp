// tq7140k-logger with several lines in one process: two simulated lines on
// their own pseudo-terminals, the same station number on each with other
// temperatures, a real mosquitto broker and the metrics endpoint. Each
// module's values land in its own log and topic only; one line lost leaves
// the other logging; channel names and choice reach the log's comment, the
// JSON, Home Assistant and the metrics; a reload that drops a module or a
// channel clears what it had retained, its alarm topics included.

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

#include "support/Broker.h"
#include "support/LogFiles.h"
#include "support/LoggerProcess.h"
#include "sim/NetModule.h"
#include "sim/PtyModule.h"

namespace {

constexpr int kWaitMs = 30000;
constexpr int kPortA = 16;
constexpr int kPortB = 17;

QString LoggerProgram() { return QStringLiteral(TQ_LOGGER_BIN); }

using loggertest::Filled;
using loggertest::Lines;
using loggertest::TextOf;
using loggertest::WriteFile;

QJsonObject Json(const QByteArray &payload) { return QJsonDocument::fromJson(payload).object(); }

// The logger program, stopped when the test ends.
struct Program : loggertest::LoggerProcess {
    Program() : LoggerProcess(QStringLiteral(TQ_LOGGER_BIN)) {}
};

// GET http://127.0.0.1:port/metrics; empty when it did not answer.
QByteArray Metrics(int port)
{
    QNetworkAccessManager net;
    QNetworkReply *reply = net.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/metrics").arg(port))));
    brokertest::WaitUntil([reply] { return reply->isFinished(); }, 10000);
    const QByteArray body = reply->readAll();
    reply->deleteLater();
    return body;
}

// The figure of the sample `series` (name and labels as written) in `text`; -1 when absent.
double Sample(const QByteArray &text, const QByteArray &series)
{
    for (const QByteArray &line : text.split('\n'))
        if (line.startsWith(series + ' '))
            return line.mid(series.size() + 1).toDouble();
    return -1;
}

} // namespace

class tst_loggerlines : public QObject {
    Q_OBJECT
private slots:
    void twoLinesSideBySide();
    void reloadClearsWhatItDrops();
    void linesBehindASerialServerAndAGateway();
    void networkModuleMissingIsTold();
};

// Station 2 on both lines, each with its own temperatures: a module on line
// B never gets line A's values, in its log, its topic or the metrics. Line B
// lost: line A goes on logging, B's lines carry their time stamps only and
// B's module goes offline.
void tst_loggerlines::twoLinesSideBySide()
{
    QTemporaryDir dir;
    sim::PtyModule lineA(dir.path(), kPortA);
    sim::PtyModule lineB(dir.path(), kPortB);
    QVERIFY2(lineA.start(), qPrintable(lineA.errorString()));
    QVERIFY2(lineB.start(), qPrintable(lineB.errorString()));
    lineA.module().setTemperature(1, 25.0);
    lineB.module().setTemperature(1, 55.0);
    lineB.module().setTemperature(7, 70.0);
    const double ovenCelsius = lineA.module().temperatureWord(1) / 10.0;
    const double kilnCelsius = lineB.module().temperatureWord(1) / 10.0;
    QVERIFY(std::abs(ovenCelsius - kilnCelsius) > 10);
    const QByteArray ovenText = QStringLiteral("1#:%1 ").arg(QLocale().toString(ovenCelsius, 'f', 1)).toUtf8();
    const QByteArray kilnText = QStringLiteral("1#:%1 ").arg(QLocale().toString(kilnCelsius, 'f', 1)).toUtf8();

    brokertest::Broker broker(dir.path());
    QVERIFY(broker.start());
    brokertest::Subscriber live;
    QVERIFY(live.start(broker.port(), {QStringLiteral("lab/#"), QStringLiteral("homeassistant/#")}));
    const int metricsPort = brokertest::FreePort();

    const QString conf = dir.filePath(QStringLiteral("plant.conf"));
    WriteFile(conf, QStringLiteral("[bus/hall1]\nport=COM%1\noffline_after_s=1\n"
                                   "[bus/hall2]\nport=COM%2\noffline_after_s=1\n"
                                   "[module/oven]\nbus=hall1\nstation=2\npoll_ms=300\nlog_s=1\n"
                                   "[module/kiln]\nbus=hall2\nstation=2\npoll_ms=300\nlog_s=1\n"
                                   "channels=1-6\nch1=炉膛上部\n"
                                   "[mqtt]\nhost=127.0.0.1\nport=%3\nprefix=lab\n"
                                   "[metrics]\nlisten=127.0.0.1:%4\n")
                        .arg(kPortA)
                        .arg(kPortB)
                        .arg(broker.port())
                        .arg(metricsPort)
                        .toUtf8());
    {
        // --check names both lines and the channel choice.
        QProcess check;
        check.start(LoggerProgram(), {QStringLiteral("--check"), QStringLiteral("--config"), conf, QStringLiteral("--data"), dir.path()});
        QVERIFY(check.waitForFinished(kWaitMs));
        const QString out = QString::fromUtf8(check.readAllStandardOutput());
        QCOMPARE(check.exitCode(), 0);
        QVERIFY2(out.contains(QStringLiteral("线路 hall1：串口：COM%1").arg(kPortA)), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("线路 hall2：串口：COM%1").arg(kPortB)), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("记录和发布通道 1-6：1#=炉膛上部 2#=通道2")), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("客户端标识 tq7140k-logger-")) && out.contains(QStringLiteral("-plant，")),
                 qPrintable(out));
    }
    Program logger;
    QVERIFY(logger.start({QStringLiteral("--config"), conf, QStringLiteral("--data"), dir.path()}));

    const QString ovenLog = dir.filePath(QStringLiteral("oven.txt"));
    const QString kilnLog = dir.filePath(QStringLiteral("kiln.txt"));
    QTRY_VERIFY_WITH_TIMEOUT(Filled(Lines(ovenLog)) >= 3 && Filled(Lines(kilnLog)) >= 3, kWaitMs);
    for (const QByteArray &line : Lines(ovenLog)) {
        const QByteArray text = TextOf(line);
        QVERIFY2(text.isEmpty() || text.startsWith(ovenText), line.constData());
        QVERIFY2(!text.contains(kilnText), line.constData());
    }
    // The kiln's log says its channels first, then carries channels 1-6 only, by their numbers.
    const QList<QByteArray> kilnLines = Lines(kilnLog);
    QCOMPARE(QString::fromUtf8(kilnLines.first()),
             QStringLiteral("# kiln（站号 2）记录通道 1-6：1#=炉膛上部 2#=通道2 3#=通道3 4#=通道4 5#=通道5 6#=通道6\r"));
    for (const QByteArray &line : kilnLines.mid(1)) {
        const QByteArray text = TextOf(line);
        QVERIFY2(text.isEmpty() || text.startsWith(kilnText), line.constData());
        QVERIFY2(!text.contains("7#:") && !text.contains("8#:"), line.constData());
    }

    // Each module's topic its own line's values.
    QTRY_VERIFY_WITH_TIMEOUT(!live.on(QStringLiteral("lab/oven/state")).isEmpty() && !live.on(QStringLiteral("lab/kiln/state")).isEmpty(),
                             kWaitMs);
    for (const brokertest::Message &m : live.on(QStringLiteral("lab/oven/state")))
        QCOMPARE(Json(m.payload)[QStringLiteral("ch1")].toDouble(), ovenCelsius);
    for (const brokertest::Message &m : live.on(QStringLiteral("lab/kiln/state"))) {
        const QJsonObject o = Json(m.payload);
        QCOMPARE(o[QStringLiteral("ch1")].toDouble(), kilnCelsius);
        QVERIFY(o.contains(QStringLiteral("ch6")));
        QVERIFY2(!o.contains(QStringLiteral("ch7")) && !o.contains(QStringLiteral("ch8")), m.payload.constData());
        QCOMPARE(o[QStringLiteral("names")].toObject()[QStringLiteral("ch1")].toString(), QStringLiteral("炉膛上部"));
    }
    // Home Assistant: the name shown, the id by the channel's number; no entity for channels not chosen.
    const QString kilnCh1 = QStringLiteral("homeassistant/sensor/tq7140k_lab_kiln/ch1/config");
    QTRY_VERIFY_WITH_TIMEOUT(!live.on(kilnCh1).isEmpty(), kWaitMs);
    QCOMPARE(Json(live.on(kilnCh1).last().payload)[QStringLiteral("name")].toString(), QStringLiteral("炉膛上部"));
    QCOMPARE(Json(live.on(kilnCh1).last().payload)[QStringLiteral("unique_id")].toString(), QStringLiteral("tq7140k_lab_kiln_ch1"));
    QVERIFY(!live.on(QStringLiteral("homeassistant/sensor/tq7140k_lab_oven/ch8/config")).isEmpty());
    for (const brokertest::Message &m : live.on(QStringLiteral("homeassistant/sensor/tq7140k_lab_kiln/ch7/config")))
        QVERIFY(m.payload.isEmpty());

    // Metrics: each line's transactions, each module's values under its own labels.
    QByteArray metrics;
    QTRY_VERIFY_WITH_TIMEOUT((metrics = Metrics(metricsPort),
                              Sample(metrics, "tq7140k_bus_transaction_seconds_count{bus=\"hall1\"}") > 0
                                  && Sample(metrics, "tq7140k_bus_transaction_seconds_count{bus=\"hall2\"}") > 0),
                             kWaitMs);
    QCOMPARE(Sample(metrics, QStringLiteral("tq7140k_temperature_celsius{module=\"kiln\",station=\"2\",bus=\"hall2\",channel=\"1\","
                                            "name=\"kiln 炉膛上部\"}").toUtf8()),
             kilnCelsius);
    QCOMPARE(Sample(metrics, QStringLiteral("tq7140k_temperature_celsius{module=\"oven\",station=\"2\",bus=\"hall1\",channel=\"1\","
                                            "name=\"oven 通道1\"}").toUtf8()),
             ovenCelsius);
    QVERIFY(!metrics.contains("module=\"kiln\",station=\"2\",bus=\"hall2\",channel=\"7\""));

    // Line B lost: said with its line's name; line A goes on.
    lineB.vanish();
    QTRY_VERIFY_WITH_TIMEOUT(logger.err().contains(QStringLiteral("线路 hall2 的串口 COM%1 的设备已断开").arg(kPortB).toUtf8()), kWaitMs);
    const int kilnAtLoss = Filled(Lines(kilnLog));
    const int ovenAtLoss = Filled(Lines(ovenLog));
    QTRY_VERIFY_WITH_TIMEOUT(Filled(Lines(ovenLog)) >= ovenAtLoss + 4, kWaitMs);
    QVERIFY(Filled(Lines(kilnLog)) <= kilnAtLoss + 1); // at most a line of a reading taken just before
    QVERIFY(Lines(kilnLog).last().startsWith('"') && TextOf(Lines(kilnLog).last()).isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(live.on(QStringLiteral("lab/kiln/availability")).last().payload, QByteArray("offline"), kWaitMs);
    QCOMPARE(live.on(QStringLiteral("lab/oven/availability")).last().payload, QByteArray("online"));
    QVERIFY(!logger.err().contains("线路 hall1 的串口 COM16 的设备已断开"));
}

// A reload that removes a module with alarms and drops channels of another
// empties what they kept retained: the alarm topic, the binary sensors and
// the temperature sensors of the channels no longer chosen.
void tst_loggerlines::reloadClearsWhatItDrops()
{
    QTemporaryDir dir;
    sim::PtyModule line(dir.path(), kPortA);
    line.addStation(5);
    QVERIFY2(line.start(), qPrintable(line.errorString()));
    brokertest::Broker broker(dir.path());
    QVERIFY(broker.start());
    brokertest::Subscriber live;
    QVERIFY(live.start(broker.port(), {QStringLiteral("lab/#"), QStringLiteral("homeassistant/#")}));
    const QString conf = dir.filePath(QStringLiteral("logger.conf"));
    const QString bus = QStringLiteral("[bus]\nport=COM%1\n").arg(kPortA);
    const QString mqtt = QStringLiteral("[mqtt]\nhost=127.0.0.1\nport=%1\nprefix=lab\n").arg(broker.port());
    const QString oven = QStringLiteral("[module/oven]\nstation=2\npoll_ms=300\nlog_s=0\nhigh=500\n");
    const QString kiln = QStringLiteral("[module/kiln]\nstation=5\npoll_ms=300\nlog_s=0\nch3_high=500\n");
    WriteFile(conf, (bus + oven + kiln + mqtt).toUtf8());
    Program logger;
    QVERIFY(logger.start({QStringLiteral("--config"), conf, QStringLiteral("--data"), dir.path()}));

    const QString kilnAlarm = QStringLiteral("lab/kiln/alarm");
    const QString kilnSensor = QStringLiteral("homeassistant/binary_sensor/tq7140k_lab_kiln/ch3_alarm/config");
    const QString ovenCh8 = QStringLiteral("homeassistant/sensor/tq7140k_lab_oven/ch8/config");
    const QString ovenCh8Alarm = QStringLiteral("homeassistant/binary_sensor/tq7140k_lab_oven/ch8_alarm/config");
    const QString ovenCh6 = QStringLiteral("homeassistant/sensor/tq7140k_lab_oven/ch6/config");
    const auto last = [&](const QString &topic) {
        const auto messages = live.on(topic);
        return messages.isEmpty() ? QByteArray("<none>") : messages.last().payload;
    };
    QTRY_VERIFY_WITH_TIMEOUT(!live.on(kilnAlarm).isEmpty() && !live.on(kilnSensor).isEmpty() && !live.on(ovenCh8).isEmpty()
                                 && !live.on(ovenCh8Alarm).isEmpty(),
                             kWaitMs);
    QVERIFY(!last(kilnAlarm).isEmpty() && !last(kilnSensor).isEmpty() && !last(ovenCh8Alarm).isEmpty());

    // kiln removed; oven keeps channels 1-6.
    WriteFile(conf, (bus + oven + QStringLiteral("channels=1-6\n") + mqtt).toUtf8());
    logger.signal(SIGHUP);
    QTRY_VERIFY_WITH_TIMEOUT(logger.err().contains("已重新读取配置"), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(last(kilnAlarm).isEmpty() && last(kilnSensor).isEmpty() && last(ovenCh8).isEmpty()
                                 && last(ovenCh8Alarm).isEmpty(),
                             kWaitMs);
    QCOMPARE(last(QStringLiteral("homeassistant/sensor/tq7140k_lab_oven/ch7/config")), QByteArray());
    QVERIFY(!last(ovenCh6).isEmpty());

    // A subscriber that comes now finds nothing of kiln and no channel 7 or 8 of oven.
    brokertest::Subscriber late;
    QVERIFY(late.start(broker.port(), {QStringLiteral("lab/#"), QStringLiteral("homeassistant/#")}));
    QTRY_VERIFY_WITH_TIMEOUT(!late.on(ovenCh6).isEmpty() && !late.on(QStringLiteral("lab/oven/alarm")).isEmpty(), kWaitMs);
    for (const brokertest::Message &m : late.messages()) {
        QVERIFY2(!m.topic.contains(QLatin1String("kiln")), qPrintable(m.topic));
        QVERIFY2(!m.topic.contains(QLatin1String("/ch7")) && !m.topic.contains(QLatin1String("/ch8")), qPrintable(m.topic));
    }
}


// One line behind a serial server (RTU over TCP), one behind a Modbus TCP
// gateway, station 2 on both: each module's log carries its own line's
// values. The server drops its connections: the logger says so, reconnects
// by itself and logs again, and no line in between carries a value.
void tst_loggerlines::linesBehindASerialServerAndAGateway()
{
    QTemporaryDir dir;
    sim::PtyModule lineA(dir.path(), kPortA);
    sim::PtyModule lineB(dir.path(), kPortB);
    QVERIFY2(lineA.start(), qPrintable(lineA.errorString()));
    QVERIFY2(lineB.start(), qPrintable(lineB.errorString()));
    sim::NetModule server(lineA, sim::NetModule::Framing::Rtu);
    sim::NetModule gateway(lineB, sim::NetModule::Framing::Mbap);
    QVERIFY2(server.listen(), qPrintable(server.errorString()));
    QVERIFY2(gateway.listen(), qPrintable(gateway.errorString()));
    lineA.module().setTemperature(1, 25.0);
    lineB.module().setTemperature(1, 55.0);
    const QByteArray ovenText =
        QStringLiteral("1#:%1 ").arg(QLocale().toString(lineA.module().temperatureWord(1) / 10.0, 'f', 1)).toUtf8();
    const QByteArray kilnText =
        QStringLiteral("1#:%1 ").arg(QLocale().toString(lineB.module().temperatureWord(1) / 10.0, 'f', 1)).toUtf8();

    const QString conf = dir.filePath(QStringLiteral("plant.conf"));
    WriteFile(conf, QStringLiteral("[bus/server]\nport=rtu-tcp://127.0.0.1:%1\n"
                                   "[bus/gateway]\nport=modbus-tcp://127.0.0.1:%2\n"
                                   "[module/oven]\nbus=server\nstation=2\npoll_ms=300\nlog_s=1\n"
                                   "[module/kiln]\nbus=gateway\nstation=2\npoll_ms=300\nlog_s=1\n")
                        .arg(server.port())
                        .arg(gateway.port())
                        .toUtf8());
    Program logger;
    QVERIFY(logger.start({QStringLiteral("--config"), conf, QStringLiteral("--data"), dir.path()}));

    const QString ovenLog = dir.filePath(QStringLiteral("oven.txt"));
    const QString kilnLog = dir.filePath(QStringLiteral("kiln.txt"));
    QTRY_VERIFY_WITH_TIMEOUT(Filled(Lines(ovenLog)) >= 3 && Filled(Lines(kilnLog)) >= 3, kWaitMs);

    // A network line is told as one, never as a serial device.
    server.dropConnections();
    QTRY_VERIFY_WITH_TIMEOUT(logger.err().contains(QStringLiteral("线路 server 的网络端口 rtu-tcp://127.0.0.1:%1 的连接已断开")
                                                       .arg(server.port())
                                                       .toUtf8()),
                             kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(logger.err().contains("线路 server 的网络端口已重新连接"), kWaitMs);
    const int ovenBack = Filled(Lines(ovenLog));
    QTRY_VERIFY_WITH_TIMEOUT(Filled(Lines(ovenLog)) >= ovenBack + 3, kWaitMs);

    for (const auto &[log, own, other] : {std::tuple{ovenLog, ovenText, kilnText}, std::tuple{kilnLog, kilnText, ovenText}})
        for (const QByteArray &line : Lines(log)) {
            const QByteArray text = TextOf(line);
            QVERIFY2(text.isEmpty() || text.startsWith(own), line.constData());
            QVERIFY2(!text.contains(other), line.constData());
        }
    QVERIFY2(!logger.err().contains("无法打开"), logger.err().constData());
    QVERIFY2(!logger.err().contains("串口"), logger.err().constData());
}

// A copy of the program with no network module beside it: --check and the
// journal say that the network line and the gateways cannot work and why,
// each once, the serial line beside them logs as usual, and nothing ends the
// program.
void tst_loggerlines::networkModuleMissingIsTold()
{
    QTemporaryDir dir;
    const QString alone = dir.filePath(QStringLiteral("bin/tq7140k-logger"));
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("bin"))));
    QVERIFY(QFile::copy(LoggerProgram(), alone));
    sim::PtyModule line(dir.path(), kPortA);
    QVERIFY2(line.start(), qPrintable(line.errorString()));
    const QString conf = dir.filePath(QStringLiteral("plant.conf"));
    WriteFile(conf, QStringLiteral("[gateways]\nlisten=127.0.0.1:4002\n"
                                   "[bus/hall]\nport=COM%1\n[bus/server]\nport=rtu-tcp://127.0.0.1:4001\n"
                                   "[bus/remote]\ngateway=GW-01\n"
                                   "[module/oven]\nbus=hall\nstation=2\npoll_ms=300\nlog_s=1\n"
                                   "[module/kiln]\nbus=server\nstation=2\npoll_ms=300\nlog_s=1\n"
                                   "[module/shed]\nbus=remote\nstation=2\npoll_ms=300\nlog_s=1\n")
                        .arg(kPortA)
                        .toUtf8());
    const QByteArray missing = QStringLiteral("网络端口的模块 tq7140k-network.so 没有找到或无法载入").toUtf8();

    QProcess check;
    check.start(alone, {QStringLiteral("--check"), QStringLiteral("--config"), conf, QStringLiteral("--data"), dir.path()});
    QVERIFY(check.waitForFinished(kWaitMs));
    const QByteArray out = check.readAllStandardOutput();
    QCOMPARE(check.exitCode(), 0);
    QVERIFY2(out.contains("线路 server：无法连接：" + missing), out.constData());
    QVERIFY2(out.contains("网关：无法等待连入：" + missing), out.constData());

    loggertest::LoggerProcess logger(alone);
    QVERIFY(logger.start({QStringLiteral("--config"), conf, QStringLiteral("--data"), dir.path()}));
    QTRY_VERIFY_WITH_TIMEOUT(logger.err().contains("线路 server 的网络端口 rtu-tcp://127.0.0.1:4001 无法打开：" + missing), kWaitMs);
    QVERIFY2(logger.err().contains("无法在 127.0.0.1:4002 上等待网关连入：" + missing), logger.err().constData());
    const QString ovenLog = dir.filePath(QStringLiteral("oven.txt"));
    QTRY_VERIFY_WITH_TIMEOUT(Filled(Lines(ovenLog)) >= 3, kWaitMs);
    // Told once for the network line and once for the gateways, not at every try.
    QCOMPARE(logger.err().count(missing), 2);

    // Nor after a reload: the module is as missing as it was, and the lines
    // go on as before (each retry of the network line included).
    logger.signal(SIGHUP);
    QTRY_VERIFY_WITH_TIMEOUT(logger.err().contains("已重新读取配置"), kWaitMs);
    const int atReload = Filled(Lines(ovenLog));
    QTRY_VERIFY_WITH_TIMEOUT(Filled(Lines(ovenLog)) >= atReload + 3, kWaitMs);
    QVERIFY2(logger.err().count(missing) == 2, logger.err().constData());
}

QTEST_MAIN(tst_loggerlines)
#include "tst_loggerlines.moc"
