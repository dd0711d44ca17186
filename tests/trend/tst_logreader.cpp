// The trend page's log reader: lines as the logging writes them in several
// locales, the other time stamp forms, gaps, malformed lines, line ends and
// pieces, and whole files through the loader.

#include <QtTest>
#include <cmath>
#include <sys/resource.h>
#include <unistd.h>

#include "acquisition/LogFile.h"
#include "acquisition/Temperatures.h"
#include "messages/TemperatureRead.h"
#include "trend/LogLoader.h"
#include "trend/LogReader.h"
#include "trend/TrendSeries.h"

using namespace trend;

namespace {

const QDateTime kWhen(QDate(2024, 3, 5), QTime(14, 7, 9));

// All eight words of a full read: 25.0, 26.1, 4000.0, -2553.5, no sensor,
// 0.0, -2.0, 25.6.
const QByteArray kFullReply = QByteArray::fromHex("02031000FA01059C409C41FFFF0000FFEC01001AA1");

// A log line exactly as the logging writes it in `locale`, for the reply to a
// function-3 read from register `start`.
QByteArray WrittenLine(const QLocale &locale, const QByteArray &reply, const QDateTime &when = kWhen, int start = 0)
{
    const message::temperature_read::Request request{2, 3, std::uint8_t(start), std::uint8_t(reply[2] / 2)};
    const QString output = message::temperature_read::Decode(reply, request, locale).logText;
    return logfile::LogLine(logfile::TimeStamp(when, locale), output).toUtf8();
}

// "25 26.1 - ..." for the eight values, "-" for none.
QString ValuesText(const Reading &r)
{
    QStringList parts;
    for (float v : r.celsius)
        parts << (std::isnan(v) ? QStringLiteral("-") : QString::number(double(v), 'f', 1));
    return parts.join(QLatin1Char(' '));
}

QByteArray Chomp(QByteArray line)
{
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return line;
}

const QString kFullValues = QStringLiteral("25.0 26.1 4000.0 -2553.5 - 0.0 -2.0 25.6");

} // namespace

class tst_logreader : public QObject {
    Q_OBJECT
private slots:
    void lines_data();
    void lines();
    void rememberedStampsAnswerAsAFreshFormat_data();
    void rememberedStampsAnswerAsAFreshFormat();
    void lineEndsBlankLinesAndPieces();
    void emptyFile();
    void loaderSortsAndCounts();
    void loaderReportsMissingFile();
    void loaderLeavesTheCallersPriority();
    void liveHistoryDropsTheOldest();
    void valueText_data();
    void valueText();
};

