// The calibration's plain functions: read plans and their frames, the count
// decoder on odd replies, the two-point arithmetic with its number text, and
// the coefficient-write frame with every reason a write is refused.

#include <QtTest>

#include <cmath>

#include "acquisition/Temperatures.h"
#include "app/Numbers.h"
#include "calibration/Calibration.h"
#include "link/Frames.h"

using namespace calibration;

namespace {
// Renders bytes as upper-case pairs separated by spaces, so a mismatch prints as a readable frame
// and expected rows can be written the way a frame is usually quoted.
QString hex(const QByteArray &bytes) { return QString::fromLatin1(bytes.toHex(' ').toUpper()); }
// Turns hex text into bytes and appends the checksum in place, so a row states only the content it
// cares about and never fails for a mistyped checksum.
QByteArray withCrc(const char *hexText)
{
    QByteArray frame = QByteArray::fromHex(hexText);
    modbus::AppendCrc(frame);
    return frame;
}
} // namespace

// Qt Test runs the private slots; a slot named X_data fills a table and X then runs once per row.
// The class has no fields, so no test depends on what another one left behind. Expected values are
// literals where possible, and the random tests check properties instead.
class tst_calibration : public QObject {
    Q_OBJECT
private slots:
    void readPlan_data();
    void readPlan();
    void decodeCounts_data();
    void decodeCounts();
    void decodeCountsStaysInsideItsInput();
    void compute_data();
    void compute();
    void computedTextsWriteTheirOwnValue();
    void problemTexts_data();
    void problemTexts();
    void writeFrame_data();
    void writeFrame();
    void planWrite_data();
    void planWrite();
    void generalText_data();
    void generalText();
};

// The index column has two meanings: a box number 0 to 15 for a single read, a column number 0 or
// 1 for a batch. Boxes 0 to 7 are the low column and 8 to 15 the high one, and both columns read
// the same registers.
void tst_calibration::readPlan_data()
{
    QTest::addColumn<bool>("batch");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("target");
    QTest::addColumn<QString>("frame");
    QTest::newRow("channel 1 low") << false << 0 << 0 << "02 03 00 08 00 01 05 FB";
    QTest::newRow("channel 1 high: same frame") << false << 8 << 8 << "02 03 00 08 00 01 05 FB";
    // Box 7 is seven registers past register 8, which gives address 0x000F.
    QTest::newRow("channel 8 low") << false << 7 << 7 << hex(withCrc("0203000F0001"));
    QTest::newRow("batch low") << true << 0 << 0 << "02 03 00 08 00 08 C5 FD";
    // The request is the same as for the low column. Only the target moves, from box 0 to box 8,
    // so the reply alone cannot tell which column it belongs to.
    QTest::newRow("batch high") << true << 1 << 8 << "02 03 00 08 00 08 C5 FD";
}

void tst_calibration::readPlan()
{
    QFETCH(bool, batch);
    QFETCH(int, index);
    QFETCH(int, target);
    QFETCH(QString, frame);
    const ReadPlan plan = batch ? BatchReadPlan(index) : SingleReadPlan(index);
    QCOMPARE(plan.targetIndex, target);
    // Comparing the built frame checks start and count together, for station 2 and function 3.
    QCOMPARE(hex(modbus::ReadRequestFrame(2, 3, plan.start, plan.count)), frame);
}

