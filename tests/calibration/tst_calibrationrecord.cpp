// calibrations.csv: the bytes of a run's rows for a fixed clock, whole-run
// appends that leave the file as it was when the disk is full, earlier runs
// by serial number and certificate numbers unique in the record.

#include <QtTest>

#include "calibration/CalibrationRecord.h"
#include "support/TestSupport.h"

using namespace calibration;

namespace {

// Each caller picks only the certificate, the serial number and the time, and the rest is the same
// in every run. Channel 1 is complete, channel 2 was refused before its write, and channels 3 to 8
// keep their defaults apart from the number, so one run covers full, partial and empty rows.
RunRecord sampleRun(const QString &certificate, const QString &serial, const QDateTime &time)
{
    RunRecord run;
    run.certificate = certificate;
    run.time = time;
    // The quotes, the comma and the Chinese text together force CSV quoting, doubled quotes and
    // UTF-8 in the written row.
    run.setup.operatorName = QStringLiteral("张\"工\", 质检");
    run.setup.serial = serial;
    run.setup.station = 2;
    run.setup.lowOhms = 100;
    run.setup.lowCertificate = QStringLiteral("R100-01");
    run.setup.highOhms = 221;
    run.setup.highCertificate = QStringLiteral("R221-07");
    run.setup.tolerance = {iec60751::ToleranceClass::A, 0};
    for (int i = 0; i < 8; ++i)
        run.channels[std::size_t(i)].channel = i + 1;
    // The readings are temperatures, while the file shows errors. 100 ohm is 0 °C, so 0.8 becomes
    // 0.80; 221 ohm is about 325.23 °C, so 326.1 becomes 0.87 and, after adjustment, 325.2 becomes
    // -0.03.
    ChannelRecord &c1 = run.channels[0];
    c1.foundLow = 0.8;
    c1.foundHigh = 326.1;
    c1.oldCoefficients = parameters::Coefficients{100000, 50000};
    c1.newCoefficients = parameters::Coefficients{99876, 49688};
    c1.write = WriteState::Confirmed;
    c1.leftLow = 0.02;
    c1.leftHigh = 325.2;
    // Without a low reading there are no new coefficients and no readings after adjustment. Those
    // fields stay unset and must come out empty rather than as zero.
    ChannelRecord &c2 = run.channels[1];
    c2.foundHigh = 300.0;
    c2.oldCoefficients = parameters::Coefficients{100000, 50000};
    c2.write = WriteState::Refused;
    c2.problem = QStringLiteral("校前低阻无温度读数");
    run.softwareVersion = QStringLiteral("tq7140k 1.0");
    run.timeZone = QStringLiteral("UTC+08:00");
    return run;
}

// Certificate numbers and the time column are built from this value, so the tests never read the
// real clock and can compare whole bytes.
const QDateTime kClock(QDate(2026, 12, 16), QTime(10, 30, 0));

} // namespace

class tst_calibrationrecord : public QObject {
    Q_OBJECT
private slots:
    void rowsByteForByte();
    void appendsWholeRunsWithOneHeader();
    void fullDiskLeavesTheFileAsItWas();
    void runsOfASerialAndCertificateNumbers();
    void parseCsvQuotes();
    void formulasDefusedAndRunsReadBack();
    void verdictByDecisionRule_data();
    void verdictByDecisionRule();
};

