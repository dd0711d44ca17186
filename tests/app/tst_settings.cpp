// Reading comm.set and ModSet.set: what is taken, what falls back to the
// design values, and what the operator is told.

#include <QtTest>

#include "app/SettingsFiles.h"
#include "support/TestSupport.h"

using namespace settings;

// Writes small settings files into a temporary program directory, reads them back through the
// settings functions and checks both the values and the complaint. A read result carries usable
// values in every case, with design values in place of what could not be read, and a problem text
// that is empty when nothing was wrong. The report tests join that result with the refusals of the
// port to form the operator's message. The last tests cover writing, including that a failed write
// leaves the earlier file as it was.
class tst_settings : public QObject {
    Q_OBJECT
private slots:
    void commSet_data();
    void commSet();
    void modSet_data();
    void modSet();
    void reports_data();
    void reports();
    void missingFilesAreSilent();
    void writeIsExactlyNineBytes();
    void writeFailureIsReported();
};

void tst_settings::commSet_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("baud");
    QTest::addColumn<bool>("problem");
    QTest::newRow("as written") << QByteArray("4,19200\r\n") << 4 << 19200 << false;
    QTest::newRow("port 12 at 9600") << QByteArray("12,9600\r\n") << 12 << 9600 << false;
    // Line ends and blanks separate values just as commas do, and text after the second value is
    // ignored without complaint.
    QTest::newRow("blanks and lines") << QByteArray("  7\r\n 4800 trailing words") << 7 << 4800 << false;
    QTest::newRow("no line end") << QByteArray("3,9600") << 3 << 9600 << false;
    QTest::newRow("blanks before the comma") << QByteArray("4 ,19200\r\n") << 4 << 19200 << false;
    QTest::newRow("blanks around the comma") << QByteArray(" 5 \t, 9600\r\n") << 5 << 9600 << false;
    // Two commas enclose an empty value, which counts as a fault. They are not merged into one
    // separator, or 9600 would have been taken.
    QTest::newRow("two commas") << QByteArray("5,,9600\r\n") << 5 << 19200 << true;
    // Reading checks only that a value is a 16-bit integer. Whether a port number can be used is
    // decided later, by the port itself.
    QTest::newRow("negative port") << QByteArray("-1,9600\r\n") << -1 << 9600 << false;
    QTest::newRow("too short") << QByteArray("5\r\n") << 5 << 19200 << true;
    // An empty file is a fault, unlike a missing one, although both give the design values 4 and
    // 19200.
    QTest::newRow("empty") << QByteArray() << 4 << 19200 << true;
    // Values are judged one by one: the bad first value falls back to 4 while the sound 9600 is
    // still taken.
    QTest::newRow("not a number") << QByteArray("COM5,9600\r\n") << 4 << 9600 << true;
    QTest::newRow("fraction") << QByteArray("5.5,9600\r\n") << 4 << 9600 << true;
    // 115200 does not fit a signed 16-bit integer, whose largest value is 32767, so the design
    // rate is used instead of a wrapped number.
    QTest::newRow("beyond 16 bits") << QByteArray("5,115200\r\n") << 5 << 19200 << true;
    QTest::newRow("int16 edge") << QByteArray("32767,-32768\r\n") << 32767 << -32768 << false;
    // The explicit length of 5 keeps the final zero byte, at which the constructor would otherwise
    // stop.
    QTest::newRow("binary junk") << QByteArray("\x01\x02\xff,\x00", 5) << 4 << 19200 << true;
    // Longer than an earlier reader took (4096 bytes): read whole, never cut.
    QTest::newRow("padded past 4096 bytes") << QByteArray(4091, ' ') + "4,19200\r\n" << 4 << 19200 << false;
    // The 7 and its comma are the last two of the first 4096 bytes, and 9600 starts just after
    // them. A reader stopping there would report the design rate instead.
    QTest::newRow("padded past 4096 bytes, not the design values")
        << QByteArray(4094, ' ') + "7,9600\r\n" << 7 << 9600 << false;
    QTest::newRow("values after what is read")
        << QByteArray(kSettingsReadLimit + 10, ' ') + "5,9600\r\n" << 4 << 19200 << true;
    // The 5, the comma and "960" fill the last five bytes that are read, and the final 0 falls
    // outside. The shortened 960 would look like a valid rate, so a value touching the limit is
    // refused.
    QTest::newRow("a value cut where the reading ends")
        << QByteArray(kSettingsReadLimit - 5, ' ') + "5,9600\r\n" << 5 << 19200 << true;
    // Length alone is no fault: both values end well before the limit, so the unread tail does not
    // matter.
    QTest::newRow("a long tail after the values")
        << QByteArray("5,9600\r\n") + QByteArray(2 * kSettingsReadLimit, 'x') << 5 << 9600 << false;
}

