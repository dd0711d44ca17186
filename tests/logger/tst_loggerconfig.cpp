// The logger's configuration file: what a good file gives, the line and the
// words for every kind of fault, the log file names, and the texts the
// logger writes and publishes for a reading.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "logger/Config.h"
#include "logger/Logger.h"
#include "logger/Poller.h"
#include "logger/Records.h"
#include "link/Frames.h"
#include "messages/TemperatureRead.h"

using logger::ParseConfig;

// Pins down what ParseConfig, CheckPlaces and the text functions of the logger give for fixed
// input. Most tests are tables: a _data slot fills rows of text, expected line and expected words,
// and the slot of the same name runs once for each row. Faults that the text alone shows come from
// ParseConfig; those that depend on files, links and devices come from CheckPlaces, which is run
// on a configuration already parsed without problems. The remaining tests compare file names, log
// lines, JSON, topics and client ids exactly, since other programs and existing installations read
// them. The class has no members, so the tests do not depend on each other.
class tst_loggerconfig : public QObject {
    Q_OBJECT
private slots:
    void theIssuesExampleAndDefaults();
    void faults_data();
    void faults();
    void reviewedFiles_data();
    void reviewedFiles();
    void acceptedFiles_data();
    void acceptedFiles();
    void places_data();
    void places();
    void serialDevices();
    void moduleKeys_data();
    void moduleKeys();
    void clientIds_data();
    void clientIds();
    void logPaths_data();
    void logPaths();
    void lineText_data();
    void lineText();
    void stateJson();
    void discovery();
    void overloadEstimate();
    void severalLines();
    void severalLinesRefused_data();
    void severalLinesRefused();
    void gatewayLines();
    void channelLists_data();
    void channelLists();
    void chosenChannels();
};

// The example mixes CR LF and LF line ends, a comment, blank values and a name outside ASCII, and
// must still parse without a problem. Values left out or left empty have to give the defaults.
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
    // log_s is in seconds and kept in milliseconds: 3 gives 3000 here, and 0.5 gives 500 for the
    // second module.
    QCOMPARE(oven.logMs, 3000);
    QCOMPARE(oven.log, QStringLiteral("oven.txt"));
    QVERIFY(!oven.daily);
    const logger::ModuleConfig &second = r.config.modules[1];
    QCOMPARE(second.name, QStringLiteral("炉子-2"));
    QCOMPARE(second.station, std::uint8_t(5));
    // The second module has no poll_ms, so this is the default and not the oven's value carried
    // over.
    QCOMPARE(second.pollMs, 1000);
    QCOMPARE(second.logMs, 500);
    QVERIFY(second.daily);
    QVERIFY(r.config.mqtt.enabled());
    QCOMPARE(r.config.mqtt.port, 1883);
    QCOMPARE(r.config.mqtt.prefix, QStringLiteral("tq7140k"));
    QVERIFY(r.config.mqtt.discovery);
    QVERIFY(r.config.mqtt.caFile.isEmpty());
    QCOMPARE(r.config.mqtt.queue, 10000);
    // client_id= is empty, which asks for a generated id. Its rest depends on the machine, so the
    // beginning alone is compared.
    QVERIFY(r.config.mqtt.clientId.startsWith(QLatin1String("tq7140k-logger-")));

    // The five lines of the README: everything else is a default.
    const logger::ParseResult small = ParseConfig("[bus]\nport=COM3\n[module/oven]\nstation=2\n");
    QVERIFY(small.ok());
    QCOMPARE(small.config.baud, 19200);
    // Without an [mqtt] group nothing is published.
    QVERIFY(!small.config.mqtt.enabled());
    QCOMPARE(small.config.modules.first().logMs, 3000);
    // A device path instead of a number.
    const logger::ParseResult path = ParseConfig("[bus]\nport=/dev/serial/by-id/usb-x-if00\n[module/a]\nstation=1\n");
    QVERIFY(path.ok());
    // Number 0 marks a port that is given by its path; the path itself is kept as written.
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
    // A key that is missing has no line of its own, so the header of its group is named.
    QTest::newRow("no station") << bus + "[module/oven]\npoll_ms=500\n" << 3 << QStringLiteral("缺少 station");
    // 0 and 251 lie just outside the range of 1 to 250 on either side.
    QTest::newRow("station 0") << bus + "[module/oven]\nstation=0\n" << 4 << QStringLiteral("1 到 250");
    QTest::newRow("station 251") << bus + "[module/oven]\nstation=251\n" << 4 << QStringLiteral("1 到 250");
    QTest::newRow("station text") << bus + "[module/oven]\nstation=two\n" << 4 << QStringLiteral("“two”");
    QTest::newRow("two modules one station")
        << bus + "[module/a]\nstation=2\n[module/b]\nstation=2\n" << 5 << QStringLiteral("站号 2 已属于模块 a");
    // Compared by log name, although the stations differ; again the later module's header is
    // named.
    QTest::newRow("two modules one log")
        << bus + "[module/a]\nstation=2\nlog=x.txt\n[module/b]\nstation=3\nlog=x.txt\n" << 6
        << QStringLiteral("记录文件与模块 a 的相同");
    QTest::newRow("module twice") << bus + "[module/a]\nstation=2\n[module/a]\nstation=3\n" << 5
                                  << QStringLiteral("重复（第 3 行已有）");
    // A repeated key is refused rather than letting the last one win; the line is that of the
    // repetition.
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
    // A bare device name is neither a COM number nor a path. It would have to be written out as a
    // path under /dev.
    QTest::newRow("port word") << QByteArray("[bus]\nport=ttyUSB0\n[module/a]\nstation=1\n") << 2
                               << QStringLiteral("设备路径");
    QTest::newRow("baud") << bus + "baud=14400\n[module/a]\nstation=1\n" << 3 << QStringLiteral("baud 应为");
    QTest::newRow("poll too fast") << bus + "[module/a]\nstation=1\npoll_ms=10\n" << 5 << QStringLiteral("poll_ms");
    QTest::newRow("log_s negative") << bus + "[module/a]\nstation=1\nlog_s=-1\n" << 5 << QStringLiteral("log_s");
    // 0.0001 s is a tenth of a millisecond, finer than the whole milliseconds the interval is kept
    // in.
    QTest::newRow("log_s four decimals") << bus + "[module/a]\nstation=1\nlog_s=0.0001\n" << 5 << QStringLiteral("log_s");
    QTest::newRow("daily") << bus + "[module/a]\nstation=1\ndaily=maybe\n" << 5 << QStringLiteral("true 或 false");
    // Ends in a slash and so names a folder without a file in it.
    QTest::newRow("log folder") << bus + "[module/a]\nstation=1\nlog=logs/\n" << 5 << QStringLiteral("log 应为");
    QTest::newRow("mqtt port") << bus + "[module/a]\nstation=1\n[mqtt]\nhost=h\nport=70000\n" << 7
                               << QStringLiteral("1 到 65535");
    // In MQTT + and # are wildcards for subscribers and must not stand in a topic that is
    // published to.
    QTest::newRow("mqtt prefix wildcard") << bus + "[module/a]\nstation=1\n[mqtt]\nprefix=a/#\n" << 6
                                          << QStringLiteral("不能含 + 或 #");
    // The queue must hold at least something; 0 is refused.
    QTest::newRow("mqtt queue") << bus + "[module/a]\nstation=1\n[mqtt]\nqueue=0\n" << 6 << QStringLiteral("queue");
    // The first line that is not UTF-8 is named (it was the file as a whole).
    QTest::newRow("not utf-8") << QByteArray("[bus]\nport=COM3\n[module/\xC2\n") << 3 << QStringLiteral("UTF-8");
}