void tst_calibrationrecord::rowsByteForByte()
{
    testsupport::ProgramDir dir;
    const QString path = dir.file(kRecordFileName);
    QCOMPARE(AppendRun(path, sampleRun(QStringLiteral("TQ20261216-001"), QStringLiteral("SN-0042"), kClock)),
             QString());
    // These columns are the same in all eight rows of the run. Only %1, the channel, is filled in
    // later, and the operator's name stands here already quoted with its inner quotes doubled.
    const QString common = QStringLiteral(
        "TQ20261216-001,2026-12-16 10:30:00,\"张\"\"工\"\", 质检\",SN-0042,2,%1,100,R100-01,221,R221-07,"
        "A级 ±(0.15+0.002|t|) °C,");
    QString expected = QStringLiteral(
        "证书编号,时间,操作员,模块序列号,站号,通道,低阻(Ω),低阻证书号,高阻(Ω),高阻证书号,允差,校前误差低(°C),"
        "校前误差高(°C),原斜率,原偏移量,新斜率,新偏移量,写入,校后误差低(°C),校后误差高(°C),结果,说明\r\n");
    expected += common.arg(1) + QStringLiteral("0.80,0.87,100000,50000,99876,49688,已写入并确认,0.02,-0.03,合格,\r\n");
    // Channel 2 has only a high reading: 300.0 - 325.23 = -25.23. The missing low error, both new
    // coefficients and both later errors leave empty fields, so the columns after them keep their
    // places.
    expected += common.arg(2)
                + QStringLiteral(",-25.23,100000,50000,,,未写入(系数无效),,,不合格,校前低阻无温度读数\r\n");
    // Channels that were never measured still get a row each, marked as not written and failed. A
    // run therefore takes eight rows whatever was done.
    for (int ch = 3; ch <= 8; ++ch)
        expected += common.arg(ch) + QStringLiteral(",,,,,,未写入,,,不合格,\r\n");
    const QByteArray bytes = dir.read(kRecordFileName);
    // The file starts with the three-byte UTF-8 mark. It is cut off below before decoding, or it
    // would become part of the first header field.
    QCOMPARE(bytes.left(3), QByteArray("\xEF\xBB\xBF"));
    // The first fields stay as they were, byte for byte; the newer ones follow them.
    const QStringList lines = QString::fromUtf8(bytes.mid(3)).split(QStringLiteral("\r\n"));
    // Both texts end in CRLF, so each split leaves an empty last piece. The sizes must agree, and
    // the loop below stops one short to leave that piece out. The comma added to each prefix makes
    // sure the last old field ends there instead of running on.
    const QStringList old = expected.split(QStringLiteral("\r\n"));
    QCOMPARE(lines.size(), old.size());
    QVERIFY(bytes.endsWith("\r\n"));
    for (qsizetype i = 0; i + 1 < old.size(); ++i)
        QVERIFY2(lines[i].startsWith(old[i] + QLatin1Char(',')), qPrintable(lines[i]));
    // The reprint of channel 1 below starts one character past the old part, to skip the joining
    // comma. Its 0.06 is 2 × 0.1/√12 = 0.0577 rounded to two decimals.
    QVERIFY(lines[0].endsWith(QStringLiteral(",恢复原系数,恢复的记录")));
    // Channel 1: complete, adjusted, found out of tolerance; U from the resolution alone (0.1/√12, k=2).
    QCOMPARE(lines[1].mid(old[1].size() + 1),
             QStringLiteral("完整,tq7140k 1.0,UTC+08:00,全部通道,5,,,,,不合格,%1,0.06,0.06,,0.06,0.06,,0,0,,0.1,,,,,,,,,")
                 .arg(DecisionRuleText(DecisionRule::Simple)));
}

