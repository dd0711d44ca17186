// The read-back request, the reply decoder, the list line, the export file
// content and the file-name rule, without a window.

#include <QRandomGenerator>
#include <QtTest>

#include "link/Frames.h"
#include "parameters/Parameters.h"

using parameters::Coefficients;

namespace {

// fromHex skips characters that are not hex digits, so frames can be written with spaces between
// the bytes.
QByteArray hex(const char *text) { return QByteArray::fromHex(text); }

// A 13-byte reply around the given slope and offset bytes.
QByteArray reply(const char *slope, const char *offset, std::uint8_t function = 0x42)
{
    // Layout by index: station 0, function 1, byte count 2, slope 3 to 5, a zero byte 6, offset 7
    // to 9, a zero byte 10, CRC 11 and 12. The length cases further down rest on these positions.
    QByteArray r;
    r.append('\x02');
    r.append(static_cast<char>(function));
    // The count covers the eight data bytes: three of slope and three of offset, each group with
    // its zero byte.
    r.append('\x08');
    r.append(hex(slope));
    r.append('\x00');
    r.append(hex(offset));
    r.append('\x00');
    modbus::AppendCrc(r);
    return r;
}

} // namespace

class tst_parameters : public QObject {
    Q_OBJECT
private slots:
    void requestFrame_data();
    void requestFrame();
    void decode_data();
    void decode();
    void decodeNeverReadsPastTheReply();
    void listLine_data();
    void listLine();
    void exportContent_data();
    void exportContent();
    void importReadsEitherEncoding_data();
    void importReadsEitherEncoding();
    void importIsTheExportsInverse();
    void txtExtension_data();
    void txtExtension();
    void boxTextForFile_data();
    void boxTextForFile();
};

void tst_parameters::requestFrame_data()
{
    QTest::addColumn<int>("station");
    QTest::addColumn<int>("channel");
    QTest::addColumn<QByteArray>("frame");
    // Written out with its CRC, so one row holds without AppendCrc.
    QTest::newRow("station 2, channel 1") << 2 << 1 << hex("02 42 00 00 04 01 BA F6");
    // A lambda called on the spot, because AppendCrc changes its argument in place and the row
    // needs a value.
    QTest::newRow("station 2, channel 8") << 2 << 8 << [] {
        QByteArray f = hex("024200000408");
        modbus::AppendCrc(f);
        return f;
    }();
    // The frame builder itself applies no station limit: 0 and 255 are both encoded as given.
    // Refusing a station is left to its callers.
    QTest::newRow("broadcast station 0") << 0 << 3 << [] {
        QByteArray f = hex("004200000403");
        modbus::AppendCrc(f);
        return f;
    }();
    QTest::newRow("station 255") << 255 << 5 << [] {
        QByteArray f = hex("FF4200000405");
        modbus::AppendCrc(f);
        return f;
    }();
}

void tst_parameters::requestFrame()
{
    QFETCH(int, station);
    QFETCH(int, channel);
    QFETCH(QByteArray, frame);
    const QByteArray built = parameters::ReadRequestFrame(static_cast<std::uint8_t>(station), static_cast<std::uint8_t>(channel));
    // Compared as spaced hex, so a mismatch prints as readable bytes.
    QCOMPARE(built.toHex(' '), frame.toHex(' '));
    QCOMPARE(built.size(), parameters::kRequestLength);
}

void tst_parameters::decode_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("decoded");
    QTest::addColumn<uint>("slope");
    QTest::addColumn<uint>("offset");
    // Bytes 40 42 0F are 0x0F4240, which is 1000000, and E8 03 00 are 0x0003E8, which is 1000.
    QTest::newRow("1000000 and 1000") << reply("40420F", "E80300") << true << 1000000u << 1000u;
    // 00 00 80 is 0x800000, with the top bit of the 24 set. Widening it as a signed number would
    // give -8388608.
    QTest::newRow("slope 8388608, never negative") << reply("000080", "000000") << true << 8388608u << 0u;
    QTest::newRow("offset 16777215, never negative") << reply("000000", "FFFFFF") << true << 0u << 16777215u;
    QTest::newRow("both at the top") << reply("FFFFFF", "FFFFFF") << true << 16777215u << 16777215u;
    QTest::newRow("least significant byte first") << reply("010203", "040506") << true << 0x030201u << 0x060504u;
    QTest::newRow("exception function 0xC2") << reply("40420F", "E80300", 0xC2) << false << 0u << 0u;
    QTest::newRow("function 0x03") << reply("40420F", "E80300", 0x03) << false << 0u << 0u;
    // Index 9 holds the last byte of the offset, so ten bytes carry both values; the zero byte and
    // the CRC after it are not needed.
    QTest::newRow("exactly 10 bytes is enough") << reply("40420F", "E80300").left(10) << true << 1000000u << 1000u;
    // One byte less, and the offset's most significant byte is missing, so there is no result at
    // all rather than a slope alone.
    QTest::newRow("9 bytes") << reply("40420F", "E80300").left(9) << false << 0u << 0u;
    QTest::newRow("5-byte exception reply") << hex("02C2010000") << false << 0u << 0u;
    QTest::newRow("one byte") << hex("42") << false << 0u << 0u;
    QTest::newRow("empty") << QByteArray() << false << 0u << 0u;
    // The last CRC byte is replaced and the length stays 13. Whoever calls the decoder has to
    // check the CRC beforehand.
    QTest::newRow("a bad CRC is not examined") << reply("40420F", "E80300").chopped(1).append('\0') << true << 1000000u << 1000u;
}

