// The temperature reading without a window: the entries a reading accepts,
// the periods, the loop counter, and the decoding of replies into box texts,
// the summary line and the log's channels.

#include <QtTest>

#include "acquisition/Temperatures.h"
#include "link/Frames.h"
#include "messages/TemperatureRead.h"

using namespace acquisition;

namespace {

// A read-holding-registers reply carrying `words`, with its CRC.
QByteArray replyWith(const QList<quint16> &words)
{
    QByteArray reply;
    // The header is station 2, function 3 and the number of data bytes, so ten words give 20.
    // These three never vary, whatever request a test pairs with the reply.
    reply.append(char(2)).append(char(3)).append(char(2 * words.size()));
    for (quint16 w : words)
        reply.append(char(w >> 8)).append(char(w & 0xFF));
    // The CRC covers the bytes present so far, so it must be added last. A reply of n words is
    // then 2n + 5 bytes long.
    modbus::AppendCrc(reply);
    return reply;
}

QStringList boxTexts(const TemperatureReply &reply)
{
    // Texts keep the order of decoding and repeated indexes stay, so a reply that wraps round
    // shows box 0 twice.
    QStringList texts;
    for (const BoxText &box : reply.boxes)
        texts << QStringLiteral("%1=%2").arg(box.index).arg(box.text);
    return texts;
}

} // namespace

// Each test is a table of rows and a slot that passes them to one function: bytes or entry texts
// go in, and texts, numbers or a plan come out. No state is kept between rows, and the locale is
// an argument where it matters, so the results do not depend on the machine's settings.
class tst_temperatures : public QObject {
    Q_OBJECT
private slots:
    void decodesReply_data();
    void decodesReply();
    void logEntriesNameChannelsByRegister_data();
    void logEntriesNameChannelsByRegister();
    void wordTexts_data();
    void wordTexts();
    void neverReadsPastTheBytesGiven_data();
    void neverReadsPastTheBytesGiven();
    void planOfTheEntries_data();
    void planOfTheEntries();
    void periods_data();
    void periods();
    void counter_data();
    void counter();
};

void tst_temperatures::decodesReply_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QString>("line");

    // The data bytes are 00FA and 0105, high byte first: 250 and 261 tenths of a degree, shown as
    // 25.0 and 26.1.
    QTest::newRow("count 2, default reply") << QByteArray::fromHex("02030400FA01052891") << "C"
                                            << QStringList{"0=25.0", "1=26.1"} << "1#:25.0 2#:26.1 ";
    // 9C40 is 40000 and still counts as positive, while 9C41 is 40001 - 65536 = -25535, so
    // -2553.5. FFFF means no sensor: its box shows a bare 0 and the line leaves out 5#, but the
    // later words keep their numbers.
    QTest::newRow("count 8, every kind of word")
        << QByteArray::fromHex("02031000FA01059C409C41FFFF0000FFEC01001AA1") << "C"
        << QStringList{"0=25.0", "1=26.1", "2=4000.0", "3=-2553.5", "4=0", "5=0.0", "6=-2.0", "7=25.6"}
        << "1#:25.0 2#:26.1 3#:4000.0 4#:-2553.5 6#:0.0 7#:-2.0 8#:25.6 ";
    // A word's box is its position modulo 8, so the ninth and tenth words go to boxes 0 and 1
    // again and are labelled 1# and 2# in the line.
    QTest::newRow("count 10 wraps to the first box")
        << replyWith({10, 20, 30, 40, 50, 60, 70, 80, 90, 100}) << "C"
        << QStringList{"0=1.0", "1=2.0", "2=3.0", "3=4.0", "4=5.0", "5=6.0", "6=7.0", "7=8.0", "0=9.0", "1=10.0"}
        << "1#:1.0 2#:2.0 3#:3.0 4#:4.0 5#:5.0 6#:6.0 7#:7.0 8#:8.0 1#:9.0 2#:10.0 ";
    QTest::newRow("German decimal comma") << QByteArray::fromHex("02030400FA01052891") << "de_DE"
                                          << QStringList{"0=25,0", "1=26,1"} << "1#:25,0 2#:26,1 ";
    QTest::newRow("only no-sensor words") << replyWith({65535, 65535}) << "C" << QStringList{"0=0", "1=0"} << "";
    // The first three bytes are skipped unread and the last two are not checked, so a caller that
    // cares about them has to test the reply before decoding it.
    QTest::newRow("CRC, station and function not examined")
        << QByteArray::fromHex("FF7F0400FA01050000") << "C" << QStringList{"0=25.0", "1=26.1"} << "1#:25.0 2#:26.1 ";
}

