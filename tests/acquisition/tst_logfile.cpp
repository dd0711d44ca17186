// The log line, the time stamp and the history files as bytes on disk.

#include <QtTest>

#include "acquisition/LogFile.h"
#include "support/TestSupport.h"

using namespace logfile;

// Checks what the logfile, savefile and textfiles functions leave on disk and what they report,
// comparing exact bytes rather than decoded text. The tests that write create their own temporary
// folder, so they share no state and can run in any order. A "_data" slot fills a table, and the
// slot it is named after runs once for each row. The write calls return a failure text, and an
// empty string means success, which is why so many lines compare a call with QString(). Log lines
// are written either by path alone or through an Appender that keeps the file open between calls.
class tst_logfile : public QObject {
    Q_OBJECT
private slots:
    void timeStampHasSecondsAndNoZone_data();
    void timeStampHasSecondsAndNoZone();
    void lineFormat();
    void appendWritesWholeRecords();
    void appendFailingPartWayLeavesNoTornLine_data();
    void appendFailingPartWayLeavesNoTornLine();
    void heldLogFollowsRotation_data();
    void heldLogFollowsRotation();
    void appendKeepsTheLogsEncoding_data();
    void appendKeepsTheLogsEncoding();
    void decodingKeepsEveryByte_data();
    void decodingKeepsEveryByte();
    void utf8CheckAgreesWithQt_data();
    void utf8CheckAgreesWithQt();
    void writeFailuresAreReported_data();
    void writeFailuresAreReported();
    void exportPath_data();
    void exportPath();
};

namespace {
// A file that cannot be opened gives the same empty array as an empty file, so compare the result
// with non-empty bytes if a missing file must be noticed.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An export of `text` as the history page writes one: open, write, commit.
QString exportText(const QString &path, const QString &text)
{
    // Each step runs only if the one before returned an empty text, so the caller gets the first
    // failure. After a failed open or write, commit is not called.
    ExportWriter writer;
    QString failure = writer.open(path, textfiles::Encoding::Utf8);
    if (failure.isEmpty())
        failure = writer.write(text);
    if (failure.isEmpty())
        failure = writer.commit();
    return failure;
}
} // namespace

void tst_logfile::timeStampHasSecondsAndNoZone_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("stamp");
    QTest::newRow("C") << "C" << "5 Mar 2024 14:07:09";
    QTest::newRow("German") << "de_DE" << "05.03.24 14:07:09";
    // The time follows the locale as well as the date: 14:07:09 becomes 2:07:09 PM here, while the
    // other rows keep the 24-hour clock.
    QTest::newRow("US") << "en_US" << "3/5/24 2:07:09 PM";
    QTest::newRow("Chinese") << "zh_CN" << "2024/3/5 14:07:09";
}

void tst_logfile::timeStampHasSecondsAndNoZone()
{
    QFETCH(QString, locale);
    // Day, month, minute and second are single digits, so the rows also show where a locale pads
    // with zeros. Fixing the moment in UTC keeps the result independent of the machine's own time
    // zone.
    const QDateTime when(QDate(2024, 3, 5), QTime(14, 7, 9), Qt::UTC);
    QTEST(TimeStamp(when, QLocale(locale)), "stamp");
}

void tst_logfile::lineFormat()
{
    // The entries already end in one blank and the line adds three more, so four blanks stand
    // before the closing quote.
    QCOMPARE(LogLine(QStringLiteral("5 Mar 2024 14:07:09"), QStringLiteral("1#:25.0 2#:26.1 ")),
             QStringLiteral("\"5 Mar 2024 14:07:09   1#:25.0 2#:26.1    \"\r\n"));
    // Nothing read yet: six blanks between the stamp and the closing quote.
    QCOMPARE(LogLine(QStringLiteral("T"), QString()), QStringLiteral("\"T      \"\r\n"));
}

void tst_logfile::appendWritesWholeRecords()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("dataGet.txt"));
    // The file does not exist yet, so this first append also has to create it. 温度 takes three
    // bytes per character in UTF-8, the six escaped bytes expected below.
    QCOMPARE(AppendRecord(path, QStringLiteral("\"a 温度\"\r\n")), QString());
    QCOMPARE(AppendRecord(path, QStringLiteral("\"b\"\r\n")), QString());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("\"a \xE6\xB8\xA9\xE5\xBA\xA6\"\r\n\"b\"\r\n"));
    // Clearing leaves an empty quoted record of four bytes, not a file of length zero. The handle
    // opened above stays open across the call, so the second read finds the new content only if
    // the same file is rewritten and not replaced by another one under its name.
    QCOMPARE(ClearFile(path), QString());
    // The first readAll left the position at the old end of the file, so it has to go back before
    // reading again.
    file.seek(0);
    QCOMPARE(file.readAll(), QByteArray("\"\"\r\n"));
}

