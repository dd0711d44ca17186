// The logger's limit alarms and metrics. The alarm keys of logger.conf and
// their faults with their lines; AlarmWatch over real files with its clock
// given (alarms.csv whole, with its byte order mark, states kept across a
// reload); and the program as it runs against a simulated module, a real
// mosquitto broker and a real Prometheus server scraping the endpoint: a
// channel driven beyond its limit raises the alarm in the journal,
// alarms.csv, MQTT, Home Assistant's discovery and Prometheus, a SIGHUP
// keeps it, and it clears the same way.

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

#include <csignal>

#include "logger/AlarmConfig.h"
#include "logger/Alarms.h"
#include "logger/Config.h"
#include "sim/PtyModule.h"
#include "support/Broker.h"
#include "support/LogFiles.h"
#include "support/LoggerProcess.h"

namespace {

// Checks limit alarms in three stages, from plain text to the running program. ParseConfig turns
// configuration text into limits or into one named problem; AlarmWatch then gets such parsed
// modules and is judged by hand; last, the real program is polled from outside until its outputs
// agree. The end-to-end test needs its order: module, broker, subscriber and Prometheus are up
// before the logger, and each later phase changes the temperature or the configuration and waits
// for the effect. ReadAll, Json and Prometheus::query answer failure with an empty value, so
// callers can simply ask again.
constexpr int kWaitMs = 60000; // a loaded machine; Prometheus takes a while to start
// Used twice and must agree: the simulated line is made under this number, and the logger's
// configuration names it as COM14.
constexpr int kPort = 14;

using loggertest::WriteFile;

// A file that cannot be opened reads as empty, the same as an empty file. Callers look for a
// beginning or a row in the result, so a missing file fails there.
QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A real Prometheus on 127.0.0.1 scraping `target` every second.
class Prometheus {
public:
    // Writes the configuration into `dir`, starts the server and waits until it listens. False
    // means that the file could not be written, the process did not start within 10 s, or the port
    // did not accept within kWaitMs. The configuration and the database both live in `dir`, which
    // must therefore outlast this object.
    bool start(const QString &dir, int target)
    {
        // Kept in the member because query() builds its address from it; start() has to come
        // first.
        m_port = brokertest::FreePort();
        const QString conf = QDir(dir).filePath(QStringLiteral("prometheus.yml"));
        QFile file(conf);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        // Prometheus refuses a scrape timeout longer than the interval, so 900 ms stays just under
        // the 1 s.
        file.write(QStringLiteral("global:\n  scrape_interval: 1s\n  scrape_timeout: 900ms\n"
                                  "scrape_configs:\n  - job_name: tq7140k\n    static_configs:\n"
                                  "      - targets: ['127.0.0.1:%1']\n")
                       .arg(target)
                       .toUtf8());
        // Closed before the process starts, so that the buffered text is on disk when Prometheus
        // reads it.
        file.close();
        m_process.setProgram(QStringLiteral("prometheus"));
        m_process.setArguments({QStringLiteral("--config.file=") + conf,
                                QStringLiteral("--storage.tsdb.path=") + QDir(dir).filePath(QStringLiteral("tsdb")),
                                QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(m_port)});
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start();
        if (!m_process.waitForStarted(10000))
            return false;
        // A started process does not listen yet; queries make sense once the port accepts.
        return brokertest::WaitUntil([this] { return brokertest::Accepts(m_port); }, kWaitMs);
    }
    // The value of the first series `query` answers, or none.
    std::optional<double> query(const QString &query)
    {
        QUrl url(QStringLiteral("http://127.0.0.1:%1/api/v1/query").arg(m_port));
        QUrlQuery q;
        q.addQueryItem(QStringLiteral("query"), query);
        url.setQuery(q);
        // The reply belongs to the caller; it is released with deleteLater() once its body has
        // been read.
        QNetworkReply *reply = m_net.get(QNetworkRequest(url));
        brokertest::WaitUntil([reply] { return reply->isFinished(); }, 10000);
        const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
        reply->deleteLater();
        const QJsonArray result = answer[QStringLiteral("data")][QStringLiteral("result")].toArray();
        if (result.isEmpty())
            return std::nullopt;
        // Prometheus gives a sample as a pair of time and value, with the value as a string:
        // [1700000000, "25"] gives 25. Hence element 1 and the way through toString().
        return result.first()[QStringLiteral("value")].toArray().at(1).toString().toDouble();
    }
    // The process is stopped here, before the members are destroyed, so QProcess does not go away
    // with its program still running.
    ~Prometheus() { loggertest::StopProcess(m_process); }

private:
    QProcess m_process;
    QNetworkAccessManager m_net;
    int m_port = 0;
};

// The logger program, stopped when the test ends.
struct Program : loggertest::LoggerProcess {
    // The path of the program comes from the build as TQ_LOGGER_BIN, which must be a string
    // literal for QStringLiteral to take it.
    Program() : LoggerProcess(QStringLiteral(TQ_LOGGER_BIN)) {}
};

// Text that is not a JSON object gives an empty one; looking up a key in it then reads as an empty
// string or false.
QJsonObject Json(const QByteArray &payload) { return QJsonDocument::fromJson(payload).object(); }

} // namespace

