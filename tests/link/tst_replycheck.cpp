// The checks a reply passes before it is decoded, against the replies the
// module really sends and the ways a line damages or confuses them.

#include <QtTest>

#include "link/Frames.h"
#include "link/ReplyCheck.h"

using namespace modbus;

// Pairs request frames with candidate replies in memory and compares the verdict with a fixed
// status, with no port or window involved. ExpectedReplyFor turns a request into an expectation
// and CheckReply measures the reply against it. One test pins the derived lengths and echo; the
// table-driven one runs both steps for each row. Declaring ReplyStatus as a metatype lets it serve
// as a column type there.
Q_DECLARE_METATYPE(modbus::ReplyStatus)

namespace {
// Appends a matching CRC, so that a wrong station, function, count or echo is rejected for that
// field and not as BadCrc.
QByteArray WithCrc(const char *hex)
{
    QByteArray bytes = QByteArray::fromHex(hex);
    AppendCrc(bytes);
    return bytes;
}
} // namespace

class tst_replycheck : public QObject {
    Q_OBJECT
private slots:
    void expectedFromRequest();
    void check_data();
    void check();
};

void tst_replycheck::expectedFromRequest()
{
    // Eight registers of 2 bytes make 16 data bytes; 3 header bytes and 2 of CRC bring the reply
    // to 21.
    const ExpectedReply read = ExpectedReplyFor(ReadRequestFrame(2, 3, 0, 8));
    QCOMPARE(int(read.station), 2);
    QCOMPARE(int(read.function), 3);
    QCOMPARE(read.length, 21);
    QCOMPARE(read.byteCount, 16);

    // The echo repeats the request's first 7 bytes under a new CRC, 9 in all; the eighth byte, 00,
    // does not come back.
    const ExpectedReply write = ExpectedReplyFor(QByteArray::fromHex("02420101A0860100 5DBE"));
    QCOMPARE(write.length, 9);
    QCOMPARE(write.echo, WithCrc("02420101A08601"));

    const ExpectedReply readBack = ExpectedReplyFor(QByteArray::fromHex("024200000401BAF6"));
    QCOMPARE(readBack.length, 13);
    QCOMPARE(readBack.byteCount, 8);

    // A request too short to hold a function code expects length 0, and an empty one gives
    // NoRequest even for a reply whose CRC matches.
    QCOMPARE(ExpectedReplyFor(QByteArray::fromHex("02")).length, 0);
    QCOMPARE(CheckReply(WithCrc("020304"), ExpectedReplyFor(QByteArray())), ReplyStatus::NoRequest);
}

void tst_replycheck::check_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<ReplyStatus>("status");

    const QByteArray read2 = ReadRequestFrame(2, 3, 0, 2);
    const QByteArray write = QByteArray::fromHex("02420101A08601005DBE");
    const QByteArray readBack = QByteArray::fromHex("024200000401BAF6");
    const QByteArray sound = QByteArray::fromHex("02030400FA01052891");

    QTest::newRow("sound read") << read2 << sound << ReplyStatus::Valid;
    QTest::newRow("extra bytes after a sound read") << read2 << sound + QByteArray::fromHex("FFFF") << ReplyStatus::Valid;
    QTest::newRow("one bit off in the data") << read2 << QByteArray::fromHex("02030400FB01052891") << ReplyStatus::BadCrc;
    QTest::newRow("short read") << read2 << sound.first(8) << ReplyStatus::Incomplete;
    QTest::newRow("empty") << read2 << QByteArray() << ReplyStatus::Incomplete;
    QTest::newRow("another station") << read2 << WithCrc("03030400FA0105") << ReplyStatus::WrongStation;
    QTest::newRow("another function") << read2 << WithCrc("02040400FA0105") << ReplyStatus::WrongFunction;
    // Still 9 bytes with a matching CRC: only the count, 2 where 4 was asked, betrays it.
    QTest::newRow("byte count of another read") << read2 << WithCrc("02030200FA0105") << ReplyStatus::WrongByteCount;
    // An exception sets the function's top bit, 03 to 83, and has just 5 bytes, so it must be
    // recognised before the 9-byte length rule makes it Incomplete.
    QTest::newRow("exception") << read2 << WithCrc("028302") << ReplyStatus::Exception;
    QTest::newRow("exception of another station") << read2 << WithCrc("038302") << ReplyStatus::WrongStation;
    QTest::newRow("damaged exception") << read2 << QByteArray::fromHex("0283020000") << ReplyStatus::BadCrc;
    QTest::newRow("write echo") << write << WithCrc("02420101A08601") << ReplyStatus::Valid;
    QTest::newRow("echo of another value") << write << WithCrc("02420101A08602") << ReplyStatus::NotEcho;
    QTest::newRow("echo of another channel") << write << WithCrc("02420102A08601") << ReplyStatus::NotEcho;
    QTest::newRow("write refused") << write << WithCrc("02C202") << ReplyStatus::Exception;
    QTest::newRow("read-back") << readBack << WithCrc("02420840420F00E8030000") << ReplyStatus::Valid;
    // A write's echo followed by half of the read-back it preceded must not
    // pass as the read-back's 13 bytes.
    QTest::newRow("echo then half a read-back") << readBack
        << WithCrc("02420101A08601") + QByteArray::fromHex("0242084042") << ReplyStatus::BadCrc;
}

void tst_replycheck::check()
{
    // Fetched by name at run time, so the names must match the columns.
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    QFETCH(ReplyStatus, status);
    QCOMPARE(CheckReply(reply, ExpectedReplyFor(request)), status);
}

// Nothing here needs an event loop, so no application object is created.
QTEST_APPLESS_MAIN(tst_replycheck)
#include "tst_replycheck.moc"
