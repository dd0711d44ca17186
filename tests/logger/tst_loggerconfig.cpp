// The logger's configuration file: what a good file gives, the line and the
// words for every kind of fault, the log file names, and the texts the
// logger writes and publishes for a reading.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include "logger/Config.h"
#include "logger/Poller.h"
#include "logger/Records.h"

using logger::ParseConfig;

class tst_loggerconfig : public QObject {
    Q_OBJECT
private slots:
    void theIssuesExampleAndDefaults();
    void faults_data();
    void faults();
    void logPaths_data();
    void logPaths();
    void lineText_data();
    void lineText();
    void stateJson();
    void discovery();
    void overloadEstimate();
};

void tst_loggerconfig::theIssuesExampleAndDefaults()
{
    const QByteArray text = "[bus]\r\n"
                            "; a COM number as in the window (comports.txt), or a device path\r\n"
                            "port=COM3\r\n"
                            "baud=19200\r\n"
                            "\r\n"
                            "[module/oven]\r\n"
                            "station=2\r\n"
                            "poll_ms=1000\r\n"
                            "log_s=3\r\n"
                            "log=oven.txt\r\n"
                            "daily=false\r\n"
                            "[module/炉子-2]\n"
                            "station = 5\n"
                            "log_s=0.5\n"
                            "daily=true\n"
                            "[mqtt]\n"
                            "host=127.0.0.1\n"
                            "port=1883\n"
                            "prefix=tq7140k\n"
                            "discovery=true\n"
                            "ca_file=\n"
                            "user=\n"
                            "password_file=\n"
                            "client_id=\n";
    const logger::ParseResult r = ParseConfig(text);
    QVERIFY2(r.ok(), qPrintable(logger::ProblemTexts(QStringLiteral("logger.conf"), r.problems).join('\n')));
    QCOMPARE(r.config.port, QStringLiteral("COM3"));
    QCOMPARE(r.config.portNumber, 3);
    QCOMPARE(r.config.baud, 19200);
    QCOMPARE(r.config.replyMs, 200);
    QCOMPARE(r.config.modules.size(), 2);
    const logger::ModuleConfig &oven = r.config.modules[0];
    QCOMPARE(oven.name, QStringLiteral("oven"));
    QCOMPARE(oven.station, std::uint8_t(2));
    QCOMPARE(oven.pollMs, 1000);
    QCOMPARE(oven.logMs, 3000);
    QCOMPARE(oven.log, QStringLiteral("oven.txt"));
    QVERIFY(!oven.daily);
    const logger::ModuleConfig &second = r.config.modules[1];
    QCOMPARE(second.name, QStringLiteral("炉子-2"));
    QCOMPARE(second.station, std::uint8_t(5));
    QCOMPARE(second.pollMs, 1000);
    QCOMPARE(second.logMs, 500);
    QVERIFY(second.daily);
    QVERIFY(r.config.mqtt.enabled());
    QCOMPARE(r.config.mqtt.port, 1883);
    QCOMPARE(r.config.mqtt.prefix, QStringLiteral("tq7140k"));
    QVERIFY(r.config.mqtt.discovery);
    QVERIFY(r.config.mqtt.caFile.isEmpty());
    QCOMPARE(r.config.mqtt.queue, 10000);
    QVERIFY(r.config.mqtt.clientId.startsWith(QLatin1String("tq7140k-logger-")));

    // The five lines of the README: everything else is a default.
    const logger::ParseResult small = ParseConfig("[bus]\nport=COM3\n[module/oven]\nstation=2\n");
    QVERIFY(small.ok());
    QCOMPARE(small.config.baud, 19200);
    QVERIFY(!small.config.mqtt.enabled());
    QCOMPARE(small.config.modules.first().logMs, 3000);
    // A device path instead of a number.
    const logger::ParseResult path = ParseConfig("[bus]\nport=/dev/serial/by-id/usb-x-if00\n[module/a]\nstation=1\n");
    QVERIFY(path.ok());
    QCOMPARE(path.config.portNumber, 0);
    QCOMPARE(path.config.port, QStringLiteral("/dev/serial/by-id/usb-x-if00"));
}