// Qt Test runs the slots in the order declared, and faultyKeysAreNamed once for each row of its
// _data slot. There are no members: each test makes its own folder, watch and processes, so none
// depends on what another left behind.
class tst_loggeralarms : public QObject {
    Q_OBJECT
private slots:
    void keysGiveLimits();
    void faultyKeysAreNamed_data();
    void faultyKeysAreNamed();
    void changesGoToAlarmsCsvWhole();
    void raisedAndClearedEverywhere();
};

// The keys high and low hold for the whole module; a chN_ key replaces the value for one channel,
// and writing it empty removes it. Channels are counted from 1 in limits().
void tst_loggeralarms::keysGiveLimits()
{
    const auto r = logger::ParseConfig("[bus]\nport=COM3\n[module/oven]\nstation=2\nhigh=80\nlow=-5.5\n"
                                       "ch3_high=120\nch4_low=\nhysteresis=0.5\ndelay_s=2.5\n"
                                       "[module/kiln]\nstation=3\n[metrics]\nlisten=127.0.0.1:9741\n");
    QVERIFY2(r.ok(), qPrintable(logger::ProblemTexts(QStringLiteral("logger.conf"), r.problems).join('\n')));
    const logger::AlarmConfig &a = r.config.modules[0].alarm;
    QCOMPARE(a.limits(1).high, std::optional<double>(80));
    QCOMPARE(a.limits(1).low, std::optional<double>(-5.5));
    // Channel 3 has its own 120 in place of the module's 80.
    QCOMPARE(a.limits(3).high, std::optional<double>(120));
    QCOMPARE(a.limits(4).low, std::optional<double>()); // written empty: none for this channel
    // Emptying ch4_low touched nothing but the lower limit; the upper one still comes from the
    // module.
    QCOMPARE(a.limits(4).high, std::optional<double>(80));
    QCOMPARE(a.limits(8).hysteresis, 0.5);
    // Seconds in the file, milliseconds in the configuration: 2.5 becomes 2500.
    QCOMPARE(a.limits(8).delayMs, 2500);
    // The kiln has no alarm keys, and the oven's limits do not carry over to it.
    QVERIFY(!r.config.modules[1].alarm.any());
    QVERIFY(r.config.metrics.enabled());
    QCOMPARE(r.config.metrics.port, 9741);
    QVERIFY(!logger::ParseConfig("[bus]\nport=COM3\n[module/oven]\nstation=2\n").config.metrics.enabled());
}