// Passes if any of the problems has the expected line and words, because one fault may bring
// others with it: a file whose group is unknown, for example, may also lack a module. The printed
// form is checked as well, with the line number in front when there is one.
void tst_loggerconfig::faults()
{
    QFETCH(QByteArray, text);
    QFETCH(int, line);
    QFETCH(QString, words);
    const logger::ParseResult r = ParseConfig(text);
    QVERIFY(!r.ok());
    const QStringList texts = logger::ProblemTexts(QStringLiteral("logger.conf"), r.problems);
    bool found = false;
    // Both conditions must hold for the same problem; the line of one and the words of another do
    // not count.
    for (int i = 0; i < r.problems.size(); ++i)
        found = found || (r.problems[i].line == line && r.problems[i].text.contains(words));
    QVERIFY2(found, qPrintable(texts.join('\n')));
    const QString expectedStart =
        line > 0 ? QStringLiteral("logger.conf 第 %1 行：").arg(line) : QStringLiteral("logger.conf：");
    QVERIFY2(texts.join('\n').contains(expectedStart), qPrintable(texts.join('\n')));
}

// Malformed and borderline files an outside review tried against --check,
// as far as the text alone tells: each refused with the line at fault.
void tst_loggerconfig::reviewedFiles_data()
{
    // The same three columns as in faults_data, since the same test body reads them. The NUL row
    // gives its length of 25 bytes, because a QByteArray made from a plain literal would end at
    // the zero byte.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("words");
    const QByteArray mod = "[module/oven]\nstation=2\n";
    // Used to build the name that a daily log has today.
    const QByteArray today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")).toLatin1();
    // Whole numbers only: 2.9 is not station 2, 1e1 not station 10.
    QTest::newRow("station 2.9") << QByteArray("[module/oven]\nstation=2.9\n") << 2 << QStringLiteral("整数站号");
    QTest::newRow("station 1e1") << QByteArray("[module/oven]\nstation=1e1\n") << 2 << QStringLiteral("整数站号");
    QTest::newRow("station hex") << QByteArray("[module/oven]\nstation=0x0A\n") << 2 << QStringLiteral("整数站号");
    // Twenty nines do not fit even a 64-bit integer. The row expects the usual message about a
    // whole station number, not a wrapped value.
    QTest::newRow("station huge") << QByteArray("[module/oven]\nstation=99999999999999999999\n") << 2
                                  << QStringLiteral("整数站号");
    // A semicolon begins a comment at the start of a line and not after a value, so the value here
    // is "2 ; oven" as a whole.
    QTest::newRow("inline comment") << QByteArray("[module/oven]\nstation=2 ; oven\n") << 2 << QStringLiteral("整数站号");
    // Nothing written outside the data folder, never the configuration.
    QTest::newRow("log=../x.txt") << mod + "log=../x.txt\n" << 3 << QStringLiteral("..");
    // One step into sub and two steps up end outside the data folder. What counts is where the
    // path leads: logs/../logs/oven.txt stays inside and is accepted further below.
    QTest::newRow("log=sub/../../x.txt") << mod + "log=sub/../../x.txt\n" << 3 << QStringLiteral("..");
    // An absolute path needs a log_dir that contains it; with none set, the message names the
    // missing key.
    QTest::newRow("log=/etc/passwd") << mod + "log=/etc/passwd\n" << 3 << QStringLiteral("log_dir");
    // With log_dir set, the path still has to lie under it. The module's log line is at fault,
    // although log_dir comes later in the file.
    QTest::newRow("log outside log_dir") << mod + "log=/srv/other/x.txt\n[logger]\nlog_dir=/srv/logs\n" << 3
                                         << QStringLiteral("不在 [logger] 的 log_dir");
    // A log of this name would be written into the configuration the logger reads.
    QTest::newRow("log=logger.conf") << mod + "log=logger.conf\n" << 3 << QStringLiteral("程序自己的文件");
    QTest::newRow("log=comports.txt") << mod + "log=comports.txt\n" << 3 << QStringLiteral("程序自己的文件");
    QTest::newRow("log in ports/") << mod + "log=ports/COM3\n" << 3 << QStringLiteral("ports/");
    // Other names ending in .conf are refused too, since a second logger may have its
    // configuration beside this one.
    QTest::newRow("log=line2.conf") << mod + "log=line2.conf\n" << 3 << QStringLiteral("配置文件");
    // A million characters are far beyond what a file system takes as a name; refused while
    // parsing, before a file is opened.
    QTest::newRow("log 1 MB") << mod + "log=" + QByteArray(1000000, 'a') + "\n" << 3 << QStringLiteral("太长");
    QTest::newRow("log_dir /") << mod + "[logger]\nlog_dir=/\n" << 4 << QStringLiteral("根目录");
    QTest::newRow("log_dir /etc") << mod + "[logger]\nlog_dir=/etc/tq7140k\n" << 4 << QStringLiteral("系统目录 /etc");
    QTest::newRow("log_dir relative") << mod + "[logger]\nlog_dir=logs\n" << 4 << QStringLiteral("绝对路径");
    QTest::newRow("daily file named like a fixed one")
        << "[module/oven]\nstation=2\nlog=line.txt\ndaily=true\n[module/kiln]\nstation=5\nlog=line-" + today + ".txt\n"
        << 5 << QStringLiteral("每日文件");
    // The same clash the other way round, with a date other than today's: the name is refused
    // because it has the form of a daily file, not because the files meet today. The later module
    // is named again, this time the daily one.
    QTest::newRow("fixed file named like a daily one")
        << QByteArray("[module/kiln]\nstation=5\nlog=logs/line-2027-01-01\n[module/oven]\nstation=2\nlog=logs/line\ndaily=true\n")
        << 4 << QStringLiteral("每日文件");
    // logs cannot be a file for one module and a folder for another. The line is that of the kiln,
    // whose path needs the folder.
    QTest::newRow("a log as another's folder") << mod + "log=logs\n[module/kiln]\nstation=5\nlog=logs/kiln.txt\n" << 4
                                               << QStringLiteral("目录");
    // The broker's settings.
    QTest::newRow("password without user") << mod + "[mqtt]\nhost=h\npassword_file=/etc/tq7140k/pw\n" << 5
                                           << QStringLiteral("没有 user");
    // Host names contain no blanks; the value is taken whole and not cut at the blank.
    QTest::newRow("host with space") << mod + "[mqtt]\nhost=my broker\n" << 4 << QStringLiteral("主机名");
    // Host and port are separate keys, so a URL with its scheme is not a host name.
    QTest::newRow("host as a URL") << mod + "[mqtt]\nhost=mqtt://broker\n" << 4 << QStringLiteral("主机名");
    // Home Assistant keeps entity ids in lower case: one device for both.
    QTest::newRow("names one in Home Assistant") << mod + "[module/Oven]\nstation=5\n[mqtt]\nhost=h\n" << 3
                                                  << QStringLiteral("Home Assistant");
    // Not text.
    QTest::newRow("NUL byte") << QByteArray("[module/oven]\nstation=2\x00\n", 25) << 2 << QStringLiteral("控制字符");
    // The first byte, BA, can only continue a character in UTF-8, so it is wrong at the start of
    // one. A comment is checked like any other line, because the encoding is a matter of the whole
    // file.
    QTest::newRow("GB18030 comment") << QByteArray("; \xba\xe6\xcf\xe4\n[module/oven]\nstation=2\n") << 1
                                     << QStringLiteral("UTF-8");
    // The same bytes in a name: the encoding is reported, and not the characters of the name.
    QTest::newRow("GB18030 module name") << QByteArray("[module/\xba\xe6\xcf\xe4]\nstation=2\n") << 1
                                         << QStringLiteral("UTF-8");
    // One character more than the 64 allowed.
    QTest::newRow("name 65 characters") << "[module/" + QByteArray(65, 'a') + "]\nstation=2\n" << 1
                                        << QStringLiteral("64 个字符");
}

// QFETCH takes its values by column name from the row that is running, so the body of faults()
// serves this table too. The two tables must keep the same column names and types.
void tst_loggerconfig::reviewedFiles()
{
    faults();
}

