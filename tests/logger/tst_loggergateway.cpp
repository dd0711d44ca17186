// tq7140k-logger with lines behind gateways that connect to it: two
// simulated lines, each behind a relay on 127.0.0.1 that connects to the
// logger, says its registration (a text one ended by a line end, a binary
// one ended by a pause) and passes the bytes on, heartbeats mixed in. Each
// module gets its own line's values; an unknown gateway is refused and told
// once; a gateway that drops takes its modules offline after the configured
// time, with nothing invented in the log, and brings them back when it
// connects again; a second connection with the same registration replaces
// the first, and a reload keeps it. The journal never calls a gateway a
// serial port.

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

#include "support/Broker.h"
#include "support/GatewayRelay.h"
#include "support/LogFiles.h"
#include "support/LoggerProcess.h"
#include "sim/NetModule.h"
#include "sim/PtyModule.h"

namespace {

constexpr int kWaitMs = 30000;
constexpr int kPortA = 21;
constexpr int kPortB = 22;

using loggertest::Filled;
using loggertest::Lines;
using loggertest::TextOf;
using loggertest::WriteFile;

struct Program : loggertest::LoggerProcess {
    Program() : LoggerProcess(QStringLiteral(TQ_LOGGER_BIN)) {}
};

} // namespace

class tst_loggergateway : public QObject {
    Q_OBJECT
private slots:
    void linesBehindGatewaysThatConnect();
};