void tst_loggerconfig::faults_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("words");
    const QByteArray bus = "[bus]\nport=COM3\n";
    QTest::newRow("no module") << bus << 0 << QStringLiteral("没有模块");
    QTest::newRow("no station") << bus + "[module/oven]\npoll_ms=500\n" << 3 << QStringLiteral("缺少 station");
    QTest::newRow("station 0") << bus + "[module/oven]\nstation=0\n" << 4 << QStringLiteral("1 到 250");
    QTest::newRow("station 251") << bus + "[module/oven]\nstation=251\n" << 4 << QStringLiteral("1 到 250");
    QTest::newRow("station text") << bus + "[module/oven]\nstation=two\n" << 4 << QStringLiteral("“two”");
    QTest::newRow("two modules one station")
        << bus + "[module/a]\nstation=2\n[module/b]\nstation=2\n" << 5 << QStringLiteral("站号 2 已属于模块 a");
    QTest::newRow("two modules one log")
        << bus + "[module/a]\nstation=2\nlog=x.txt\n[module/b]\nstation=3\nlog=x.txt\n" << 6
        << QStringLiteral("记录文件与模块 a 的相同");
    QTest::newRow("module twice") << bus + "[module/a]\nstation=2\n[module/a]\nstation=3\n" << 5
                                  << QStringLiteral("重复（第 3 行已有）");
    QTest::newRow("key twice") << bus + "baud=9600\nbaud=19200\n[module/a]\nstation=1\n" << 4
                               << QStringLiteral("键 baud 重复");
    QTest::newRow("unknown key") << bus + "speed=9600\n[module/a]\nstation=1\n" << 3 << QStringLiteral("未知的键 speed");
    QTest::newRow("unknown group") << bus + "[modules/a]\nstation=1\n" << 3 << QStringLiteral("未知的组 [modules/a]");
    QTest::newRow("key before any group") << QByteArray("port=COM3\n[module/a]\nstation=1\n") << 1
                                          << QStringLiteral("不属于任何组");
    QTest::newRow("no equals sign") << bus + "[module/a]\nstation 1\n" << 4 << QStringLiteral("键=值");
    QTest::newRow("broken group") << bus + "[module/a\nstation=1\n" << 3 << QStringLiteral("[名称]");
    QTest::newRow("bad name") << bus + "[module/oven one]\nstation=1\n" << 3 << QStringLiteral("只能由字母");
    QTest::newRow("port 0") << QByteArray("[bus]\nport=COM0\n[module/a]\nstation=1\n") << 2 << QStringLiteral("COM1 到 COM255");
    QTest::newRow("port word") << QByteArray("[bus]\nport=ttyUSB0\n[module/a]\nstation=1\n") << 2
                               << QStringLiteral("设备路径");
    QTest::newRow("baud") << bus + "baud=14400\n[module/a]\nstation=1\n" << 3 << QStringLiteral("baud 应为");
    QTest::newRow("poll too fast") << bus + "[module/a]\nstation=1\npoll_ms=10\n" << 5 << QStringLiteral("poll_ms");
    QTest::newRow("log_s negative") << bus + "[module/a]\nstation=1\nlog_s=-1\n" << 5 << QStringLiteral("log_s");
    QTest::newRow("log_s four decimals") << bus + "[module/a]\nstation=1\nlog_s=0.0001\n" << 5 << QStringLiteral("log_s");
    QTest::newRow("daily") << bus + "[module/a]\nstation=1\ndaily=maybe\n" << 5 << QStringLiteral("true 或 false");
    QTest::newRow("log folder") << bus + "[module/a]\nstation=1\nlog=logs/\n" << 5 << QStringLiteral("log 应为");
    QTest::newRow("mqtt port") << bus + "[module/a]\nstation=1\n[mqtt]\nhost=h\nport=70000\n" << 7
                               << QStringLiteral("1 到 65535");
    QTest::newRow("mqtt prefix wildcard") << bus + "[module/a]\nstation=1\n[mqtt]\nprefix=a/#\n" << 6
                                          << QStringLiteral("不能含 + 或 #");
    QTest::newRow("mqtt queue") << bus + "[module/a]\nstation=1\n[mqtt]\nqueue=0\n" << 6 << QStringLiteral("queue");
    QTest::newRow("not utf-8") << QByteArray("[bus]\nport=COM3\n[module/\xC2\n") << 0 << QStringLiteral("UTF-8");
}