// A disk that fills up in the middle of a line: the part written is taken
// back, so the next line written starts on a line of its own.
void tst_logfile::appendFailingPartWayLeavesNoTornLine_data()
{
    QTest::addColumn<bool>("held");
    QTest::newRow("opened for each line") << false;
    QTest::newRow("held open between lines") << true;
}

void tst_logfile::appendFailingPartWayLeavesNoTornLine()
{
    QFETCH(bool, held);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("dataGet.txt"));
    // Declared outside the lambda so that one Appender lives through all three appends; the row
    // that opens the file for each line leaves it unused.
    savefile::Appender appender;
    const auto append = [&](const QString &line) {
        return held ? AppendRecord(appender, path, line) : AppendRecord(path, line);
    };
    const QByteArray first = "\"5 Mar 2024 14:07:09   1#:25.0    \"\r\n";
    QCOMPARE(append(QString::fromLatin1(first)), QString());
    const QString line = QStringLiteral("\"5 Mar 2024 14:07:12   1#:25.1 2#:26.3 3#:24.9    \"\r\n");
    {
        // The first line is 37 bytes long, so the limit is 47. The second needs 53 more and can
        // only be written in part. The enclosing block ends the limit's life before the same line
        // is tried again.
        testsupport::FileSizeLimit limit(rlim_t(first.size() + 10)); // room for 10 of its bytes
        QVERIFY(limit.ok());
        const QString failure = append(line);
        QVERIFY2(failure.contains(QStringLiteral("磁盘可能已满")), qPrintable(failure));
    }
    // The length must be back at 37 exactly: the ten bytes that did fit are gone, and the earlier
    // line is untouched.
    QCOMPARE(readAll(path), first);
    // In the held row this reuses the Appender that has just failed, so a failure must leave it
    // fit for further lines.
    QCOMPARE(append(line), QString());
    QCOMPARE(readAll(path), first + line.toLatin1());
}

// A log held open between lines while it is rotated under it: each line goes
// where the path names then, and none is lost or left in the rotated file.
void tst_logfile::heldLogFollowsRotation_data()
{
    QTest::addColumn<QString>("rotation");
    QTest::addColumn<bool>("sameFile");
    // Only here is the file changed while its name still leads to it, so the Appender goes on
    // holding it. The next line must start at offset 0; writing at the old offset of 38 would
    // leave a gap of zero bytes in front.
    QTest::newRow("copied and cut short in place") << "copytruncate" << true;
    QTest::newRow("moved away") << "move" << false;
    QTest::newRow("removed") << "remove" << false;
    QTest::newRow("replaced by a link to another file") << "link" << false;
    QTest::newRow("left alone") << "none" << true;
}

void tst_logfile::heldLogFollowsRotation()
{
    QFETCH(QString, rotation);
    QFETCH(bool, sameFile);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("oven.txt"));
    const QString rotated = dir.filePath(QStringLiteral("oven.txt.1"));
    const QString other = dir.filePath(QStringLiteral("other.txt"));
    const QString first = QStringLiteral("\"18 Dec 2026 08:00:00   1#:25.0    \"\r\n");
    const QString second = QStringLiteral("\"18 Dec 2026 08:00:01   1#:25.1    \"\r\n");
    savefile::Appender appender;
    // An Appender holds nothing until its first successful append, and from then on the file stays
    // open.
    QVERIFY(!appender.holds(path));
    QCOMPARE(AppendRecord(appender, path, first), QString());
    QVERIFY(appender.holds(path));

    if (rotation == QLatin1String("copytruncate")) {
        QVERIFY(QFile::copy(path, rotated));
        QVERIFY(QFile::resize(path, 0));
    } else if (rotation == QLatin1String("move")) {
        QVERIFY(QFile::rename(path, rotated));
    } else if (rotation == QLatin1String("remove")) {
        QVERIFY(QFile::remove(path));
    } else if (rotation == QLatin1String("link")) {
        QVERIFY(QFile::rename(path, rotated));
        // Nothing has created other.txt yet, so the link points to a missing file and the next
        // append must create the target through it.
        QVERIFY(QFile::link(other, path));
    }
    // On Unix an open handle stays with a file that was moved or removed. Without noticing the
    // change, the next line would end up in oven.txt.1 or in a file that no longer has a name.
    QCOMPARE(appender.holds(path), sameFile);
    QCOMPARE(AppendRecord(appender, path, second), QString());

    // With no rotation both lines stay in one file, so this row ends before the checks that expect
    // the second line alone.
    if (rotation == QLatin1String("none")) {
        QCOMPARE(readAll(path), (first + second).toLatin1());
        return;
    }
    QCOMPARE(readAll(path), second.toLatin1());
    // After a removal there is no rotated file to look at. In the other rows it must still hold
    // the first line and nothing more.
    if (rotation != QLatin1String("remove"))
        QCOMPARE(readAll(rotated), first.toLatin1());
    if (rotation == QLatin1String("link"))
        QCOMPARE(readAll(other), second.toLatin1());
}

