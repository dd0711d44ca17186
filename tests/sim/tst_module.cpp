// The simulated module in-process: the protocol byte for byte, the framing of
// a byte stream, the input-stage physics with a full calibration round trip,
// and the faults.

#include "sim/Module.h"

#include <QRandomGenerator>
#include <QtTest>
#include <cmath>

using sim::Fault;
using sim::FaultKind;
using sim::Module;

namespace {

// value() unwraps the parse result, so the literals in these tables have to be valid hex pairs;
// spaces between them are fine.
QByteArray hex(const char *text) { return sim::ParseHex(QString::fromLatin1(text)).value(); }

// Every channel with a textbook input stage (50 ohm zero, 0.01 ohm per count),
// which the stored default coefficients invert exactly, and a known input.
void idealModule(Module &m)
{
    // A stage turns resistance into counts as (ohm - zero) / gain: 109.73 ohm gives (109.73 - 50)
    // / 0.01 = 5973. The loop has to cover every channel because a fresh module's stages differ
    // from channel to channel.
    for (int ch = 1; ch <= sim::kChannels; ++ch)
        m.setInputStage(ch, 50.0, 0.01);
    m.setResistance(1, 100.0);   // raw 5000, 0.0 C
    m.setResistance(2, 109.73);  // raw 5973, 25.0 C
    m.setResistance(3, 138.51);  // raw 8851, 100.0 C
    m.setResistance(4, 80.31);   // raw 3031, -50.0 C
    // Reads FF FF both as raw count and as temperature, while channel 6 below still has a real
    // count (88 B8) and only its temperature becomes FF FF.
    m.setOpen(5);                // no sensor
    m.setResistance(6, 400.0);   // raw 35000, beyond 850 C
    m.setResistance(7, 221.0);   // raw 17100, 325.2 C
    m.setResistance(8, 99.92);   // raw 4992, -0.2 C
}

// Builds a ten-byte write request: station, 0x42, selector, channel, the value low byte first in
// three bytes, a zero byte and the CRC. 0x123456 goes out as 56 34 12; bits above the 24th are
// dropped. The casts give the braced list one element type, which the range-for needs.
QByteArray writeFrame(std::uint8_t station, std::uint8_t selector, std::uint8_t channel, std::uint32_t value)
{
    QByteArray f;
    for (unsigned b : {unsigned(station), 0x42u, unsigned(selector), unsigned(channel), value & 0xFF,
                       (value >> 8) & 0xFF, (value >> 16) & 0xFF, 0u})
        f.append(static_cast<char>(b));
    return sim::WithCrc(f);
}

// Builds an eight-byte register read, function 3. Start and count travel high byte first, and with
// both high bytes fixed at 0 only values up to 255 can be asked for.
QByteArray readFrame(std::uint8_t station, std::uint8_t start, std::uint8_t count)
{
    QByteArray f;
    for (unsigned b : {unsigned(station), 3u, 0u, unsigned(start), 0u, unsigned(count)})
        f.append(static_cast<char>(b));
    return sim::WithCrc(f);
}

// The temperature register of one channel, read over the protocol, in degrees C.
double readCelsius(Module &m, int channel)
{
    // Temperature registers are numbered from 0, so channel 1 is register 0. A one-register reply
    // has 7 bytes: station, function, byte count, two data bytes and two of CRC. Silence or a
    // five-byte exception gives NAN, which fails the range checks of the callers.
    const QByteArray reply = m.handle(readFrame(m.station(), static_cast<std::uint8_t>(channel - 1), 1));
    if (reply.size() != 7)
        return NAN;
    // Going through uint8_t keeps a byte such as FE from being sign-extended before the shift. The
    // int16_t cast then restores the sign of the whole word: FE 0C is -500, so -50.0 C.
    const auto word = static_cast<std::int16_t>(static_cast<std::uint8_t>(reply[3]) << 8 | static_cast<std::uint8_t>(reply[4]));
    return word / 10.0;
}

// Raw counts sit in registers 8 to 15, after the eight temperatures, hence 7 + channel. They are
// unsigned, 0 to 65535, so -1 can stand for a missing or malformed reply.
int readRaw(Module &m, int channel)
{
    const QByteArray reply = m.handle(readFrame(m.station(), static_cast<std::uint8_t>(7 + channel), 1));
    return reply.size() == 7 ? static_cast<std::uint8_t>(reply[3]) << 8 | static_cast<std::uint8_t>(reply[4]) : -1;
}

} // namespace