void tst_temperatures::decodesReply()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, locale);
    const TemperatureReply decoded = DecodeTemperatures(reply, int(reply.size()), QLocale(locale));
    QTEST(boxTexts(decoded), "boxes");
    QTEST(decoded.outputLine, "line");
}

// The boxes fill from the first box whatever the first register; the log
// (like the chart) names register k of a function-3 read channel k+1 and
// leaves out every other word.
void tst_temperatures::logEntriesNameChannelsByRegister_data()
{
    QTest::addColumn<int>("function");
    QTest::addColumn<int>("start");
    QTest::addColumn<QList<quint16>>("words");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("log");
    QTest::newRow("registers 0-1") << 3 << 0 << QList<quint16>{250, 261} << "C" << "1#:25.0 2#:26.1 "
                                   << "1#:25.0 2#:26.1 ";
    // The first word belongs to register 4, so the summary calls it 1# and the log 5#. Register 6
    // has no sensor and is missing from both, without moving the word after it.
    QTest::newRow("registers 4-7, one without sensor")
        << 3 << 4 << QList<quint16>{10, 20, 65535, 40} << "C" << "1#:1.0 2#:2.0 4#:4.0 " << "5#:1.0 6#:2.0 8#:4.0 ";
    // Registers 8 and 9 lie beyond the eighth channel, so the log stops after 8# while the summary
    // still lists all four words.
    QTest::newRow("registers 6-9") << 3 << 6 << QList<quint16>{10, 20, 6010, 5653} << "C"
                                   << "1#:1.0 2#:2.0 3#:601.0 4#:565.3 " << "7#:1.0 8#:2.0 ";
    QTest::newRow("registers 8-15 (raw counts)")
        << 3 << 8 << QList<quint16>{6010, 5653, 6041, 5611, 6121, 5961, 5909, 5999} << "C"
        << "1#:601.0 2#:565.3 3#:604.1 4#:561.1 5#:612.1 6#:596.1 7#:590.9 8#:599.9 " << "";
    // The summary wraps round and names 1# and 2# twice. The log must not, or the values of
    // registers 8 and 9 would pass for channels 1 and 2.
    QTest::newRow("registers 0-9")
        << 3 << 0 << QList<quint16>{10, 20, 30, 40, 50, 60, 70, 80, 6010, 5653} << "C"
        << "1#:1.0 2#:2.0 3#:3.0 4#:4.0 5#:5.0 6#:6.0 7#:7.0 8#:8.0 1#:601.0 2#:565.3 "
        << "1#:1.0 2#:2.0 3#:3.0 4#:4.0 5#:5.0 6#:6.0 7#:7.0 8#:8.0 ";
    // The reply itself still says function 3; only the request says 4. It is therefore the request
    // that decides whether the words go into the log.
    QTest::newRow("function 4") << 4 << 0 << QList<quint16>{250, 261} << "C" << "1#:25.0 2#:26.1 " << "";
    QTest::newRow("register 4, decimal comma") << 3 << 4 << QList<quint16>{65531} << "de_DE" << "1#:-0,5 " << "5#:-0,5 ";
}

void tst_temperatures::logEntriesNameChannelsByRegister()
{
    QFETCH(int, function);
    QFETCH(int, start);
    QFETCH(QList<quint16>, words);
    QFETCH(QString, locale);
    // The casts are required because braces do not allow an int to be narrowed to a byte. The
    // count comes from the words, so request and reply agree in length.
    const message::temperature_read::Request request{2, std::uint8_t(function), std::uint8_t(start),
                                                     std::uint8_t(words.size())};
    const auto decoded = message::temperature_read::Decode(replyWith(words), request, QLocale(locale));
    QTEST(decoded.outputLine, "summary");
    QTEST(decoded.logText, "log");
}

void tst_temperatures::wordTexts_data()
{
    QTest::addColumn<int>("word");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0 << "0.0";
    QTest::newRow("5") << 5 << "0.5";
    QTest::newRow("250") << 250 << "25.0";
    QTest::newRow("40000") << 40000 << "4000.0";
    // The sign changes between 40000 and 40001, not at 32768 as in a plain 16-bit signed number.
    QTest::newRow("40001") << 40001 << "-2553.5";
    QTest::newRow("65531") << 65531 << "-0.5";
    QTest::newRow("65534") << 65534 << "-0.2";
    // By the rule for negative words this would be -0.1, but it marks a missing sensor. The text
    // has no decimal, which tells it apart from a measured 0.0.
    QTest::newRow("65535") << 65535 << "0";
}