void tst_logreader::lines_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("parses");
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QString>("values");

    const QLocale zh(QStringLiteral("zh_CN")), de(QStringLiteral("de_DE")), us(QStringLiteral("en_US")), c = QLocale::c();
    // Lines the program writes, in four locales (German with decimal commas,
    // US with AM/PM, C with a month name).
    QTest::newRow("written zh_CN") << "zh_CN" << Chomp(WrittenLine(zh, kFullReply)) << true << kWhen << kFullValues;
    QTest::newRow("written de_DE") << "de_DE" << Chomp(WrittenLine(de, kFullReply)) << true << kWhen << kFullValues;
    QTest::newRow("written en_US") << "en_US" << Chomp(WrittenLine(us, kFullReply)) << true << kWhen << kFullValues;
    QTest::newRow("written C") << "C" << Chomp(WrittenLine(c, kFullReply)) << true << kWhen << kFullValues;
    const QDateTime morning(QDate(2024, 12, 31), QTime(0, 5, 1));
    QTest::newRow("written en_US after midnight")
        << "en_US" << Chomp(WrittenLine(us, kFullReply, morning)) << true << morning << kFullValues;
    QTest::newRow("written en_US noon") << "en_US" << QByteArray("\"3/5/24 12:00:00 PM   1#:1.0    \"") << true
                                        << QDateTime(QDate(2024, 3, 5), QTime(12, 0)) << "1.0 - - - - - - -";
    // Two words (the default count): channels 3 to 8 have no value.
    QTest::newRow("two channels")
        << "zh_CN" << Chomp(WrittenLine(zh, QByteArray::fromHex("02030400FA01052891"))) << true << kWhen
        << "25.0 26.1 - - - - - -";
    // Registers 4 to 7 are channels 5 to 8; registers 8 and up are no
    // temperatures, and the line carries the time stamp alone.
    QTest::newRow("written registers 4-7")
        << "zh_CN" << Chomp(WrittenLine(zh, QByteArray::fromHex("02030800FA0105FFFF0100"), kWhen, 4)) << true << kWhen
        << "- - - - 25.0 26.1 - 25.6";
    QTest::newRow("written registers 8-9")
        << "zh_CN" << Chomp(WrittenLine(zh, QByteArray::fromHex("02030400FA010528"), kWhen, 8)) << true << kWhen
        << "- - - - - - - -";
    // The module sends 65535 for an open sensor: the channel is left out of the line.
    QTest::newRow("open circuit") << "zh_CN" << QByteArray("\"2024/3/5 14:07:09   1#:25.0 2#:26.1 4#:27.0    \"")
                                  << true << kWhen << "25.0 26.1 - 27.0 - - - -";
    // No reply: the stamp and an empty temperature text.
    QTest::newRow("no reply") << "zh_CN" << QByteArray("\"2024/3/5 14:07:09      \"") << true << kWhen
                              << "- - - - - - - -";
    // Ten words: words 9 and 10 fill boxes 1 and 2 again; the first is the channel's.
    QTest::newRow("ten words") << "zh_CN"
                               << QByteArray("\"2024/3/5 14:07:09   1#:25.0 2#:26.1 3#:1.0 4#:1.0 5#:1.0 6#:1.0 7#:1.0 "
                                             "8#:1.0 1#:99.0 2#:98.0    \"")
                               << true << kWhen << "25.0 26.1 1.0 1.0 1.0 1.0 1.0 1.0";
    // Other time stamp forms, whatever the locale.
    QTest::newRow("ISO") << "de_DE" << QByteArray("\"2024-03-05 14:07:09   1#:25.0    \"") << true << kWhen
                         << "25.0 - - - - - - -";
    QTest::newRow("ISO T ms") << "zh_CN" << QByteArray("2024-03-05T14:07:09.250 1#:25,5") << true
                              << QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9, 250)) << "25.5 - - - - - - -";
    QTest::newRow("slashes in German") << "de_DE" << QByteArray("\"2024/3/5 14:07:09   2#:-3,5    \"") << true << kWhen
                                       << "- -3.5 - - - - - -";
    QTest::newRow("unquoted, tabs") << "zh_CN" << QByteArray("2024/3/5 14:07:09\t1#:25.0\t2#:26.1") << true << kWhen
                                    << "25.0 26.1 - - - - - -";
    QTest::newRow("byte-order mark") << "zh_CN" << QByteArray("\xEF\xBB\xBF\"2024/3/5 14:07:09   1#:25.0    \"") << true
                                     << kWhen << "25.0 - - - - - - -";

    // Lines that do not parse.
    const QDateTime none;
    QTest::newRow("text") << "zh_CN" << QByteArray("温度记录") << false << none << QString();
    QTest::newRow("month 13") << "zh_CN" << QByteArray("\"2024/13/5 14:07:09   1#:25.0    \"") << false << none << QString();
    QTest::newRow("hour 25") << "zh_CN" << QByteArray("\"2024/3/5 25:07:09   1#:25.0    \"") << false << none << QString();
    QTest::newRow("30 February") << "zh_CN" << QByteArray("\"2024/2/30 14:07:09   1#:25.0    \"") << false << none
                                 << QString();
    QTest::newRow("no seconds") << "zh_CN" << QByteArray("\"2024/3/5 14:07   1#:25.0    \"") << false << none << QString();
    QTest::newRow("PM without AM/PM form") << "zh_CN" << QByteArray("\"3/5/24 2:07:09 PM   1#:25.0    \"") << false << none
                                           << QString();
    QTest::newRow("value not a number") << "zh_CN" << QByteArray("\"2024/3/5 14:07:09   1#:abc    \"") << false << none
                                        << QString();
    QTest::newRow("channel 9") << "zh_CN" << QByteArray("\"2024/3/5 14:07:09   9#:25.0    \"") << false << none << QString();
    QTest::newRow("torn line") << "zh_CN" << QByteArray("\"2024/3/5 14:07:09   1#:25.0 2#:2") << false << none << QString();
    QTest::newRow("no fraction") << "zh_CN" << QByteArray("\"2024/3/5 14:07:09   1#:25.    \"") << false << none << QString();
    QTest::newRow("after the quote") << "zh_CN" << QByteArray("\"2024/3/5 14:07:09   1#:25.0    \" x") << false << none
                                     << QString();
    QTest::newRow("stamp runs on") << "zh_CN" << QByteArray("\"2024/3/5 14:07:09x   1#:25.0    \"") << false << none
                                   << QString();
    QTest::newRow("huge value") << "zh_CN" << QByteArray("\"2024/3/5 14:07:09   1#:1" + QByteArray(60, '0') + ".0  \"")
                                << false << none << QString();
}