// Qt Test runs the private slots in the order declared, and once per row where a function of the
// same name with _data exists. The slots share no members and build the objects they need
// themselves, so a write in one test cannot reach another.
class TestModule : public QObject {
    Q_OBJECT
private slots:
    void crcCheckValue();
    void protocol_data();
    void protocol();
    void writesAreStoredAndReadBack();
    void stationAddress();
    void framing_data();
    void framing();
    void randomStreamsNeverBreakTheFraming();
    void pt100Curve_data();
    void pt100Curve();
    void defaultStateLooksAlive();
    void channelsNeedCalibration();
    void calibrationRoundTrip();
    void noise();
    void resetCoefficients();
    void faults_data();
    void faults();
    void parseFault_data();
    void parseFault();
};

void TestModule::crcCheckValue()
{
    // 0x4B37 is the well-known check value of the Modbus CRC-16 over the digits 1 to 9. The second
    // comparison fixes the byte order: 0x38C4 is appended low byte first, as C4 38.
    QCOMPARE(sim::Crc16("123456789"), std::uint16_t(0x4B37));
    QCOMPARE(sim::WithCrc(hex("02 03 00 00 00 02")), hex("02 03 00 00 00 02 C4 38"));
}

// The replies belong to the inputs set in idealModule(), so changing a resistance there means new
// data bytes and CRCs here. Refused requests come back as five bytes: station, function with 0x80
// added, an exception code and the CRC.
void TestModule::protocol_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");  // empty: the module stays silent

    // 0x10 is the byte count, two for each of eight registers. Tenths of a degree follow in two's
    // complement, high byte first: 00 FA is 25.0 C, FE 0C is -50.0 C, and FF FF marks channels 5
    // and 6, which have no temperature.
    QTest::newRow("temperatures 1-8") << hex("02 03 00 00 00 08 44 3F")
                                      << hex("02 03 10 00 00 00 FA 03 E8 FE 0C FF FF FF FF 0C B4 FF FE 73 61");
    QTest::newRow("tool default, 2 registers") << hex("02 03 00 00 00 02 C4 38") << hex("02 03 04 00 00 00 FA 49 70");
    QTest::newRow("raw counts 1-8") << hex("02 03 00 08 00 08 C5 FD")
                                    << hex("02 03 10 13 88 17 55 22 93 0B D7 FF FF 88 B8 42 CC 13 80 D8 65");
    QTest::newRow("raw count channel 1") << hex("02 03 00 08 00 01 05 FB") << hex("02 03 02 13 88 F1 12");
    QTest::newRow("raw count channel 8") << hex("02 03 00 0F 00 01 B4 3A") << hex("02 03 02 13 80 F0 D4");
    QTest::newRow("all 16 registers")
        << hex("02 03 00 00 00 10 44 35")
        << hex("02 03 20 00 00 00 FA 03 E8 FE 0C FF FF FF FF 0C B4 FF FE 13 88 17 55 22 93 0B D7 FF FF 88 B8 42 CC 13 80 FC 4E");
    QTest::newRow("range past 15") << hex("02 03 00 08 00 09 04 3D") << hex("02 83 02 30 F1");
    QTest::newRow("start 16") << hex("02 03 00 10 00 01 85 FC") << hex("02 83 02 30 F1");
    QTest::newRow("count 0") << hex("02 03 00 00 00 00 45 F9") << hex("02 83 03 F1 31");
    QTest::newRow("function 4") << hex("02 04 00 00 00 02 71 F8") << hex("02 84 01 72 C0");
    QTest::newRow("function 6") << hex("02 06 00 01 00 03 98 38") << hex("02 86 01 73 A0");
    // Eight data bytes: slope, then offset, four bytes each with the low byte first. A0 86 01 00
    // is 100000, or 0.01 ohm per count in steps of 1e-7, and 50 C3 00 00 is 50000, or 50 ohm in
    // thousandths.
    QTest::newRow("coefficients channel 1") << hex("02 42 00 00 04 01 BA F6")
                                            << hex("02 42 08 A0 86 01 00 50 C3 00 00 C4 DF");
    QTest::newRow("coefficients channel 9") << hex("02 42 00 00 04 09 BB 30") << hex("02 C2 02 00 A1");
    QTest::newRow("coefficients channel 0") << hex("02 42 00 00 04 00 7B 36") << hex("02 C2 02 00 A1");
    QTest::newRow("coefficient read, not 00 00 04") << hex("02 42 00 00 05 01 BB 66") << hex("02 C2 03 C1 61");
    // A successful write is echoed without the zero byte 7, so ten bytes in give nine bytes out,
    // with a CRC of their own.
    QTest::newRow("write slope 100000") << hex("02 42 01 01 A0 86 01 00 5D BE") << hex("02 42 01 01 A0 86 01 A8 5C");
    QTest::newRow("write offset 1234") << hex("02 42 02 01 D2 04 00 00 E7 4D") << hex("02 42 02 01 D2 04 00 ED 27");
    QTest::newRow("write channel 9") << hex("02 42 01 09 A0 86 01 00 BC 7F") << hex("02 C2 02 00 A1");
    QTest::newRow("write, byte 7 not 0") << hex("02 42 02 08 D2 04 00 01 FA 8C") << hex("02 C2 03 C1 61");
    QTest::newRow("other station") << hex("03 03 00 00 00 08 45 EE") << QByteArray();
    QTest::newRow("bad CRC") << hex("02 03 00 00 00 08 44 3E") << QByteArray();
    QTest::newRow("bad CRC on a write") << hex("02 42 01 01 A0 86 01 00 5D BF") << QByteArray();
    QTest::newRow("broadcast write") << hex("00 42 01 03 56 34 12 00 3B 38") << QByteArray();
}