void tst_temperatures::wordTexts()
{
    QFETCH(int, word);
    QTEST(TemperatureText(quint16(word), QLocale::c()), "text");
}

void tst_temperatures::neverReadsPastTheBytesGiven_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("expected");
    QTest::addColumn<int>("words");
    // An expected length of 9 stands for two words: three header bytes, four data bytes and two of
    // CRC.
    QTest::newRow("empty") << QByteArray() << 9 << 0;
    QTest::newRow("header only") << QByteArray::fromHex("020304") << 9 << 0;
    // Only 00FA is complete; the single 01 after it must be dropped and not paired with a byte
    // past the end.
    QTest::newRow("one and a half words") << QByteArray::fromHex("02030400FA01") << 9 << 1;
    QTest::newRow("half a word") << QByteArray::fromHex("02030400") << 21 << 0;
    // All nine bytes are there, but an expected length of 7 leaves room for (7 - 5) / 2 = 1 word.
    // The smaller of the two limits counts.
    QTest::newRow("expected shorter than given") << QByteArray::fromHex("02030400FA01052891") << 7 << 1;
    QTest::newRow("expected 0") << QByteArray::fromHex("02030400FA01052891") << 0 << 0;
    // Taking off the five bytes of header and CRC gives a number below zero here, which must mean
    // no words and not a huge count.
    QTest::newRow("expected negative") << QByteArray::fromHex("02030400FA01052891") << -5 << 0;
}

void tst_temperatures::neverReadsPastTheBytesGiven()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, expected);
    // A detached copy exactly as long as the data, so a read past it is seen
    // by the sanitizers and valgrind.
    const QByteArray exact(reply.constData(), reply.size());
    // QTEST needs the exact type of the column, so the size is cast to int.
    QTEST(int(DecodeTemperatures(exact, expected, QLocale::c()).boxes.size()), "words");
}

void tst_temperatures::planOfTheEntries_data()
{
    QTest::addColumn<QString>("station");
    QTest::addColumn<QString>("function");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("count");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("values"); // station, function, start, count as stored

    // Stored as int because the column is declared as int, and a row's values must match the
    // column types.
    const int refused = ReadingPlan::Refused, stored = ReadingPlan::StoredNotSent, send = ReadingPlan::Send;
    QTest::newRow("defaults") << "2" << "3" << "0" << "2" << send << "" << QByteArray::fromHex("02030002");
    QTest::newRow("fractions are rounded down") << "2.9" << "3" << "0" << "8.5" << send << ""
                                                << QByteArray::fromHex("02030008");
    // Surrounding blanks, a plus sign and an exponent are accepted as numbers. The count of 21,
    // hex 15, is the highest that is still sent.
    QTest::newRow("blanks, sign, exponent") << " +2 " << "3e0" << "0" << "21" << send << ""
                                            << QByteArray::fromHex("02030015");
    QTest::newRow("station 250, function and start 255")
        << "250" << "255" << "255" << "1" << send << "" << QByteArray::fromHex("FAFFFF01");
    // For refused entries the last column is only a filler, since the test does not compare stored
    // values for them.
    QTest::newRow("station abc") << "abc" << "3" << "0" << "2" << refused << kMsgNotNumeric << QByteArray(4, 0);
    QTest::newRow("empty count") << "2" << "3" << "0" << "" << refused << kMsgNotNumeric << QByteArray(4, 0);
    QTest::newRow("hex text") << "2" << "0x03" << "0" << "2" << refused << kMsgNotNumeric << QByteArray(4, 0);
    // Station 0 fits a byte but lies outside 1 to 250, so the values are stored and nothing is
    // sent. Counts outside 1 to 21 are treated alike.
    QTest::newRow("station 0") << "0" << "3" << "0" << "2" << stored << kMsgStationOrCount
                               << QByteArray::fromHex("00030002");
    QTest::newRow("station 251") << "251" << "3" << "0" << "2" << stored << kMsgStationOrCount
                                 << QByteArray::fromHex("FB030002");
    QTest::newRow("count 0") << "2" << "3" << "0" << "0" << stored << kMsgStationOrCount
                             << QByteArray::fromHex("02030000");
    QTest::newRow("count 22") << "2" << "3" << "0" << "22" << stored << kMsgStationOrCount
                              << QByteArray::fromHex("02030016");
    // 256 cannot be held in a byte, so unlike 251 it is refused outright, though the message is
    // the same.
    QTest::newRow("station 256 does not fit a byte")
        << "256" << "3" << "0" << "2" << refused << kMsgStationOrCount << QByteArray(4, 0);
    // Rounding down turns -0.5 into -1, which no byte can hold. Cutting off the fraction would
    // give 0, and the entry would be stored.
    QTest::newRow("negative count") << "2" << "3" << "0" << "-0.5" << refused << kMsgStationOrCount
                                    << QByteArray(4, 0);
    QTest::newRow("function 256") << "2" << "256" << "0" << "2" << refused << kMsgFunction << QByteArray(4, 0);
    QTest::newRow("function -1") << "2" << "-1" << "0" << "2" << refused << kMsgFunction << QByteArray(4, 0);
    QTest::newRow("start 300") << "2" << "3" << "300" << "2" << refused << kMsgStart << QByteArray(4, 0);
    // The range has to be checked while the value is still a double, as converting one this large
    // to an integer is undefined in C++.
    QTest::newRow("start 1e300") << "2" << "3" << "1e300" << "2" << refused << kMsgStart << QByteArray(4, 0);
}