void tst_logreader::lines()
{
    QFETCH(QString, locale);
    QFETCH(QByteArray, line);
    QFETCH(bool, parses);
    const LogFormat format{QLocale(locale)};
    const std::optional<Reading> reading = ParseLogLine(line, format);
    QCOMPARE(reading.has_value(), parses);
    if (!reading)
        return;
    QFETCH(QDateTime, time);
    QCOMPARE(reading->time, time.toMSecsSinceEpoch() / 1000.0);
    QTEST(ValuesText(*reading), "values");
}

void tst_logreader::rememberedStampsAnswerAsAFreshFormat_data()
{
    QTest::addColumn<QString>("locale");
    for (const char *name : {"zh_CN", "de_DE", "en_US", "C"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void tst_logreader::rememberedStampsAnswerAsAFreshFormat()
{
    // A format remembers the last stamp's date and hour; every line of a
    // sequence made to trip that memory (same hour, next minute and hour,
    // AM and PM that share "11:", forms tried before the one that matched,
    // minutes out of range, stamps that run on) must read as it does with a
    // format that has seen nothing.
    QFETCH(QString, locale);
    const QLocale loc(locale);
    const LogFormat pristine(loc);
    std::vector<QByteArray> lines;
    const QDate day(2024, 3, 5);
    for (const QDate &d : {day, day.addDays(1)})
        for (const QTime &t : {QTime(14, 7, 9), QTime(14, 7, 10), QTime(14, 8, 0), QTime(14, 59, 59), QTime(15, 0, 0),
                               QTime(11, 59, 59), QTime(23, 59, 59), QTime(11, 0, 1), QTime(23, 0, 2), QTime(0, 0, 0),
                               QTime(12, 30, 0), QTime(0, 30, 0)})
            lines.push_back(Chomp(WrittenLine(loc, kFullReply, QDateTime(d, t))));
    const QByteArray first = lines.front();
    // The stamp of the first line with its minutes and seconds made other.
    const qsizetype colon = first.indexOf(':');
    for (const QByteArray &rest : {QByteArray("60:09"), QByteArray("07:60"), QByteArray("7:09"), QByteArray("07:09x"),
                                   QByteArray("07:09.5"), QByteArray("07"), QByteArray("07:09 PM"), QByteArray("07:09 AM")}) {
        QByteArray line = first.left(colon + 1) + rest;
        const qsizetype end = first.indexOf(' ', colon);
        if (end > 0)
            line += first.mid(end);
        lines.push_back(line);
        lines.push_back(first);
    }
    for (const char *other : {"2024-03-05 14:07:09   1#:25.0", "2024-03-05 14:07:09.250 1#:25,5", "2024-03-05 14:07:10 1#:1",
                              "2024-03-05 14:07:11.250 1#:1", "2024-03-05 14:07:10.5 1#:1", "2024-03-05T14:07:11 1#:1", "2024-03-05 14:60:10 1#:1",
                              "2024/3/5 14:07:09 1#:2", "2024/3/5 14:7:09 1#:2", "2024/3/5 14:07:1 1#:2",
                              "2024/3/5 14:07:12 1#:2", "2024/3/6 14:07:12 1#:2", "2024/3/5 14:07:09x 1#:2"})
        lines.push_back(other);
    LogFormat remembering(loc);
    int read = 0;
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t k = 0; k < lines.size(); ++k) {
            const QByteArray &line = lines[pass == 0 ? k : lines.size() - 1 - k];
            const LogFormat fresh = pristine;
            const std::optional<Reading> want = ParseLogLine(line, fresh);
            const std::optional<Reading> got = ParseLogLine(line, remembering);
            QVERIFY2(got.has_value() == want.has_value(), line.constData());
            if (!want)
                continue;
            ++read;
            QVERIFY2(got->time == want->time, line.constData());
            QCOMPARE(ValuesText(*got), ValuesText(*want));
        }
    }
    // Most lines are the locale's own and read.
    QVERIFY(read > 40);
}

void tst_logreader::lineEndsBlankLinesAndPieces()
{
    // CR LF, lone LF and lone CR; blank lines, the cleared log's "" and the
    // logger's comment lines are neither read nor skipped; a torn last line
    // without its end counts once.
    const QByteArray bytes = "\"\"\r\n"
                             "# kiln\xEF\xBC\x88\xE7\xAB\x99\xE5\x8F\xB7 2\xEF\xBC\x89 1#=top 2#=bottom\r\n"
                             "\"2024/3/5 14:07:09   1#:25.0    \"\r\n"
                             "\r\n"
                             "\"2024/3/5 14:07:10   1#:25.1    \"\n"
                             "\"2024/3/5 14:07:11   1#:25.2    \"\r"
                             "broken\r\n"
                             "\"2024/3/5 14:07:12   1#:25.3    \"";
    const LogFormat format{QLocale(QStringLiteral("zh_CN"))};
    std::vector<Reading> whole;
    LogCounts wholeCounts;
    QCOMPARE(ReadLogLines(bytes, true, format, whole, wholeCounts), bytes.size());
    QCOMPARE(wholeCounts.read, 4);
    QCOMPARE(wholeCounts.skipped, 1);
    QCOMPARE(whole.size(), std::size_t(4));
    QCOMPARE(double(whole[3].celsius[0]), double(25.3f));

    // Fed in pieces cut anywhere (inside CR LF too), the result is the same.
    for (qsizetype cut = 1; cut < bytes.size(); ++cut) {
        std::vector<Reading> out;
        LogCounts counts;
        QByteArray pending = bytes.left(cut);
        pending.remove(0, ReadLogLines(pending, false, format, out, counts));
        pending += bytes.mid(cut);
        QCOMPARE(ReadLogLines(pending, true, format, out, counts), pending.size());
        QCOMPARE(counts.read, wholeCounts.read);
        QCOMPARE(counts.skipped, wholeCounts.skipped);
        for (std::size_t i = 0; i < out.size(); ++i)
            QCOMPARE(out[i].time, whole[i].time);
    }
}

void tst_logreader::emptyFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("empty.txt"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const LoadedLog log = LoadLog(path, QLocale(QStringLiteral("zh_CN")));
    QCOMPARE(log.failure, QString());
    QCOMPARE(log.counts.read, 0);
    QCOMPARE(log.counts.skipped, 0);
    QVERIFY(log.series);
    QVERIFY(log.series->isEmpty());
}

void tst_logreader::loaderSortsAndCounts()
{
    // A clock set back: the readings come out in time order, the same order
    // in every curve; a GB18030 line's ASCII parts read as well.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("\"2024/3/5 14:07:11   1#:3.0 2#:30.0    \"\r\n"
               "\"2024/3/5 14:07:09   1#:1.0 2#:10.0    \"\r\n"
               "\xCE\xC2\xB6\xC8\r\n" // 温度 in GB18030
               "\"2024/3/5 14:07:10   1#:2.0    \"\r\n");
    file.close();
    const LoadedLog log = LoadLog(path, QLocale(QStringLiteral("zh_CN")));
    QCOMPARE(log.failure, QString());
    QCOMPARE(log.counts.read, 3);
    QCOMPARE(log.counts.skipped, 1);
    QVERIFY(log.series);
    const TrendSeries &series = *log.series;
    QCOMPARE(series.size(), 3);
    const double t0 = kWhen.toSecsSinceEpoch();
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(series.time(i), t0 + i);
        QCOMPARE(series.value(0, i), double(i + 1));
    }
    QCOMPARE(series.value(1, 0), 10.0);
    QVERIFY(std::isnan(series.value(1, 1)));
    QCOMPARE(series.value(1, 2), 30.0);
}