void TestModule::protocol()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    Module m;
    idealModule(m);
    QCOMPARE(sim::HexText(m.handle(request)), sim::HexText(reply));
    // The same request as one piece of a byte stream gets the same answer.
    Module streamed;
    // A second module is needed because a write row has already changed the first one. The frame
    // is complete at its last byte, so feed() answers in the same call without waiting for a
    // silence.
    idealModule(streamed);
    const QList<QByteArray> replies = streamed.feed(request, 1000);
    QCOMPARE(replies.size(), reply.isEmpty() ? 0 : 1);
    if (!reply.isEmpty())
        QCOMPARE(sim::HexText(replies.first()), sim::HexText(reply));
}

void TestModule::writesAreStoredAndReadBack()
{
    Module m;
    QCOMPARE(sim::HexText(m.handle(hex("02 42 01 03 56 34 12 00 BA E1"))), QStringLiteral("02 42 01 03 56 34 12 7C BB"));
    QCOMPARE(m.slope(3), 0x123456u);
    QCOMPARE(m.offset(3), sim::kDefaultOffset);
    QCOMPARE(sim::HexText(m.handle(hex("02 42 00 00 04 03 3B 37"))),
             QStringLiteral("02 42 08 56 34 12 00 50 C3 00 00 DB 19"));

    // The extremes of the 24-bit field, for every channel and both coefficients.
    for (int ch = 1; ch <= sim::kChannels; ++ch) {
        m.handle(writeFrame(2, sim::kSelectSlope, static_cast<std::uint8_t>(ch), 0xFFFFFF));
        m.handle(writeFrame(2, sim::kSelectOffset, static_cast<std::uint8_t>(ch), 0));
        QCOMPARE(m.slope(ch), 0xFFFFFFu);
        QCOMPARE(m.offset(ch), 0u);
    }

    // An unknown selector stores nothing.
    QCOMPARE(sim::HexText(m.handle(writeFrame(2, 3, 5, 77))), QStringLiteral("02 C2 03 C1 61"));
    QCOMPARE(m.slope(5), 0xFFFFFFu);
    QCOMPARE(m.offset(5), 0u);

    // A broadcast is stored without an answer; a write for another station is not stored.
    QVERIFY(m.handle(writeFrame(0, sim::kSelectOffset, 5, 4321)).isEmpty());
    // The broadcast reached the coefficient although nothing came back. This 4321 is also what the
    // write of 1111 to station 9 below must not disturb.
    QCOMPARE(m.offset(5), 4321u);
    QVERIFY(m.handle(writeFrame(9, sim::kSelectOffset, 5, 1111)).isEmpty());
    QCOMPARE(m.offset(5), 4321u);
}