void tst_settings::commSet()
{
    QFETCH(QByteArray, content);
    QFETCH(int, port);
    QFETCH(int, baud);
    QFETCH(bool, problem);
    testsupport::ProgramDir dir;
    dir.write(QStringLiteral("comm.set"), content);
    const CommRead read = ReadCommSet(dir.file(QStringLiteral("comm.set")));
    QCOMPARE(int(read.values.port), port);
    QCOMPARE(int(read.values.baud), baud);
    // The table only says whether a complaint is due; its wording is checked in reports().
    QCOMPARE(!read.problem.isEmpty(), problem);
}

void tst_settings::modSet_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("station");
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("problem");
    // Station and length are the second and third of four values, so 9 and 7 must not show up in
    // the result.
    QTest::newRow("commas") << QByteArray("9,5,8,7\r\n") << 5 << 8 << false;
    QTest::newRow("lines") << QByteArray("0\r\n2\r\n8\r\n0\r\n") << 2 << 8 << false;
    QTest::newRow("blanks before commas") << QByteArray("0 ,5  ,8 ,0\r\n") << 5 << 8 << false;
    // The fourth value is not used, but its absence is still a fault. Station 3 and length 4 are
    // kept all the same.
    QTest::newRow("three values") << QByteArray("1,3,4\r\n") << 3 << 4 << true;
    QTest::newRow("bad second") << QByteArray("1,x,4,0") << 2 << 4 << true;
    QTest::newRow("too big third") << QByteArray("1,3,40000,0") << 3 << 2 << true;
}

void tst_settings::modSet()
{
    QFETCH(QByteArray, content);
    QFETCH(int, station);
    QFETCH(int, length);
    QFETCH(bool, problem);
    testsupport::ProgramDir dir;
    dir.write(QStringLiteral("ModSet.set"), content);
    const ModRead read = ReadModSet(dir.file(QStringLiteral("ModSet.set")));
    QCOMPARE(int(read.values.station), station);
    QCOMPARE(int(read.values.dataLength), length);
    QCOMPARE(!read.problem.isEmpty(), problem);
}

// The message names every fault and, for each value, whether it was read
// from the file or is a design value.
void tst_settings::reports_data()
{
    QTest::addColumn<QByteArray>("comm");
    QTest::addColumn<bool>("portRefused"); // what the window's port said to the value read
    QTest::addColumn<bool>("baudRefused");
    QTest::addColumn<QByteArray>("modSet");
    QTest::addColumn<QString>("report");
    // These paths are only labels handed to the report functions. The files themselves lie in the
    // temporary directory, so the expected text stays fixed.
    const QString c = QStringLiteral("串口设置文件 /p/comm.set 有误：");
    const QString m = QStringLiteral("通讯参数文件 /p/ModSet.set 有误：");
    QTest::newRow("sound") << QByteArray("4,19200\r\n") << false << false << QByteArray("0,2,8,0\r\n") << QString();
    QTest::newRow("baud missing, port read")
        << QByteArray("5\r\n") << false << false << QByteArray("0,2,8,0")
        << c + QStringLiteral("只有1个数值，应有2个。串口号COM5取自文件，波特率使用设计值19200。");
    QTest::newRow("port not a number, baud read")
        << QByteArray("COM5,9600") << false << false << QByteArray("0,2,8,0")
        << c + QStringLiteral("第1个数值“COM5”不是整数。串口号使用设计值COM4，波特率9600取自文件。");
    // The 0 was read without fault, so the complaint comes from the refusal flag alone. The
    // message quotes the refused 0 and then names COM4 as the port used.
    QTest::newRow("port refused")
        << QByteArray("0,9600") << true << false << QByteArray("0,2,8,0")
        << c + QStringLiteral("串口号0不可用（应为1～255）。串口号使用设计值COM4，波特率9600取自文件。");
    QTest::newRow("both refused")
        << QByteArray("300,0") << true << true << QByteArray("0,2,8,0")
        << c + QStringLiteral("串口号300不可用（应为1～255）；波特率0不可用（应大于0）。串口号使用设计值COM4，波特率使用设计值19200。");
    QTest::newRow("every fault named")
        << QByteArray("x,y") << false << false << QByteArray("0,2,8,0")
        << c + QStringLiteral("第1个数值“x”不是整数；第2个数值“y”不是整数。串口号使用设计值COM4，波特率使用设计值19200。");
    // The expected text spells out 65536 while the padding is sized by kSettingsReadLimit, so the
    // two must be kept in step.
    QTest::newRow("baud cut where the reading ends")
        << QByteArray(kSettingsReadLimit - 5, ' ') + "5,9600\r\n" << false << false << QByteArray("0,2,8,0")
        << c + QStringLiteral("文件过长（超过65536字节），第2个数值不在开头的65536字节之内。串口号COM5取自文件，波特率使用设计值19200。");
    // A fault in a value nobody uses is still named, and the message then shows that station and
    // length both came from the file.
    QTest::newRow("unused first value bad")
        << QByteArray("4,19200") << false << false << QByteArray("x,5,8,0")
        << m + QStringLiteral("第1个数值“x”不是整数。设备地址5取自文件，数据长度8取自文件。");
    QTest::newRow("data length missing")
        << QByteArray("4,19200") << false << false << QByteArray("1,7")
        << m + QStringLiteral("只有2个数值，应有4个。设备地址7取自文件，数据长度使用设计值2。");
}