void tst_logreader::loaderReportsMissingFile()
{
    QTemporaryDir dir;
    LogLoader loader;
    QCOMPARE(loader.start(dir.filePath(QStringLiteral("none.txt"))), QStringLiteral("文件不存在"));
    QCOMPARE(loader.start(dir.path()), QStringLiteral("该路径是一个文件夹"));
    QVERIFY(!loader.isLoading());
}

void tst_logreader::loaderLeavesTheCallersPriority()
{
    // The parsing threads give way to the window; a caller that reads a log
    // itself, as a benchmark on the window's thread does, keeps its own
    // priority, though it takes a share of the work.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("\"2024/3/5 14:07:09   1#:1.0 2#:10.0    \"\r\n"
               "\"2024/3/5 14:07:10   1#:2.0    \"\r\n");
    file.close();
    const int before = ::getpriority(PRIO_PROCESS, id_t(::gettid()));
    for (int i = 0; i < 5; ++i) {
        const LoadedLog log = LoadLog(path, QLocale(QStringLiteral("zh_CN")), {}, LoadWorkers());
        QCOMPARE(log.counts.read, 2);
        QCOMPARE(::getpriority(PRIO_PROCESS, id_t(::gettid())), before);
    }
}

void tst_logreader::liveHistoryDropsTheOldest()
{
    // At least `capacity` readings stay; the oldest go in batches of capacity / 64.
    TrendSeries series(640);
    std::array<double, kChannels> values{};
    for (int i = 0; i < 2000; ++i) {
        values.fill(i);
        values[7] = std::nan("");
        series.append(1000.0 + i, values);
        QVERIFY(series.size() >= std::min(i + 1, 640));
        QVERIFY(series.size() <= 650);
    }
    QCOMPARE(series.dropped() + series.size(), 2000);
    QCOMPARE(series.time(series.size() - 1), 2999.0);
    QCOMPARE(series.value(3, series.size() - 1), 1999.0);
    QCOMPARE(series.time(0), 1000.0 + series.dropped());
    QVERIFY(std::isnan(series.value(7, 0)));
    // The allocation never grows past the kept readings and one batch (time
    // and eight values, 40 bytes each), and the pyramids add less than half.
    QVERIFY2(series.allocatedBytes() <= qint64(650) * 40 * 3 / 2,
             qPrintable(QString::number(series.allocatedBytes())));
}

void tst_logreader::valueText_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("tenths") << double(25.1f) << QByteArray("25.1");
    QTest::newRow("whole") << 4000.0 << QByteArray("4000.0");
    QTest::newRow("negative") << -2553.5 << QByteArray("-2553.5");
    QTest::newRow("hundredths") << double(0.05f) << QByteArray("0.05");
}

void tst_logreader::valueText()
{
    QFETCH(double, value);
    QTEST(ValueText(value), "text");
}

QTEST_GUILESS_MAIN(tst_logreader)
#include "tst_logreader.moc"