void tst_calibration::decodeCounts_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("expectedLength");
    QTest::addColumn<int>("target");
    QTest::addColumn<QStringList>("boxes"); // "index=text"; {"none"} when nothing is decoded
    // Eight registers make 16 data bytes (0x10). With three header bytes and two checksum bytes
    // the reply is 21 long, the length the rows below announce.
    const QByteArray eight = withCrc("020310"
                                     "0001" "0002" "0003" "0004" "0005" "0006" "0007" "FFFF");
    // 0x1234 is 4660, high byte first. The length 7 is three header bytes, one word and two
    // checksum bytes.
    QTest::newRow("one value, low box") << withCrc("0203021234") << 7 << 0 << QStringList{"0=4660"};
    QTest::newRow("one value, high box") << withCrc("0203021234") << 7 << 8 << QStringList{"8=4660"};
    QTest::newRow("FFFF is 65535, not negative") << withCrc("020302FFFF") << 7 << 3 << QStringList{"3=65535"};
    QTest::newRow("zero has one digit") << withCrc("0203020000") << 7 << 0 << QStringList{"0=0"};
    QTest::newRow("batch high column in register order")
        << eight << 21 << 8
        << QStringList{"8=1", "9=2", "10=3", "11=4", "12=5", "13=6", "14=7", "15=65535"};
    QTest::newRow("function 4 is not decoded") << withCrc("0204021234") << 7 << 0 << QStringList{"none"};
    // An exception reply sets the top bit of the function byte, 0x83 here. This one has the
    // expected 7 bytes, so the function byte has to be what rejects it, not the length.
    QTest::newRow("exception of full length is not decoded")
        << withCrc("0283021234") << 7 << 0 << QStringList{"none"};
    // The header claims 255 data bytes but one word is decoded: the number of words follows from
    // the lengths, not from this byte.
    QTest::newRow("byte count byte is ignored") << withCrc("0203FF1234") << 7 << 0 << QStringList{"0=4660"};
    // Eight bytes hold the header, two whole words and one odd byte. The odd byte must not become
    // a value.
    QTest::newRow("reply shorter than expected: only what is there")
        << eight.left(8) << 21 << 0 << QStringList{"0=1", "1=2"};
    // Starting at box 14 leaves room for two of the eight words; the other six are dropped because
    // box 15 is the last.
    QTest::newRow("no box past the high column") << eight << 21 << 14 << QStringList{"14=1", "15=2"};
    // The function byte is right but no data follows, so the result is an empty list. That differs
    // from "none", which means the reply was not accepted at all.
    QTest::newRow("no data words") << withCrc("020300") << 5 << 0 << QStringList{};
    QTest::newRow("empty reply") << QByteArray() << 7 << 0 << QStringList{"none"};
    QTest::newRow("one byte") << QByteArray::fromHex("02") << 7 << 0 << QStringList{"none"};
}

void tst_calibration::decodeCounts()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, expectedLength);
    QFETCH(int, target);
    QFETCH(QStringList, boxes);
    const auto decoded = DecodeCounts(reply, expectedLength, target);
    QStringList got;
    // An absent result and an empty list must stay distinguishable, so the absent one is written
    // as a marker that no "index=text" entry can equal.
    if (!decoded)
        got << "none";
    else
        for (const BoxText &box : *decoded)
            got << QStringLiteral("%1=%2").arg(box.index).arg(box.text);
    QCOMPARE(got, boxes);
}

void tst_calibration::decodeCountsStaysInsideItsInput()
{
    // Whatever length the link announces and whatever box a stale request left
    // as the target: only words that are really there, only boxes that exist.
    QRandomGenerator rng(7140);
    for (int i = 0; i < 20000; ++i) {
        // Sizes run from 0 to 59, so replies too short for a header are covered as well.
        QByteArray reply(rng.bounded(60), '\0');
        for (char &c : reply)
            c = static_cast<char>(rng.bounded(256));
        // A random function byte is 3 once in 256 tries, and nearly every reply would be rejected
        // early. Forcing it in about three of four rounds sends most of the rounds through the
        // word loop.
        if (reply.size() > 1 && rng.bounded(4) != 0)
            reply[1] = 3;
        // Negative and too large lengths are included on purpose, and the targets below lie on
        // both sides of the valid boxes 0 to 15.
        const int expected = rng.bounded(-5, 60);
        const int target = rng.bounded(-3, 20);
        const auto boxes = DecodeCounts(QByteArrayView(reply.constData(), reply.size()), expected, target);
        if (!boxes)
            continue;
        // Upper limit for the words: whichever length is smaller, less the header, halved. For a
        // 7-byte reply announced as 7 it is (6 - 3) / 2 = 1, for 21 it is (20 - 3) / 2 = 8. The
        // clamp keeps negative lengths from giving a negative limit.
        const qsizetype words = std::max<qsizetype>(0, (std::min<qsizetype>(reply.size(), expected - 1) - 3) / 2);
        QVERIFY(boxes->size() <= words);
        for (qsizetype k = 0; k < boxes->size(); ++k) {
            // Boxes must follow the target without gaps. Together with the next check this means a
            // negative target may yield no entry, since the first index would already be out of
            // range.
            QCOMPARE(boxes->at(k).index, target + int(k));
            QVERIFY(boxes->at(k).index >= 0 && boxes->at(k).index < kBoxes);
        }
    }
}

