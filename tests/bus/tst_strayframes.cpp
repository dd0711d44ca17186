// Whole frames that answer another request: the framing that finds them, the
// bus master passing them over while a transaction waits for its own reply,
// and the guard after a transaction without an answer, which ends once the
// reply it waits for came whole.

#include <QtTest>

#include "bus/BusMaster.h"
#include "link/Frames.h"
#include "link/ReplyCheck.h"
#include "messages/CoefficientReadBack.h"
#include "messages/TemperatureRead.h"
#include "sim/PtyModule.h"
#include "support/SimLine.h"

using bus::Outcome;

namespace {

QByteArray WithCrc(const char *hex)
{
    QByteArray bytes = QByteArray::fromHex(hex);
    modbus::AppendCrc(bytes);
    return bytes;
}

QByteArray ReadFrame(int station, int start = 0, int count = 8)
{
    return message::temperature_read::Frame({std::uint8_t(station), 3, std::uint8_t(start), std::uint8_t(count)});
}

bus::Transaction Given(const QByteArray &frame, int replyMs, int guardMs)
{
    bus::Transaction t = bus::Request(frame);
    t.replyMs = replyMs;
    t.guardMs = guardMs;
    return t;
}

} // namespace

class tst_strayframes : public QObject {
    Q_OBJECT
private slots:
    void wholeReply_data();
    void wholeReply();
    void anotherRequestsReplyIsPassedOver_data();
    void anotherRequestsReplyIsPassedOver();
    void theStationsOnlyAnswerIsTheOutcome();
    void guardEndsWhenNothingMoreCanCome_data();
    void guardEndsWhenNothingMoreCanCome();
};

void tst_strayframes::wholeReply_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("announced");
    QTest::addColumn<int>("whole");
    const QByteArray read2 = WithCrc("05030401020304"); // station 5, two registers
    QTest::newRow("a register read's reply") << read2 << 9 << 9;
    QTest::newRow("the same, and the start of the next") << read2 + QByteArray::fromHex("0203") << 9 << 9;
    QTest::newRow("the same, cut short") << read2.first(7) << 9 << 0;
    QTest::newRow("the same, CRC wrong") << read2.first(7) + QByteArray::fromHex("0000") << 9 << 0;
    QTest::newRow("an exception") << WithCrc("058302") << 5 << 5;
    QTest::newRow("a coefficient read-back") << WithCrc("024208A086010000000000") << 13 << 13;
    QTest::newRow("a coefficient write's echo") << WithCrc("02420203A08601") << 9 << 9;
    QTest::newRow("a single register write's echo") << WithCrc("020600010002") << 8 << 8;
    QTest::newRow("an unknown function") << WithCrc("02410000") << 0 << 0;
    QTest::newRow("too few bytes to tell") << QByteArray::fromHex("0203") << -1 << 0;
    QTest::newRow("nothing") << QByteArray() << -1 << 0;
}

void tst_strayframes::wholeReply()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, announced);
    QFETCH(int, whole);
    QCOMPARE(modbus::AnnouncedReplyLength(bytes), announced);
    QCOMPARE(modbus::WholeReplyLength(bytes), whole);
}

// The first request is given up after 60 ms without a guard (as the scan's
// probes are); its reply comes 120 ms after it, while the second request
// waits for its own, which comes 250 ms after the second. The first reply
// was once taken as the second's damaged reply.
void tst_strayframes::anotherRequestsReplyIsPassedOver_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    const QByteArray readBack = message::coefficient_read::Frame(2, 3);
    QTest::newRow("another station's reply") << ReadFrame(5) << ReadFrame(2);
    QTest::newRow("another station's longer reply") << ReadFrame(5) << readBack;
    QTest::newRow("another station's exception") << ReadFrame(5, 200, 8) << ReadFrame(2);
    QTest::newRow("the same station's read-back") << readBack << ReadFrame(2);
    QTest::newRow("the same station's read of fewer registers") << ReadFrame(2, 0, 2) << ReadFrame(2);
    QTest::newRow("the same station's read of more registers") << ReadFrame(2, 0, 8) << ReadFrame(2, 0, 1);
}