// Text a spreadsheet would run as a formula is written so that it does not,
// and every run, of this version or an older one, reads back for a reprint.
void tst_calibrationrecord::formulasDefusedAndRunsReadBack()
{
    testsupport::ProgramDir dir;
    const QString path = dir.file(kRecordFileName);
    // The serial number and the texts below begin with +, =, @ and -, the characters a spreadsheet
    // may take as the start of a formula.
    RunRecord run = sampleRun(QStringLiteral("TQ20261216-001"), QStringLiteral("+SN-1"), kClock);
    run.setup.operatorName = QStringLiteral("=HYPERLINK(\"x\")");
    run.setup.customer = QStringLiteral("@客户");
    run.setup.labName = QStringLiteral("-实验室");
    // This text already begins with the quote that serves as the guard. It must come back with its
    // own quote, so reading may not simply strip one that was never added.
    run.setup.lowCertificate = QStringLiteral("'=已引");
    // A check resistor adds a third point between low and high, so the readings at that point are
    // part of the round trip too.
    run.setup.checkOhms = 138.5;
    run.channels[0].foundCheck = 100.3;
    run.channels[0].leftCheck = 100.02;
    QCOMPARE(AppendRun(path, run), QString());
    const QList<QStringList> rows = ParseCsv(QString::fromUtf8(dir.read(kRecordFileName).mid(3)));
    // The header row is skipped. A leading minus is not searched for, because error columns hold
    // negative numbers such as -25.23. The test for an empty field comes first, since front()
    // needs at least one character.
    for (const QStringList &row : rows.mid(1))
        for (const QString &field : row)
            QVERIFY2(field.isEmpty() || !QStringLiteral("=+@").contains(field.front()), qPrintable(field));
    QCOMPARE(rows[1][2], QStringLiteral("'=HYPERLINK(\"x\")"));
    const QList<RunRecord> back = RecordedRuns(path);
    QCOMPARE(back.size(), 1);
    const RunRecord &r = back.first();
    QCOMPARE(r.setup.operatorName, run.setup.operatorName);
    QCOMPARE(r.setup.serial, run.setup.serial);
    QCOMPARE(r.setup.customer, run.setup.customer);
    QCOMPARE(r.setup.labName, run.setup.labName);
    QCOMPARE(r.setup.lowCertificate, run.setup.lowCertificate);
    QCOMPARE(r.setup.checkOhms, 138.5);
    QCOMPARE(r.softwareVersion, run.softwareVersion);
    QCOMPARE(r.timeZone, run.timeZone);
    // Comparing the rows written from both runs covers the fields not checked one by one above, in
    // the form in which they reach the file.
    QCOMPARE(RecordRows(r), RecordRows(run));
    // The search takes the serial number as the user typed it, without the guarding quote that
    // stands in the file.
    QCOMPARE(RunsOf(path, QStringLiteral("+SN-1")).size(), 1);

    // A file written before the newer columns: its runs load for a reprint, verdicts as recorded.
    const QString older = dir.file(QStringLiteral("old.csv"));
    QFile f(older);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("\xFEFF证书编号,时间,操作员,模块序列号,站号,通道,低阻(Ω),低阻证书号,高阻(Ω),高阻证书号,允差,"
                           "校前误差低(°C),校前误差高(°C),原斜率,原偏移量,新斜率,新偏移量,写入,校后误差低(°C),"
                           "校后误差高(°C),结果,说明\r\n"
                           "TQ20251201-001,2025-12-01 09:00:00,李工,SN-9,2,1,100,R1,221,R2,A级 ±(0.15+0.002|t|) °C,"
                           "0.80,0.87,100000,50000,99876,49688,已写入并确认,0.02,-0.03,合格,\r\n")
                .toUtf8());
    // Closing flushes the buffered bytes, so RecordedRuns reads the complete file.
    f.close();
    const QList<RunRecord> old = RecordedRuns(older);
    QCOMPARE(old.size(), 1);
    QCOMPARE(old[0].certificate, QStringLiteral("TQ20251201-001"));
    QVERIFY(old[0].incomplete.isEmpty());
    // The file has a row for channel 1 only. That channel keeps its recorded pass, and channel 2,
    // which has no row, must not count as passed.
    QVERIFY(old[0].pass(old[0].channels[0]));
    QVERIFY(!old[0].pass(old[0].channels[1]));
    // The row holds errors and no readings, so leftHigh has to be regained from the error and the
    // high temperature. Taking the error again must give the -0.03 that was recorded.
    QCOMPARE(ErrorText(RunRecord::Error(old[0].channels[0].leftHigh, old[0].highCelsius())), QStringLiteral("-0.03"));
    QCOMPARE(old[0].channels[0].newCoefficients->slope, 99876u);
}