// Borderline files that are fine.
void tst_loggerconfig::acceptedFiles_data()
{
    // One column is enough: these files must give no problem at all. Several are close neighbours
    // of refused rows above.
    QTest::addColumn<QByteArray>("text");
    const QByteArray mod = "[module/oven]\nstation=2\n";
    // Some editors put the three-byte mark at the start of UTF-8 files; it must not become part of
    // the first header.
    QTest::newRow("BOM") << "\xef\xbb\xbf" + mod;
    QTest::newRow("CRLF") << QByteArray("[module/oven]\r\nstation=2\r\n[mqtt]\r\nhost=h\r\n");
    // The quotes around a value are removed before it is read as a number.
    QTest::newRow("quoted values") << QByteArray("[module/oven]\nstation=\"2\"\n");
    // Blanks before the key, around the equals sign and after the value do not count.
    QTest::newRow("spaces around =") << QByteArray("[module/oven]\n  station =  2  \n");
    // Read as decimal: 02 is station 2.
    QTest::newRow("station with a leading zero") << QByteArray("[module/oven]\nstation=02\n");
    QTest::newRow("log in a sub folder") << mod + "log=logs/../logs/oven.txt\n";
    // The slash at the end of log_dir makes no difference when the path is compared with it.
    QTest::newRow("absolute log under log_dir") << mod + "log=/srv/logs/oven/oven.txt\n[logger]\nlog_dir=/srv/logs/\n";
    // The order of the groups is free: log_dir holds for modules before it, as in the row above,
    // and after it, as here.
    QTest::newRow("log_dir before the modules") << "[logger]\nlog_dir=/mnt/nas\n" + mod + "log=/mnt/nas/oven.txt\n";
    // No log names are given, so each file is named after its module, and the two differ.
    QTest::newRow("two daily logs") << mod + "daily=true\n[module/kiln]\nstation=5\ndaily=true\n";
    // Both names consist of characters outside ASCII and still count as two devices; moduleKeys
    // shows how they are told apart.
    QTest::newRow("Chinese names with MQTT") << QByteArray("[module/一号炉]\nstation=2\n[module/二号炉]\nstation=5\n"
                                                           "[mqtt]\nhost=broker.plant.lan\n");
    // oven and Oven clash in Home Assistant alone, so without discovery the pair is accepted.
    QTest::newRow("names differing in case without discovery")
        << mod + "[module/Oven]\nstation=5\n[mqtt]\nhost=h\ndiscovery=false\n";
    // An IPv6 address is written as the host without brackets. That the password file need not
    // exist here is due to ParseConfig judging the text alone; CheckPlaces looks for the file.
    QTest::newRow("user and password file") << mod + "[mqtt]\nhost=::1\nuser=plant\npassword_file=/etc/tq7140k/pw\n";
}

void tst_loggerconfig::acceptedFiles()
{
    QFETCH(QByteArray, text);
    const logger::ParseResult r = ParseConfig(text);
    QVERIFY2(r.ok(), qPrintable(logger::ProblemTexts(QStringLiteral("logger.conf"), r.problems).join('\n')));
}

// What only this machine tells: where the logs really go, the files named,
// the device named. Real files and links in a temporary folder.
void tst_loggerconfig::places_data()
{
    // The placeholders are filled in by places() once its folders exist, since their paths change
    // with every run.
    QTest::addColumn<QByteArray>("text"); // $D: the data folder, $T: the temporary folder
    QTest::addColumn<int>("line");        // 0: accepted
    QTest::addColumn<QString>("words");
    const QByteArray mod = "[module/oven]\nstation=2\n";
    QTest::newRow("a plain log") << mod + "log=logs/oven.txt\n" << 0 << QString();
    // `out` is a link to a folder beside the data folder. The text logs nothing unusual; the fault
    // shows when the link is followed.
    QTest::newRow("a log through a link out of the folder") << mod + "log=out/oven.txt\n" << 3
                                                            << QStringLiteral("不在数据目录");
    // The link has a harmless name, but writing through it would overwrite logger.conf itself.
    QTest::newRow("a log that is a link to the configuration") << mod + "log=conf-link.txt\n" << 3
                                                               << QStringLiteral("就是配置文件");
    // The link points to a place that does not exist, so where the log would end up cannot be
    // told.
    QTest::newRow("a log through a dangling link") << mod + "log=dangling/oven.txt\n" << 3
                                                   << QStringLiteral("不存在之处");
    QTest::newRow("a log that is a folder") << mod + "log=logs\n" << 3 << QStringLiteral("不是普通文件");
    // log_dir may be a link itself. Path and log_dir lead to the same real folder, so the log lies
    // under it.
    QTest::newRow("log_dir through a link") << mod + "log=$T/elsewhere/oven.txt\n[logger]\nlog_dir=$T/elsewhere\n" << 0
                                            << QString();
    // The oven's log is oven.txt in the data folder by default, and the kiln names the same file
    // in full. The parser has no data folder to compare with, so it is found here, at the kiln's
    // header.
    QTest::newRow("another module's log by its absolute path")
        << mod + "[module/kiln]\nstation=5\nlog=$D/oven.txt\n[logger]\nlog_dir=$D\n" << 3 << QStringLiteral("模块 oven");
    QTest::newRow("the program's own file by its absolute path")
        << mod + "log=$D/ModSet.set.txt\n[module/kiln]\nstation=5\nlog=$D/comports.txt\n[logger]\nlog_dir=$D\n" << 6
        << QStringLiteral("程序自己的文件");
    QTest::newRow("ca_file missing") << mod + "[mqtt]\nhost=h\nca_file=$T/none.pem\n" << 5 << QStringLiteral("不存在");
    QTest::newRow("ca_file a folder") << mod + "[mqtt]\nhost=h\nca_file=$T\n" << 5 << QStringLiteral("不是普通文件");
    // An empty file will do: it is checked for being there and being a plain file, not for its
    // contents.
    QTest::newRow("ca_file there") << mod + "[mqtt]\nhost=h\nca_file=$T/ca.pem\n" << 0 << QString();
    QTest::newRow("password_file missing") << mod + "[mqtt]\nhost=h\nuser=u\npassword_file=$T/none\n" << 6
                                           << QStringLiteral("密码文件");
    // /dev/null is a character device like a serial port, so being a device is not enough.
    QTest::newRow("port not a serial device") << "[bus]\nport=/dev/null\n" + mod << 2 << QStringLiteral("不是串口设备");
    QTest::newRow("port a folder") << "[bus]\nport=/dev\n" + mod << 2 << QStringLiteral("不是串口设备");
    // A path that does not exist is accepted, because an adapter may be plugged in after the
    // logger starts. A path that exists and is something else is refused.
    QTest::newRow("port not plugged in yet") << "[bus]\nport=/dev/serial/by-id/usb-none-if00\n" + mod << 0 << QString();
    // A pseudo-terminal counts as a serial device; the simulated modules of the tests depend on
    // it.
    QTest::newRow("port a pseudo-terminal") << "[bus]\nport=$PTY\n" + mod << 0 << QString();
}