void tst_strayframes::anotherRequestsReplyIsPassedOver()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    testsupport::SimLine line;
    sim::Module *five = line.module.addStation(5);
    QVERIFY2(line.start(), qPrintable(line.module.errorString()));
    sim::Module &two = line.module.module();
    two.setTemperature(1, 21.5);
    two.setSlope(3, 1012345);
    // The sim delays every reply of a module alike: station 2's replies come
    // 250 ms late, so the first, when it is station 2's, must come sooner.
    five->setFault({sim::FaultKind::Late, 120});
    two.setFault({sim::FaultKind::Late, first[0] == 2 ? 120 : 250});
    QList<bus::Result> results;
    QByteArrayList replies; // as the modules sent them, in order
    connect(&line.module, &sim::PtyModule::replySent, this, [&](const QByteArray &bytes) { replies << bytes; });
    QStringList strays;
    connect(&line.master, &bus::Bus::received, this,
            [&](const QByteArray &bytes) { strays << QString::fromLatin1(bytes.toHex()); });
    line.master.submit(Given(first, 60, 0), this, [&](const bus::Result &r) {
        results << r;
        if (first[0] == 2) // the second's reply from now on comes after the first's
            two.setFault({sim::FaultKind::Late, 250});
    });
    line.master.submit(Given(second, 2000, -1), this, [&](const bus::Result &r) { results << r; });
    QTRY_VERIFY_WITH_TIMEOUT(results.size() == 2 && line.settled(), 10000);
    QCOMPARE(results[0].outcome, Outcome::NoReply);
    QVERIFY2(results[1].valid(), qPrintable(bus::FailureText(results[1]) + QLatin1Char(' ') + results[1].reply.toHex()));
    QCOMPARE(modbus::CheckReply(results[1].reply, modbus::ExpectedReplyFor(second)), modbus::ReplyStatus::Valid);
    if (second.size() == 8 && second[1] == 3 && second[5] == 8) {
        const auto decoded = message::temperature_read::Decode(results[1].reply, {2, 3, 0, 8}, QLocale::c());
        QCOMPARE(decoded.byChannel[0].value_or(0), two.temperatureWord(1) / 10.0);
    } else if (second[1] == modbus::kCoefficientFunction) {
        QCOMPARE(message::coefficient_read::Decode(results[1].reply)->slope, std::uint32_t(two.slope(3)));
    }
    // The first reply was shown, whole, as bytes that answer nothing.
    QCOMPARE(replies.size(), 2);
    QVERIFY2(strays.contains(QString::fromLatin1(replies[0].toHex())), qPrintable(strays.join(QLatin1Char(' '))));
}

// The station asked answers only with the reply to a request given up before
// (a read-back's, while a register read waits): when nothing else comes, that
// answer is the read's outcome, damaged, and the reason is the operator's.
void tst_strayframes::theStationsOnlyAnswerIsTheOutcome()
{
    testsupport::SimLine line;
    QVERIFY2(line.start(), qPrintable(line.module.errorString()));
    sim::Module &two = line.module.module();
    two.setFault({sim::FaultKind::Late, 120});
    QList<bus::Result> results;
    line.master.submit(Given(message::coefficient_read::Frame(2, 3), 60, 0), this, [&](const bus::Result &r) {
        results << r;
        two.setFault({sim::FaultKind::NoReply, 0});
    });
    line.master.submit(Given(ReadFrame(2), 500, -1), this, [&](const bus::Result &r) { results << r; });
    QTRY_VERIFY_WITH_TIMEOUT(results.size() == 2 && line.settled(), 10000);
    QCOMPARE(results[0].outcome, Outcome::NoReply);
    QCOMPARE(results[1].outcome, Outcome::Damaged);
    QCOMPARE(results[1].status, modbus::ReplyStatus::WrongFunction);
    QCOMPARE(results[1].reply.size(), 13);
    QCOMPARE(bus::FailureText(results[1]), modbus::ReplyStatusText(modbus::ReplyStatus::WrongFunction));
}

// A guard of 3 s after a transaction without an answer: it runs its time when
// the station asked said nothing, and ends at once when its reply came whole
// (late, or with only its CRC wrong), since nothing more is to come from it.
void tst_strayframes::guardEndsWhenNothingMoreCanCome_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("param");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<bool>("guardRunsOut");
    QTest::newRow("silent") << int(sim::FaultKind::NoReply) << 0 << int(Outcome::NoReply) << true;
    QTest::newRow("late, whole in the guard") << int(sim::FaultKind::Late) << 150 << int(Outcome::NoReply) << false;
    QTest::newRow("CRC wrong") << int(sim::FaultKind::BadCrc) << 0 << int(Outcome::Damaged) << false;
    QTest::newRow("cut short") << int(sim::FaultKind::Short) << 3 << int(Outcome::NoReply) << true;
    QTest::newRow("noise") << int(sim::FaultKind::Garbage) << 30 << int(Outcome::Damaged) << true;
}

void tst_strayframes::guardEndsWhenNothingMoreCanCome()
{
    QFETCH(int, fault);
    QFETCH(int, param);
    QFETCH(int, outcome);
    QFETCH(bool, guardRunsOut);
    constexpr int kGuardMs = 3000;
    testsupport::SimLine line;
    line.module.addStation(5);
    QVERIFY2(line.start(), qPrintable(line.module.errorString()));
    line.module.station(5)->setFault({sim::FaultKind(fault), param});
    QList<bus::Result> results;
    QElapsedTimer clock;
    clock.start();
    qint64 firstAt = 0, secondAt = 0;
    line.master.submit(Given(ReadFrame(5), 100, kGuardMs), this, [&](const bus::Result &r) {
        results << r;
        firstAt = clock.elapsed();
    });
    line.master.submit(Given(ReadFrame(2), 1000, -1), this, [&](const bus::Result &r) {
        results << r;
        secondAt = clock.elapsed();
    });
    QTRY_VERIFY_WITH_TIMEOUT(results.size() == 2, 20000);
    QCOMPARE(int(results[0].outcome), outcome);
    QVERIFY(results[1].valid());
    // A loaded machine only makes the second later: the bound that holds
    // there is the guard's whole time when it runs out.
    if (guardRunsOut)
        QVERIFY2(secondAt - firstAt >= kGuardMs, qPrintable(QString::number(secondAt - firstAt)));
    else
        QVERIFY2(secondAt - firstAt < kGuardMs - 500, qPrintable(QString::number(secondAt - firstAt)));
}

QTEST_GUILESS_MAIN(tst_strayframes)
#include "tst_strayframes.moc"