// The rows fix the scaling. For 100/220 over counts 10000 to 22000 the slope is 120 / 12000 =
// 0.01, shown as 100000, so the factor is 10,000,000. The offset is low minus slope times low
// count, times 1000: 100 - 0.01 * 10000 = 0.
void tst_calibration::compute_data()
{
    QTest::addColumn<bool>("batch");
    QTest::addColumn<QString>("high");
    QTest::addColumn<QString>("low");
    QTest::addColumn<QString>("rLow");
    QTest::addColumn<QString>("rHigh");
    QTest::addColumn<int>("problem");
    QTest::addColumn<QString>("slope");
    QTest::addColumn<QString>("offset");
    // The problem column is an int, so the enum values are converted once here and compared as
    // ints in the test.
    const int ok = int(ComputeProblem::None);
    const int span = int(ComputeProblem::SpanNotPositive);
    QTest::newRow("single 100/220") << false << "220" << "100" << "10000" << "22000" << ok << "100000" << "0";
    // A batch takes 100 and 221 as its resistances, not the text boxes: 121 / 12000 gives
    // 100833.33, and 100 - 100.8333 = -0.8333 gives the offset -833.33.
    QTest::newRow("batch 100/221") << true << "" << "" << "10000" << "22000" << ok << "100833.333333333"
                                   << "-833.333333333314";
    // With 120 as the low value the slope is 100 / 12000 and the offset 120 - 83.3333 = 36.6667,
    // shown as 36666.67.
    QTest::newRow("single follows txtLow 120")
        << false << "220" << "120" << "10000" << "22000" << ok << "83333.3333333333" << "36666.6666666667";
    // 100.1 is 100.09999847... in single precision; in double the slope would be 99916.6666666667.
    QTest::newRow("single low goes through float")
        << false << "220" << "100.1" << "10000" << "22000" << ok << "99916.6679382324" << "183.330535888643";
    QTest::newRow("batch, realistic counts")
        << true << "" << "" << "5210" << "17621" << ok << "97494.158407864" << "49205.5434695029";
    // Equal readings would divide by zero, and a falling pair would give a negative slope. Both
    // are refused as the same problem.
    QTest::newRow("single equal readings") << false << "220" << "100" << "5000" << "5000" << span << "" << "";
    QTest::newRow("single high below low") << false << "220" << "100" << "6000" << "5000" << span << "" << "";
    QTest::newRow("batch equal readings") << true << "" << "" << "0" << "0" << span << "" << "";
    // "-3" parses as a number, so the refusal comes from the span check and not from the reading
    // check.
    QTest::newRow("batch high below low") << true << "" << "" << "17000" << "-3" << span << "" << "";
    QTest::newRow("low reading not a number")
        << false << "220" << "100" << "abc" << "22000" << int(ComputeProblem::LowReadingNotNumber) << "" << "";
    QTest::newRow("high reading empty")
        << true << "" << "" << "10000" << "" << int(ComputeProblem::HighReadingNotNumber) << "" << "";
    // The text holds two capital letters O in place of zeros.
    QTest::newRow("txtLow not a number")
        << false << "220" << "1OO" << "10000" << "22000" << int(ComputeProblem::LowNotNumber) << "" << "";
    QTest::newRow("txtHigh not a number")
        << false << "" << "100" << "10000" << "22000" << int(ComputeProblem::HighNotNumber) << "" << "";
    // 1e39 is a valid double but exceeds the largest single-precision value, about 3.4e38. The low
    // value passes through float, so it gets a problem of its own.
    QTest::newRow("txtLow beyond single precision")
        << false << "220" << "1e39" << "10000" << "22000" << int(ComputeProblem::LowOutOfRange) << "" << "";
    // The span of 1e-320 is positive and passes the span check, but 121 divided by it overflows to
    // infinity. Only a check on the result can catch this.
    QTest::newRow("slope overflows")
        << true << "" << "" << "0" << "1e-320" << int(ComputeProblem::ResultNotFinite) << "" << "";
}

void tst_calibration::compute()
{
    QFETCH(bool, batch);
    QFETCH(QString, high);
    QFETCH(QString, low);
    QFETCH(QString, rLow);
    QFETCH(QString, rHigh);
    QFETCH(int, problem);
    QFETCH(QString, slope);
    QFETCH(QString, offset);
    // Batch rows leave the high and low columns empty because ComputeBatch does not take them.
    const Computation c = batch ? ComputeBatch(rLow, rHigh) : ComputeSingle(high, low, rLow, rHigh);
    QCOMPARE(int(c.problem), problem);
    // The texts are compared only after success; for a refused row the problem code is the whole
    // result.
    if (c.problem == ComputeProblem::None) {
        QCOMPARE(c.coefficients.slopeText, slope);
        QCOMPARE(c.coefficients.offsetText, offset);
    }
}