void TestModule::stationAddress()
{
    Module m;
    m.setStation(17);
    QVERIFY(m.handle(readFrame(2, 0, 2)).isEmpty());
    const QByteArray reply = m.handle(readFrame(17, 0, 2));
    QCOMPARE(reply.size(), 9);
    QCOMPARE(static_cast<std::uint8_t>(reply[0]), std::uint8_t(17));
    QVERIFY(sim::CrcMatches(reply));
    QVERIFY(m.handle(hex("11 07")).isEmpty());  // too short for any request
}

void TestModule::framing_data()
{
    // Chunks as "time-in-ms:hex|time-in-ms:hex|..."; the expected requests in order.
    QTest::addColumn<int>("baud");
    QTest::addColumn<QString>("chunks");
    QTest::addColumn<QStringList>("frames");

    const QString read = QStringLiteral("02 03 00 00 00 08 44 3F");
    const QString write = QStringLiteral("02 42 01 01 A0 86 01 00 5D BE");
    QTest::newRow("one chunk") << 19200 << QStringLiteral("0:") + read << QStringList{read};
    QTest::newRow("byte by byte, no gap")
        << 19200 << QStringLiteral("0:02|0:03|1:00|1:00|2:00|2:08|3:44|3:3F") << QStringList{read};
    QTest::newRow("two frames in one chunk") << 19200 << QStringLiteral("0:") + read + QLatin1Char(' ') + write
                                             << QStringList{read, write};
    // A write has ten bytes and a register read eight, so the length is known only from the
    // function code. The first chunk stops right behind that byte, and the assembler must go on
    // waiting for the rest.
    QTest::newRow("write split after function code")
        << 19200 << QStringLiteral("0:02 42|1:01 01 A0|2:86 01 00 5D BE") << QStringList{write};
    // Without the drop, 02 03 00 and the first five bytes of the new request would be taken for
    // one eight-byte frame.
    QTest::newRow("gap drops the partial frame")
        << 19200 << QStringLiteral("0:02 03 00|10:") + read << QStringList{read};
    // The next four rows bracket the silence that ends a frame: between 2 and 3 ms at 19200 baud,
    // between 4 and 5 ms at 9600. This agrees with Modbus RTU, where 3.5 characters of 11 bits
    // last 2.005 ms and 4.01 ms. Neither half of the split request is a frame by itself.
    QTest::newRow("3 ms is a gap at 19200 baud") << 19200 << QStringLiteral("0:02 03 00 00|3:00 08 44 3F") << QStringList{};
    QTest::newRow("2 ms is not a gap at 19200 baud")
        << 19200 << QStringLiteral("0:02 03 00 00|2:00 08 44 3F") << QStringList{read};
    QTest::newRow("4 ms is not a gap at 9600 baud")
        << 9600 << QStringLiteral("0:02 03 00 00|4:00 08 44 3F") << QStringList{read};
    QTest::newRow("5 ms is a gap at 9600 baud") << 9600 << QStringLiteral("0:02 03 00 00|5:00 08 44 3F") << QStringList{};
    QTest::newRow("garbage then silence then a frame")
        << 19200 << QStringLiteral("0:FF 13|50:") + read << QStringList{read};
}