// Builds one set of folders and links for each row, puts their paths into the text and writes it
// as logger.conf, so that the configuration file is really there for the link rows. Parsing has to
// succeed first; the problems then come from CheckPlaces alone. At the end the data folder must
// hold just what was put there, which shows that the check creates neither files nor folders.
void tst_loggerconfig::places()
{
    QFETCH(QByteArray, text);
    QFETCH(int, line);
    QFETCH(QString, words);
    QTemporaryDir temp;
    const QString data = temp.filePath(QStringLiteral("data"));
    QVERIFY(QDir().mkpath(data + QStringLiteral("/logs")));
    QVERIFY(QDir().mkpath(temp.filePath(QStringLiteral("outside"))));
    QVERIFY(QDir().mkpath(temp.filePath(QStringLiteral("real-logs"))));
    const QString config = data + QStringLiteral("/logger.conf");
    // Leads out of the data folder to its neighbour, which exists, unlike the target of
    // `dangling`.
    QVERIFY(QFile::link(temp.filePath(QStringLiteral("outside")), data + QStringLiteral("/out")));
    QVERIFY(QFile::link(config, data + QStringLiteral("/conf-link.txt")));
    // `gone` is never made. The listing at the end asks for QDir::System because Qt leaves broken
    // links out without it.
    QVERIFY(QFile::link(temp.filePath(QStringLiteral("gone")), data + QStringLiteral("/dangling")));
    QVERIFY(QFile::link(temp.filePath(QStringLiteral("real-logs")), temp.filePath(QStringLiteral("elsewhere"))));
    QFile ca(temp.filePath(QStringLiteral("ca.pem")));
    QVERIFY(ca.open(QIODevice::WriteOnly));
    ca.close();
    // Opens the controlling side of a new pseudo-terminal without making it the terminal of this
    // process. The other side can be opened after grantpt and unlockpt, and it exists for as long
    // as `master` stays open, so that is closed after CheckPlaces.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    QVERIFY(master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0);
    const QString pty = QString::fromLocal8Bit(::ptsname(master));
    // Replaced in the text and in the file alike, so that both say the same when the file is
    // looked at.
    text.replace("$D", QFile::encodeName(data));
    text.replace("$T", QFile::encodeName(temp.path()));
    text.replace("$PTY", QFile::encodeName(pty));
    QFile file(config);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
    file.close();

    // The text must be without fault by itself. A problem here would mean that the row tests the
    // parser and not the machine.
    const logger::ParseResult r = ParseConfig(text, config);
    QVERIFY2(r.ok(), qPrintable(logger::ProblemTexts(config, r.problems).join('\n')));
    const QList<logger::Problem> problems =
        logger::CheckPlaces(r.config, data, config, QCoreApplication::applicationFilePath());
    ::close(master);
    const QString texts = logger::ProblemTexts(config, problems).join('\n');
    // For accepted rows the test ends here, with no problem allowed at all.
    if (line == 0) {
        QVERIFY2(problems.isEmpty(), qPrintable(texts));
        return;
    }
    // One problem, with its line and words: a second message about the same fault would fail the
    // row.
    QVERIFY2(problems.size() == 1 && problems[0].line == line && problems[0].text.contains(words), qPrintable(texts));
    // Read only: nothing made in the data folder.
    QCOMPARE(QDir(data).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name),
             (QStringList{QStringLiteral("conf-link.txt"), QStringLiteral("dangling"), QStringLiteral("logger.conf"),
                          QStringLiteral("logs"), QStringLiteral("out")}));
}

// IsSerialDevice must accept a terminal and refuse other things found under /dev. The same open
// pseudo-terminal serves to show that CheckPlaces recognises one device behind two names.
void tst_loggerconfig::serialDevices()
{
    // Kept open until the block below is done, since the terminal's path vanishes with it.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    QVERIFY(master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0);
    const QString terminal = QString::fromLocal8Bit(::ptsname(master));
    QVERIFY(logger::IsSerialDevice(terminal));
    {
        // Two lines on one device under two names: refused by what the machine says, with the line.
        QTemporaryDir dir;
        const QString link = dir.filePath(QStringLiteral("rs485"));
        QVERIFY(QFile::link(terminal, link));
        const QByteArray text = QStringLiteral("[bus/a]\nport=%1\n[bus/b]\nport=%2\n[module/m1]\nbus=a\nstation=1\n"
                                               "[module/m2]\nbus=b\nstation=1\n")
                                    .arg(terminal, link)
                                    .toUtf8();
        const logger::ParseResult r = ParseConfig(text);
        // The parser compares the ports as written, and these are two different paths, so it finds
        // nothing.
        QVERIFY(r.ok());
        const QList<logger::Problem> problems = logger::CheckPlaces(r.config, dir.path(), dir.filePath(QStringLiteral("x.conf")), {});
        QCOMPARE(problems.size(), 1);
        // The port line of the second bus is named, and the message says which bus had the device
        // first.
        QCOMPARE(problems[0].line, 4);
        QVERIFY2(problems[0].text.contains(QStringLiteral("与线路 a 是同一个设备")), qPrintable(problems[0].text));
    }
    ::close(master);
    // Includes /dev/tty and /dev/ptmx, which belong to terminals but are no line a module could be
    // on, a folder, a plain file and a path that does not exist.
    for (const char *path : {"/dev/null", "/dev/zero", "/dev/tty", "/dev/ptmx", "/dev", "/etc/hostname", "/nonexistent"})
        QVERIFY2(!logger::IsSerialDevice(QString::fromLatin1(path)), path);
    // A built-in UART where the machine has one.
    if (QFileInfo::exists(QStringLiteral("/sys/class/tty/ttyS0")) && QFileInfo::exists(QStringLiteral("/dev/ttyS0")))
        QVERIFY(logger::IsSerialDevice(QStringLiteral("/dev/ttyS0")));
}

// One Home Assistant device per module: ASCII names keep the identity they
// always had; any other name an ASCII one of its own, the same every time.
void tst_loggerconfig::moduleKeys_data()
{
    // The expected keys are written out, not computed, because they must never change: Home
    // Assistant would see another key as a new device.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("key");
    QTest::newRow("ASCII") << QStringLiteral("oven") << QStringLiteral("oven");
    QTest::newRow("ASCII with - and _") << QStringLiteral("Oven_2-a") << QStringLiteral("Oven_2-a");
    // Nothing of this name is ASCII, so the key is the hash alone, eight hexadecimal digits.
    QTest::newRow("Chinese") << QStringLiteral("一号炉") << QStringLiteral("b422f38f");
    QTest::newRow("another Chinese") << QStringLiteral("二号炉") << QStringLiteral("47d9ec58");
    // The ASCII characters stay readable in front: the 2, an underscore and the hash of the name.
    QTest::newRow("Chinese and a digit") << QStringLiteral("炉2") << QStringLiteral("2_cfbdf8c4");
    // An O followed by a combining diaeresis, which looks the same as the single character Ö and
    // must get the same hash.
    QTest::newRow("accented, decomposed") << QStringLiteral("O\u0308fen-1") << QStringLiteral("Ofen-1_e71758d8");
}

// Checks the key and then that topic and unique id are built from it, while the name people see
// and the state topic keep the name as written.
void tst_loggerconfig::moduleKeys()
{
    QFETCH(QString, name);
    QFETCH(QString, key);
    const QString got = logger::ModuleKey(name);
    // The decomposed name hashes as its composed form, which drops from the ASCII part.
    if (name.contains(QChar(0x0308)))
        QCOMPARE(got.section(QLatin1Char('_'), -1), key.section(QLatin1Char('_'), -1));
    else
        QCOMPARE(got, key);
    logger::MqttConfig q;
    q.prefix = QStringLiteral("lab");
    // The module's key and not its name stands in the topic, so the topic stays ASCII for any
    // name.
    QCOMPARE(logger::DiscoveryTopic(q, name, 1), QStringLiteral("homeassistant/sensor/tq7140k_lab_%1/ch1/config").arg(got));
    logger::ModuleConfig m;
    m.name = name;
    m.station = 2;
    const QJsonObject o = QJsonDocument::fromJson(logger::DiscoveryJson(q, m, 1, QStringLiteral("1.0"))).object();
    QCOMPARE(o[QStringLiteral("unique_id")].toString(), QStringLiteral("tq7140k_lab_%1_ch1").arg(got));
    // The name itself is what people see, and the state keeps its topic.
    QCOMPARE(o[QStringLiteral("device")].toObject()[QStringLiteral("name")].toString(), name);
    QCOMPARE(o[QStringLiteral("state_topic")].toString(), QStringLiteral("lab/%1/state").arg(name));
}