void tst_loggerconfig::faults()
{
    QFETCH(QByteArray, text);
    QFETCH(int, line);
    QFETCH(QString, words);
    const logger::ParseResult r = ParseConfig(text);
    QVERIFY(!r.ok());
    const QStringList texts = logger::ProblemTexts(QStringLiteral("logger.conf"), r.problems);
    bool found = false;
    for (int i = 0; i < r.problems.size(); ++i)
        found = found || (r.problems[i].line == line && r.problems[i].text.contains(words));
    QVERIFY2(found, qPrintable(texts.join('\n')));
    const QString expectedStart =
        line > 0 ? QStringLiteral("logger.conf 第 %1 行：").arg(line) : QStringLiteral("logger.conf：");
    QVERIFY2(texts.join('\n').contains(expectedStart), qPrintable(texts.join('\n')));
}

void tst_loggerconfig::logPaths_data()
{
    QTest::addColumn<QString>("log");
    QTest::addColumn<bool>("daily");
    QTest::addColumn<QString>("path");
    QTest::newRow("default") << QString() << false << QStringLiteral("/data/oven.txt");
    QTest::newRow("default daily") << QString() << true << QStringLiteral("/data/oven-2026-12-16.txt");
    QTest::newRow("named") << QStringLiteral("ofen.log") << false << QStringLiteral("/data/ofen.log");
    QTest::newRow("sub folder daily") << QStringLiteral("logs/ofen.txt") << true
                                      << QStringLiteral("/data/logs/ofen-2026-12-16.txt");
    QTest::newRow("no extension daily") << QStringLiteral("ofen") << true << QStringLiteral("/data/ofen-2026-12-16");
    QTest::newRow("dot in folder") << QStringLiteral("a.b/ofen") << true << QStringLiteral("/data/a.b/ofen-2026-12-16");
    QTest::newRow("absolute") << QStringLiteral("/var/log/ofen.txt") << false << QStringLiteral("/var/log/ofen.txt");
}

void tst_loggerconfig::logPaths()
{
    QFETCH(QString, log);
    QFETCH(bool, daily);
    QFETCH(QString, path);
    logger::ModuleConfig m;
    m.name = QStringLiteral("oven");
    m.log = log;
    m.daily = daily;
    QCOMPARE(logger::LogPath(m, QStringLiteral("/data"), QDate(2026, 12, 16)), path);
}

void tst_loggerconfig::lineText_data()
{
    // A line carries a reading only once, only when answered, and only when
    // it came over the port as it is open now.
    QTest::addColumn<quint64>("serial");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<quint64>("readingSession");
    QTest::addColumn<quint64>("previousLine");
    QTest::addColumn<quint64>("sessionNow");
    QTest::addColumn<bool>("carried");
    QTest::newRow("fresh answer") << quint64(7) << true << quint64(1) << quint64(6) << quint64(1) << true;
    QTest::newRow("no reading yet") << quint64(0) << false << quint64(0) << quint64(0) << quint64(1) << false;
    QTest::newRow("unanswered") << quint64(7) << false << quint64(1) << quint64(6) << quint64(1) << false;
    QTest::newRow("already logged") << quint64(7) << true << quint64(1) << quint64(7) << quint64(1) << false;
    QTest::newRow("port closed") << quint64(7) << true << quint64(1) << quint64(6) << quint64(0) << false;
    QTest::newRow("port reopened") << quint64(7) << true << quint64(1) << quint64(6) << quint64(2) << false;
}

