// Other programs' CSV files as the trend page reads them: the layout guessed
// from the first bytes (separator, decimal comma, time column and form, value
// columns) for files as spreadsheets and data loggers write them, the
// readings they give, the files refused, and the whole load on the loader's
// threads into the same curves as our log.

#include <QtTest>
#include <QStringEncoder>
#include <cmath>

#include "trend/CsvImport.h"
#include "trend/LogLoader.h"
#include "trend/TrendSeries.h"

using namespace trend;

namespace {

// Seconds since the epoch for a wall-clock time in the machine's own zone, with milliseconds as
// the fraction. Stamps without a zone are expected to be read as local time, so expectations built
// here hold wherever the tests run; 250 ms adds 0.25.
double Local(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms)).toMSecsSinceEpoch() / 1000.0;
}

// Reads the bytes in one call with a given layout, as a file that is complete. The counts belong
// to the caller, who checks read and skipped lines beside the readings returned.
std::vector<Reading> ReadAll(const QByteArray &bytes, const CsvLayout &layout, LogCounts &counts)
{
    std::vector<Reading> out;
    const CsvReader reader(layout);
    ReadCsvLines(bytes, true, reader, out, counts);
    return out;
}

QByteArray Gb18030(const QString &text)
{
    // GB18030 is not among the encodings QStringConverter has built in, so finding it by name
    // depends on what the Qt build supports, such as ICU.
    QStringEncoder encoder("GB18030");
    return encoder.encode(text);
}

} // namespace

// QtTest runs the private slots as tests; a slot with the suffix _data only fills the table for
// the slot of the same name, which then runs once per row. A new test must be declared here to
// run.
class tst_csvimport : public QObject {
    Q_OBJECT
private slots:
    void guessesAndReads_data();
    void guessesAndReads();
    void refused_data();
    void refused();
    void aLayoutChosenByHand();
    void quotedCellsAndBlanks();
    void rememberedChoiceRoundTrip();
    void loadedOnTheLoadersThreads();
    void loaderRefusesWhole_data();
    void loaderRefusesWhole();
};