// The id must be the same at each start and differ between loggers at one broker, because a broker
// drops the older of two clients with one id. The rows show which parts are added for that.
void tst_loggerconfig::clientIds_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("config");
    QTest::addColumn<QString>("id");
    // The usual name logger.conf adds nothing beside a port, so the simplest installation has the
    // shortest id.
    QTest::newRow("the one line") << QStringLiteral("COM3") << QStringLiteral("/etc/tq7140k/logger.conf")
                                  << QStringLiteral("tq7140k-logger-plant1-COM3");
    // /dev/ is dropped from the port, and a configuration of another name is appended without its
    // ending.
    QTest::newRow("a second line") << QStringLiteral("/dev/ttyUSB1") << QStringLiteral("/etc/tq7140k/line2.conf")
                                   << QStringLiteral("tq7140k-logger-plant1-ttyUSB1-line2");
    QTest::newRow("one port, two configurations") << QStringLiteral("COM3") << QStringLiteral("/home/op/l2.conf")
                                                  << QStringLiteral("tq7140k-logger-plant1-COM3-l2");
    // Without a configuration there is nothing to append. The slash that remains in pts/3 becomes
    // an underscore.
    QTest::newRow("a terminal") << QStringLiteral("/dev/pts/3") << QString() << QStringLiteral("tq7140k-logger-plant1-pts_3");
    // Several lines: the configuration's name stands for them all, whatever lines it gets.
    QTest::newRow("several lines") << QString() << QStringLiteral("/etc/tq7140k/logger.conf")
                                   << QStringLiteral("tq7140k-logger-plant1-logger");
    // An empty port stands for several lines, and here the configuration's name is what tells two
    // such loggers apart.
    QTest::newRow("several lines, another configuration") << QString() << QStringLiteral("/etc/tq7140k/hall2.conf")
                                                          << QStringLiteral("tq7140k-logger-plant1-hall2");
    // The colon and the two slashes give three underscores and the colon before the port one more;
    // hyphen and dots remain.
    QTest::newRow("a network endpoint") << QStringLiteral("rtu-tcp://10.0.0.7:4001") << QString()
                                        << QStringLiteral("tq7140k-logger-plant1-rtu-tcp___10.0.0.7_4001");
}

// After the row itself, two long paths that differ in one letter, BI and BJ, are tried with the
// row's configuration.
void tst_loggerconfig::clientIds()
{
    QFETCH(QString, port);
    QFETCH(QString, config);
    QFETCH(QString, id);
    QCOMPARE(logger::DefaultClientId(QStringLiteral("plant1"), port, config), id);
    // A long stable name is cut and told apart by a hash of the whole.
    const QString a = logger::DefaultClientId(QStringLiteral("plant1"),
                                              QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"), config);
    const QString b = logger::DefaultClientId(QStringLiteral("plant1"),
                                              QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BJ-if00-port0"), config);
    // Both ids are cut to 64 characters. "tq7140k-logger-plant1-" takes 22, so 33 more of the port
    // fit into the first 55, ending before the adapter's own number. The heads are therefore
    // equal, and the nine characters after them must make the difference.
    QCOMPARE(a.size(), 64);
    QVERIFY(a != b);
    QCOMPARE(a.left(55), b.left(55));
}

// The path is put together from the data folder, the log name or else the module's name, and the
// date for daily files.
void tst_loggerconfig::logPaths_data()
{
    QTest::addColumn<QString>("log");
    QTest::addColumn<bool>("daily");
    QTest::addColumn<QString>("path");
    // Without a name the file is called after the module, with .txt added.
    QTest::newRow("default") << QString() << false << QStringLiteral("/data/oven.txt");
    QTest::newRow("default daily") << QString() << true << QStringLiteral("/data/oven-2026-12-16.txt");
    QTest::newRow("named") << QStringLiteral("ofen.log") << false << QStringLiteral("/data/ofen.log");
    // The date goes between name and ending, and the folder stays as it is.
    QTest::newRow("sub folder daily") << QStringLiteral("logs/ofen.txt") << true
                                      << QStringLiteral("/data/logs/ofen-2026-12-16.txt");
    // Without an ending the date simply comes last, and no .txt is added to a name that was given.
    QTest::newRow("no extension daily") << QStringLiteral("ofen") << true << QStringLiteral("/data/ofen-2026-12-16");
    // The dot belongs to the folder. Taking it for the start of an ending would put the date into
    // the folder's name.
    QTest::newRow("dot in folder") << QStringLiteral("a.b/ofen") << true << QStringLiteral("/data/a.b/ofen-2026-12-16");
    // An absolute path is used as it is, without the data folder in front.
    QTest::newRow("absolute") << QStringLiteral("/var/log/ofen.txt") << false << QStringLiteral("/var/log/ofen.txt");
}

// The date is passed in, so the daily names do not depend on the day the test runs.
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

// `serial` numbers the readings, and `previousLine` is the number the last log line used: 7
// against 6 is new, 7 against 7 already written. A session counts the openings of the port, with 0
// for closed. From "unanswered" on, each row changes one value of the fresh answer, so each
// condition is shown to be enough by itself to leave the line empty.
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
    // The number and path of the port are the same in the reading and in `now`, so the session
    // alone can make the two differ.
    logger::LastReading last{serial, valid, {3, QStringLiteral("/dev/ttyUSB0"), readingSession}, QStringLiteral("25.0  26.0")};
    const bus::PortId now{3, QStringLiteral("/dev/ttyUSB0"), sessionNow};
    // A line that carries nothing gives an empty text, not the old values again.
    QCOMPARE(logger::LineText(last, previousLine, now), carried ? QStringLiteral("25.0  26.0") : QString());
}

// The text is compared byte for byte: the order of the keys, one decimal even for 25.0,
// milliseconds and the offset from UTC are all part of what subscribers get.
void tst_loggerconfig::stateJson()
{
    message::temperature_read::Celsius c{};
    c[0] = 25.0;
    c[1] = -3.5;
    c[6] = 850.0;
    // The offset is given in seconds; eight hours print as +08:00.
    const QDateTime time(QDate(2026, 12, 16), QTime(10, 0, 3, 125), Qt::OffsetFromUTC, 8 * 3600);
    QCOMPARE(logger::StateJson(time, 2, c),
             QByteArray("{\"time\":\"2026-12-16T10:00:03.125+08:00\",\"station\":2,\"ch1\":25.0,\"ch2\":-3.5,"
                        "\"ch3\":null,\"ch4\":null,\"ch5\":null,\"ch6\":null,\"ch7\":850.0,\"ch8\":null}"));
    // An unanswered poll, with no value for any channel, must still give a valid object with its
    // station.
    const QJsonDocument unanswered = QJsonDocument::fromJson(logger::StateJson(time, 9, {}));
    QVERIFY(unanswered.isObject());
    QCOMPARE(unanswered[QStringLiteral("station")].toInt(), 9);
    // isNull() is false for a key that is absent, so this also shows that all eight keys are
    // there, each with null.
    for (int ch = 1; ch <= 8; ++ch)
        QVERIFY(unanswered[QStringLiteral("ch%1").arg(ch)].isNull());
}

// The prefix contains a slash on purpose. In ids and in the discovery topic it becomes an
// underscore, since another slash would add a level to the topic; in the state and availability
// topics it stays.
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
    // The state message has all channels in one object, and the template picks out this sensor's.
    QCOMPARE(o[QStringLiteral("value_template")].toString(), QStringLiteral("{{ value_json.ch3 }}"));
    QCOMPARE(o[QStringLiteral("unique_id")].toString(), QStringLiteral("tq7140k_plant_bench1_oven_ch3"));
    QCOMPARE(o[QStringLiteral("device")].toObject()[QStringLiteral("name")].toString(), QStringLiteral("oven"));
    // Two topics in this order: the first for the logger as a whole, the second for the one
    // module, which may be silent while the logger runs.
    const QJsonArray availability = o[QStringLiteral("availability")].toArray();
    QCOMPARE(availability.size(), 2);
    QCOMPARE(availability[0].toObject()[QStringLiteral("topic")].toString(), QStringLiteral("plant/bench1/availability"));
    QCOMPARE(availability[1].toObject()[QStringLiteral("topic")].toString(),
             QStringLiteral("plant/bench1/oven/availability"));
}

// Eight modules at 1 s are 8 polls a second; at 50 ms each is polled 20 times, 160 in all. A
// request of 8 bytes and a reply of 21 take about 30 ms at 9600 baud with 10 bits to a byte, so
// the first load needs a quarter of the line's time and the second almost five times what there
// is.
void tst_loggerconfig::overloadEstimate()
{
    QList<logger::PollTarget> eight;
    for (int i = 0; i < 8; ++i)
        eight.append({QStringLiteral("m%1").arg(i), std::uint8_t(i + 1), 1000});
    // Eight modules at 1 s fit a 9600 baud line; at 50 ms they do not.
    QVERIFY(logger::OverloadEstimate(eight, 9600).isEmpty());
    // A reference, so that the targets in the list change and not a copy.
    for (auto &t : eight)
        t.periodMs = 50;
    const QString text = logger::OverloadEstimate(eight, 9600);
    // The message has to give the numbers a user needs to judge it: modules, polls per second and
    // baud rate.
    QVERIFY(text.contains(QStringLiteral("8 个模块")));
    QVERIFY(text.contains(QStringLiteral("160.0 次")));
    QVERIFY(text.contains(QStringLiteral("9600 波特")));
}