void tst_calibration::computedTextsWriteTheirOwnValue()
{
    // Whatever the computation shows is what a write sends: the text parses
    // back to the value it shows, and its rounding is the rounding of that value.
    QRandomGenerator rng(4242);
    for (int i = 0; i < 2000; ++i) {
        const double rLow = rng.bounded(65536);
        // Adding at least 1 keeps the span positive, so a refusal in this loop is a real failure
        // and not an unlucky draw.
        const double rHigh = rLow + 1 + rng.bounded(65536.0);
        // The low count is whole with at most five digits, which the default six digits of
        // QString::number show exactly. The high count has a fraction and needs the 15-digit text.
        const Computation c = ComputeBatch(QString::number(rLow), numbers::GeneralText(rHigh));
        QCOMPARE(int(c.problem), int(ComputeProblem::None));
        for (const QString &text : {c.coefficients.slopeText, c.coefficients.offsetText}) {
            const auto back = numbers::ParseNumber(text);
            QVERIFY2(back, qPrintable(text));
            QCOMPARE(numbers::GeneralText(*back), text);
            // The limits are far wider than any result here, which stays below about 1e10, so a
            // range refusal cannot hide a rounding mistake.
            const WholeValue whole = ReadWhole(text, -1e18, 1e18);
            QCOMPARE(int(whole.problem), int(WholeProblem::None));
            QCOMPARE(double(whole.value), numbers::RoundHalfEven(*back));
        }
    }
}

// The wording depends on the source of the bad text: a reading belongs to the channel and names it
// first, while the low value is shared and is named before the channel. The offending text is
// quoted as typed, even when empty.
void tst_calibration::problemTexts_data()
{
    QTest::addColumn<QString>("low");
    QTest::addColumn<QString>("rLow");
    QTest::addColumn<QString>("rHigh");
    QTest::addColumn<QString>("text");
    QTest::newRow("low reading") << "100" << "12a" << "1" << "通道3的低阻读数“12a”不是数字，参数未计算";
    QTest::newRow("high reading") << "100" << "1" << "" << "通道3的高阻读数“”不是数字，参数未计算";
    QTest::newRow("txtLow") << "x" << "1" << "2" << "低阻值“x”不是数字，通道3的参数未计算";
    QTest::newRow("txtLow range") << "-4e38" << "1" << "2" << "低阻值“-4e38”超出单精度数的范围，通道3的参数未计算";
    // A span problem yields an empty text from this function, so a caller cannot take an empty
    // result to mean that the computation succeeded.
    QTest::newRow("span is no text of ours") << "100" << "2" << "1" << "";
}

void tst_calibration::problemTexts()
{
    QFETCH(QString, low);
    QFETCH(QString, rLow);
    QFETCH(QString, rHigh);
    QFETCH(QString, text);
    QCOMPARE(ComputeProblemText(3, ComputeSingle(u"220", low, rLow, rHigh)), text);
}

void tst_calibration::writeFrame_data()
{
    QTest::addColumn<int>("selector");
    QTest::addColumn<int>("channel");
    QTest::addColumn<uint>("value");
    QTest::addColumn<QString>("bytes"); // whole frame, or bytes 4..6 when 8 characters
    // 100000 is 0x0186A0 and travels low byte first as A0 86 01, unlike the count registers, which
    // arrive high byte first.
    QTest::newRow("slope 100000 channel 1") << 1 << 1 << 100000u << "02 42 01 01 A0 86 01 00 5D BE";
    QTest::newRow("offset 1234 channel 1") << 2 << 1 << 1234u << "02 42 02 01 D2 04 00 00 E7 4D";
    QTest::newRow("65535") << 1 << 4 << 65535u << "FF FF 00";
    // The step from 65535 to 65536 moves the value into the third byte, which a 16-bit cut would
    // lose.
    QTest::newRow("65536") << 1 << 4 << 65536u << "00 00 01";
    QTest::newRow("16777215") << 2 << 8 << 16777215u << "FF FF FF";
    QTest::newRow("0") << 2 << 8 << 0u << "00 00 00";
}