void tst_loggeralarms::faultyKeysAreNamed_data()
{
    QTest::addColumn<QByteArray>("keys"); // lines 5.. of a module group
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("says");
    QTest::newRow("not a number") << QByteArray("high=hot\n") << 5 << QStringLiteral("high 应为");
    QTest::newRow("beyond a PT100") << QByteArray("low=-300\n") << 5 << QStringLiteral("low 应为");
    QTest::newRow("channel 9") << QByteArray("ch9_high=50\n") << 5 << QStringLiteral("未知的键 ch9_high");
    // Neither value is wrong alone: channel 2 inherits high=50 and sets low=60, so its own pair is
    // upside down. The problem names the channel and the line of the key that caused it.
    QTest::newRow("low above high") << QByteArray("high=50\nch2_low=60\n") << 6 << QStringLiteral("通道 2 的报警限值不成立");
    // The band from 45 to 50 is 5 °C wide. Coming back by 3 °C means 47 from above and 48 from
    // below, 6 °C together, so the two margins overlap and the hysteresis line is refused.
    QTest::newRow("hysteresis wider than the band")
        << QByteArray("high=50\nlow=45\nhysteresis=3\n") << 7 << QStringLiteral("回差 3 °C 太大");
    QTest::newRow("negative delay") << QByteArray("delay_s=-1\n") << 5 << QStringLiteral("delay_s 应为");
    QTest::newRow("metrics by name") << QByteArray("[metrics]\nlisten=localhost:9741\n") << 6
                                     << QStringLiteral("listen 应为 IP 地址:端口");
    QTest::newRow("metrics port") << QByteArray("[metrics]\nlisten=127.0.0.1:70000\n") << 6
                                  << QStringLiteral("listen 应为 IP 地址:端口");
}

void tst_loggeralarms::faultyKeysAreNamed()
{
    QFETCH(QByteArray, keys);
    QFETCH(int, line);
    QFETCH(QString, says);
    const auto r = logger::ParseConfig("[bus]\nport=COM3\n[module/oven]\nstation=2\n" + keys);
    // Exactly one problem: a fault must not bring further messages with it. The size is checked
    // before the first element is read.
    QCOMPARE(r.problems.size(), 1);
    QCOMPARE(r.problems[0].line, line);
    QVERIFY2(r.problems[0].text.contains(says), qPrintable(r.problems[0].text));
}