// Named lines, one serial and one over the network, each with its own settings, and modules
// assigned to them by bus=. The second half shows that a plain [bus] comes through busList() in
// the same form.
void tst_loggerconfig::severalLines()
{
    const logger::ParseResult r = ParseConfig("[bus/hall1]\nport=COM3\nbaud=9600\n"
                                              "[bus/hall2]\nport=rtu-tcp://192.168.1.50:4001\ntimeout_ms=300\noffline_after_s=10\n"
                                              "[module/oven]\nbus=hall1\nstation=2\n"
                                              "[module/kiln]\nbus=hall2\nstation=2\nchannels=1,3,5-8\nch3=炉膛上部\n",
                                              QStringLiteral("/etc/tq7140k/plant.conf"));
    QVERIFY2(r.ok(), qPrintable(logger::ProblemTexts(QStringLiteral("plant.conf"), r.problems).join('\n')));
    const QList<logger::BusConfig> lines = r.config.busList();
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0].name, QStringLiteral("hall1"));
    QCOMPARE(lines[0].portNumber, 3);
    QCOMPARE(lines[0].baud, 9600);
    QCOMPARE(lines[1].port, QStringLiteral("rtu-tcp://192.168.1.50:4001"));
    // An endpoint has no COM number, so it gets 0 like a device path.
    QCOMPARE(lines[1].portNumber, 0);
    QCOMPARE(lines[1].replyMs, 300);
    // Given in seconds and kept in milliseconds, while timeout_ms is taken as it is.
    QCOMPARE(lines[1].offlineAfterMs, 10000);
    // The line of the group's header is kept so that a later check can name it.
    QCOMPARE(lines[1].line, 4);
    // The same station on two lines is two modules.
    QCOMPARE(r.config.modules[1].bus, QStringLiteral("hall2"));
    // Bit 0 is channel 1. The list 1,3,5-8 sets bits 0, 2 and 4 to 7, which is 11110101.
    QCOMPARE(r.config.modules[1].channels, std::uint8_t(0b11110101));
    QCOMPARE(r.config.modules[1].channelName(3), QStringLiteral("炉膛上部"));
    // A channel without a name of its own is shown under its number.
    QCOMPARE(r.config.modules[1].channelName(5), QStringLiteral("通道5"));
    QVERIFY(!r.config.modules[1].chosen(2));
    // The oven has neither channels= nor a chN= name, so there is nothing to describe; the kiln
    // has both.
    QVERIFY(!r.config.modules[0].channelsDescribed());
    QVERIFY(r.config.modules[1].channelsDescribed());

    // A lone [bus] is one line without a name, as it always was.
    const logger::ParseResult lone = ParseConfig("[bus]\nport=/dev/ttyS4\nbaud=9600\n[module/a]\nstation=1\n");
    QVERIFY(lone.ok());
    QCOMPARE(lone.config.busList().size(), 1);
    QVERIFY(lone.config.busList().first().name.isEmpty());
    QCOMPARE(lone.config.busList().first().port, QStringLiteral("/dev/ttyS4"));
    QCOMPARE(lone.config.busList().first().baud, 9600);
    // With no [bus] group at all there is still one line, on the default port.
    QCOMPARE(ParseConfig("[module/a]\nstation=1\n").config.busList().first().port, QStringLiteral("COM3"));
}