void tst_parameters::decode()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, decoded);
    QFETCH(uint, slope);
    QFETCH(uint, offset);
    const std::optional<Coefficients> values = parameters::DecodeReply(bytes);
    // Presence is compared first, so the values are looked at only when there are some, and the
    // zeros in the refused rows serve as fillers.
    QCOMPARE(values.has_value(), decoded);
    if (values)
        QCOMPARE(*values, (Coefficients{slope, offset}));
}

// Every length from 0 to 13 of random bytes, each handed over as a buffer of
// exactly that size (an owned copy, so that a sanitizer or valgrind sees any
// read past it).
void tst_parameters::decodeNeverReadsPastTheReply()
{
    // A fixed seed gives the same bytes in every run, so a failure can be repeated.
    QRandomGenerator random(7140);
    for (int round = 0; round < 200; ++round) {
        for (int length = 0; length <= parameters::kReplyLength; ++length) {
            QByteArray bytes(length, Qt::Uninitialized);
            for (char &b : bytes)
                b = static_cast<char>(random.bounded(256));
            // Random bytes would hit function 0x42 about once in 256 tries. Setting it in every
            // even round takes the decoder past that check and on to the length and the data; the
            // odd rounds keep the random byte. The length test guards index 1.
            if (length > 1 && round % 2 == 0)
                bytes[1] = '\x42';
            // A view with an explicit length, so the decoder learns the end of the data from the
            // size alone.
            const std::optional<Coefficients> values = parameters::DecodeReply(QByteArrayView(bytes.constData(), length));
            // Below the minimum there must be no result. From there on both outcomes are allowed,
            // but a decoded value has to stay within the limit for coefficients.
            if (length < parameters::kReplyMinimumLength)
                QVERIFY(!values);
            else if (values)
                QVERIFY(values->slope <= parameters::kMaxCoefficient && values->offset <= parameters::kMaxCoefficient);
        }
    }
}

void tst_parameters::listLine_data()
{
    QTest::addColumn<QString>("channel");
    QTest::addColumn<QString>("slope");
    QTest::addColumn<QString>("offset");
    QTest::addColumn<QString>("line");
    QTest::newRow("a read-back") << "1" << "1000000" << "1000" << "1::1000000--1000\r\n";
    // The channel text goes into the line untouched, so "3.0" is not shortened to "3".
    QTest::newRow("channel text as typed") << "3.0" << "0" << "16777215" << "3.0::0--16777215\r\n";
    // The function joins three strings and parses none of them: an empty slope leaves "::--" and
    // letters pass through.
    QTest::newRow("boxes that hold other text") << "8" << "" << "abc" << "8::--abc\r\n";
}

void tst_parameters::listLine()
{
    QFETCH(QString, channel);
    QFETCH(QString, slope);
    QFETCH(QString, offset);
    QFETCH(QString, line);
    QCOMPARE(parameters::ListLine(channel, slope, offset), line);
}

void tst_parameters::exportContent_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("gb18030"); // else UTF-8
    QTest::addColumn<QByteArray>("content");
    // Two quotes and CR LF: the wrapping is written even around nothing.
    QTest::newRow("empty list: four bytes") << "" << false << QByteArray("\"\"\r\n");
    // The text already ends in CR LF, so the closing quote lands at the start of a new line and
    // gets its own CR LF.
    QTest::newRow("two lines: closing quote alone on the third line")
        << "1::1000000--1000\r\n2::100000--50000\r\n" << false
        << QByteArray("\"1::1000000--1000\r\n2::100000--50000\r\n\"\r\n");
    QTest::newRow("quotes inside are not escaped") << "a\"b" << false << QByteArray("\"a\"b\"\r\n");
    QTest::newRow("an earlier export wrapped once more")
        << "\"1::1--2\r\n\"\r\n" << false << QByteArray("\"\"1::1--2\r\n\"\r\n\"\r\n");
    // The literal is split before the 1 because a hex escape takes every hex digit that follows
    // and would swallow it.
    QTest::newRow("UTF-8") << QStringLiteral("通道1") << false << QByteArray("\"\xE9\x80\x9A\xE9\x81\x93" "1\"\r\n");
    QTest::newRow("GB18030") << QStringLiteral("通道1") << true << QByteArray("\"\xCD\xA8\xB5\xC0" "1\"\r\n");
}

void tst_parameters::exportContent()
{
    QFETCH(QString, text);
    QFETCH(bool, gb18030);
    QFETCH(QByteArray, content);
    QCOMPARE(parameters::ExportContent(text, gb18030 ? textfiles::Encoding::Gb18030 : textfiles::Encoding::Utf8),
             content);
}