void tst_calibration::writeFrame()
{
    QFETCH(int, selector);
    QFETCH(int, channel);
    QFETCH(uint, value);
    QFETCH(QString, bytes);
    const QByteArray frame = CoefficientWriteFrame(2, std::uint8_t(selector), std::uint8_t(channel), value);
    QCOMPARE(frame.size(), 10);
    QCOMPARE(int(std::uint8_t(frame[2])), selector);
    QCOMPARE(int(std::uint8_t(frame[3])), channel);
    // The value has three bytes, 4 to 6; byte 7 stays zero even for the largest value, 16777215.
    QCOMPARE(int(frame[7]), 0);
    // The 7 is the index of the last byte covered, not a count: the checksum runs over bytes 0 to
    // 7, including the zero.
    const modbus::CrcBytes crc = modbus::Crc16(frame, 7);
    QCOMPARE(int(std::uint8_t(frame[8])), int(crc.CrcLow));
    QCOMPARE(int(std::uint8_t(frame[9])), int(crc.CrcHigh));
    // Three bytes in hex with two spaces are 8 characters, which tells a value-only row from one
    // that holds a whole frame.
    QCOMPARE(bytes.size() == 8 ? hex(frame.mid(4, 3)) : hex(frame), bytes);
}

void tst_calibration::planWrite_data()
{
    QTest::addColumn<int>("selector");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("station");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("frame");   // bytes 0..6 when sent
    QTest::addColumn<QString>("refusal"); // empty when sent
    QTest::newRow("documented slope") << 1 << 0 << "2" << "100000" << "02 42 01 01 A0 86 01" << "";
    // Exact halves go to the even neighbour: 119856.5 becomes 119856 (0x1D430), while 119857.5 in
    // the next row becomes 119858 (0x1D432).
    QTest::newRow("half to even, down") << 1 << 0 << "2" << "119856.5" << "02 42 01 01 30 D4 01" << "";
    QTest::newRow("half to even, up") << 1 << 0 << "2" << "119857.5" << "02 42 01 01 32 D4 01" << "";
    QTest::newRow("computed slope text") << 1 << 0 << "2" << "100833.333333333" << "02 42 01 01 E1 89 01" << "";
    // Row index 2 is channel 3 on the wire. 49205.54 rounds to 49206, which is 0xC036.
    QTest::newRow("offset row 3") << 2 << 2 << "2" << "49205.5434695029" << "02 42 02 03 36 C0 00" << "";
    // 16777214.5 rounds down to the even 16777214. The range is tested after rounding, so
    // 16777215.5 further down becomes 16777216 and is refused.
    QTest::newRow("largest value") << 2 << 7 << "2" << "16777214.5" << "02 42 02 08 FE FF FF" << "";
    QTest::newRow("small negative rounds to 0") << 2 << 0 << "2" << "-0.4" << "02 42 02 01 00 00 00" << "";
    // The station rule of every request: the whole part, 1..250.
    QTest::newRow("station 2.6 is station 2") << 1 << 0 << "2.6" << "1" << "02 42 01 01 01 00 00" << "";
    QTest::newRow("station 250") << 1 << 0 << "250" << "1" << "FA 42 01 01 01 00 00" << "";
    QTest::newRow("negative offset")
        << 2 << 2 << "2" << "-833.333333333314" << ""
        << "通道3的偏移量“-833.333333333314”超出可写入范围（0-16777215），未写入";
    QTest::newRow("one past 24 bits")
        << 1 << 7 << "2" << "16777215.5" << "" << "通道8的斜率“16777215.5”超出可写入范围（0-16777215），未写入";
    QTest::newRow("-0.5 rounds to 0, still writable") << 1 << 0 << "2" << "-0.5" << "02 42 01 01 00 00 00" << "";
    // -0.6 rounds to -1 and falls below the range, whereas -0.5 rounds to the even 0 and is
    // accepted.
    QTest::newRow("-0.6 is negative") << 1 << 0 << "2" << "-0.6" << ""
                                      << "通道1的斜率“-0.6”超出可写入范围（0-16777215），未写入";
    QTest::newRow("value not a number") << 1 << 4 << "2" << "1,5" << "" << "通道5的斜率“1,5”不是数字，未写入";
    QTest::newRow("value empty") << 2 << 4 << "2" << "" << "" << "通道5的偏移量“”不是数字，未写入";
    QTest::newRow("station not a number") << 1 << 1 << "二" << "1" << "" << acquisition::kMsgStation;
    // The whole part of 0.4 is 0, below the lowest station.
    QTest::newRow("station 0") << 1 << 0 << "0.4" << "1" << "" << acquisition::kMsgStation;
    QTest::newRow("station 251") << 2 << 1 << "251" << "1" << "" << acquisition::kMsgStation;
    QTest::newRow("station negative") << 2 << 1 << "-1" << "1" << "" << acquisition::kMsgStation;
    // Both texts are bad, and the expected message shows that the station is judged first.
    QTest::newRow("station refused before a bad value") << 2 << 1 << "0" << "x" << "" << acquisition::kMsgStation;
    // Index -1 becomes channel 0. It has to be refused before the number goes into the unsigned
    // channel byte.
    QTest::newRow("channel 0 from a bad counter") << 1 << -1 << "2" << "1" << ""
                                                  << "通道号0不在1-8之间，斜率未写入";
    QTest::newRow("channel 9") << 2 << 8 << "2" << "1" << "" << "通道号9不在1-8之间，偏移量未写入";
}