void tst_logfile::appendKeepsTheLogsEncoding_data()
{
    QTest::addColumn<QByteArray>("existing"); // empty: no file yet
    QTest::addColumn<QByteArray>("appended"); // the bytes of "\"温度\"\r\n" that follow
    const QByteArray utf8 = "\"\xE6\xB8\xA9\xE5\xBA\xA6\"\r\n";
    const QByteArray gb = "\"\xCE\xC2\xB6\xC8\"\r\n";
    QTest::newRow("new log") << QByteArray() << utf8;
    // ASCII bytes are the same in both encodings and decide nothing, so such a log continues in
    // UTF-8, as a new one does.
    QTest::newRow("ASCII log") << QByteArray("\"a\"\r\n") << utf8;
    QTest::newRow("UTF-8 log") << utf8 << utf8;
    QTest::newRow("GB18030 log") << gb << gb;
    // The first byte that tells the encodings apart comes after 2,097,152 ASCII bytes. A check of
    // only the beginning would see plain ASCII and append UTF-8 to a GB18030 log.
    QTest::newRow("GB18030 after a megabyte of ASCII") << QByteArray(1 << 21, 'x') + gb << gb;
}

void tst_logfile::appendKeepsTheLogsEncoding()
{
    QFETCH(QByteArray, existing);
    QFETCH(QByteArray, appended);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("dataGet.txt"));
    if (!existing.isEmpty()) {
        // The file object is local to this block, so it is closed and its bytes are flushed before
        // the append looks at the log.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(existing);
    }
    QCOMPARE(AppendRecord(path, QStringLiteral("\"温度\"\r\n")), QString());
    QCOMPARE(readAll(path), existing + appended);
    QCOMPARE(AppendRecord(path, QStringLiteral("\"温度\"\r\n")), QString());
    QCOMPARE(readAll(path), existing + appended + appended);

    // Another program puts a log of the other encoding in its place.
    const bool wasGb = appended.startsWith("\"\xCE");
    // The replacement holds 温 in the encoding the log did not have: E6 B8 A9 for a former GB18030
    // log, CE C2 otherwise. The path stays the same, so an encoding remembered from the earlier
    // appends would give the wrong bytes.
    const QByteArray other = wasGb ? QByteArray("\"\xE6\xB8\xA9\"\r\n") : QByteArray("\"\xCE\xC2\"\r\n");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(other);
    file.close();
    QCOMPARE(AppendRecord(path, QStringLiteral("温")), QString());
    QCOMPARE(readAll(path), other + (wasGb ? QByteArray("\xE6\xB8\xA9") : QByteArray("\xCE\xC2")));
}