void TestModule::framing()
{
    QFETCH(int, baud);
    QFETCH(QString, chunks);
    QFETCH(QStringList, frames);
    sim::FrameAssembler assembler;
    assembler.setBaudRate(baud);
    QStringList got;
    for (const QString &chunk : chunks.split(QLatin1Char('|'))) {
        const qsizetype colon = chunk.indexOf(QLatin1Char(':'));
        for (const QByteArray &frame : assembler.feed(hex(chunk.mid(colon + 1).toLatin1().constData()),
                                                      chunk.left(colon).toLongLong()))
            got << sim::HexText(frame);
    }
    QCOMPARE(got, frames);
}

void TestModule::randomStreamsNeverBreakTheFraming()
{
    // Whatever arrives, every answer is a well-formed frame of this station,
    // and a clean request after a silence is answered again.
    QRandomGenerator random(42);
    Module m;
    qint64 now = 0;
    for (int i = 0; i < 3000; ++i) {
        QByteArray chunk(random.bounded(1, 12), Qt::Uninitialized);
        for (char &c : chunk)
            c = static_cast<char>(random.bounded(256));
        if (random.bounded(4) == 0)
            chunk[0] = 2;  // often our station, so that functions and lengths get exercised
        // Time moves on by 0 to 2 ms and never backwards. At 19200 baud such a step is no gap, so
        // broken pieces can run together across chunks.
        now += random.bounded(3);
        for (const QByteArray &reply : m.feed(chunk, now)) {
            QVERIFY(sim::CrcMatches(reply));
            QCOMPARE(static_cast<std::uint8_t>(reply[0]), std::uint8_t(2));
        }
    }
    // The 100 ms are far longer than a frame gap and make the module drop what is left of the
    // random bytes. Without them the leftovers could be joined to the request and spoil it.
    const QList<QByteArray> replies = m.feed(readFrame(2, 0, 2), now + 100);
    QCOMPARE(replies.size(), 1);
    QCOMPARE(replies.first().size(), 9);
}

void TestModule::pt100Curve_data()
{
    QTest::addColumn<double>("celsius");
    QTest::addColumn<double>("ohms");  // IEC 60751 table values
    QTest::newRow("-200") << -200.0 << 18.5201;
    QTest::newRow("-100") << -100.0 << 60.2558;
    QTest::newRow("-50") << -50.0 << 80.3063;
    QTest::newRow("0") << 0.0 << 100.0;
    QTest::newRow("25") << 25.0 << 109.7347;
    QTest::newRow("100") << 100.0 << 138.5055;
    QTest::newRow("300") << 300.0 << 212.0515;
    QTest::newRow("850") << 850.0 << 390.4811;
}

void TestModule::pt100Curve()
{
    QFETCH(double, celsius);
    QFETCH(double, ohms);
    // 1e-4 ohm fits a table given to four decimals. The way back has to be much closer, as it is
    // measured against the function's own input and not against the table.
    QVERIFY2(std::abs(sim::Pt100Ohms(celsius) - ohms) < 1e-4, qPrintable(QString::number(sim::Pt100Ohms(celsius), 'f', 6)));
    const std::optional<double> back = sim::Pt100Celsius(sim::Pt100Ohms(celsius));
    QVERIFY(back);
    QVERIFY2(std::abs(*back - celsius) < 1e-6, qPrintable(QString::number(*back, 'f', 9)));
    // -200 and 850 C themselves convert, as the rows above show, but 0.01 ohm beyond either end
    // there is no value.
    QVERIFY(!sim::Pt100Celsius(sim::Pt100Ohms(-200.0) - 0.01));
    QVERIFY(!sim::Pt100Celsius(sim::Pt100Ohms(850.0) + 0.01));
}

