// The unattended logger's trust in what it writes and publishes: a
// configuration it accepts never gives two modules one log file, every
// module is a device of its own in Home Assistant, whatever its name, and a
// port named by a terminal's path is the line it polls, and a log rotated
// under it loses no line.
//
// The late reply taken as the next reading (aLateReplyIsNotTheNextReading)
// is held in tests/logger/tst_loggerline.cpp, with the poller on a real line.

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include "link/SerialLink.h"
#include "logger/Config.h"
#include "logger/Logger.h"
#include "logger/Records.h"
#include "sim/PtyModule.h"

class tst_loggertrust : public QObject {
    Q_OBJECT
private slots:
    void twoModulesNeverShareALog_data();
    void twoModulesNeverShareALog();
    void everyModuleIsItsOwnDeviceInDiscovery();
    void aTerminalIsOpenedByItsPath();
    void aLinkMadeLaterLeadsNoLogOut();
    void aRotatedLogLosesNoLine();
};

// "Two modules with one ... log file are all problems" (Config.h). The check
// compares paths as if the data folder were "/", and one date.
void tst_loggertrust::twoModulesNeverShareALog_data()
{
    QTest::addColumn<QByteArray>("text");
    const QString dataDir = QStringLiteral("/home/op/.local/share/tq7140k");
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    QTest::newRow("one by name, one by absolute path")
        << QStringLiteral("[module/oven]\nstation=2\n[module/kiln]\nstation=5\nlog=%1/oven.txt\n").arg(dataDir).toUtf8();
    QTest::newRow("one daily, one named like today's file")
        << QStringLiteral("[module/oven]\nstation=2\nlog=line.txt\ndaily=true\n[module/kiln]\nstation=5\nlog=line-%1.txt\n")
               .arg(today)
               .toUtf8();
}

void tst_loggertrust::twoModulesNeverShareALog()
{
    QFETCH(QByteArray, text);
    const QString dataDir = QStringLiteral("/home/op/.local/share/tq7140k");
    const logger::ParseResult r = logger::ParseConfig(text);
    if (!r.ok())
        return; // refused: sound
    QCOMPARE(r.config.modules.size(), 2);
    const QDate today = QDate::currentDate();
    const QString a = logger::LogPath(r.config.modules[0], dataDir, today);
    const QString b = logger::LogPath(r.config.modules[1], dataDir, today);
    QVERIFY2(a != b, qPrintable(QStringLiteral("accepted, and both %1 and %2 write %3 today")
                                    .arg(r.config.modules[0].name, r.config.modules[1].name, a)));
}

// Module names may be Chinese (the configuration takes any letters). Home
// Assistant's discovery topic and unique_id must differ for "一号炉" and
// "二号炉", or the second module's retained discovery message replaces the
// first's on the broker and the two are one device.
void tst_loggertrust::everyModuleIsItsOwnDeviceInDiscovery()
{
    const logger::ParseResult r = logger::ParseConfig(QStringLiteral("[module/一号炉]\nstation=2\n"
                                                                     "[module/二号炉]\nstation=5\n"
                                                                     "[mqtt]\nhost=127.0.0.1\n")
                                                          .toUtf8());
    if (!r.ok())
        return; // refused: sound
    const logger::MqttConfig &q = r.config.mqtt;
    const logger::ModuleConfig &one = r.config.modules[0];
    const logger::ModuleConfig &two = r.config.modules[1];
    for (int ch = 1; ch <= 8; ++ch) {
        const QString topicOne = logger::DiscoveryTopic(q, one.name, ch);
        const QString topicTwo = logger::DiscoveryTopic(q, two.name, ch);
        QVERIFY2(topicOne != topicTwo, qPrintable(QStringLiteral("%1 and %2 both announce channel %3 on %4")
                                                      .arg(one.name, two.name).arg(ch).arg(topicOne)));
        const auto id = [&](const logger::ModuleConfig &m) {
            return QJsonDocument::fromJson(logger::DiscoveryJson(q, m, ch, QStringLiteral("1.0")))
                .object()[QStringLiteral("unique_id")]
                .toString();
        };
        QVERIFY2(id(one) != id(two), qPrintable(id(one)));
    }
}