void tst_logfile::decodingKeepsEveryByte_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("utf8");  // else read as GB18030
    QTest::addColumn<bool>("stray"); // holds bytes valid in neither encoding
    QTest::addColumn<QString>("shown"); // a piece of the text read
    const QByteArray gb = "\xCE\xC2\xB6\xC8\xA1\xE6"; // "温度℃"
    QTest::newRow("a stray byte in a log line") << QByteArray("\"2024/3/5 14:07:09   1#:20.0 \xFF  \"\r\n") << false
                                                << true << QStringLiteral("1#:20.0 ");
    // The 80 stands between 温 and 度. Decoding must pick up again at B6, since pairing the bytes
    // one place off would garble all that follows.
    QTest::newRow("a stray byte inside Chinese text") << "\"" + gb.left(2) + "\x80" + gb.mid(2) + "\"\r\n" << false << true
                                                      << QStringLiteral("度℃");
    // A blank cannot be the second byte of a GB18030 character, so B6 alone is stray and the blank
    // must survive as text.
    QTest::newRow("a lead byte before ASCII") << QByteArray("\xB6 25.0\r\n") << false << true << QStringLiteral(" 25.0");
    QTest::newRow("a character cut off at the end") << "\"a\"\r\n" + gb.left(1) << false << true << QStringLiteral("\"a\"");
    QTest::newRow("an unassigned four-byte sequence") << QByteArray("x\x84\x31\xA5\x30y") << false << true
                                                      << QStringLiteral("y");
    // One FF rules out UTF-8 for the whole buffer, so the three bytes before it, a valid 温 in
    // UTF-8, are read as GB18030 too.
    QTest::newRow("UTF-8 with a stray byte") << QByteArray("\xE6\xB8\xA9\xFF\r\n") << false << true << QString();
    QTest::newRow("GB18030") << "\"" + gb + "\"\r\n" << false << false << QStringLiteral("温度℃");
    // The mark is kept as a character, for dropping it would lose four bytes on writing back. The
    // literal is split because "a" is a hex digit and would otherwise join the \x33 escape.
    QTest::newRow("GB18030 byte order mark") << QByteArray("\x84\x31\x95\x33" "a") << false << false
                                             << QStringLiteral("\uFEFFa");
    QTest::newRow("UTF-8") << QByteArray("\"温度℃\"\r\n") << true << false << QStringLiteral("温度℃");
    QTest::newRow("UTF-8 byte order mark") << QByteArray("\xEF\xBB\xBF" "a") << true << false << QStringLiteral("\uFEFFa");
    // Its second UTF-16 half lies where stray bytes are kept.
    const QString domino = QString::fromUcs4(U"\U0001F080");
    // In UTF-16 this character is D83C DC80. The encoder must take DC80 after D83C as half of a
    // character and not turn it back into a stray byte.
    QTest::newRow("UTF-8 beyond the BMP") << domino.toUtf8() << true << false << domino;
    // The encoder returns a proxy object that converts on demand, so the conversion is spelled out
    // to give the column a real QByteArray.
    QTest::newRow("GB18030 beyond the BMP") << QStringEncoder("GB18030").encode(QStringLiteral("温") + domino).operator QByteArray()
                                            << false << false << domino;
}

// Text read is written back byte for byte, stray bytes included, also when it
// is written in two pieces (as an export does), wherever they are cut.
void tst_logfile::decodingKeepsEveryByte()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, utf8);
    QFETCH(bool, stray);
    QFETCH(QString, shown);
    const textfiles::Decoded decoded = textfiles::Decode(bytes);
    QCOMPARE(decoded.encoding == textfiles::Encoding::Utf8, utf8);
    QCOMPARE(decoded.notText > 0, stray);
    QVERIFY2(decoded.text.contains(shown), qPrintable(decoded.text));
    const QByteArray back = textfiles::Encode(decoded.text, decoded.encoding);
    QVERIFY(back == bytes);
    // The cuts include both ends, where one piece is empty. For the text D83C DC80 a cut at 1
    // hands the halves to separate calls, so the encoder must keep the first until the second
    // arrives.
    for (qsizetype cut = 0; cut <= decoded.text.size(); ++cut) {
        // The encoder carries state from one call to the next, so each cut starts with a fresh
        // one.
        textfiles::TextEncoder encoder(decoded.encoding);
        QByteArray pieces = encoder.encode(QStringView(decoded.text).first(cut));
        pieces += encoder.encode(QStringView(decoded.text).sliced(cut));
        QVERIFY2(pieces == bytes, qPrintable(QStringLiteral("cut at %1").arg(cut)));
    }
}