void TestModule::defaultStateLooksAlive()
{
    Module m;
    QCOMPARE(m.station(), std::uint8_t(2));
    QSet<std::uint16_t> words;
    for (int ch = 1; ch <= sim::kChannels; ++ch) {
        QVERIFY(!m.isOpen(ch));
        const double actual = sim::Pt100Celsius(m.resistance(ch)).value();
        QVERIFY2(actual >= 19.9 && actual <= 27.1, qPrintable(QString::number(actual)));
        QCOMPARE(m.slope(ch), sim::kDefaultSlope);
        QCOMPARE(m.offset(ch), sim::kDefaultOffset);
        // Uncalibrated, a channel still reads a room-like temperature.
        const double shown = readCelsius(m, ch);
        QVERIFY2(shown > 10.0 && shown < 40.0, qPrintable(QStringLiteral("channel %1 shows %2").arg(ch).arg(shown)));
        // Equal words collapse in the set, so the size checked at the end proves that the channels
        // all show different temperatures.
        words.insert(m.temperatureWord(ch));
    }
    QCOMPARE(words.size(), sim::kChannels);
}

void TestModule::channelsNeedCalibration()
{
    // The same resistor gives noticeably different counts on different channels.
    Module m;
    int lowest = 65535, highest = 0;
    for (int ch = 1; ch <= sim::kChannels; ++ch) {
        m.setResistance(ch, 100.0);
        const int raw = readRaw(m, ch);
        lowest = std::min(lowest, raw);
        highest = std::max(highest, raw);
        QVERIFY(std::abs(m.zeroOhms(ch) - 50.0) < 2.5);
        QVERIFY(std::abs(m.gainOhmsPerCount(ch) / 0.01 - 1.0) < 0.05);
    }
    // 100 counts are about 1 ohm at 0.01 ohm per count, or some 2.6 C on a Pt100: enough that one
    // set of coefficients cannot serve every channel.
    QVERIFY2(highest - lowest > 100, qPrintable(QStringLiteral("%1..%2").arg(lowest).arg(highest)));
    m.setOpen(4);
    QCOMPARE(readRaw(m, 4), 65535);
    QCOMPARE(m.temperatureWord(4), sim::kNoTemperature);
}