void tst_calibrationrecord::appendsWholeRunsWithOneHeader()
{
    testsupport::ProgramDir dir;
    const QString path = dir.file(kRecordFileName);
    const RunRecord first = sampleRun(QStringLiteral("TQ20261216-001"), QStringLiteral("A"), kClock);
    const RunRecord second = sampleRun(QStringLiteral("TQ20261216-002"), QStringLiteral("B"), kClock);
    QCOMPARE(AppendRun(path, first), QString());
    QCOMPARE(AppendRun(path, second), QString());
    // The byte mark and the header stand once at the top, and the second append adds nothing but
    // its own rows.
    QCOMPARE(dir.read(kRecordFileName),
             QByteArray("\xEF\xBB\xBF") + RecordHeader() + RecordRows(first) + RecordRows(second));
    // One header row and two runs of eight channels make 17 rows.
    QCOMPARE(ParseCsv(QString::fromUtf8(dir.read(kRecordFileName).mid(3))).size(), 1 + 16);
}

void tst_calibrationrecord::fullDiskLeavesTheFileAsItWas()
{
    testsupport::ProgramDir dir;
    const QString path = dir.file(kRecordFileName);
    QCOMPARE(AppendRun(path, sampleRun(QStringLiteral("TQ20261216-001"), QStringLiteral("A"), kClock)), QString());
    const QByteArray before = dir.read(kRecordFileName);
    {
        // The eight new rows need far more than 100 bytes, so the write runs into the limit after
        // the file could already have grown. The block ends the limit's life before the file is
        // read back.
        testsupport::FileSizeLimit limit(before.size() + 100);
        QVERIFY(limit.ok());
        const QString failure = AppendRun(path, sampleRun(QStringLiteral("TQ20261216-002"), QStringLiteral("A"), kClock));
        QVERIFY(!failure.isEmpty());
    }
    // Comparing all bytes shows that no part of the failed run stays behind, not even a cut row.
    QCOMPARE(dir.read(kRecordFileName), before);
}

void tst_calibrationrecord::runsOfASerialAndCertificateNumbers()
{
    testsupport::ProgramDir dir;
    const QString path = dir.file(kRecordFileName);
    // Nothing has been appended yet: the numbering starts at 001 and a search finds no runs,
    // without any failure.
    QCOMPARE(NextCertificateNumber(path, kClock), QStringLiteral("TQ20261216-001"));
    QVERIFY(RunsOf(path, QStringLiteral("A")).isEmpty());

    // The number is taken from the record, so each call has to come after the previous append.
    // Asking twice without an append between would give the same number again.
    RunRecord good = sampleRun(NextCertificateNumber(path, kClock), QStringLiteral("A"), kClock);
    // sampleRun leaves channels 2 to 8 failing. Here all eight get a confirmed write and errors of
    // 0 and about -0.03 °C, so the whole run passes.
    for (ChannelRecord &c : good.channels) {
        c.write = WriteState::Confirmed;
        c.leftLow = 0.0;
        c.leftHigh = 325.2;
    }
    QCOMPARE(AppendRun(path, good), QString());
    QCOMPARE(AppendRun(path, sampleRun(NextCertificateNumber(path, kClock), QStringLiteral("B"), kClock)), QString());
    QCOMPARE(AppendRun(path, sampleRun(NextCertificateNumber(path, kClock), QStringLiteral("A"), kClock)), QString());
    // Numbers count across serial numbers: three runs of A and B lead to 004. The next day starts
    // again at 001 although the file still holds the earlier runs.
    QCOMPARE(NextCertificateNumber(path, kClock), QStringLiteral("TQ20261216-004"));
    QCOMPARE(NextCertificateNumber(path, kClock.addDays(1)), QStringLiteral("TQ20261217-001"));

    // The runs come back in file order, with B's run left out. The second one fails as a whole
    // because channels 2 to 8 did not pass.
    const QList<RecordedRun> runs = RunsOf(path, QStringLiteral("A"));
    QCOMPARE(runs.size(), 2);
    QCOMPARE(runs[0].certificate, QStringLiteral("TQ20261216-001"));
    QCOMPARE(runs[0].channels, 8);
    QVERIFY(runs[0].pass);
    QCOMPARE(runs[0].operatorName, QStringLiteral("张\"工\", 质检"));
    QCOMPARE(runs[1].certificate, QStringLiteral("TQ20261216-003"));
    QVERIFY(!runs[1].pass);
    QCOMPARE(RunsOf(path, QStringLiteral("B")).size(), 1);
}