void tst_logfile::utf8CheckAgreesWithQt_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("ASCII") << QByteArray("\"2024/3/5 14:07:09   1#:25.0\"\r\n");
    QTest::newRow("two to four bytes") << QByteArray("\xC2\xA9 \xE6\xB8\xA9 \xF0\x9F\x8C\xA1");
    QTest::newRow("highest character") << QByteArray("\xF4\x8F\xBF\xBF");
    QTest::newRow("non-character") << QByteArray("\xEF\xBF\xBF");
    // These bytes work out to 0x110000, one past the highest character in the row above that ends
    // in BF BF BF's place at U+10FFFF.
    QTest::newRow("beyond U+10FFFF") << QByteArray("\xF4\x90\x80\x80");
    QTest::newRow("overlong two bytes") << QByteArray("\xC0\x80");
    // The bits give 7FF, which fits in two bytes, and UTF-8 allows only the shortest form. The
    // four-byte row below does the same with FFFF, which fits in three.
    QTest::newRow("overlong three bytes") << QByteArray("\xE0\x9F\xBF");
    QTest::newRow("overlong four bytes") << QByteArray("\xF0\x8F\xBF\xBF");
    QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80");
    QTest::newRow("lone continuation byte") << QByteArray("a\x80");
    QTest::newRow("F5 and up") << QByteArray("\xF5\x80\x80\x80");
    // Nothing here is wrong until the input ends, so the fault shows only in complete(), not in a
    // single bad byte.
    QTest::newRow("cut off") << QByteArray("a\xE6\xB8");
    QTest::newRow("interrupted") << QByteArray("\xE6\xB8" "a");
    QTest::newRow("GB18030") << QByteArray("\xCE\xC2\xB6\xC8");
    QTest::newRow("long ASCII, then a stray byte") << QByteArray(100, 'x') + "\xFF" + QByteArray(20, 'y');
}

// The load tells UTF-8 with its own check, which must agree with the decoder.
void tst_logfile::utf8CheckAgreesWithQt()
{
    QFETCH(QByteArray, bytes);
    // Stateless makes Qt report a character cut off at the end as an error; otherwise the decoder
    // would wait for the remaining bytes.
    QStringDecoder qt(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    // The decoding happens when the result is converted to a QString, so this must come before
    // hasError() is asked.
    const QString text = qt.decode(bytes);
    const bool valid = !qt.hasError();
    QCOMPARE(textfiles::Detect(bytes) == textfiles::Encoding::Utf8, valid);
    // Fed in two pieces, cut anywhere.
    for (qsizetype cut = 0; cut <= bytes.size(); ++cut) {
        textfiles::Utf8Check check;
        check.feed(QByteArrayView(bytes).first(cut));
        check.feed(QByteArrayView(bytes).sliced(cut));
        QCOMPARE(check.complete(), valid);
    }
}

void tst_logfile::writeFailuresAreReported_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("reason");
    QTest::newRow("empty path") << "" << "文件路径为空";
    QTest::newRow("blank path") << "   " << "文件路径为空";
    QTest::newRow("missing folder") << "missing/dataGet.txt" << "不存在";
    QTest::newRow("a folder") << "." << "文件夹";
    // On Linux this device opens normally and refuses the bytes written to it for lack of space,
    // so the failure comes after a successful open.
    QTest::newRow("disk full") << "/dev/full" << "磁盘可能已满";
}

void tst_logfile::writeFailuresAreReported()
{
    QFETCH(QString, path);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    // Blank and absolute paths are used as they are, because joining them to the folder would make
    // a blank path no longer blank. The rest land in the temporary folder, where "." is the folder
    // itself.
    const QString full = path.startsWith(QLatin1Char('/')) || path.trimmed().isEmpty() ? path : dir.filePath(path);
    savefile::Appender appender;
    // The list is built in full before the loop starts, so all four ways of writing have run by
    // the first check. They must give the same reason for the same path.
    for (const QString &failure : {AppendRecord(full, QStringLiteral("\"x\"\r\n")), ClearFile(full),
                                   exportText(full, QStringLiteral("x")),
                                   AppendRecord(appender, full, QStringLiteral("\"x\"\r\n"))}) {
        QVERIFY2(failure.contains(reason), qPrintable(failure));
    }
    // None of the four calls may create the missing folder as a side effect.
    if (path.startsWith(QLatin1String("missing")))
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("missing"))));
}

void tst_logfile::exportPath_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("used");
    QTest::newRow("no extension") << "/d/history" << "/d/history.txt";
    QTest::newRow(".txt kept") << "/d/history.txt" << "/d/history.txt";
    // The comparison is case-sensitive, so .TXT does not count as the extension. As with .csv
    // below, .txt is added and the chosen name is kept whole.
    QTest::newRow("upper case gets another") << "/d/history.TXT" << "/d/history.TXT.txt";
    QTest::newRow("other extension") << "/d/history.csv" << "/d/history.csv.txt";
}

void tst_logfile::exportPath()
{
    QFETCH(QString, chosen);
    QTEST(ExportPath(chosen), "used");
}

// The tests run without an application object. The moc file is included below because the Q_OBJECT
// class is defined in this source file and not in a header.
QTEST_APPLESS_MAIN(tst_logfile)
#include "tst_logfile.moc"