void tst_loggerconfig::severalLinesRefused_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("words");
    const QByteArray two = "[bus/a]\nport=COM3\n[bus/b]\nport=COM4\n";
    const QByteArray modules = "[module/m1]\nbus=a\nstation=1\n[module/m2]\nbus=b\nstation=1\n";
    QTest::newRow("unknown bus") << two + "[module/m1]\nbus=a\nstation=1\n[module/m2]\nbus=c\nstation=1\n" << 9
                                 << QStringLiteral("模块 m2 的线路 c 不存在");
    // A plain [bus] has no name, so a module cannot refer to it by one.
    QTest::newRow("bus= with [bus] alone") << QByteArray("[bus]\nport=COM3\n[module/m1]\nbus=a\nstation=1\n") << 4
                                           << QStringLiteral("线路 a 不存在");
    // With several lines there is no default among them, and the module has to say which one is
    // meant.
    QTest::newRow("no bus= among several") << two + "[module/m1]\nbus=a\nstation=1\n[module/m2]\nstation=1\n" << 8
                                           << QStringLiteral("模块 m2 没有写 bus=");
    // COM names are compared without regard to case; the message writes the port as the first line
    // has it.
    QTest::newRow("two lines one port") << QByteArray("[bus/a]\nport=COM3\n[bus/b]\nport=com3\n") + modules << 4
                                        << QStringLiteral("线路 b 与线路 a 用的是同一个端口 COM3");
    // The paths are compared after the step through .. is resolved, so two spellings of one path
    // are found without looking at the machine.
    QTest::newRow("two lines one path") << QByteArray("[bus/a]\nport=/dev/ttyS4\n[bus/b]\nport=/dev/../dev/ttyS4\n") + modules
                                        << 4 << QStringLiteral("同一个端口");
    // Scheme and host do not depend on case either.
    QTest::newRow("two lines one endpoint")
        << QByteArray("[bus/a]\nport=rtu-tcp://gw:4001\n[bus/b]\nport=RTU-TCP://GW:4001\n") + modules << 4
        << QStringLiteral("同一个端口");
    // A line nobody uses is refused at its header, since its port would be opened for nothing.
    QTest::newRow("line without module") << two + "[bus/c]\nport=COM5\n" + modules << 5
                                         << QStringLiteral("线路 c 上没有模块");
    QTest::newRow("[bus] beside [bus/NAME]") << QByteArray("[bus]\nport=COM5\n") + two + modules << 1
                                             << QStringLiteral("[bus] 与 [bus/名称] 不能同时使用");
    // Stations have to be unique on one line, though not across lines; m3 is there so that line b
    // has a module and gives no problem of its own.
    QTest::newRow("two stations on one line") << two + "[module/m1]\nbus=a\nstation=1\n[module/m2]\nbus=a\nstation=1\n"
                                                          "[module/m3]\nbus=b\nstation=2\n"
                                              << 8 << QStringLiteral("站号 1 已属于模块 m1");
    QTest::newRow("line name") << QByteArray("[bus/hall 1]\nport=COM3\n[module/a]\nstation=1\n") << 1
                               << QStringLiteral("线路名称");
    QTest::newRow("line twice") << QByteArray("[bus/a]\nport=COM3\n[bus/a]\nport=COM4\n[module/a]\nbus=a\nstation=1\n")
                                << 3 << QStringLiteral("重复");
    // A network port has no default number, so it has to be written.
    QTest::newRow("endpoint without port") << QByteArray("[bus]\nport=rtu-tcp://gw\n[module/a]\nstation=1\n") << 2
                                           << QStringLiteral("rtu-tcp://主机:端口");
    QTest::newRow("endpoint port 0") << QByteArray("[bus]\nport=modbus-tcp://10.0.0.7:0\n[module/a]\nstation=1\n") << 2
                                     << QStringLiteral("端口 1-65535");
    QTest::newRow("endpoint port too high") << QByteArray("[bus]\nport=modbus-tcp://10.0.0.7:65536\n[module/a]\nstation=1\n")
                                            << 2 << QStringLiteral("端口 1-65535");
    // The message shows the accepted forms, as udp is none of them.
    QTest::newRow("unknown scheme") << QByteArray("[bus]\nport=udp://10.0.0.7:502\n[module/a]\nstation=1\n") << 2
                                    << QStringLiteral("网络端口应写成");
    // Gateways that connect to the logger: where it listens, and each line's registration.
    const QByteArray gwModules = "[module/m1]\nbus=a\nstation=1\n[module/m2]\nbus=b\nstation=1\n";
    QTest::newRow("gateway and port on one line")
        << QByteArray("[gateways]\nlisten=9000\n[bus/a]\nport=COM3\ngateway=GW1\n[bus/b]\ngateway=GW2\n") + gwModules << 5
        << QStringLiteral("同时写了 port= 和 gateway=");
    // The registration is how an incoming connection is matched to its line, so two lines cannot
    // share one.
    QTest::newRow("one registration on two lines")
        << QByteArray("[gateways]\nlisten=9000\n[bus/a]\ngateway=GW1\n[bus/b]\ngateway=GW1\n") + gwModules << 6
        << QStringLiteral("线路 b 与线路 a 的网关登记包相同（GW1）");
    // 47 57 31 are the bytes of "GW1". Registrations are compared as bytes, so the two ways of
    // writing one are found to be equal.
    QTest::newRow("one registration, text and hex")
        << QByteArray("[gateways]\nlisten=9000\n[bus/a]\ngateway=GW1\n[bus/b]\ngateway=hex:47 57 31\n") + gwModules << 6
        << QStringLiteral("网关登记包相同");
    // A gateway has nowhere to connect to without a listening port, so the gateway= line is at
    // fault.
    QTest::newRow("gateway without listen") << QByteArray("[bus/a]\ngateway=GW1\n[bus/b]\nport=COM4\n") + gwModules << 2
                                            << QStringLiteral("没有 [gateways] 组的 listen=");
    // The reverse: a listening port that no line would ever use.
    QTest::newRow("listen without gateway") << QByteArray("[gateways]\nlisten=9000\n") + two + modules << 2
                                            << QStringLiteral("没有线路写 gateway=");
    // With a plain [bus] the line has no name to go with a registration, so gateway= belongs in a
    // named group.
    QTest::newRow("gateway in [bus]") << QByteArray("[gateways]\nlisten=9000\n[bus]\ngateway=GW1\n[module/a]\nstation=1\n")
                                      << 4 << QStringLiteral("只能写在 [bus/名称] 组中");
    // Port 0 would let the system pick one, which no gateway could know.
    QTest::newRow("listen port 0") << QByteArray("[gateways]\nlisten=0\n[bus/a]\ngateway=GW1\n[bus/b]\nport=COM4\n") + gwModules
                                   << 2 << QStringLiteral("listen 应为端口");
    QTest::newRow("listen port too high")
        << QByteArray("[gateways]\nlisten=127.0.0.1:65536\n[bus/a]\ngateway=GW1\n[bus/b]\nport=COM4\n") + gwModules << 2
        << QStringLiteral("listen 应为端口");
    // An address in figures is required, as for [metrics], so that listening does not depend on a
    // name being resolved.
    QTest::newRow("listen on a name")
        << QByteArray("[gateways]\nlisten=localhost:9000\n[bus/a]\ngateway=GW1\n[bus/b]\nport=COM4\n") + gwModules << 2
        << QStringLiteral("IP 地址:端口");
    // Looks like an IPv4 address, but 300 is more than a part of one can be.
    QTest::newRow("listen on a bad address")
        << QByteArray("[gateways]\nlisten=300.1.1.1:9000\n[bus/a]\ngateway=GW1\n[bus/b]\nport=COM4\n") + gwModules << 2
        << QStringLiteral("IP 地址:端口");
    QTest::newRow("listen beside metrics")
        << QByteArray("[gateways]\nlisten=9741\n[metrics]\nlisten=127.0.0.1:9741\n[bus/a]\ngateway=GW1\n[bus/b]\nport=COM4\n")
               + gwModules
        << 2 << QStringLiteral("同一个端口 9741");
    // After hex: pairs of hexadecimal digits are expected, and G is none.
    QTest::newRow("registration bad hex")
        << QByteArray("[gateways]\nlisten=9000\n[bus/a]\ngateway=hex:4G\n[bus/b]\nport=COM4\n") + gwModules << 4
        << QStringLiteral("十六进制");
    // One byte over the limit of 256.
    QTest::newRow("registration too long")
        << QByteArray("[gateways]\nlisten=9000\n[bus/a]\ngateway=") + QByteArray(257, 'x') + "\n[bus/b]\nport=COM4\n" + gwModules
        << 4 << QStringLiteral("最长 256 字节");
    QTest::newRow("heartbeat without listen") << QByteArray("[gateways]\nheartbeat=HB\n") + two + modules << 2
                                              << QStringLiteral("有 heartbeat= 却没有 listen=");
    // Channels are counted from 1 to 8; this row and the next one step over either end.
    QTest::newRow("channels 0") << QByteArray("[module/a]\nstation=1\nchannels=0-6\n") << 3 << QStringLiteral("channels 应为");
    QTest::newRow("channels 9") << QByteArray("[module/a]\nstation=1\nchannels=1,9\n") << 3 << QStringLiteral("channels 应为");
    QTest::newRow("channels backwards") << QByteArray("[module/a]\nstation=1\nchannels=6-1\n") << 3
                                        << QStringLiteral("channels 应为");
    // Empty does not mean all channels: leaving the key out does that.
    QTest::newRow("channels empty") << QByteArray("[module/a]\nstation=1\nchannels=\n") << 3 << QStringLiteral("channels 应为");
    QTest::newRow("channel 9's name") << QByteArray("[module/a]\nstation=1\nch9=x\n") << 3 << QStringLiteral("未知的键 ch9");
    // The file itself contains a backslash and a quotation mark here; the other two backslashes
    // belong to the C++ literal.
    QTest::newRow("channel name with a quote") << QByteArray("[module/a]\nstation=1\nch1=a\\\"b\n") << 3
                                               << QStringLiteral("通道名称不能含");
}

// Like faults(), looks for one problem with both the line and the words and lets others stand
// beside it.
void tst_loggerconfig::severalLinesRefused()
{
    QFETCH(QByteArray, text);
    QFETCH(int, line);
    QFETCH(QString, words);
    const logger::ParseResult r = ParseConfig(text);
    QVERIFY(!r.ok());
    bool found = false;
    for (const logger::Problem &p : r.problems)
        found = found || (p.line == line && p.text.contains(words));
    QVERIFY2(found, qPrintable(logger::ProblemTexts(QStringLiteral("logger.conf"), r.problems).join('\n')));
}

// Two gateway lines beside a serial one: no port of their own (the default
// COM3 of each is no clash), the listen address 127.0.0.1 when only a port is
// given, and the registrations and heartbeat as bytes.
void tst_loggerconfig::gatewayLines()
{
    // Buses and modules are paired by name, and all three modules may have station 1 because each
    // is on a line of its own.
    const logger::ParseResult r = ParseConfig("[gateways]\nlisten=9000\nheartbeat=hex:FE 00\n"
                                              "[bus/a]\ngateway=GW-A\n[bus/b]\ngateway=hex:01020304\n[bus/c]\nport=COM3\n"
                                              "[module/m1]\nbus=a\nstation=1\n[module/m2]\nbus=b\nstation=1\n"
                                              "[module/m3]\nbus=c\nstation=1\n");
    QVERIFY2(r.ok(), qPrintable(logger::ProblemTexts(QStringLiteral("logger.conf"), r.problems).join('\n')));
    QCOMPARE(r.config.gateways.address, QStringLiteral("127.0.0.1"));
    QCOMPARE(r.config.gateways.port, 9000);
    // The length is given because the second byte is zero and would otherwise end the array.
    // Blanks between the pairs are allowed, and bus b shows that they are not needed.
    QCOMPARE(r.config.gateways.heartbeat, QByteArray("\xFE\x00", 2));
    QCOMPARE(r.config.buses[0].gateway, QByteArray("GW-A"));
    QCOMPARE(r.config.buses[1].gateway, QByteArray("\x01\x02\x03\x04"));
    // An empty registration marks a line that opens its own port.
    QVERIFY(r.config.buses[2].gateway.isEmpty());
    const logger::ParseResult v6 = ParseConfig("[gateways]\nlisten=[::1]:9001\n[bus/a]\ngateway=GW-A\n[module/m1]\nbus=a\nstation=1\n");
    QVERIFY(v6.ok());
    // The brackets separate an IPv6 address from the port and are not part of the address that is
    // kept.
    QCOMPARE(v6.config.gateways.address, QStringLiteral("::1"));
    QCOMPARE(v6.config.gateways.port, 9001);
    const QStringList described = logger::Describe(r.config, QStringLiteral("/tmp"));
    // These four bytes are not printable, so the description writes them in the hex: form, which
    // could be copied back into the file.
    QVERIFY2(described.join('\n').contains(QStringLiteral("线路 b：网关：登记包“hex:01020304”，连入 127.0.0.1:9000")),
             qPrintable(described.join('\n')));
}