// Drives AlarmWatch by hand through raising, a reload, silence, return and clearing, then compares
// the file byte for byte. Channel 1 is the one with a limit, so no other channel can add a row.
void tst_loggeralarms::changesGoToAlarmsCsvWhole()
{
    QTemporaryDir dir;
    // The watch reads its clock through a reference to this variable, so it is declared before the
    // watch and outlives it.
    qint64 now = 0;
    logger::AlarmWatch watch(dir.path(), [&now] { return now; });
    auto parsed = logger::ParseConfig("[bus]\nport=COM3\n[module/oven]\nstation=2\nch1_high=30\nhysteresis=1\ndelay_s=2\n");
    QVERIFY(parsed.ok());
    watch.setModules(parsed.config.modules);
    // A fixed offset from UTC makes the times in the file the same on machines in any time zone.
    const QDateTime t0 = QDateTime::fromString(QStringLiteral("2026-12-16T10:00:00+08:00"), Qt::ISODate);
    // Moves the clock and the reading's own time together, and leaves channels 2 to 8 without a
    // value.
    auto reading = [&](std::optional<double> ch1, qint64 ms) {
        now = ms;
        message::temperature_read::Celsius c{};
        c[0] = ch1;
        watch.judge(0, t0.addMSecs(ms), c);
    };
    reading(25.0, 0);
    reading(31.0, 1000); // beyond, not yet for the delay
    QVERIFY(!QFile::exists(dir.filePath(logger::kAlarmFile)));
    // First beyond at 1000 ms, now 3000 ms: the 2000 ms between them equal the delay, which is
    // enough. The file did not exist until this first change.
    reading(31.0, 3000); // two seconds beyond: raised
    QCOMPARE(watch.channel(0, 1).state, alarms::State::High);

    // A reload with other limits keeps the alarm in force.
    parsed = logger::ParseConfig("[bus]\nport=COM3\n[module/oven]\nstation=2\nch1_high=30\nhysteresis=2\ndelay_s=2\n");
    // The hysteresis grows from 1 to 2 °C, which moves the clearing point from 29 down to 28 °C
    // while the alarm stands.
    watch.setModules(parsed.config.modules);
    QCOMPARE(watch.channel(0, 1).state, alarms::State::High);
    reading(std::nullopt, 4000); // silent: no data, still in alarm
    QVERIFY(alarms::InAlarm(watch.channel(0, 1)));
    reading(28.5, 5000); // inside by 1.5: not by the new hysteresis
    QCOMPARE(watch.channel(0, 1).state, alarms::State::High);
    // Below 28 °C, and cleared by this one reading: the delay of 2 s holds back raising, not
    // clearing.
    reading(27.9, 6000);
    QCOMPARE(watch.channel(0, 1).state, alarms::State::Normal);

    const QByteArray file = ReadAll(dir.filePath(logger::kAlarmFile));
    QVERIFY(file.startsWith("\xEF\xBB\xBF"));
    // The mark takes three bytes. Splitting at the line feed leaves the carriage return on each
    // line, as the comparisons below expect, and an empty piece after the last one.
    const QList<QByteArray> lines = file.mid(3).split('\n');
    QCOMPARE(lines.size(), 6); // header, raised, no data, back, cleared, and the end
    QCOMPARE(lines[0], QStringLiteral("时间,模块,站号,通道,限值,数值,事件,状态\r").toUtf8());
    // The row bears the time of the reading that raised the alarm, 10:00:03, not of the first one
    // beyond the limit at 10:00:01.
    QCOMPARE(lines[1], QStringLiteral("2026-12-16T10:00:03+08:00,oven,2,1,30.0,31.0,报警,高于上限\r").toUtf8());
    QCOMPARE(lines[2], QStringLiteral("2026-12-16T10:00:04+08:00,oven,2,1,30.0,,无数据,无数据\r").toUtf8());
    // The value is back but the alarm was never cleared, so the state returns to high and not to
    // normal.
    QCOMPARE(lines[3], QStringLiteral("2026-12-16T10:00:05+08:00,oven,2,1,30.0,28.5,数据恢复,高于上限\r").toUtf8());
    QCOMPARE(lines[4], QStringLiteral("2026-12-16T10:00:06+08:00,oven,2,1,30.0,27.9,解除,正常\r").toUtf8());
    QVERIFY(lines[5].isEmpty());
    QCOMPARE(watch.changesWritten(), quint64(4));
}

