// CRC-16, hex rendering and the register-read frame, against published
// vectors and the documented request bytes.

#include <QtTest>

#include "link/Frames.h"

using namespace modbus;

// Pins down the bytes and texts of Modbus RTU register reads: the checksum, the two-digit hex
// rendering, the complete request frame, the expected reply length and the way a reply is printed.
// The checksum is tested first by itself, then again as the last two bytes of whole requests.
// Everything runs on fixed byte strings with no port or device, so a failure points to the
// formatting or arithmetic itself. Request and reply texts place their blanks differently, and
// both forms are fixed here.
class tst_frames : public QObject {
    Q_OBJECT
private slots:
    void crc_data();
    void crc();
    void crcCoversOnlyUpToLastIndex();
    void formatHex_data();
    void formatHex();
    void readRequest_data();
    void readRequest();
    void replyText();
};

void tst_frames::crc_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("low");
    QTest::addColumn<int>("high");
    // The checksum of this usual test string is 0x4B37. The columns list the low byte first, which
    // is the order on the wire.
    QTest::newRow("check value 123456789") << QByteArray("123456789") << 0x37 << 0x4B;
    QTest::newRow("default temperature read") << QByteArray::fromHex("020300000002") << 0xC4 << 0x38;
    QTest::newRow("eight registers") << QByteArray::fromHex("020300000008") << 0x44 << 0x3F;
    QTest::newRow("station 1 one register") << QByteArray::fromHex("010300000001") << 0x84 << 0x0A;
    // With no bytes covered the checksum keeps its starting value, 0xFFFF.
    QTest::newRow("nothing covered") << QByteArray() << 0xFF << 0xFF;
}

void tst_frames::crc()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, low);
    QFETCH(int, high);
    // The second argument is the index of the last byte covered, not a length. For empty data it
    // becomes -1, which means nothing is covered.
    const CrcBytes crc = Crc16(bytes, static_cast<int>(bytes.size()) - 1);
    QCOMPARE(int(crc.CrcLow), low);
    QCOMPARE(int(crc.CrcHigh), high);
}

void tst_frames::crcCoversOnlyUpToLastIndex()
{
    // The callers pass the whole frame with the index of the last header byte;
    // the CRC slots after it must not be covered.
    const QByteArray frame = QByteArray::fromHex("0203000000020000");
    // Index 5 covers the first six of the eight bytes. The result must equal that of the six-byte
    // "default temperature read" row; covering the two zero bytes as well would change it.
    const CrcBytes crc = Crc16(frame, 5);
    QCOMPARE(int(crc.CrcLow), 0xC4);
    QCOMPARE(int(crc.CrcHigh), 0x38);
    const CrcBytes none = Crc16(frame, -1);
    QCOMPARE(int(none.CrcLow), 0xFF);
    QCOMPARE(int(none.CrcHigh), 0xFF);
    // An index past the data is clamped instead of reading beyond it.
    const CrcBytes clamped = Crc16(QByteArray::fromHex("020300000002"), 100);
    QCOMPARE(int(clamped.CrcLow), 0xC4);
}

void tst_frames::formatHex_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0 << "00";
    // Values under 16 keep their leading zero and letters are upper case, so each byte takes
    // exactly two characters.
    QTest::newRow("10") << 10 << "0A";
    QTest::newRow("15") << 15 << "0F";
    QTest::newRow("16") << 16 << "10";
    QTest::newRow("171") << 171 << "AB";
    QTest::newRow("255") << 255 << "FF";
}

void tst_frames::formatHex()
{
    QFETCH(int, value);
    QFETCH(QString, text);
    QCOMPARE(FormatHex(static_cast<std::uint8_t>(value)), text);
}

void tst_frames::readRequest_data()
{
    QTest::addColumn<int>("station");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("replyLength");
    // A reply holds station, function, byte count, two bytes per register and two CRC bytes, so
    // its length is 5 + 2 * count: 9 for 2 registers, 21 for 8, 47 for 21.
    QTest::newRow("default") << 2 << 0 << 2 << "02 03 00 00 00 02 C4 38 " << 9;
    QTest::newRow("all eight") << 2 << 0 << 8 << "02 03 00 00 00 08 44 3F " << 21;
    QTest::newRow("calibration read") << 2 << 8 << 1 << "02 03 00 08 00 01 05 FB " << 7;
    QTest::newRow("calibration batch") << 2 << 8 << 8 << "02 03 00 08 00 08 C5 FD " << 21;
    // CRC worked out independently from the polynomial.
    QTest::newRow("start 5") << 2 << 5 << 8 << "02 03 00 05 00 08 54 3E " << 21;
    // 21 registers appear as 15 in the request, which shows that the count is rendered in hex.
    QTest::newRow("count 21") << 2 << 0 << 21 << "02 03 00 00 00 15 84 36 " << 47;
}

void tst_frames::readRequest()
{
    QFETCH(int, station);
    QFETCH(int, start);
    QFETCH(int, count);
    QFETCH(QString, text);
    QFETCH(int, replyLength);
    const QByteArray frame = ReadRequestFrame(static_cast<std::uint8_t>(station), 3, static_cast<std::uint8_t>(start),
                                              static_cast<std::uint8_t>(count));
    QCOMPARE(frame.size(), 8);
    QCOMPARE(RequestText(frame), text);
    // Eight bytes at two digits and a blank each make 24 characters, so the blank after the last
    // byte is part of the expected text.
    QCOMPARE(text.size(), 24);
    QCOMPARE(ReadReplyLength(count), replyLength);
}

void tst_frames::replyText()
{
    // In a reply the blank goes ahead of each byte, where RequestText puts it behind. Joining
    // pieces in the wrong style would show up as a double blank or none.
    const QString text = ReplyText(QByteArray::fromHex("02030400FA01052891"));
    QCOMPARE(text, QStringLiteral(" 02 03 04 00 FA 01 05 28 91"));
    QVERIFY(!text.contains(QStringLiteral("  ")));
    // These three bytes are no valid reply; the text is rendered without judging the frame.
    QCOMPARE(ReplyText(QByteArray::fromHex("0A0FFF")), QStringLiteral(" 0A 0F FF"));
    QCOMPARE(ReplyText(QByteArray()), QString());
}

// No application object is created, since nothing here needs an event loop.
QTEST_APPLESS_MAIN(tst_frames)
#include "tst_frames.moc"