void tst_loggergateway::linesBehindGatewaysThatConnect()
{
    QTemporaryDir dir;
    sim::PtyModule lineA(dir.path(), kPortA);
    sim::PtyModule lineB(dir.path(), kPortB);
    QVERIFY2(lineA.start(), qPrintable(lineA.errorString()));
    QVERIFY2(lineB.start(), qPrintable(lineB.errorString()));
    sim::NetModule simA(lineA, sim::NetModule::Framing::Rtu);
    sim::NetModule simB(lineB, sim::NetModule::Framing::Rtu);
    QVERIFY(simA.listen() && simB.listen());
    lineA.module().setTemperature(1, 25.0);
    lineB.module().setTemperature(1, 55.0);
    const double ovenCelsius = lineA.module().temperatureWord(1) / 10.0;
    const double kilnCelsius = lineB.module().temperatureWord(1) / 10.0;
    const QByteArray ovenText = QStringLiteral("1#:%1 ").arg(QLocale().toString(ovenCelsius, 'f', 1)).toUtf8();
    const QByteArray kilnText = QStringLiteral("1#:%1 ").arg(QLocale().toString(kilnCelsius, 'f', 1)).toUtf8();

    brokertest::Broker broker(dir.path());
    QVERIFY(broker.start());
    brokertest::Subscriber live;
    QVERIFY(live.start(broker.port(), {QStringLiteral("lab/#")}));
    const int gatewayPort = brokertest::FreePort();
    const QByteArray kilnRegistration("\xFE\x01\xAA\x55", 4);

    const QString conf = dir.filePath(QStringLiteral("plant.conf"));
    WriteFile(conf, QStringLiteral("[gateways]\nlisten=%1\nheartbeat=HB\n"
                                   "[bus/hall1]\ngateway=GW-HALL1\noffline_after_s=2\n"
                                   "[bus/hall2]\ngateway=hex:FE01AA55\noffline_after_s=2\n"
                                   "[module/oven]\nbus=hall1\nstation=2\npoll_ms=300\nlog_s=1\n"
                                   "[module/kiln]\nbus=hall2\nstation=2\npoll_ms=300\nlog_s=1\n"
                                   "[mqtt]\nhost=127.0.0.1\nport=%2\nprefix=lab\ndiscovery=false\n")
                        .arg(gatewayPort)
                        .arg(broker.port())
                        .toUtf8());
    {
        QProcess check;
        check.start(QStringLiteral(TQ_LOGGER_BIN), {QStringLiteral("--check"), QStringLiteral("--config"), conf,
                                                    QStringLiteral("--data"), dir.path()});
        QVERIFY(check.waitForFinished(60000));
        const QString out = QString::fromUtf8(check.readAllStandardOutput());
        QVERIFY2(check.exitCode() == 0, qPrintable(out + QString::fromUtf8(check.readAllStandardError())));
        QVERIFY2(out.contains(QStringLiteral("线路 hall2：网关：登记包“hex:FE01AA55”，连入 127.0.0.1:%1").arg(gatewayPort)),
                 qPrintable(out));
    }
    Program logger;
    QVERIFY(logger.start({QStringLiteral("--config"), conf, QStringLiteral("--data"), dir.path()}));
    QTRY_VERIFY_WITH_TIMEOUT(logger.err().contains(QStringLiteral("在 127.0.0.1:%1 上等待网关连入").arg(gatewayPort).toUtf8()),
                             kWaitMs);

    // A gateway nobody configured: closed, and told once however often it tries.
    for (int i = 0; i < 3; ++i) {
        QTcpSocket stranger;
        stranger.connectToHost(QStringLiteral("127.0.0.1"), quint16(gatewayPort));
        QVERIFY(stranger.waitForConnected(kWaitMs));
        stranger.write("GW-STRANGER\r\n");
        QTRY_COMPARE_WITH_TIMEOUT(stranger.state(), QAbstractSocket::UnconnectedState, kWaitMs);
    }
    QTRY_VERIFY_WITH_TIMEOUT(logger.err().contains("登记包“GW-STRANGER”不属于任何线路"), kWaitMs);
    QCOMPARE(logger.err().count("GW-STRANGER"), 2); // one message, which names it twice

    // The two gateways: one ending its registration with a line end and
    // beating "HB", the other ending it with a pause and beating with its
    // registration. Heartbeats also go ahead of every reply.
    gatewaytest::GatewayRelay oven(quint16(gatewayPort), simA.port(), "GW-HALL1", "HB", 40);
    gatewaytest::GatewayRelay kiln(quint16(gatewayPort), simB.port(), kilnRegistration, kilnRegistration, 40);
    oven.start();
    kiln.start("");
    QTRY_VERIFY_WITH_TIMEOUT(logger.err().contains("线路 hall1 的网关 GW-HALL1 从 127.0.0.1:"), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(logger.err().contains("线路 hall2 的网关 hex:FE01AA55 从 127.0.0.1:"), kWaitMs);

    const QString ovenLog = dir.filePath(QStringLiteral("oven.txt"));
    const QString kilnLog = dir.filePath(QStringLiteral("kiln.txt"));
    QTRY_VERIFY_WITH_TIMEOUT(Filled(Lines(ovenLog)) >= 3 && Filled(Lines(kilnLog)) >= 3, kWaitMs);
    QVERIFY(oven.heartbeats() > 3 && kiln.heartbeats() > 3);
    QTRY_COMPARE_WITH_TIMEOUT(live.on(QStringLiteral("lab/kiln/availability")).last().payload, QByteArray("online"), kWaitMs);

    // Dropped: said for its line, its module offline after 2 s, its log lines without temperatures.
    kiln.drop();
    QTRY_VERIFY_WITH_TIMEOUT(logger.err().contains("线路 hall2 的网关 hex:FE01AA55 的连接已断开"), kWaitMs);
    const int kilnAtLoss = Filled(Lines(kilnLog));
    QTRY_COMPARE_WITH_TIMEOUT(live.on(QStringLiteral("lab/kiln/availability")).last().payload, QByteArray("offline"), kWaitMs);
    const int ovenAtOffline = Filled(Lines(ovenLog));
    QTRY_VERIFY_WITH_TIMEOUT(Filled(Lines(ovenLog)) >= ovenAtOffline + 2, kWaitMs);
    QVERIFY(Filled(Lines(kilnLog)) <= kilnAtLoss + 1); // at most a line of a reading taken just before
    QVERIFY(TextOf(Lines(kilnLog).last()).isEmpty());
    QCOMPARE(live.on(QStringLiteral("lab/oven/availability")).last().payload, QByteArray("online"));

    // Back: online again, logging again.
    kiln.start("");
    QTRY_VERIFY_WITH_TIMEOUT(logger.err().contains("线路 hall2 的网关 hex:FE01AA55 从 127.0.0.1:") && logger.err().contains("重新连入\n"),
                             kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(live.on(QStringLiteral("lab/kiln/availability")).last().payload, QByteArray("online"), kWaitMs);
    const int kilnBack = Filled(Lines(kilnLog));
    QTRY_VERIFY_WITH_TIMEOUT(Filled(Lines(kilnLog)) >= kilnBack + 2, kWaitMs);

    // The oven's gateway again on a new connection: the new one is used, the old one closed.
    gatewaytest::GatewayRelay ovenAgain(quint16(gatewayPort), simA.port(), "GW-HALL1", "HB", 40);
    ovenAgain.start();
    QTRY_VERIFY_WITH_TIMEOUT(logger.err().contains("线路 hall1 的网关 GW-HALL1 从 127.0.0.1:"), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(logger.err().contains("再次连入：改用新连接"), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(oven.disconnects(), 1, kWaitMs);
    const qint64 relayedBefore = ovenAgain.relayed();
    QTRY_VERIFY_WITH_TIMEOUT(ovenAgain.relayed() > relayedBefore + 100, kWaitMs);

    // A reload keeps a gateway's connection: the readings go on through it,
    // and it is never closed or waited for again.
    const QByteArray joined("线路 hall1 的网关 GW-HALL1 从 127.0.0.1:");
    const int joinedBefore = logger.err().count(joined);
    logger.signal(SIGHUP);
    QTRY_VERIFY_WITH_TIMEOUT(logger.err().contains("已重新读取配置"), kWaitMs);
    const qint64 relayedAtReload = ovenAgain.relayed();
    const int ovenAtReload = Filled(Lines(ovenLog));
    QTRY_VERIFY_WITH_TIMEOUT(ovenAgain.relayed() > relayedAtReload + 100 && Filled(Lines(ovenLog)) >= ovenAtReload + 2,
                             kWaitMs);
    QCOMPARE(ovenAgain.disconnects(), 0);
    QCOMPARE(logger.err().count(joined), joinedBefore);

    // Every temperature logged or published is its own line's.
    for (const auto &[log, own, other] : {std::tuple{ovenLog, ovenText, kilnText}, std::tuple{kilnLog, kilnText, ovenText}})
        for (const QByteArray &line : Lines(log)) {
            const QByteArray text = TextOf(line);
            QVERIFY2(text.isEmpty() || text.startsWith(own), line.constData());
            QVERIFY2(!text.contains(other), line.constData());
        }
    // A state without a reading (no gateway then) carries no value at all: null, never a number.
    int ovenValues = 0;
    int kilnValues = 0;
    for (const auto &[topic, celsius, count] : {std::tuple{QStringLiteral("lab/oven/state"), ovenCelsius, &ovenValues},
                                                std::tuple{QStringLiteral("lab/kiln/state"), kilnCelsius, &kilnValues}})
        for (const brokertest::Message &m : live.on(topic)) {
            const QJsonObject o = QJsonDocument::fromJson(m.payload).object();
            QVERIFY2(o.contains(QStringLiteral("time")), m.payload.constData());
            if (o[QStringLiteral("ch1")].isNull()) {
                for (int ch = 2; ch <= 8; ++ch)
                    QVERIFY2(o[QStringLiteral("ch%1").arg(ch)].isNull(), m.payload.constData());
                continue;
            }
            QVERIFY2(o[QStringLiteral("ch1")].isDouble(), m.payload.constData());
            QCOMPARE(o[QStringLiteral("ch1")].toDouble(), celsius);
            ++*count;
        }
    QVERIFY(ovenValues >= 3 && kilnValues >= 3);
    const QString journal = QString::fromUtf8(logger.err());
    QVERIFY2(!journal.contains(QStringLiteral("串口")), qPrintable(journal));
    QVERIFY2(!journal.contains(QStringLiteral("应答有误")), qPrintable(journal));
}

QTEST_MAIN(tst_loggergateway)
#include "tst_loggergateway.moc"