void tst_csvimport::guessesAndReads_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<char>("separator");
    QTest::addColumn<bool>("decimalComma");
    QTest::addColumn<int>("timeColumn");
    QTest::addColumn<bool>("twoColumns");
    QTest::addColumn<int>("form");
    // Rows that give a reading: the header, and lines without a time, are not counted.
    QTest::addColumn<int>("readings");
    QTest::addColumn<double>("firstTime");
    QTest::addColumn<double>("first1"); // channel 1's first value
    QTest::addColumn<double>("first2"); // channel 2's first value (NaN: none)

    const double nan = std::nan("");
    // The forms go through the table as plain ints, so the enum needs no metatype registration for
    // QFETCH.
    const int ymd = int(CsvTimeForm::YearMonthDay), dmy = int(CsvTimeForm::DayMonthYear),
              mdy = int(CsvTimeForm::MonthDayYear);
    // The values start in the third column, since date and time take the first two. The second row
    // ends in an empty cell and still counts, which makes 3 readings.
    QTest::newRow("Excel (German): BOM, ';', date and time in two columns, decimal comma")
        << QByteArray("\xEF\xBB\xBF"
                      "Datum;Uhrzeit;Temp 1;Temp 2\r\n"
                      "05.03.2024;14:07:09;21,5;22,0\r\n"
                      "05.03.2024;14:07:10;21,6;\r\n"
                      "05.03.2024;14:07:11;-3,25;22,1\r\n")
        << ';' << true << 0 << true << dmy << 3 << Local(2024, 3, 5, 14, 7, 9) << 21.5 << 22.0;
    // The summary row has a word where the time belongs, so only 2 of the 4 lines are readings.
    QTest::newRow("Excel: ';', one time column, decimal comma, a summary row")
        << QByteArray("Zeit;T1;T2\r\n05.03.2024 14:07:09;21,5;-0,5\r\n05.03.2024 14:07:10;21,75;0,0\r\n"
                      "Mittelwert;21,6;-0,25\r\n")
        << ';' << true << 0 << false << dmy << 2 << Local(2024, 3, 5, 14, 7, 9) << 21.5 << -0.5;
    QTest::newRow("ISO times with T and milliseconds, comma, LF")
        << QByteArray("time,ch1,ch2\n2024-03-05T14:07:09.250,21.5,22\n2024-03-05T14:07:10.250,21.6,22.1\n")
        << ',' << false << 0 << false << ymd << 2 << Local(2024, 3, 5, 14, 7, 9, 250) << 21.5 << 22.0;
    // The expected time is built in UTC and not with Local(), so that the Z must be honoured in
    // whatever zone the test runs.
    QTest::newRow("ISO times in UTC")
        << QByteArray("time,t\n2024-03-05T06:07:09Z,21.5\n2024-03-05T06:07:10Z,21.5\n")
        << ',' << false << 0 << false << ymd << 2
        << QDateTime(QDate(2024, 3, 5), QTime(6, 7, 9), Qt::UTC).toMSecsSinceEpoch() / 1000.0 << 21.5 << nan;
    // 14:07:09 at +08:00 is 06:07:09 UTC, the same instant as the first reading of the row above.
    QTest::newRow("ISO times with an offset")
        << QByteArray("time,t\n2024-03-05 14:07:09+08:00,21.5\n")
        << ',' << false << 0 << false << ymd << 1
        << QDateTime(QDate(2024, 3, 5), QTime(6, 7, 9), Qt::UTC).toMSecsSinceEpoch() / 1000.0 << 21.5 << nan;
    // The running number is numeric too, so the guess gives it to channel 1: the first values are
    // 1.0 and then 21.5, not 21.5 and 20.0.
    QTest::newRow("yyyy/M/d H:mm:ss, the time in the second column")
        << QByteArray("No.,Time,CH1,CH2\r\n1,2024/3/5 4:07:09,21.5,20.0\r\n2,2024/3/5 4:07:10,21.5,20.0\r\n")
        << ',' << false << 1 << false << ymd << 2 << Local(2024, 3, 5, 4, 7, 9) << 1.0 << 21.5;
    QTest::newRow("Unix seconds, tab")
        << QByteArray("ts\ttemp\thumidity\n1709647629\t21.5\t40\n1709647630\t21.6\t41\n")
        << '\t' << false << 0 << false << int(CsvTimeForm::UnixSeconds) << 2 << 1709647629.0 << 21.5 << 40.0;
    // There is no header, so the first line is already a reading. 1709647629500 ms becomes
    // 1709647629.5 s; taken for seconds it would be a thousand times too large.
    QTest::newRow("Unix milliseconds, ';', decimal comma")
        << QByteArray("1709647629500;21,5\n1709647630500;21,6\n")
        << ';' << true << 0 << false << int(CsvTimeForm::UnixMillis) << 2 << 1709647629.5 << 21.5 << nan;
    // The commas in "Temp, °C" and in the note must not split cells, and the note's text leaves
    // channel 2 without a value. The literal is broken before the C because C is a hex digit and
    // would otherwise join the \xB0 escape.
    QTest::newRow("quoted fields with the separator inside")
        << QByteArray("\"Time\",\"Temp, \xC2\xB0""C\",\"Note\"\r\n\"2024-03-05 14:07:09\",\"21.5\",\"door \"\"open\"\", cold\"\r\n")
        << ',' << false << 0 << false << ymd << 1 << Local(2024, 3, 5, 14, 7, 9) << 21.5 << nan;
    // A run of blanks is one separator. The blank inside the stamp splits it as well, so date and
    // time arrive as two cells and the two-column flag is expected to be true.
    QTest::newRow("blanks between the cells")
        << QByteArray("2024-03-05 14:07:09   21.5  22.0\n2024-03-05 14:07:10   21.6  22.1\n")
        << ' ' << false << 0 << true << ymd << 2 << Local(2024, 3, 5, 14, 7, 9) << 21.5 << 22.0;
    // 25 cannot be a month, which leaves month first as the only order that fits; 2:07 PM must
    // come out as 14:07.
    QTest::newRow("US month/day/year with PM")
        << QByteArray("Date,Value\n03/25/2024 2:07:09 PM,21.5\n03/25/2024 2:07:10 PM,21.5\n")
        << ',' << false << 0 << false << mdy << 2 << Local(2024, 3, 25, 14, 7, 9) << 21.5 << nan;
    QTest::newRow("GB18030 header, CR only")
        << Gb18030(QStringLiteral("时间,温度1,温度2\r2024-03-05 14:07:09,21.5,22.5\r"))
        << ',' << false << 0 << false << ymd << 1 << Local(2024, 3, 5, 14, 7, 9) << 21.5 << 22.5;
}