void tst_parameters::importReadsEitherEncoding_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("gb18030");
    QTest::newRow("empty") << QByteArray() << QString() << false;
    // Pure ASCII is the same in both encodings and is reported as UTF-8.
    QTest::newRow("ASCII") << QByteArray("\"1::1--2\r\n\"\r\n") << "\"1::1--2\r\n\"\r\n" << false;
    QTest::newRow("UTF-8") << QByteArray("\xE9\x80\x9A\xE9\x81\x93") << QStringLiteral("通道") << false;
    QTest::newRow("GB18030") << QByteArray("\xCD\xA8\xB5\xC0") << QStringLiteral("通道") << true;
    // E6 B8 begins a three-byte UTF-8 character that is cut short. Read as GB18030, the same two
    // bytes are one whole character, so the text still comes out.
    QTest::newRow("UTF-8 cut off at the end is not UTF-8") << QByteArray("a\xE6\xB8") << QStringLiteral("a娓")
                                                           << true;
}

void tst_parameters::importReadsEitherEncoding()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, gb18030);
    const textfiles::Decoded imported = parameters::ImportText(bytes);
    // QTEST fetches the expected column by its name, which is why the text has no QFETCH above.
    QTEST(imported.text, "text");
    QCOMPARE(imported.encoding == textfiles::Encoding::Gb18030, gb18030);
    // Written back in the encoding read, the bytes come back unchanged.
    QCOMPARE(parameters::ExportContent(imported.text, imported.encoding), '"' + bytes + "\"\r\n");
}

void tst_parameters::importIsTheExportsInverse()
{
    const QString list = QStringLiteral("1::1000000--1000\r\n2::100000--50000\r\n");
    const QByteArray once = parameters::ExportContent(list, textfiles::Encoding::Utf8);
    const textfiles::Decoded imported = parameters::ImportText(once);
    // Import does not strip the quotes added by the export, so each export after an import adds
    // one more layer.
    QCOMPARE(imported.text, QString::fromLatin1(once));
    const QByteArray twice = parameters::ExportContent(imported.text, imported.encoding);
    QCOMPARE(twice, QByteArray("\"") + once + "\"\r\n");
}

void tst_parameters::txtExtension_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("used");
    QTest::newRow("no ending") << "/tmp/list" << "/tmp/list.txt";
    QTest::newRow("ends in .txt") << "/tmp/list.txt" << "/tmp/list.txt";
    // The ending is compared with its case, so ".TXT" does not count and a second ending is added.
    QTest::newRow("upper case .TXT") << "/tmp/list.TXT" << "/tmp/list.TXT.txt";
    QTest::newRow("mixed case .Txt") << "/tmp/list.Txt" << "/tmp/list.Txt.txt";
    QTest::newRow("other ending") << "/tmp/list.csv" << "/tmp/list.csv.txt";
    QTest::newRow("txt without the dot") << "/tmp/listtxt" << "/tmp/listtxt.txt";
    QTest::newRow("just .txt") << ".txt" << ".txt";
    QTest::newRow("empty") << "" << ".txt";
}

void tst_parameters::txtExtension()
{
    QFETCH(QString, chosen);
    QFETCH(QString, used);
    QCOMPARE(parameters::WithTxtExtension(chosen), used);
}

// The columns are the exact text, what the box showed once it was set, and what it shows now. If
// the last two agree, the exact text goes to the file; otherwise the shown text does, with LF
// turned into CR LF.
void tst_parameters::boxTextForFile_data()
{
    QTest::addColumn<QString>("exact");
    QTest::addColumn<QString>("shownThen");
    QTest::addColumn<QString>("shownNow");
    QTest::addColumn<QString>("forFile");
    QTest::newRow("unchanged box: the exact text, CR LF kept")
        << "1::1--2\r\n" << "1::1--2\n" << "1::1--2\n" << "1::1--2\r\n";
    // The box shows a lone CR as LF. Writing from the box would lose the difference, so the kept
    // text is used while nothing has changed.
    QTest::newRow("unchanged box: a lone CR survives") << "a\rb" << "a\nb" << "a\nb" << "a\rb";
    QTest::newRow("cleared by other code") << "1::1--2\r\n" << "1::1--2\n" << "" << "";
    QTest::newRow("edited by the operator: CR LF line ends")
        << "1::1--2\r\n" << "1::1--2\n" << "1::1--2\nnote\n" << "1::1--2\r\nnote\r\n";
    // With nothing kept, typed text differs from the empty earlier state and takes the path of an
    // edit.
    QTest::newRow("never set") << "" << "" << "typed\ntext" << "typed\r\ntext";
}

void tst_parameters::boxTextForFile()
{
    QFETCH(QString, exact);
    QFETCH(QString, shownThen);
    QFETCH(QString, shownNow);
    QFETCH(QString, forFile);
    QCOMPARE(parameters::BoxTextForFile(exact, shownThen, shownNow), forFile);
}

// These functions are called directly and need no event loop, so no application object is created.
QTEST_APPLESS_MAIN(tst_parameters)
#include "tst_parameters.moc"