void tst_settings::reports()
{
    QFETCH(QByteArray, comm);
    QFETCH(bool, portRefused);
    QFETCH(bool, baudRefused);
    QFETCH(QByteArray, modSet);
    testsupport::ProgramDir dir;
    dir.write(QStringLiteral("comm.set"), comm);
    dir.write(QStringLiteral("ModSet.set"), modSet);
    const CommRead commRead = ReadCommSet(dir.file(QStringLiteral("comm.set")));
    // The refused numbers travel with the flags, because the message has to quote what the file
    // said.
    const CommRefusals refused{portRefused, commRead.values.port, baudRefused, commRead.values.baud};
    const QString report = CommReport(QStringLiteral("/p/comm.set"), commRead, refused)
        + ModReport(QStringLiteral("/p/ModSet.set"), ReadModSet(dir.file(QStringLiteral("ModSet.set"))));
    // QTEST fetches the expected cell itself, which avoids a second variable named report.
    QTEST(report, "report");
}

// A missing file is the normal state of a first run, so it gives the design values and no problem
// text.
void tst_settings::missingFilesAreSilent()
{
    testsupport::ProgramDir dir;
    const CommRead comm = ReadCommSet(dir.file(QStringLiteral("comm.set")));
    QCOMPARE(int(comm.values.port), 4);
    QCOMPARE(int(comm.values.baud), 19200);
    QVERIFY(comm.problem.isEmpty());
    const ModRead mod = ReadModSet(dir.file(QStringLiteral("ModSet.set")));
    QCOMPARE(int(mod.values.station), 2);
    QCOMPARE(int(mod.values.dataLength), 2);
    QVERIFY(mod.problem.isEmpty());
}

void tst_settings::writeIsExactlyNineBytes()
{
    testsupport::ProgramDir dir;
    // An empty return means success; otherwise the text says what failed. One digit, a comma, five
    // digits and the line end make nine bytes.
    QVERIFY(WriteCommSet(dir.file(QStringLiteral("comm.set")), 4, 19200).isEmpty());
    QCOMPARE(dir.read(QStringLiteral("comm.set")), QByteArray("4,19200\r\n"));
    // Rewriting replaces the whole content.
    QVERIFY(WriteCommSet(dir.file(QStringLiteral("comm.set")), 12, 9600).isEmpty());
    QCOMPARE(dir.read(QStringLiteral("comm.set")), QByteArray("12,9600\r\n"));
}

void tst_settings::writeFailureIsReported()
{
    testsupport::ProgramDir dir;
    const QString missingFolder = dir.file(QStringLiteral("no/such/folder/comm.set"));
    QVERIFY(!WriteCommSet(missingFolder, 4, 19200).isEmpty());

    // A disk that fills up part-way leaves the earlier file whole.
    dir.write(QStringLiteral("comm.set"), "12,9600\r\n");
    {
        // Nine bytes cannot be completed under a limit of four. The block ends the life of the
        // limit before the directory is examined.
        testsupport::FileSizeLimit limit(4);
        QVERIFY(limit.ok());
        QVERIFY(!WriteCommSet(dir.file(QStringLiteral("comm.set")), 4, 19200).isEmpty());
    }
    QCOMPARE(dir.read(QStringLiteral("comm.set")), QByteArray("12,9600\r\n"));
    // Hidden files are listed too, so that a half-written temporary file left beside comm.set
    // would be noticed.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("comm.set")});
}

QTEST_APPLESS_MAIN(tst_settings)
#include "tst_settings.moc"