void tst_calibration::planWrite()
{
    QFETCH(int, selector);
    QFETCH(int, index);
    QFETCH(QString, station);
    QFETCH(QString, value);
    QFETCH(QString, frame);
    QFETCH(QString, refusal);
    const WritePlan plan = PlanWrite(std::uint8_t(selector), index, station, value);
    QCOMPARE(plan.refusal, refusal);
    if (refusal.isEmpty()) {
        QCOMPARE(plan.frame.size(), 10);
        QCOMPARE(hex(plan.frame.left(7)), frame);
        // Rebuilds the frame from its own station and value bytes. The comparison above stops at
        // byte 6, so this is what covers the zero byte and the checksum.
        QCOMPARE(plan.frame, CoefficientWriteFrame(std::uint8_t(plan.frame[0]), std::uint8_t(selector),
                                                   std::uint8_t(index + 1),
                                                   std::uint8_t(plan.frame[4]) | std::uint8_t(plan.frame[5]) << 8
                                                       | std::uint32_t(std::uint8_t(plan.frame[6])) << 16));
    } else {
        // A plan carries either a frame or a refusal, so a caller that tests the refusal first
        // never sends a half-built frame.
        QVERIFY(plan.frame.isEmpty());
    }
}

// The text keeps 15 significant digits, drops trailing zeros and changes to exponent form once the
// rounded value reaches 1E15.
void tst_calibration::generalText_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("whole") << 100000.0 << "100000";
    QTest::newRow("15 digits") << 100833.33333333333 << "100833.333333333";
    QTest::newRow("negative") << -833.3333333333144 << "-833.333333333314";
    QTest::newRow("below 1") << 0.5 << "0.5";
    QTest::newRow("negative below 1") << -0.000125 << "-0.000125";
    // The sign of a negative zero is dropped, so a box never shows "-0".
    QTest::newRow("negative zero") << -0.0 << "0";
    // The value needs 16 digits; rounding to 15 carries through every nine.
    QTest::newRow("rounding carries") << 99999.99999999999 << "100000";
    QTest::newRow("0.1 + 0.2") << 0.1 + 0.2 << "0.3";
    QTest::newRow("15 digits, whole") << 999999999999999.0 << "999999999999999";
    // The form is chosen after rounding: the value is below 1E15, but its 15-digit rounding is
    // not.
    QTest::newRow("rounded up to 1E15") << 999999999999999.9 << "1E+15";
    QTest::newRow("1E15") << 1e15 << "1E+15";
    QTest::newRow("large") << -1.5e20 << "-1.5E+20";
    QTest::newRow("24 bits") << 16777215.0 << "16777215";
}

void tst_calibration::generalText()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(numbers::GeneralText(value), text);
    const auto back = numbers::ParseNumber(text);
    QVERIFY(back);
    // The texts are compared, not the doubles, since 15 digits need not restore every bit: 0.1 +
    // 0.2 is shown as 0.3 and parses back to a slightly different double.
    QCOMPARE(numbers::GeneralText(*back), text);
}

// These functions need neither an event loop nor an application object, so the main function
// without one is enough.
QTEST_APPLESS_MAIN(tst_calibration)
#include "tst_calibration.moc"