void tst_csvimport::guessesAndReads()
{
    QFETCH(QByteArray, bytes);
    QFETCH(char, separator);
    QFETCH(bool, decimalComma);
    QFETCH(int, timeColumn);
    QFETCH(bool, twoColumns);
    QFETCH(int, form);
    QFETCH(int, readings);
    QFETCH(double, firstTime);
    QFETCH(double, first1);
    QFETCH(double, first2);

    // The guess is checked field by field, then the same layout drives the real reader below. Both
    // must find the same number of readings, so a preview that promises rows the reader cannot
    // deliver fails here.
    const CsvPreview preview = PreviewCsv(bytes, true);
    QVERIFY2(preview.problem.isEmpty(), qPrintable(preview.problem));
    const CsvLayout &l = preview.layout;
    QCOMPARE(l.separator, separator);
    QCOMPARE(l.decimalComma, decimalComma);
    QCOMPARE(l.timeColumn, timeColumn);
    QCOMPARE(l.timeInTwoColumns, twoColumns);
    QCOMPARE(int(l.timeForm), form);
    QCOMPARE(preview.rowsRead, readings);

    LogCounts counts;
    const std::vector<Reading> read = ReadAll(bytes, l, counts);
    // QCOMPARE leaves the test on a mismatch, so read[0] below is reached only when the expected
    // readings are there; each row of the table expects at least one.
    QCOMPARE(int(read.size()), readings);
    QCOMPARE(counts.read, readings);
    QCOMPARE(read[0].time, firstTime);
    QCOMPARE(double(read[0].celsius[0]), first1);
    if (std::isnan(first2))
        QVERIFY(std::isnan(read[0].celsius[1]));
    else
        QCOMPARE(double(read[0].celsius[1]), first2);
    // Channels without a column have no value; nothing is made up.
    QVERIFY(std::isnan(read[0].celsius[7]));
}

void tst_csvimport::refused_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // Whether the bytes are the complete file or just its beginning.
    QTest::addColumn<bool>("whole");
    QTest::addColumn<QString>("said");
    QTest::addColumn<bool>("dialogHelps"); // columns were found: a choice by hand may read it

    // The length is given because the data holds NUL bytes; without it QByteArray would stop at
    // the first one, after 8 of the 16 bytes.
    QByteArray binary("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    QTest::newRow("binary") << binary << true << QStringLiteral("不是文本文件") << false;
    // No line end lies within the limit, and the bytes are passed as the start of a longer file.
    QTest::newRow("a line too long") << QByteArray(kCsvLineLimit + 10, 'x') << false << QStringLiteral("行过长") << false;
    QTest::newRow("one column of words") << QByteArray("hello\nworld\n") << true << QStringLiteral("找不到分隔的列") << false;
    QTest::newRow("no time column") << QByteArray("a,b\n1,2\n3,4\n") << true << QStringLiteral("找不到时间列") << true;
    // The time column is found here, but "on" and "off" are no numbers, so no column is left to
    // fill a channel.
    QTest::newRow("no value column") << QByteArray("time,x\n2024-03-05 14:07:09,on\n2024-03-05 14:07:10,off\n")
                                     << true << QStringLiteral("没有选择数值列") << true;
    QTest::newRow("empty") << QByteArray("\xEF\xBB\xBF\r\n\r\n") << true << QStringLiteral("没有数据行") << false;
}

void tst_csvimport::refused()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, whole);
    QFETCH(QString, said);
    QFETCH(bool, dialogHelps);
    const CsvPreview preview = PreviewCsv(bytes, whole);
    // Just the telling part of the message is compared, so the wording around it may change.
    QVERIFY2(preview.problem.contains(said), qPrintable(preview.problem));
    QCOMPARE(preview.columns > 0, dialogHelps);
}

void tst_csvimport::aLayoutChosenByHand()
{
    // A time form no guess knows, typed as a Qt date-time format.
    const QByteArray bytes("Zeit;Wert\n05 Mar 2024 14h07m09;21,5\n05 Mar 2024 14h07m10;21,5\n");
    const CsvPreview guess = PreviewCsv(bytes, true);
    QVERIFY(guess.problem.contains(QStringLiteral("找不到时间列")));
    QCOMPARE(guess.titles, QStringList({QStringLiteral("第1列"), QStringLiteral("第2列")}));
    // The failed guess still hands back what it did find: the separator and decimal comma are used
    // below without being set again.
    CsvLayout layout = guess.layout;
    layout.timeForm = CsvTimeForm::QtFormat;
    // The quoted h and m are literal letters of the stamp; unquoted they would be read as hour and
    // minute fields.
    layout.qtFormat = QStringLiteral("dd MMM yyyy HH'h'mm'm'ss");
    // The index is the channel and the value the column, both from 0: channel 3 reads the second
    // column.
    layout.channelColumn[2] = 1;
    const CsvPreview chosen = PreviewCsv(bytes, true, layout);
    QVERIFY2(chosen.problem.isEmpty(), qPrintable(chosen.problem));
    QCOMPARE(chosen.rowsRead, 2);
    QCOMPARE(chosen.values, 2);
    // Once the time form is known, the first line is recognised as a header and its words join the
    // column titles, which were bare numbers in the guess.
    QCOMPARE(chosen.titles[0], QStringLiteral("第1列（Zeit）"));
    LogCounts counts;
    const std::vector<Reading> read = ReadAll(bytes, layout, counts);
    QCOMPARE(int(read.size()), 2);
    QCOMPARE(counts.skipped, 1); // the header
    QCOMPARE(read[1].time, Local(2024, 3, 5, 14, 7, 10));
    QCOMPARE(read[1].celsius[2], 21.5f);
    QVERIFY(std::isnan(read[1].celsius[0]));
    // The point where a comma is the decimal sign reads nothing: no value, not 215.
    layout.decimalComma = false;
    QCOMPARE(PreviewCsv(bytes, true, layout).values, 0);
    QVERIFY(PreviewCsv(bytes, true, layout).problem.contains(QStringLiteral("小数")));
}