void tst_loggerconfig::lineText()
{
    QFETCH(quint64, serial);
    QFETCH(bool, valid);
    QFETCH(quint64, readingSession);
    QFETCH(quint64, previousLine);
    QFETCH(quint64, sessionNow);
    QFETCH(bool, carried);
    logger::LastReading last{serial, valid, {3, QStringLiteral("/dev/ttyUSB0"), readingSession}, QStringLiteral("25.0  26.0")};
    const bus::PortId now{3, QStringLiteral("/dev/ttyUSB0"), sessionNow};
    QCOMPARE(logger::LineText(last, previousLine, now), carried ? QStringLiteral("25.0  26.0") : QString());
}

void tst_loggerconfig::stateJson()
{
    message::temperature_read::Celsius c{};
    c[0] = 25.0;
    c[1] = -3.5;
    c[6] = 850.0;
    const QDateTime time(QDate(2026, 12, 16), QTime(10, 0, 3, 125), Qt::OffsetFromUTC, 8 * 3600);
    QCOMPARE(logger::StateJson(time, 2, c),
             QByteArray("{\"time\":\"2026-12-16T10:00:03.125+08:00\",\"station\":2,\"ch1\":25.0,\"ch2\":-3.5,"
                        "\"ch3\":null,\"ch4\":null,\"ch5\":null,\"ch6\":null,\"ch7\":850.0,\"ch8\":null}"));
    const QJsonDocument unanswered = QJsonDocument::fromJson(logger::StateJson(time, 9, {}));
    QVERIFY(unanswered.isObject());
    QCOMPARE(unanswered[QStringLiteral("station")].toInt(), 9);
    for (int ch = 1; ch <= 8; ++ch)
        QVERIFY(unanswered[QStringLiteral("ch%1").arg(ch)].isNull());
}

void tst_loggerconfig::discovery()
{
    logger::MqttConfig q;
    q.prefix = QStringLiteral("plant/bench1");
    logger::ModuleConfig m;
    m.name = QStringLiteral("oven");
    m.station = 2;
    QCOMPARE(logger::DiscoveryTopic(q, m.name, 3),
             QStringLiteral("homeassistant/sensor/tq7140k_plant_bench1_oven/ch3/config"));
    const QJsonObject o = QJsonDocument::fromJson(logger::DiscoveryJson(q, m, 3, QStringLiteral("1.0"))).object();
    QCOMPARE(o[QStringLiteral("device_class")].toString(), QStringLiteral("temperature"));
    QCOMPARE(o[QStringLiteral("unit_of_measurement")].toString(), QStringLiteral("°C"));
    QCOMPARE(o[QStringLiteral("state_topic")].toString(), QStringLiteral("plant/bench1/oven/state"));
    QCOMPARE(o[QStringLiteral("value_template")].toString(), QStringLiteral("{{ value_json.ch3 }}"));
    QCOMPARE(o[QStringLiteral("unique_id")].toString(), QStringLiteral("tq7140k_plant_bench1_oven_ch3"));
    QCOMPARE(o[QStringLiteral("device")].toObject()[QStringLiteral("name")].toString(), QStringLiteral("oven"));
    const QJsonArray availability = o[QStringLiteral("availability")].toArray();
    QCOMPARE(availability.size(), 2);
    QCOMPARE(availability[0].toObject()[QStringLiteral("topic")].toString(), QStringLiteral("plant/bench1/availability"));
    QCOMPARE(availability[1].toObject()[QStringLiteral("topic")].toString(),
             QStringLiteral("plant/bench1/oven/availability"));
}

void tst_loggerconfig::overloadEstimate()
{
    QList<logger::PollTarget> eight;
    for (int i = 0; i < 8; ++i)
        eight.append({QStringLiteral("m%1").arg(i), std::uint8_t(i + 1), 1000});
    // Eight modules at 1 s fit a 9600 baud line; at 50 ms they do not.
    QVERIFY(logger::OverloadEstimate(eight, 9600).isEmpty());
    for (auto &t : eight)
        t.periodMs = 50;
    const QString text = logger::OverloadEstimate(eight, 9600);
    QVERIFY(text.contains(QStringLiteral("8 个模块")));
    QVERIFY(text.contains(QStringLiteral("160.0 次")));
    QVERIFY(text.contains(QStringLiteral("9600 波特")));
}

QTEST_GUILESS_MAIN(tst_loggerconfig)
#include "tst_loggerconfig.moc"