// A tty no port number stands for (a built-in UART such as /dev/ttyAMA0, a
// pseudo-terminal) is opened by its path, not waited for as a device that
// was never found. The logger's data folder has no ports/ entry for it.
void tst_loggertrust::aTerminalIsOpenedByItsPath()
{
    QTemporaryDir simDir;
    QTemporaryDir data;
    sim::PtyModule line(simDir.path(), 12);
    QVERIFY2(line.start(), qPrintable(line.errorString()));
    line.module().setTemperature(1, 25.0);
    const QString device = line.devicePath();
    const logger::ParseResult r = logger::ParseConfig(
        QStringLiteral("[bus]\nport=%1\n[module/oven]\nstation=2\npoll_ms=200\nlog_s=0\n").arg(device).toUtf8());
    QVERIFY2(r.ok(), qPrintable(logger::ProblemTexts(QStringLiteral("logger.conf"), r.problems).join('\n')));
    QCOMPARE(r.config.portNumber, 0);
    const QList<logger::Problem> places =
        logger::CheckPlaces(r.config, data.path(), data.filePath(QStringLiteral("logger.conf")), QString());
    QVERIFY2(places.isEmpty(), qPrintable(logger::ProblemTexts(QStringLiteral("logger.conf"), places).join('\n')));

    logger::Logger service(data.path());
    int valid = 0;
    connect(service.poller(), &logger::Poller::reading, this, [&](const logger::Reading &reading) {
        if (reading.valid && reading.celsius[0])
            ++valid;
    });
    service.apply(r.config, QString());
    QTRY_VERIFY_WITH_TIMEOUT(service.link()->PortOpen(), 20000);
    QCOMPARE(service.portText(), device);
    QTRY_VERIFY_WITH_TIMEOUT(valid >= 3, 30000);
}

// The configuration was checked at the start; a folder of the data folder
// replaced afterwards by a link elsewhere must not take the log with it.
void tst_loggertrust::aLinkMadeLaterLeadsNoLogOut()
{
    QTemporaryDir temp;
    const QString data = temp.filePath(QStringLiteral("data"));
    const QString outside = temp.filePath(QStringLiteral("outside"));
    QVERIFY(QDir().mkpath(data + QStringLiteral("/logs")));
    QVERIFY(QDir().mkpath(outside));
    const logger::ParseResult r = logger::ParseConfig("[bus]\nport=/dev/serial/by-id/usb-none-if00\n"
                                                      "[module/oven]\nstation=2\nlog_s=0.2\nlog=logs/oven.txt\n"
                                                      "[module/kiln]\nstation=5\nlog_s=0.2\n");
    QVERIFY(r.ok());
    QVERIFY(logger::CheckPlaces(r.config, data, data + QStringLiteral("/logger.conf"), QString()).isEmpty());
    logger::Logger service(data);
    service.apply(r.config, QString());
    const auto lines = [](const QString &path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll().count('\n') : qsizetype(0);
    };
    QTRY_VERIFY_WITH_TIMEOUT(lines(data + QStringLiteral("/logs/oven.txt")) >= 2, 20000);

    QVERIFY(QDir(data + QStringLiteral("/logs")).removeRecursively());
    QVERIFY(QFile::link(outside, data + QStringLiteral("/logs")));
    const qsizetype kiln = lines(data + QStringLiteral("/kiln.txt"));
    // The other module's lines go on: the lines of the redirected one came due meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(lines(data + QStringLiteral("/kiln.txt")) >= kiln + 5, 20000);
    QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

// The logger keeps each log open between lines. Rotated under it (copied and
// cut short in place, moved away, removed), the lines go on into the file the
// path names then, every one whole, and none into the file moved away.
void tst_loggertrust::aRotatedLogLosesNoLine()
{
    QTemporaryDir temp;
    const QString data = temp.path();
    const QString log = data + QStringLiteral("/oven.txt");
    const QString rotated = data + QStringLiteral("/oven.txt.1");
    const logger::ParseResult r = logger::ParseConfig("[bus]\nport=/dev/serial/by-id/usb-none-if00\n"
                                                      "[module/oven]\nstation=2\nlog_s=0.2\n");
    QVERIFY(r.ok());
    logger::Logger service(data);
    service.apply(r.config, QString());
    const auto read = [](const QString &path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const auto whole = [](const QByteArray &text) {
        for (const QByteArray &line : text.split('\n').mid(0, text.count('\n')))
            if (!line.startsWith('"') || !line.endsWith("\"\r"))
                return false;
        return text.endsWith("\r\n");
    };
    QTRY_VERIFY_WITH_TIMEOUT(read(log).count('\n') >= 2, 20000);

    struct Rotation {
        const char *name;
        std::function<bool()> rotate;
        bool keepsRotated;
    };
    const Rotation rotations[] = {
        {"copied and cut short", [&] { return QFile::copy(log, rotated) && QFile::resize(log, 0); }, true},
        {"moved away", [&] { return QFile::rename(log, rotated); }, true},
        {"removed", [&] { return QFile::remove(log); }, false},
    };
    for (const Rotation &rotation : rotations) {
        QFile::remove(rotated);
        QVERIFY2(rotation.rotate(), rotation.name);
        const QByteArray before = read(rotated);
        QTRY_VERIFY2_WITH_TIMEOUT(read(log).count('\n') >= 3, rotation.name, 20000);
        const QByteArray after = read(log);
        QVERIFY2(whole(after), rotation.name);
        if (rotation.keepsRotated) {
            // Whole, and not written to since it was rotated.
            QVERIFY2(whole(before), rotation.name);
            QCOMPARE(read(rotated), before);
        }
    }
}

QTEST_GUILESS_MAIN(tst_loggertrust)
#include "tst_loggertrust.moc"