void tst_csvimport::quotedCellsAndBlanks()
{
    std::vector<QByteArray> unquoted;
    // The cells are views that own no bytes, so each is copied into a QString while the line and
    // the unquoted buffer are still alive.
    const auto cells = [&](const QByteArray &line, char separator) {
        QStringList out;
        for (const QByteArrayView cell : SplitCsvLine(line, separator, unquoted))
            out << QString::fromUtf8(cell);
        return out;
    };
    // Blanks around a quoted cell are dropped, a doubled quote becomes one, and the comma at the
    // end opens a last, empty cell.
    QCOMPARE(cells("a, \"b,c\" ,\"say \"\"hi\"\"\",", ','), QStringList({"a", "b,c", "say \"hi\"", ""}));
    // With a blank as separator a tab separates as well, and blanks at either end make no empty
    // cells.
    QCOMPARE(cells("  1  2\t3  ", ' '), QStringList({"1", "2", "3"}));
    QCOMPARE(cells("\xEF\xBB\xBFx;y", ';'), QStringList({"x", "y"}));
    // Values: no value for text, an empty cell, not-a-number or infinity.
    CsvLayout layout;
    const CsvReader reader(layout);
    QCOMPARE(reader.value("21.5"), std::optional<double>(21.5));
    QCOMPARE(reader.value(" +1e1 "), std::optional<double>(10.0));
    // "1,5" fails because the default layout has a decimal point. 1e51 is a valid double but lies
    // beyond the range of a float.
    for (const char *bad : {"", "nan", "inf", "1,5", "0x10", "21.5 °C", "-", "1e51"})
        QVERIFY2(!reader.value(bad), bad);
    // Times: impossible dates and clock times are none.
    for (const char *bad : {"2024-02-30 10:00:00", "2024-03-05 24:00:00", "2024-03-05 10:60:00", "24-03-05 10:00:00",
                            "2024-03-05 10:00:00 extra"})
        QVERIFY2(!CsvReader::Time(bad, CsvTimeForm::YearMonthDay), bad);
    // A date alone means midnight; below, single digits and missing seconds are accepted.
    QCOMPARE(CsvReader::Time("2024-03-05", CsvTimeForm::YearMonthDay), std::optional<double>(Local(2024, 3, 5, 0, 0, 0)));
    QCOMPARE(CsvReader::Time("5.3.2024 9:05", CsvTimeForm::DayMonthYear), std::optional<double>(Local(2024, 3, 5, 9, 5, 0)));
}

void tst_csvimport::rememberedChoiceRoundTrip()
{
    CsvLayout layout;
    layout.separator = '\t';
    layout.decimalComma = true;
    layout.timeColumn = 2;
    layout.timeInTwoColumns = true;
    layout.timeForm = CsvTimeForm::QtFormat;
    layout.qtFormat = QStringLiteral("dd.MM.yyyy HH:mm");
    // One entry per channel, -1 for a channel without a column; channel 8 takes a column before
    // those of channels 1 and 2, so order must survive too.
    layout.channelColumn = {4, 5, -1, -1, -1, -1, -1, 3};
    // For a guessed layout only the flag is compared; a layout chosen by hand must come back equal
    // in full.
    for (const bool guessed : {false, true}) {
        const auto back = ParseCsvLayoutJson(CsvLayoutJson(layout, guessed));
        QVERIFY(back);
        QCOMPARE(back->second, guessed);
        if (!guessed)
            QVERIFY(back->first == layout);
    }
    // Text that cannot give a full layout gives none at all. The last entry has a separator, time
    // column and form, but one channel column where a layout holds eight.
    for (const char *bad : {"", "{", "[]", "{\"separator\":\"x\"}",
                            "{\"separator\":\",\",\"time_column\":0,\"time_form\":\"ymd\",\"channel_columns\":[1]}"})
        QVERIFY2(!ParseCsvLayoutJson(bad), bad);
}