void tst_calibrationrecord::parseCsvQuotes()
{
    // Doubled quotes become one, a comma or line break inside quotes stays in the field, and a
    // comma at the end of a row gives an empty last field. Rows may end in CRLF or LF, and the
    // final line end adds no empty row.
    const QList<QStringList> rows = ParseCsv(QStringLiteral("a,\"b,\"\"c\"\"\",\r\n\"x\r\ny\",z\n"));
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0], (QStringList{QStringLiteral("a"), QStringLiteral("b,\"c\""), QString()}));
    QCOMPARE(rows[1], (QStringList{QStringLiteral("x\r\ny"), QStringLiteral("z")}));
}


void tst_calibrationrecord::verdictByDecisionRule_data()
{
    QTest::addColumn<double>("error");
    QTest::addColumn<double>("sd");
    QTest::addColumn<bool>("guardBand");
    QTest::addColumn<bool>("pass");
    // At 0 °C class A allows 0.15; U from 0.004 ohm (k=2), 0.1 °C resolution and sd/√5.
    QTest::newRow("simple, inside") << 0.14 << 0.0 << false << true;
    // The limit itself still passes under the simple rule.
    QTest::newRow("simple, at the limit") << 0.15 << 0.0 << false << true;
    QTest::newRow("simple, outside") << 0.16 << 0.0 << false << false;
    // With no spread U is 2 × √(0.0051² + 0.0289²), about 0.059. The guard band leaves 0.15 -
    // 0.059 = 0.091, so 0.05 passes, while 0.14 in the next row fails though it is inside the
    // plain limit.
    QTest::newRow("guard band, inside by more than U") << 0.05 << 0.0 << true << true;
    QTest::newRow("guard band, inside by less than U") << 0.14 << 0.0 << true << false;
    // A spread of 0.1 adds 0.1/√5 = 0.045 and U grows to about 0.107. Only 0.043 is left of the
    // limit, so 0.06 fails; with no spread it would pass.
    QTest::newRow("guard band, spread widens U") << 0.06 << 0.1 << true << false;
}

void tst_calibrationrecord::verdictByDecisionRule()
{
    QFETCH(double, error);
    QFETCH(double, sd);
    QFETCH(bool, guardBand);
    QFETCH(bool, pass);
    // The tolerance and the low resistor keep their defaults, and the 0.15 limit of the rows
    // depends on them.
    RunRecord run;
    run.setup.lowUncertaintyOhms = 0.004;
    run.setup.rule = guardBand ? DecisionRule::GuardBand : DecisionRule::Simple;
    const double u = run.uncertainty(Point::Low, sd);
    // 0.004 ohm at 0.3908 ohm/°C is 0.0102 °C (k=2); 0.1/√12 = 0.0289 °C.
    const double expected = 2 * std::sqrt(std::pow(0.004 / 2 / 0.390827, 2) + std::pow(0.1 / std::sqrt(12.0), 2)
                                          + std::pow(sd / std::sqrt(5.0), 2));
    // The margin allows for a slightly different slope than 0.390827 in the code under test. It is
    // far smaller than the distance of any guard band row from its limit.
    QVERIFY(std::abs(u - expected) < 1e-4);
    QCOMPARE(run.withinTolerance(error, 0.0, u), pass);
}

QTEST_MAIN(tst_calibrationrecord)
#include "tst_calibrationrecord.moc"
