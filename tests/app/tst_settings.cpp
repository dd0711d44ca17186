// Reading comm.set and ModSet.set: what is taken, what falls back to the
// design values, and what the operator is told.

#include <QtTest>

#include "app/SettingsFiles.h"
#include "support/TestSupport.h"

using namespace settings;

class tst_settings : public QObject {
    Q_OBJECT
private slots:
    void commSet_data();
    void commSet();
    void modSet_data();
    void modSet();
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
    QTest::newRow("blanks and lines") << QByteArray("  7\r\n 4800 trailing words") << 7 << 4800 << false;
    QTest::newRow("no line end") << QByteArray("3,9600") << 3 << 9600 << false;
    QTest::newRow("negative port") << QByteArray("-1,9600\r\n") << -1 << 9600 << false;
    QTest::newRow("too short") << QByteArray("5\r\n") << 5 << 19200 << true;
    QTest::newRow("empty") << QByteArray() << 4 << 19200 << true;
    QTest::newRow("not a number") << QByteArray("COM5,9600\r\n") << 4 << 9600 << true;
    QTest::newRow("fraction") << QByteArray("5.5,9600\r\n") << 4 << 9600 << true;
    QTest::newRow("beyond 16 bits") << QByteArray("5,115200\r\n") << 5 << 19200 << true;
    QTest::newRow("int16 edge") << QByteArray("32767,-32768\r\n") << 32767 << -32768 << false;
    QTest::newRow("binary junk") << QByteArray("\x01\x02\xff,\x00", 5) << 4 << 19200 << true;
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
    QCOMPARE(!read.problem.isEmpty(), problem);
}

void tst_settings::modSet_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("station");
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("problem");
    QTest::newRow("commas") << QByteArray("9,5,8,7\r\n") << 5 << 8 << false;
    QTest::newRow("lines") << QByteArray("0\r\n2\r\n8\r\n0\r\n") << 2 << 8 << false;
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
}

QTEST_APPLESS_MAIN(tst_settings)
#include "tst_settings.moc"