// Runs the whole chain through normal, raised, reloaded and cleared. Most checks are retried,
// since poll, publish and scrape each take their time; the unretried ones rely on an earlier wait.
void tst_loggeralarms::raisedAndClearedEverywhere()
{
    if (QStandardPaths::findExecutable(QStringLiteral("prometheus")).isEmpty())
        QSKIP("prometheus is not installed (scripts/setup.sh installs it)");
    QTemporaryDir dir;
    sim::PtyModule line(dir.path(), kPort);
    sim::Module *dryer = line.addStation(9);
    QVERIFY2(line.start(), qPrintable(line.errorString()));
    line.module().setTemperature(1, 25.0);
    dryer->setFault({sim::FaultKind::NoReply, 0});
    // Read back from the register word, which is in tenths (250 is 25.0), so the exact comparisons
    // below do not depend on how setTemperature makes the word.
    const double normal = line.module().temperatureWord(1) / 10.0;

    brokertest::Broker broker(dir.path());
    QVERIFY(broker.start());
    brokertest::Subscriber live;
    QVERIFY(live.start(broker.port(), {QStringLiteral("lab/#"), QStringLiteral("homeassistant/#")}));
    // Chosen before either side starts, because Prometheus needs it as its target and the logger
    // as its listening port. Scrapes fail until the logger is up.
    const int metricsPort = brokertest::FreePort();
    Prometheus prometheus;
    QVERIFY(prometheus.start(dir.path(), metricsPort));

    const QString conf = dir.filePath(QStringLiteral("logger.conf"));
    // arg() fills the lowest number still open, so %4 gets the last argument, the hysteresis,
    // although it stands before %2 and %3 in the text.
    const auto config = [&](const char *hysteresis) {
        return QStringLiteral("[bus]\nport=COM%1\n"
                              "[module/oven]\nstation=2\npoll_ms=300\nlog_s=0\nch1_high=40\nhysteresis=%4\ndelay_s=1\n"
                              "[module/dryer]\nstation=9\npoll_ms=300\nlog_s=0\nhigh=100\n"
                              "[mqtt]\nhost=127.0.0.1\nport=%2\nprefix=lab\n"
                              "[metrics]\nlisten=127.0.0.1:%3\n")
            .arg(kPort)
            .arg(broker.port())
            .arg(metricsPort)
            .arg(QLatin1String(hysteresis))
            .toUtf8();
    };
    WriteFile(conf, config("1"));
    Program logger;
    QVERIFY(logger.start({QStringLiteral("--config"), conf, QStringLiteral("--data"), dir.path()}));

    const QString alarmTopic = QStringLiteral("lab/oven/alarm");
    // The newest message on the topic, reduced to one channel. Before the first message this is an
    // empty object, so a waiting check simply tries again.
    const auto alarmOn = [&](const QString &topic, const char *ch) {
        const auto messages = live.on(topic);
        return messages.isEmpty() ? QJsonObject() : Json(messages.last().payload)[QLatin1String(ch)].toObject();
    };
    // Normal first; the silent module's channels have no data, which is not normal.
    QTRY_COMPARE_WITH_TIMEOUT(alarmOn(alarmTopic, "ch1")[QStringLiteral("state")].toString(), QStringLiteral("normal"), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(alarmOn(QStringLiteral("lab/dryer/alarm"), "ch1")[QStringLiteral("state")].toString(),
                              QStringLiteral("no_data"), kWaitMs);
    QVERIFY(!alarmOn(QStringLiteral("lab/dryer/alarm"), "ch1")[QStringLiteral("alarm")].toBool());
    // Home Assistant discovers a problem sensor for each channel with a limit.
    {
        const auto discovery = live.on(QStringLiteral("homeassistant/binary_sensor/tq7140k_lab_oven/ch1_alarm/config"));
        // Not waited for: the discovery must have arrived by the time the alarm states above did.
        QVERIFY(!discovery.isEmpty());
        const QJsonObject d = Json(discovery.last().payload);
        QCOMPARE(d[QStringLiteral("device_class")].toString(), QStringLiteral("problem"));
        QCOMPARE(d[QStringLiteral("state_topic")].toString(), alarmTopic);
        QCOMPARE(d[QStringLiteral("device")].toObject()[QStringLiteral("identifiers")].toArray().first().toString(),
                 QStringLiteral("tq7140k_lab_oven"));
        QCOMPARE(d[QStringLiteral("default_entity_id")].toString(), QStringLiteral("binary_sensor.tq7140k_lab_oven_ch1_alarm"));
        QVERIFY(!d.contains(QStringLiteral("object_id")));
    }
    // Prometheus reads the channel's temperature as the module sent it.
    const QString ovenCh1 = QStringLiteral("{module=\"oven\",channel=\"1\"}");
    QTRY_VERIFY_WITH_TIMEOUT(prometheus.query(QStringLiteral("tq7140k_temperature_celsius") + ovenCh1) == normal, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(prometheus.query(QStringLiteral("tq7140k_alarm") + ovenCh1) == 0.0, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(
        prometheus.query(QStringLiteral("tq7140k_alarm_state{module=\"dryer\",channel=\"1\",state=\"no_data\"}")) == 1.0,
        kWaitMs);
    // A silent module has no temperature series at all, rather than a zero. The no_data series was
    // found just before, so the module's metrics have been scraped.
    QVERIFY(!prometheus.query(QStringLiteral("tq7140k_temperature_celsius{module=\"dryer\"}")));
    QTRY_VERIFY_WITH_TIMEOUT(prometheus.query(QStringLiteral("tq7140k_readings_total{module=\"dryer\",outcome=\"no_reply\"}"))
                                 .value_or(0) > 0,
                             kWaitMs);

    // Beyond the limit: raised everywhere.
    line.module().setTemperature(1, 60.0);
    const double hot = line.module().temperatureWord(1) / 10.0;
    // Guards the test itself: the word must lie clearly above the limit of 40, or the waits below
    // would run out for the wrong reason.
    QVERIFY2(hot > 41, qPrintable(QString::number(hot)));
    QTRY_VERIFY_WITH_TIMEOUT(logger.err().contains("模块 oven 通道 1 报警"), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(alarmOn(alarmTopic, "ch1")[QStringLiteral("alarm")].toBool(), kWaitMs);
    QCOMPARE(alarmOn(alarmTopic, "ch1")[QStringLiteral("state")].toString(), QStringLiteral("high"));
    QTRY_VERIFY_WITH_TIMEOUT(prometheus.query(QStringLiteral("tq7140k_alarm") + ovenCh1) == 1.0, kWaitMs);
    {
        // Retained: a subscriber coming later is told at once.
        brokertest::Subscriber late;
        QVERIFY(late.start(broker.port(), {alarmTopic}));
        QTRY_VERIFY_WITH_TIMEOUT(!late.on(alarmTopic).isEmpty(), kWaitMs);
        QVERIFY(late.on(alarmTopic).first().retained);
        QVERIFY(Json(late.on(alarmTopic).first().payload)[QStringLiteral("ch1")].toObject()[QStringLiteral("alarm")].toBool());
    }
    // The row is searched from the comma after its time, which cannot be known beforehand.
    QVERIFY(ReadAll(dir.filePath(QStringLiteral("alarms.csv")))
                .contains(QStringLiteral(",oven,2,1,40.0,%1,报警,高于上限\r\n").arg(hot, 0, 'f', 1).toUtf8()));

    // A reload keeps the alarm: nothing cleared, nothing raised again.
    WriteFile(conf, config("2"));
    logger.signal(SIGHUP);
    QTRY_VERIFY_WITH_TIMEOUT(logger.err().contains("已重新读取配置"), kWaitMs);
    // Judged again after the reload: a few more answered readings, as Prometheus counts them.
    const QString valid = QStringLiteral("tq7140k_readings_total{module=\"oven\",outcome=\"valid\"}");
    const double readingsAtReload = prometheus.query(valid).value_or(0);
    // Five readings at 300 ms take about 1.5 s, longer than the alarm's delay of 1 s.
    QTRY_VERIFY_WITH_TIMEOUT(prometheus.query(valid).value_or(0) >= readingsAtReload + 5, kWaitMs);
    QCOMPARE(prometheus.query(QStringLiteral("tq7140k_alarm") + ovenCh1), std::optional<double>(1.0));
    QVERIFY(alarmOn(alarmTopic, "ch1")[QStringLiteral("alarm")].toBool());
    // The full-width colon keeps the clearing message, which begins with the same words, out of
    // the count.
    QCOMPARE(logger.err().count("模块 oven 通道 1 报警："), 1);
    QVERIFY(!logger.err().contains("报警解除"));

    // Back inside by the hysteresis: cleared everywhere.
    line.module().setTemperature(1, 25.0);
    // The limit of 40 less the new hysteresis of 2 is 38, and 25 lies well below it.
    QTRY_VERIFY_WITH_TIMEOUT(logger.err().contains("模块 oven 通道 1 报警解除"), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!alarmOn(alarmTopic, "ch1")[QStringLiteral("alarm")].toBool(), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(prometheus.query(QStringLiteral("tq7140k_alarm") + ovenCh1) == 0.0, kWaitMs);
    const QByteArray csv = ReadAll(dir.filePath(QStringLiteral("alarms.csv")));
    QVERIFY(csv.startsWith("\xEF\xBB\xBF"));
    QVERIFY2(csv.contains(QStringLiteral(",oven,2,1,40.0,%1,解除,正常\r\n").arg(normal, 0, 'f', 1).toUtf8()), csv.constData());
}

// Creates the application object that QProcess and QNetworkAccessManager need. The .moc file is
// included below because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(tst_loggeralarms)
#include "tst_loggeralarms.moc"