void tst_temperatures::planOfTheEntries()
{
    QFETCH(QString, station);
    QFETCH(QString, function);
    QFETCH(QString, start);
    QFETCH(QString, count);
    QFETCH(QByteArray, values);
    const ReadingPlan plan = PlanReading(station, function, start, count);
    QTEST(int(plan.outcome), "outcome");
    QTEST(plan.message, "message");
    if (plan.outcome != ReadingPlan::Refused) {
        const char bytes[] = {char(plan.values.station), char(plan.values.function), char(plan.values.start),
                              char(plan.values.count)};
        // The length is given because the bytes may include zeros, such as start 0, which would
        // end a C string early.
        const QByteArray stored(bytes, 4);
        QCOMPARE(stored.toHex(), values.toHex());
    }
}

void tst_temperatures::periods_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("polling"); // -1: refused
    QTest::addColumn<int>("logging");
    // Polling takes the number as it stands, while logging multiplies it by 1000. The same text
    // gives 1000 for one and 1000000, beyond the limit of 65535, for the other.
    QTest::newRow("defaults of the two boxes") << "1000" << 1000 << -1;
    QTest::newRow("3 s") << "3" << 3 << 3000;
    QTest::newRow("0.5 s") << "0.5" << 0 << 500;
    QTest::newRow("zero") << "0" << 0 << 0;
    // A half goes to the even neighbour: 2.5 to 2 here and 3.5 to 4 in the next row.
    QTest::newRow("half to even down") << "2.5" << 2 << 2500;
    QTest::newRow("half to even up") << "3.5" << 4 << 3500;
    QTest::newRow("0.0005 s is half a ms") << "0.0005" << 0 << 0;
    // Multiplying comes before rounding: 0.0015 becomes 1.5 and then 2. Rounding first would give
    // 0.
    QTest::newRow("0.0015 s") << "0.0015" << 0 << 2;
    QTest::newRow("65535") << "65535" << 65535 << -1;
    QTest::newRow("65.535 s") << "65.535" << 66 << 65535;
    QTest::newRow("65536") << "65536" << -1 << -1;
    QTest::newRow("65.536 s") << "65.536" << 66 << -1;
    QTest::newRow("negative") << "-1" << -1 << -1;
    // The range is checked after rounding, so -0.4 passes as 0 for polling, while for logging it
    // is -400 and refused.
    QTest::newRow("a slightly negative half rounds to 0") << "-0.4" << 0 << -1;
    QTest::newRow("not a number") << "abc" << -1 << -1;
    QTest::newRow("empty") << "" << -1 << -1;
    QTest::newRow("huge") << "1e300" << -1 << -1;
}

void tst_temperatures::periods()
{
    QFETCH(QString, text);
    // A refused text gives an empty optional. Accepted periods run from 0 to 65535, so -1 cannot
    // be mistaken for one.
    QTEST(PollingPeriod(text).value_or(-1), "polling");
    QTEST(LoggingPeriod(text).value_or(-1), "logging");
}

void tst_temperatures::counter_data()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("next");
    QTest::newRow("first tick after the start") << "1" << "2";
    QTest::newRow("from 0") << "0" << "1";
    QTest::newRow("65534") << "65534" << "65535";
    QTest::newRow("65535 counts on to 65536") << "65535" << "65536";
    // The limit is tested on the old value: 65535 may still step to 65536, and only the tick after
    // that goes back, to 1 and not to 0.
    QTest::newRow("past 65535 starts again") << "65536" << "1";
}

void tst_temperatures::counter()
{
    QFETCH(QString, caption);
    QTEST(NextCounter(caption), "next");
}

// Only values are computed here, so the tests run without an application object or an event loop.
QTEST_APPLESS_MAIN(tst_temperatures)
#include "tst_temperatures.moc"