void TestModule::calibrationRoundTrip()
{
    // The tool's batch calibration: raw counts at 100 and 221 ohm, the straight
    // line through them, scaled and written with function 0x42.
    Module m;
    // The channels are read at 100 ohm first and at 221 ohm in a second pass, so the low counts
    // have to be kept until then.
    for (int ch = 1; ch <= sim::kChannels; ++ch)
        m.setResistance(ch, 100.0);
    std::array<int, sim::kChannels> low{};
    for (int ch = 1; ch <= sim::kChannels; ++ch)
        low[ch - 1] = readRaw(m, ch);
    for (int ch = 1; ch <= sim::kChannels; ++ch)
        m.setResistance(ch, 221.0);
    for (int ch = 1; ch <= sim::kChannels; ++ch) {
        const int high = readRaw(m, ch);
        // With the textbook stage the counts are 5000 and 17100: 121 / 12100 gives 0.01 ohm per
        // count and 221 - 0.01 * 17100 gives 50 ohm, stored as 100000 and 50000.
        const double slope = (221.0 - 100.0) / (high - low[ch - 1]);
        const double offset = 221.0 - slope * high;
        // The offset goes over the line as an unsigned number, so a negative one could not be
        // written.
        QVERIFY2(offset > 0, qPrintable(QStringLiteral("channel %1 offset %2").arg(ch).arg(offset)));
        const auto slopeValue = static_cast<std::uint32_t>(std::lround(slope * 1e7));
        const auto offsetValue = static_cast<std::uint32_t>(std::lround(offset * 1000));
        QVERIFY(slopeValue <= sim::kMaxCoefficient && offsetValue <= sim::kMaxCoefficient);
        const auto c = static_cast<std::uint8_t>(ch);
        QCOMPARE(m.handle(writeFrame(2, sim::kSelectSlope, c, slopeValue)).size(), 9);
        QCOMPARE(m.handle(writeFrame(2, sim::kSelectOffset, c, offsetValue)).size(), 9);
        QCOMPARE(m.slope(ch), slopeValue);
        QCOMPARE(m.offset(ch), offsetValue);
    }
    for (double celsius : {-50.0, 0.0, 25.0, 100.0, 300.0}) {
        for (int ch = 1; ch <= sim::kChannels; ++ch) {
            m.setTemperature(ch, celsius);
            const double shown = readCelsius(m, ch);
            // One step of the register is 0.1 C, which rounding and the scaled coefficients may
            // cost. The 1e-9 covers the binary rounding of values such as 25.1.
            QVERIFY2(std::abs(shown - celsius) <= 0.1 + 1e-9,
                     qPrintable(QStringLiteral("channel %1 at %2 C shows %3").arg(ch).arg(celsius).arg(shown)));
        }
    }
}

void TestModule::noise()
{
    Module m;
    QVERIFY(!m.noise());
    const std::uint16_t quiet = m.rawCount(3);
    for (int i = 0; i < 20; ++i)
        QCOMPARE(m.rawCount(3), quiet);
    m.setNoise(true);
    QSet<int> seen;
    for (int i = 0; i < 200; ++i) {
        const int raw = m.rawCount(3);
        QVERIFY(std::abs(raw - quiet) <= 2);
        seen.insert(raw);
    }
    QVERIFY(seen.size() > 1);
}

void TestModule::resetCoefficients()
{
    Module m;
    m.setSlope(2, 1);
    m.setOffset(7, 2);
    m.resetCoefficients();
    for (int ch = 1; ch <= sim::kChannels; ++ch) {
        QCOMPARE(m.slope(ch), sim::kDefaultSlope);
        QCOMPARE(m.offset(ch), sim::kDefaultOffset);
    }
}

void TestModule::faults_data()
{
    // The fault kind passes through the table as an int and is cast back in faults(). The
    // parameter is a number of bytes for Extra, Short and Garbage and a delay in milliseconds for
    // Late.
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("param");
    QTest::addColumn<QByteArray>("request");
    QTest::newRow("none") << int(FaultKind::None) << 0 << readFrame(2, 0, 8);
    QTest::newRow("noreply") << int(FaultKind::NoReply) << 0 << readFrame(2, 0, 8);
    QTest::newRow("late") << int(FaultKind::Late) << 300 << readFrame(2, 0, 8);
    QTest::newRow("badcrc") << int(FaultKind::BadCrc) << 0 << readFrame(2, 0, 8);
    QTest::newRow("badcrc on a write reply") << int(FaultKind::BadCrc) << 0 << writeFrame(2, 1, 1, 5);
    QTest::newRow("extra 3") << int(FaultKind::Extra) << 3 << readFrame(2, 0, 8);
    QTest::newRow("short 1") << int(FaultKind::Short) << 1 << readFrame(2, 0, 2);
    QTest::newRow("short 5 of a write reply") << int(FaultKind::Short) << 5 << writeFrame(2, 1, 1, 5);
    QTest::newRow("garbage 16") << int(FaultKind::Garbage) << 16 << readFrame(2, 0, 2);
    QTest::newRow("busy") << int(FaultKind::Busy) << 0 << readFrame(2, 0, 8);
    QTest::newRow("busy on a write") << int(FaultKind::Busy) << 0 << writeFrame(2, 1, 1, 5);
}