void tst_csvimport::loadedOnTheLoadersThreads()
{
    // Larger than a piece of the loader, so lines are cut between pieces.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("export.csv"));
    QByteArray bytes("\xEF\xBB\xBF"
                     "Datum;Uhrzeit;K1;K2\r\n");
    // About 1.26 MB in all. At one row a second the last stamp is 11:06:39, so the date never
    // changes.
    const int rows = 40000;
    for (int i = 0; i < rows; ++i) {
        const QDateTime t = QDateTime(QDate(2024, 3, 5), QTime(0, 0)).addSecs(i);
        // Channel 1 runs from 0,5 to 99,5 and starts over every 100 rows; channel 2 is empty in
        // every tenth row.
        bytes += t.toString(QStringLiteral("dd.MM.yyyy;HH:mm:ss")).toLatin1() + ';' + QByteArray::number(i % 100) + ",5;"
            + (i % 10 == 0 ? QByteArray() : QByteArray("-1,25")) + "\r\n";
    }
    {
        // The braces close the file, which flushes it, before the loader opens the same path.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // As a log: told to be none, with its first bytes for the dialog.
    const LoadedLog asLog = LoadLog(path, QLocale());
    QVERIFY(asLog.notALog);
    QVERIFY(!asLog.series);
    QCOMPARE(asLog.head, bytes.left(kHeadBytes));
    QVERIFY(!asLog.headIsWholeFile);

    // The preview works from the head alone, whose last line may be cut; the flag tells it that
    // more follows.
    const CsvPreview preview = PreviewCsv(asLog.head, asLog.headIsWholeFile);
    QVERIFY2(preview.problem.isEmpty(), qPrintable(preview.problem));
    // The layout passed by pointer makes the loader read the file as CSV instead of as our log.
    const LoadedLog log = LoadLog(path, QLocale(), {}, LoadWorkers(), &preview.layout);
    QCOMPARE(log.failure, QString());
    QVERIFY(log.series);
    // Exact counts show that no line is lost, doubled or torn where two pieces meet; the one
    // skipped is the header.
    QCOMPARE(log.counts.read, rows);
    QCOMPARE(log.counts.skipped, 1);
    const TrendSeries &s = *log.series;
    QCOMPARE(s.size(), rows);
    // The samples cover both ends and the middle. Row 12345 is 03:25:45 with 45.5 in channel 1 and
    // -1.25 in channel 2, while row 0 has no value in channel 2.
    for (int i : {0, 1, 12345, rows - 1}) {
        QCOMPARE(s.time(i), Local(2024, 3, 5, 0, 0, 0) + i);
        QCOMPARE(s.value(0, i), i % 100 + 0.5);
        if (i % 10 == 0)
            QVERIFY(std::isnan(s.value(1, i)));
        else
            QCOMPARE(s.value(1, i), -1.25);
    }
    QCOMPARE(s.extent(0, 0, s.size()).high, 99.5f);
}

void tst_csvimport::loaderRefusesWhole_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("said");
    QTest::newRow("no time read") << QByteArray("a,b\nx,1\ny,2\n") << QStringLiteral("读出时间");
    QTest::newRow("no value read") << QByteArray("2024-03-05 14:07:09,x\n2024-03-05 14:07:10,y\n")
                                   << QStringLiteral("没有读出任何数值");
    // Good lines stand on both sides of the long one, yet the load must fail as a whole and not
    // keep the readings around it.
    QByteArray longLine("2024-03-05 14:07:09,1\n");
    longLine += QByteArray(kCsvLineLimit * 3, '7');
    longLine += "\n2024-03-05 14:07:10,2\n";
    QTest::newRow("a line too long") << longLine << QStringLiteral("超过");
}

void tst_csvimport::loaderRefusesWhole()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, said);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("other.csv"));
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // The layout is set directly, without a preview, so the refusal has to come from the loader
    // itself.
    CsvLayout layout;
    layout.channelColumn[0] = 1;
    const LoadedLog log = LoadLog(path, QLocale(), {}, LoadWorkers(), &layout);
    QVERIFY2(log.failure.contains(said), qPrintable(log.failure));
    QVERIFY(!log.series);
}

// Runs on QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(tst_csvimport)
#include "tst_csvimport.moc"