// Channel n is bit n-1 of the mask, so 1-6 gives 0x3F. A mask of -1 stands for a list that is
// refused. The last column is the text made from the mask again, in its shortest form.
void tst_loggerconfig::channelLists_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("mask");
    QTest::addColumn<QString>("shortest");
    QTest::newRow("a range") << QStringLiteral("1-6") << 0x3F << QStringLiteral("1-6");
    QTest::newRow("ranges and single ones") << QStringLiteral("1,3,5-8") << 0xF5 << QStringLiteral("1,3,5-8");
    // Blanks are skipped and a channel named twice counts once: 2, 3 and 8 are 0x02, 0x04 and
    // 0x80, together 0x86.
    QTest::newRow("blanks and repeats") << QStringLiteral(" 2 , 2-3,8 ") << 0x86 << QStringLiteral("2-3,8");
    QTest::newRow("one") << QStringLiteral("8") << 0x80 << QStringLiteral("8");
    QTest::newRow("all") << QStringLiteral("1-8") << 0xFF << QStringLiteral("1-8");
    QTest::newRow("not a list") << QStringLiteral("1;2") << -1 << QString();
    // An empty place between two commas is refused rather than skipped.
    QTest::newRow("a hole in it") << QStringLiteral("1,,2") << -1 << QString();
}

// Goes both ways, from text to mask and from mask to the shortest text. The mask is read when
// there is one, as an empty optional must not be.
void tst_loggerconfig::channelLists()
{
    QFETCH(QString, text);
    QFETCH(int, mask);
    QFETCH(QString, shortest);
    const auto parsed = logger::ChannelList(text);
    QCOMPARE(parsed.has_value(), mask >= 0);
    if (mask >= 0) {
        QCOMPARE(int(*parsed), mask);
        QCOMPARE(logger::ChannelListText(*parsed), shortest);
    }
}

// Channels not chosen are neither logged nor published; the others keep their numbers.
void tst_loggerconfig::chosenChannels()
{
    // The mask has bits 0, 1 and 6, channels 1, 2 and 7, so channel 8 is left out. The values
    // contain commas, so the text cannot be taken apart at these; each entry ends with a blank.
    QCOMPARE(logger::ChosenChannelsText(QStringLiteral("1#:25,0 2#:-3,5 7#:850,0 8#:1,0 "), 0b01000011),
             QStringLiteral("1#:25,0 2#:-3,5 7#:850,0 "));
    // All but bit 2, and the text has channel 3 alone: nothing remains.
    QCOMPARE(logger::ChosenChannelsText(QStringLiteral("3#:1,0 "), 0b11111011), QString());

    // A log line's text made from the reply when written: the window's summary, by channel number.
    QByteArray reply("\x05\x03\x10", 3);
    // Eight registers, each sent high byte first: 250 becomes 00 FA. They match the byte count of
    // 16 in the header.
    for (const std::uint16_t word : {std::uint16_t(250), std::uint16_t(65535), std::uint16_t(65501), std::uint16_t(8500),
                                     std::uint16_t(0), std::uint16_t(1), std::uint16_t(65535), std::uint16_t(123)})
        reply += char(word >> 8), reply += char(word & 0xFF);
    // Stands in the place of the checksum and brings the reply to the 3 + 16 + 2 = 21 bytes that
    // an answer with eight registers has.
    reply += QByteArray(2, '\0');
    // The decimal sign depends on the locale, so the text is compared with the summary in a locale
    // with a point and one with a comma.
    for (const QLocale &locale : {QLocale(QLocale::C), QLocale(QLocale::German), QLocale(QLocale::Chinese)}) {
        const QString summary =
            message::temperature_read::Decode(reply, {5, modbus::kReadHoldingRegisters, 0, 8}, locale).outputLine;
        // New for each locale: the key is a 16-bit number and says nothing of the locale, so texts
        // kept from one would appear with the wrong decimal sign in the next.
        QHash<std::uint16_t, QString> cache;
        QCOMPARE(logger::ReplyText(reply, 0xFF, locale), summary);
        // The first call with the cache fills it and must give the same text as without.
        QCOMPARE(logger::ReplyText(reply, 0xFF, locale, &cache), summary);
        QCOMPARE(logger::ReplyText(reply, 0xFF, locale, &cache), summary); // from the cache
        // A filled cache must not bring back channels outside the mask; the result equals the full
        // summary cut down to channels 1, 2 and 8.
        QCOMPARE(logger::ReplyText(reply, 0b10000011, locale, &cache),
                 logger::ChosenChannelsText(summary, 0b10000011));
    }

    logger::ModuleConfig m;
    m.name = QStringLiteral("kiln");
    m.station = 5;
    // Channels 1 and 3. The names are indexed from 0, so entry 2 is channel 3 and entry 3 is
    // channel 4, which is not chosen and whose name must not turn up below.
    m.channels = 0b00000101;
    m.channelNames[2] = QStringLiteral("炉膛上部");
    m.channelNames[3] = QStringLiteral("not chosen");
    message::temperature_read::Celsius c{};
    c[0] = 25.0;
    // Channel 2 has a value but is not chosen, so it is missing from the JSON altogether, while
    // channel 3 is chosen without a value and appears as null.
    c[1] = 26.0;
    const QDateTime time(QDate(2026, 12, 16), QTime(10, 0, 3, 125), Qt::UTC);
    QCOMPARE(logger::StateJson(time, 5, c, m.channels, logger::ChannelNamesJson(m)),
             QStringLiteral("{\"time\":\"2026-12-16T10:00:03.125Z\",\"station\":5,\"ch1\":25.0,\"ch3\":null,"
                            "\"names\":{\"ch3\":\"炉膛上部\"}}").toUtf8());
    // The names are handed over as ready text, so the whole is parsed once more to show that it is
    // still one valid object.
    QVERIFY(QJsonDocument::fromJson(logger::StateJson(time, 5, c, m.channels, logger::ChannelNamesJson(m))).isObject());
    // Without names nothing is added to the state message.
    QVERIFY(logger::ChannelNamesJson(logger::ModuleConfig{}).isEmpty());
    // The comment for the log file says which numbers it contains and what they are called;
    // channel 1 has no name and gets the default one.
    QCOMPARE(logger::ChannelComment(m), QStringLiteral("# kiln（站号 5）记录通道 1,3：1#=通道1 3#=炉膛上部"));

    // Home Assistant shows the name; the entity stays the channel's number.
    logger::MqttConfig q;
    q.prefix = QStringLiteral("lab");
    const QJsonObject o = QJsonDocument::fromJson(logger::DiscoveryJson(q, m, 3, QStringLiteral("1.0"))).object();
    QCOMPARE(o[QStringLiteral("name")].toString(), QStringLiteral("炉膛上部"));
    // The ids are built from the channel number, so renaming a channel does not create a new
    // entity.
    QCOMPARE(o[QStringLiteral("unique_id")].toString(), QStringLiteral("tq7140k_lab_kiln_ch3"));
    QCOMPARE(o[QStringLiteral("default_entity_id")].toString(), QStringLiteral("sensor.tq7140k_lab_kiln_ch3"));
    const QJsonObject unnamed = QJsonDocument::fromJson(logger::DiscoveryJson(q, m, 1, QStringLiteral("1.0"))).object();
    QCOMPARE(unnamed[QStringLiteral("name")].toString(), QStringLiteral("通道1"));
}

// An application without a GUI is enough, so the test needs no display. places() relies on there
// being one, as it asks for the path of the running program.
QTEST_GUILESS_MAIN(tst_loggerconfig)
#include "tst_loggerconfig.moc"