void TestModule::faults()
{
    QFETCH(int, kind);
    QFETCH(int, param);
    QFETCH(QByteArray, request);
    Module m;
    // The clean answer is taken before the fault is set, as the yardstick for what handle()
    // returns afterwards. A write row stores the same value both times, so the repetition does not
    // change the answer.
    const QByteArray clean = m.respond(request);
    QVERIFY(!clean.isEmpty());
    m.setFault(Fault{FaultKind(kind), param});
    const QByteArray got = m.handle(request);
    switch (FaultKind(kind)) {
    case FaultKind::None:
    case FaultKind::Late:  // the delay is the pseudo-terminal's business
        QCOMPARE(got, clean);
        break;
    case FaultKind::NoReply:
        QVERIFY(got.isEmpty());
        break;
    case FaultKind::BadCrc:
        QCOMPARE(got.size(), clean.size());
        QCOMPARE(got.chopped(1), clean.chopped(1));
        QVERIFY(!sim::CrcMatches(got));
        break;
    case FaultKind::Extra:
        QCOMPARE(got.size(), clean.size() + param);
        QVERIFY(got.startsWith(clean));
        break;
    case FaultKind::Short:
        QCOMPARE(got, clean.chopped(param));
        break;
    case FaultKind::Garbage:
        QCOMPARE(got.size(), param);
        QVERIFY(got != clean.left(param));
        break;
    case FaultKind::Busy:
        QCOMPARE(got.size(), 5);
        // The exception names the refused function with its top bit set, 03 as 83 and 42 as C2,
        // and gives code 06, which Modbus uses for a busy device.
        QCOMPARE(got.left(3), QByteArray::fromHex("02").append(char(request[1] | 0x80)).append('\x06'));
        QVERIFY(sim::CrcMatches(got));
        break;
    }
    // Silence stays silence whatever the fault.
    QVERIFY(m.handle(readFrame(9, 0, 2)).isEmpty());
    m.setFault({});
    QCOMPARE(m.handle(request), m.respond(request));
}

void TestModule::parseFault_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("param");
    QTest::newRow("none") << "none" << true << int(FaultKind::None) << 0;
    QTest::newRow("noreply") << "noreply" << true << int(FaultKind::NoReply) << 0;
    QTest::newRow("late 300") << "late 300" << true << int(FaultKind::Late) << 300;
    QTest::newRow("late needs a time") << "late" << false << 0 << 0;
    QTest::newRow("badcrc") << "BadCrc" << true << int(FaultKind::BadCrc) << 0;
    QTest::newRow("extra default") << "extra" << true << int(FaultKind::Extra) << 3;
    QTest::newRow("short 4") << "short 4" << true << int(FaultKind::Short) << 4;
    QTest::newRow("garbage 32") << " garbage   32 " << true << int(FaultKind::Garbage) << 32;
    QTest::newRow("busy") << "busy" << true << int(FaultKind::Busy) << 0;
    QTest::newRow("negative") << "late -5" << false << 0 << 0;
    QTest::newRow("not a number") << "extra x" << false << 0 << 0;
    QTest::newRow("none takes nothing") << "none 3" << false << 0 << 0;
    QTest::newRow("unknown") << "melt" << false << 0 << 0;
}

void TestModule::parseFault()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(int, kind);
    QFETCH(int, param);
    const std::optional<Fault> f = sim::ParseFault(text);
    QCOMPARE(f.has_value(), valid);
    if (valid) {
        QCOMPARE(int(f->kind), kind);
        QCOMPARE(f->param, param);
        // The text made from a fault must parse back to the same kind, so FaultText() and
        // ParseFault() have to be changed together.
        QCOMPARE(sim::ParseFault(sim::FaultText(*f))->kind, f->kind);
    }
}

// Creates a main() with a QCoreApplication, which needs no display. The moc file included after it
// is required because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestModule)
#include "tst_module.moc"
