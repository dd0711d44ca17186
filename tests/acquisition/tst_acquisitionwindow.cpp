// The reading, the loop, the log and the history page in the real window:
// bytes over a pseudo-terminal, the simulator for loops, real files.

#include <QtTest>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <memory>
#include <unistd.h>

#include "acquisition/HistoryExporter.h"
#include "acquisition/HistoryLoader.h"
#include "acquisition/LogFile.h"
#include "acquisition/Temperatures.h"
#include "acquisition/AcquisitionController.h"
#include "app/frmMain.h"
#include "link/SerialLink.h"
#include "sim/PtyModule.h"
#include "support/TestSupport.h"

using testsupport::ProgramDir;
using testsupport::PtyPair;
using testsupport::RecordingSink;
using testsupport::FileSizeLimit;
using testsupport::ScriptedDialogs;

namespace {

// Station 2, function 3, start register 0, count 2, then a two-byte checksum: the request the
// acquisition page sends when none of its boxes has been changed.
const QByteArray kDefaultRequest = QByteArray::fromHex("020300000002C438");
// The byte count 04 announces two registers of tenths of a degree: 00FA is 250, shown as 25.0, and
// 0105 is 261, shown as 26.1. The last two bytes are the checksum.
const QByteArray kDefaultReply = QByteArray::fromHex("02030400FA01052891");

using OnPty = testsupport::PtyWindow;
using OnSim = testsupport::SimWindow;

// A window with no device behind its port.
struct Unplugged {
    // Members are destroyed in reverse order, so the window goes first while the sink and the
    // folder still exist. Keep this order: the window may use both until it is gone, and a test
    // may read the sink after resetting the window.
    RecordingSink sink;
    ProgramDir dir;
    std::unique_ptr<frmMain> w;
    Unplugged()
    {
        // Port 12 is linked to a path that does not exist, so the port named in comm.set cannot be
        // opened. Both must be in place before the window is built on this folder.
        dir.linkPort(12, dir.file(QStringLiteral("nothing-here")));
        dir.write(QStringLiteral("comm.set"), "12,19200\r\n");
        w = std::make_unique<frmMain>(dir.path());
        // Whatever building the window reported is dropped here, so tests can count messages from
        // zero.
        sink.clear();
    }
};

// A file that cannot be opened reads as empty. A caller that must tell a missing file from an
// empty one has to check for existence itself; polling for content may start before the file has
// been created.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The checks return from this helper only. After a failure the calling test is marked as failed
// but runs on to its next statement.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// True while "生成TXT" is still writing its file.
bool exporting(const frmMain &w)
{
    // The exporter is looked up among the window's children at each call, and having none counts
    // as not exporting. The window must still exist, so this may not be called after it has been
    // reset.
    const auto *exporter = w.findChild<acquisition::HistoryExporter *>();
    return exporter && exporter->isExporting();
}

// A log of at least `bytes` bytes with multi-byte characters and lines of
// varying length.
QByteArray logOf(qsizetype bytes)
{
    QByteArray content;
    // The content depends on nothing but the size asked for, so a second call with the same
    // argument gives the same bytes to compare with. Whole lines are added until the size is
    // reached, so the result may run over by part of a line. Between 0 and 10 letters of padding
    // shift the line ends against any fixed slice size.
    for (int i = 0; content.size() < bytes; ++i)
        content += "\"2024/3/5 14:07:09   1#:" + QByteArray::number(i % 4000) + ".5 2#:26.1 温度℃ "
            + QByteArray(i % 11, 'x') + "    \"\r\n";
    return content;
}

// Loads `content` through "打开文件" and waits until it is all in the box.
void loadIntoHistory(frmMain &w, const QByteArray &content)
{
    // The file goes to the path now in the box, which is also the log's path, and replaces what
    // was there. The button then loads that same path.
    writeFile(w.pageHistory->txtFilePath->text(), content);
    w.pageHistory->cmdOpenFile->click();
    QTRY_VERIFY_WITH_TIMEOUT(!w.pageHistory->HistoryLoading(), 120000);
}

// The files in a folder, temporary ones included.
QStringList filesIn(const QString &folder)
{
    // Hidden files are included because a temporary file may have a hidden name. Sorting by name
    // lets two snapshots of a folder be compared directly.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// The time stamp a log line starts with, read back with the locale that wrote it.
QDateTime stampOf(const QString &stamp)
{
    // The default locale supplies both the short date format and the time format, so the result is
    // valid only while the default is the one the line was written under.
    const QLocale locale;
    return locale.toDateTime(stamp, locale.dateFormat(QLocale::ShortFormat) + QLatin1Char(' ')
                                        + logfile::TimeWithSecondsFormat(locale));
}

} // namespace

// Qt Test calls the private slots in the order declared. A slot ending in _data supplies the rows
// for the slot of the same name without that ending, which then runs once per row. Each test
// builds its own window, so no test depends on what an earlier one left behind.
class tst_acquisitionwindow : public QObject {
    Q_OBJECT
private slots:
    void defaultReadingOverRawPty();
    void decoderFillsBoxesAndColours_data();
    void decoderFillsBoxesAndColours();
    void refusedReadingsSendNothing_data();
    void refusedReadingsSendNothing();
    void refusedPeriodsAreNotApplied_data();
    void refusedPeriodsAreNotApplied();
    void counterWrapsPast65535();
    void loopStartsAndStops();
    void shortPeriodNeverStacksWaits();
    void clickDuringAWaitRunsAfterIt();
    void loggedLoopWritesDocumentedLines();
    void emptyOutputLine();
    void logFailureIsToldOnceAndRecovers();
    void changingPathRedirectsTheLog();
    void chooseFileDialog();
    void clearThenOpenThenExport();
    void exportRoundTripsAFileByteForByte_data();
    void exportRoundTripsAFileByteForByte();
    void exportNeverOverwritesUnasked();
    void unusableFilesChangeNothing();
    void loadingLargeFileKeepsWindowAlive();
    void exportKeepsEveryLineEnd_data();
    void exportKeepsEveryLineEnd();
    void exportingLargeTextKeepsWindowAlive();
    void failedExportLeavesChosenFileAlone_data();
    void failedExportLeavesChosenFileAlone();
    void abandonedExportLeavesChosenFileAlone_data();
    void abandonedExportLeavesChosenFileAlone();
    void oversizedFileIsRefused();
};

void tst_acquisitionwindow::defaultReadingOverRawPty()
{
    OnPty b;
    QVERIFY(b.w->MSComm1);
    // All eight boxes get a value the reply does not contain, so a box the reading did not write
    // can be told from one it did.
    for (QLineEdit *box : b.w->pageAcquisition->txtValue)
        box->setText(QStringLiteral("7.7"));
    // The answer is scheduled before the click, because it has to be given from the event loop
    // while the reading waits. It is sent only if the eight bytes match exactly; for any other
    // request the module stays silent and the checks below fail.
    QTimer::singleShot(40, [&b] {
        if (b.pty.receive(8, 100) == kDefaultRequest)
            b.pty.send(kDefaultReply);
    });
    b.w->pageAcquisition->comDoOnce_Click();
    QVERIFY(testsupport::WaitForLine(*b.w));
    // The command box shows the bytes sent, as hexadecimal pairs with a blank after each one, the
    // last included.
    QCOMPARE(b.w->txtCommand->text(), QStringLiteral("02 03 00 00 00 02 C4 38 "));
    QCOMPARE(b.w->pageAcquisition->txtValue[0]->text(), QStringLiteral("25.0"));
    QCOMPARE(b.w->pageAcquisition->txtValue[1]->text(), QStringLiteral("26.1"));
    QCOMPARE(ForeColor(b.w->pageAcquisition->txtValue[0]), QColor(Qt::black));
    QCOMPARE(ForeColor(b.w->pageAcquisition->txtValue[1]), QColor(Qt::black));
    // Two registers were asked for, so boxes 2 to 7 keep their old text. Their red colour is the
    // mark of a value not renewed by the latest reading.
    for (int i = 2; i < 8; ++i) {
        QCOMPARE(b.w->pageAcquisition->txtValue[i]->text(), QStringLiteral("7.7"));
        QCOMPARE(ForeColor(b.w->pageAcquisition->txtValue[i]), QColor(Qt::red));
    }
    QCOMPARE(b.w->pageAcquisition->txtOutPut->text(), QStringLiteral("1#:25.0 2#:26.1 "));
    QCOMPARE(ForeColor(b.w->pageAcquisition->txtOutPut), QColor(Qt::black));
    QVERIFY(b.sink.shown.isEmpty());
}

void tst_acquisitionwindow::decoderFillsBoxesAndColours_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QStringList>("boxes"); // "" = untouched, stays red
    QTest::addColumn<QString>("line");
    QTest::newRow("count 2") << kDefaultReply << "C" << QStringList{"25.0", "26.1", "", "", "", "", "", ""}
                             << "1#:25.0 2#:26.1 ";
    // Values are signed only above 40000. 9C40 is 40000 and reads 4000.0, while 9C41 is 40001,
    // minus 65536 gives -25535, and reads -2553.5. FFEC is likewise -20, or -2.0. FFFF is no
    // temperature: its box shows a plain "0" in black, and 5# is missing from the output line. The
    // register 0000 is a real 0.0 and stays in the line.
    QTest::newRow("count 8") << QByteArray::fromHex("02031000FA01059C409C41FFFF0000FFEC01001AA1") << "C"
                             << QStringList{"25.0", "26.1", "4000.0", "-2553.5", "0", "0.0", "-2.0", "25.6"}
                             << "1#:25.0 2#:26.1 3#:4000.0 4#:-2553.5 6#:0.0 7#:-2.0 8#:25.6 ";
    // There are only eight boxes, so registers 9 and 10 go back to the first two: 0009 replaces
    // 0.1 with 0.9 and 0010, which is 16, replaces 0.2 with 1.6. The output line keeps all ten
    // values and starts its numbering again at 1#.
    QTest::newRow("count 10") << QByteArray::fromHex("0203140001000200030004000500060007000800090010AAAA") << "C"
                              << QStringList{"0.9", "1.6", "0.3", "0.4", "0.5", "0.6", "0.7", "0.8"}
                              << "1#:0.1 2#:0.2 3#:0.3 4#:0.4 5#:0.5 6#:0.6 7#:0.7 8#:0.8 1#:0.9 2#:1.6 ";
    // The same bytes with a decimal comma: both the boxes and the output line follow the locale.
    QTest::newRow("German") << kDefaultReply << "de_DE" << QStringList{"25,0", "26,1", "", "", "", "", "", ""}
                            << "1#:25,0 2#:26,1 ";
}

void tst_acquisitionwindow::decoderFillsBoxesAndColours()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, locale);
    QFETCH(QStringList, boxes);
    Unplugged b;
    const QLocale saved;
    // The default locale belongs to the whole process. It is changed only around decoding and
    // display, and put back before the first check, because a failing check returns at once and
    // would leave the row's locale to the tests after it.
    QLocale::setDefault(QLocale(locale));
    // This turns the boxes red, as at the start of a real reading. Without it the boxes left out
    // by the reply would not show the colour checked below.
    b.w->pageAcquisition->MarkTemperaturesWaiting();
    acquisition::TemperatureReading reading;
    reading.outcome = bus::Outcome::Valid;
    // The register count comes from the reply's length: five bytes are station, function, byte
    // count and checksum, and each register takes two. The 9-byte reply gives (9 - 5) / 2 = 2, the
    // 25-byte one gives 10. The request has to agree with the reply for it to be decoded.
    reading.request = {2, 3, 0, std::uint8_t((reply.size() - 5) / 2)};
    reading.decoded = message::temperature_read::Decode(reply, reading.request, QLocale());
    b.w->pageAcquisition->ShowTemperatureReading(reading);
    QLocale::setDefault(saved);
    for (int i = 0; i < 8; ++i) {
        // An empty entry stands for a box the reply did not reach. In a new window such a box
        // still holds "0", so only the red colour tells it from the "0" that FFFF produces.
        QCOMPARE(b.w->pageAcquisition->txtValue[i]->text(), boxes[i].isEmpty() ? QStringLiteral("0") : boxes[i]);
        QCOMPARE(ForeColor(b.w->pageAcquisition->txtValue[i]), boxes[i].isEmpty() ? QColor(Qt::red) : QColor(Qt::black));
    }
    QTEST(b.w->pageAcquisition->txtOutPut->text(), "line");
}

void tst_acquisitionwindow::refusedReadingsSendNothing_data()
{
    QTest::addColumn<QString>("station");
    QTest::addColumn<QString>("function");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("count");
    QTest::addColumn<QString>("message");
    // The rows sit just outside the accepted ranges: 0 and 251 for the station, 0 and 22 for the
    // count, 256 for the function, which is one byte in the request, and -1 for the start. Text
    // that is no number, an empty box included, has a message of its own, different from the one
    // for a number out of range.
    QTest::newRow("station abc") << "abc" << "3" << "0" << "2" << acquisition::kMsgNotNumeric;
    QTest::newRow("empty count") << "2" << "3" << "0" << "" << acquisition::kMsgNotNumeric;
    QTest::newRow("station 0") << "0" << "3" << "0" << "2" << acquisition::kMsgStationOrCount;
    QTest::newRow("station 251") << "251" << "3" << "0" << "2" << acquisition::kMsgStationOrCount;
    QTest::newRow("count 0") << "2" << "3" << "0" << "0" << acquisition::kMsgStationOrCount;
    QTest::newRow("count 22") << "2" << "3" << "0" << "22" << acquisition::kMsgStationOrCount;
    QTest::newRow("station 1000") << "1000" << "3" << "0" << "2" << acquisition::kMsgStationOrCount;
    QTest::newRow("function 256") << "2" << "256" << "0" << "2" << acquisition::kMsgFunction;
    QTest::newRow("start -1") << "2" << "3" << "-1" << "2" << acquisition::kMsgStart;
}

void tst_acquisitionwindow::refusedReadingsSendNothing()
{
    QFETCH(QString, station);
    QFETCH(QString, function);
    QFETCH(QString, start);
    QFETCH(QString, count);
    QFETCH(QString, message);
    OnPty b;
    b.sink.clear();
    b.w->pageAcquisition->txtStationID->setText(station);
    b.w->pageAcquisition->txtFunID->setText(function);
    b.w->pageAcquisition->txtStartID->setText(start);
    b.w->pageAcquisition->txtDataLength->setText(count);
    // A reading that gets as far as sending writes its bytes into this box, so the marker text
    // surviving shows that the refusal came earlier.
    b.w->txtCommand->setText(QStringLiteral("before"));
    b.w->pageAcquisition->comDoOnce->click();
    QVERIFY(testsupport::WaitForLine(*b.w));
    // Comparing the whole list also proves that there was exactly one message, and that a refused
    // reading does not go on to report a missing answer.
    QCOMPARE(b.sink.texts(), QStringList{message});
    QCOMPARE(b.sink.shown.first().title, QStringLiteral("系统提示"));
    QCOMPARE(b.w->txtCommand->text(), QStringLiteral("before"));
    // The other end of the line listens for 300 ms for a single byte; an empty result means that
    // not even part of a request went out.
    QCOMPARE(b.pty.receive(1, 300), QByteArray());
}

void tst_acquisitionwindow::refusedPeriodsAreNotApplied_data()
{
    QTest::addColumn<QString>("polling");
    QTest::addColumn<QString>("logging");
    QTest::addColumn<bool>("withLogging");
    QTest::addColumn<QString>("message");
    // The polling period is typed in milliseconds and the logging period in seconds, and both are
    // limited to 65535 ms. So 70000 is too long for the one, and 66, which is 66000 ms, is too
    // long for the other.
    QTest::newRow("loop: not a number") << "fast" << "3" << false << acquisition::kMsgPollingPeriod;
    QTest::newRow("loop: negative") << "-10" << "3" << false << acquisition::kMsgPollingPeriod;
    QTest::newRow("loop: above 65535") << "70000" << "3" << false << acquisition::kMsgPollingPeriod;
    QTest::newRow("logged: polling empty") << "" << "3" << true << acquisition::kMsgPollingPeriod;
    // The whole text has to be a number: "3s" is refused and not read as 3.
    QTest::newRow("logged: logging not a number") << "1000" << "3s" << true << acquisition::kMsgLoggingPeriod;
    QTest::newRow("logged: logging negative") << "1000" << "-1" << true << acquisition::kMsgLoggingPeriod;
    QTest::newRow("logged: logging above 65.535 s") << "1000" << "66" << true << acquisition::kMsgLoggingPeriod;
}

void tst_acquisitionwindow::refusedPeriodsAreNotApplied()
{
    QFETCH(QString, polling);
    QFETCH(QString, logging);
    QFETCH(bool, withLogging);
    QFETCH(QString, message);
    Unplugged b;
    // A running logged loop with its own periods and counter.
    b.w->pageAcquisition->txtTimerSet[0]->setText(QStringLiteral("30000"));
    // Forty seconds become 40000 ms in Timer2. Both periods are long enough that neither timer
    // fires while the test runs, so any change seen below comes from the refused click.
    b.w->pageAcquisition->txtTimerSet[1]->setText(QStringLiteral("40"));
    b.w->pageAcquisition->cmdGetAndSave_Click();
    // Starting a loop sets the counter back to 1, so a number put in by hand shows whether the
    // refused start touched it.
    b.w->panelLamps->lblCounter->setText(QStringLiteral("17"));
    QVERIFY(b.sink.shown.isEmpty());

    b.w->pageAcquisition->txtTimerSet[0]->setText(polling);
    b.w->pageAcquisition->txtTimerSet[1]->setText(logging);
    // The plain loop reads only the polling period and the logged loop reads both, which is why
    // the rows name the button to press. Both periods must be checked before either is applied, or
    // a bad logging period would leave a new polling period behind.
    if (withLogging)
        b.w->pageAcquisition->cmdGetAndSave->click();
    else
        b.w->pageAcquisition->cmdOneM->click();
    QCOMPARE(b.sink.texts(), QStringList{message});
    QCOMPARE(b.w->Timer1->Interval(), 30000);
    QCOMPARE(b.w->Timer2->Interval(), 40000);
    QVERIFY(b.w->Timer1->Enabled() && b.w->Timer1->isTicking());
    QVERIFY(b.w->Timer2->Enabled() && b.w->Timer2->isTicking());
    QCOMPARE(b.w->panelLamps->lblCounter->text(), QStringLiteral("17"));
    // Accepting the plain loop would have stopped the log and unticked this box. It stays ticked
    // because the refusal comes before any such change.
    QVERIFY(b.w->pageAcquisition->CheckSave->isChecked());
}

void tst_acquisitionwindow::counterWrapsPast65535()
{
    Unplugged b;
    // The highest number shown is 65536, not 65535: one tick takes 65535 to 65536, and the next
    // one starts again at 1.
    b.w->panelLamps->lblCounter->setText(QStringLiteral("65535"));
    // A tick's reading runs from the event loop, just after the tick.
    emit b.w->Timer1->Timer();
    QTRY_COMPARE_WITH_TIMEOUT(b.w->panelLamps->lblCounter->text(), QStringLiteral("65536"), 5000);
    // The first reading has to be over before the next tick is given, since a tick that meets a
    // busy line does not count as one of its own.
    QVERIFY(testsupport::WaitForLine(*b.w));
    emit b.w->Timer1->Timer();
    QTRY_COMPARE_WITH_TIMEOUT(b.w->panelLamps->lblCounter->text(), QStringLiteral("1"), 5000);
    // The port is not open: the boxes turn red, nothing is reported.
    QCOMPARE(ForeColor(b.w->pageAcquisition->txtValue[0]), QColor(Qt::red));
    QVERIFY(b.sink.shown.isEmpty());
}

// "存储数据" is ticked exactly while the log runs: "采集并存储" ticks it,
// "循环采集" and "停止采集" stop the log and untick it, unticking it stops
// the log, and ticking it by hand starts nothing.
void tst_acquisitionwindow::loopStartsAndStops()
{
    Unplugged b;
    acquisition::AcquisitionPage &page = *b.w->pageAcquisition;
    QVERIFY(!page.CheckSave->isChecked()); // nothing logs yet
    // A click by hand cannot start the log. The box goes back to unticked within the click, which
    // is why no event loop is needed before the check.
    page.CheckSave->click();
    QVERIFY(!page.CheckSave->isChecked());
    QVERIFY(!b.w->Timer2->isTicking());

    // Fractions of a millisecond are rounded to a whole interval: 49.5 is set as 50 further down.
    page.txtTimerSet[0]->setText(QStringLiteral("49.5"));
    page.txtTimerSet[1]->setText(QStringLiteral("5"));
    page.cmdGetAndSave->click();
    QVERIFY(page.CheckSave->isChecked());
    QCOMPARE(b.w->Timer2->Interval(), 5000);
    QVERIFY(b.w->Timer2->isTicking());
    page.cmdOneM->click();
    // The plain loop starts its counter at 1 again, and the later wait for 3 needs two more ticks
    // of 50 ms each.
    QCOMPARE(b.w->panelLamps->lblCounter->text(), QStringLiteral("1"));
    QCOMPARE(b.w->Timer1->Interval(), 50);
    QVERIFY(b.w->Timer1->isTicking());
    QVERIFY(!page.CheckSave->isChecked());
    QVERIFY(!b.w->Timer2->isTicking()); // the box unticked: the log stopped with it
    QTRY_VERIFY_WITH_TIMEOUT(b.w->panelLamps->lblCounter->text().toInt() >= 3, 5000);

    page.txtTimerSet[1]->setText(QStringLiteral("3"));
    page.cmdGetAndSave->click();
    QVERIFY(page.CheckSave->isChecked());
    QCOMPARE(b.w->Timer2->Interval(), 3000);
    QVERIFY(b.w->Timer2->isTicking());
    // Unticking ends the log alone. Timer1 must go on ticking, unlike after the stop button, which
    // ends both.
    page.CheckSave->click(); // unticked by the operator
    QVERIFY(!page.CheckSave->isChecked());
    QVERIFY(!b.w->Timer2->isTicking());
    QVERIFY(b.w->Timer1->isTicking()); // the loop goes on

    page.cmdGetAndSave->click();
    QVERIFY(page.CheckSave->isChecked());
    page.cmdStopOnce->click();
    QVERIFY(!page.CheckSave->isChecked());
    QVERIFY(!b.w->Timer1->Enabled() && !b.w->Timer1->isTicking());
    QVERIFY(!b.w->Timer2->Enabled() && !b.w->Timer2->isTicking());
    // The counter is compared over 200 ms, four periods of the 50 ms loop, so a tick still on its
    // way after the stop would show.
    const QString counter = b.w->panelLamps->lblCounter->text();
    QTest::qWait(200);
    QCOMPARE(b.w->panelLamps->lblCounter->text(), counter);
}

void tst_acquisitionwindow::shortPeriodNeverStacksWaits()
{
    OnSim b;
    QVERIFY2(b.start(), qPrintable(b.module.errorString()));
    QVERIFY(b.w->MSComm1->PortOpen());
    // Qt Test does not run its functions inside exec(), and qWait() handles events without one.
    // The base level here is therefore 0, and a higher number means that a QEventLoop was running
    // inside the program when a request arrived, which would let waits pile up on one another.
    int deepest = 0;
    int answered = 0;
    connect(&b.module, &sim::PtyModule::requestReceived, this,
            [&] { deepest = std::max(deepest, QThread::currentThread()->loopLevel()); });
    connect(&b.module, &sim::PtyModule::replySent, this, [&] { ++answered; });
    int heartbeats = 0;
    QTimer heartbeat;
    connect(&heartbeat, &QTimer::timeout, this, [&] { ++heartbeats; });
    heartbeat.start(50);

    b.w->pageAcquisition->txtTimerSet[0]->setText(QStringLiteral("1"));
    b.w->pageAcquisition->cmdOneM->click();
    QTest::qWait(2000);
    b.w->pageAcquisition->cmdStopOnce->click();
    // A reading may still be on the line when the loop is stopped. It has to end before the
    // requests are counted.
    QTRY_VERIFY_WITH_TIMEOUT(!b.w->LineBusy(), 2000);
    heartbeat.stop();

    const int requests = b.module.requestsReceived();
    qInfo("1 ms loop for 2 s: %d requests, %d answered, deepest wait nesting %d, %d heartbeats of 50 ms", requests,
          answered, deepest, heartbeats);
    QVERIFY(requests >= 2);
    // At most 2000 / 200 + 4 = 14 requests are allowed, while a 1 ms timer could tick up to 2000
    // times in that time. Ticks that come while a reading is under way must therefore be dropped
    // and not saved up.
    QVERIFY(requests <= 2000 / 200 + 4);
    QCOMPARE(deepest, 0); // no event loop of the program's own ran around a request
    // Each counted tick sent exactly one request.
    QCOMPARE(b.w->panelLamps->lblCounter->text().toInt() - 1, requests);
    // Two seconds have room for 40 heartbeats. Ten is a low bar for slow machines, but a loop that
    // blocked the window while waiting would miss it.
    QVERIFY(heartbeats >= 10); // the window kept handling events all along
    QVERIFY(b.sink.shown.isEmpty());
}

void tst_acquisitionwindow::clickDuringAWaitRunsAfterIt()
{
    OnSim b;
    QVERIFY2(b.start(), qPrintable(b.module.errorString()));
    int deepest = 0;
    connect(&b.module, &sim::PtyModule::requestReceived, this,
            [&] { deepest = std::max(deepest, QThread::currentThread()->loopLevel()); });
    bool clickedInside = false;
    // The second click is made from a timer, in the middle of the first reading's wait. The lambda
    // holds references to local variables, so it must have run before the function ends.
    QTimer::singleShot(50, [&] {
        // The state is noted before the click; otherwise the click itself could make the line
        // busy, and the test would pass without ever having clicked during a wait.
        clickedInside = b.w->LineBusy();
        b.w->pageAcquisition->comDoOnce->click();
        QVERIFY(testsupport::WaitForLine(*b.w));
    });
    b.w->pageAcquisition->comDoOnce_Click();
    QVERIFY(testsupport::WaitForLine(*b.w));
    QVERIFY(clickedInside);
    QTRY_COMPARE_WITH_TIMEOUT(b.module.requestsReceived(), 2, 3000);
    QTRY_VERIFY_WITH_TIMEOUT(!b.w->LineBusy(), 2000);
    // The extra time gives a wrongly repeated click the chance to send a third request before the
    // count is checked again.
    QTest::qWait(100);
    QCOMPARE(b.module.requestsReceived(), 2);
    QCOMPARE(deepest, 0); // no event loop of the program's own ran around a request
}

void tst_acquisitionwindow::loggedLoopWritesDocumentedLines()
{
    OnSim b;
    QVERIFY2(b.start(), qPrintable(b.module.errorString()));
    b.module.module().setTemperature(1, 25.0);
    b.module.module().setTemperature(2, -12.5);
    const QString log = b.dir.file(QStringLiteral("dataGet.txt"));
    QCOMPARE(b.w->pageHistory->txtFilePath->text(), log);
    b.w->pageHistory->txtFilePath->clear(); // the click puts the default back
    b.w->pageAcquisition->txtTimerSet[0]->setText(QStringLiteral("100"));
    b.w->pageAcquisition->txtTimerSet[1]->setText(QStringLiteral("0.3"));
    // The stamps in the log have whole seconds while the clock here has milliseconds, so a line
    // written at once could seem older than the start. The second taken off here, and the one
    // added to the end, allow for that.
    const QDateTime begin = QDateTime::currentDateTime().addSecs(-1);
    b.w->pageAcquisition->cmdGetAndSave->click();
    QCOMPARE(b.w->pageHistory->txtFilePath->text(), log);
    QCOMPARE(b.w->Timer2->Interval(), 300);
    // The log grows while it is polled. Until the first line is written the file may not exist,
    // and then it reads as empty and counts zero line ends.
    QTRY_VERIFY_WITH_TIMEOUT(readFile(log).count("\r\n") >= 4, 10000);
    b.w->pageAcquisition->cmdStopOnce->click();
    const QDateTime end = QDateTime::currentDateTime().addSecs(1);

    const QByteArray content = readFile(log);
    QVERIFY(content.endsWith("\r\n"));
    const QStringList lines = QString::fromUtf8(content).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    // A line is the stamp, three blanks, the output line and three blanks, all in quotes. The
    // output line ends in a blank of its own, so four blanks stand before the closing quote when
    // there are values, and six follow the stamp when there are none.
    const QRegularExpression form(QStringLiteral("^\"(.+?)   (1#:-?\\d+\\.\\d 2#:-?\\d+\\.\\d )?   \"$"));
    int withValues = 0;
    for (const QString &line : lines) {
        const QRegularExpressionMatch m = form.match(line);
        QVERIFY2(m.hasMatch(), qPrintable(line));
        const QDateTime stamp = stampOf(m.captured(1));
        QVERIFY2(stamp.isValid() && stamp >= begin.addSecs(-1) && stamp <= end, qPrintable(m.captured(1)));
        if (!m.captured(2).isEmpty())
            ++withValues;
    }
    // At least four lines were written, and one may lack values because it was due before the
    // first reading was complete or before a new one had arrived since the line before.
    QVERIFY(withValues >= 3);
    // Equal counts mean that each line feed belongs to a CR LF pair.
    QVERIFY(content.count("\r\n") == content.count("\n")); // no bare line feeds
    QVERIFY(b.sink.shown.isEmpty());
}

void tst_acquisitionwindow::emptyOutputLine()
{
    Unplugged b;
    b.w->pageAcquisition->txtOutPut->clear();
    b.w->pageHistory->Dosave();
    const QByteArray content = readFile(b.dir.file(QStringLiteral("dataGet.txt")));
    QVERIFY2(content.startsWith('"') && content.endsWith("      \"\r\n"), content.constData());
    QCOMPARE(content.count('"'), 2);
    // Ten characters are not part of the stamp: the opening quote, six blanks, the closing quote,
    // CR and LF. The stamp therefore starts at index 1 and is size - 10 long.
    QVERIFY(stampOf(QString::fromUtf8(content.mid(1, content.size() - 10))).isValid());
}

void tst_acquisitionwindow::logFailureIsToldOnceAndRecovers()
{
    Unplugged b;
    const QString folder = b.dir.file(QStringLiteral("logs"));
    const QString path = folder + QStringLiteral("/dataGet.txt");
    // The error text takes the place of the tool tip while logging fails. A tip set beforehand
    // shows later that the old one is put back and not merely cleared.
    b.w->pageHistory->txtFilePath->setToolTip(QStringLiteral("own tip"));
    b.w->pageHistory->txtFilePath->setText(path);
    // Text put into the box by itself does not move the log. The path counts once it is taken over
    // here, so each change of path below is followed by this call.
    b.w->pageHistory->TakeLogPath();
    b.w->pageAcquisition->txtOutPut->setText(QStringLiteral("1#:25.0 "));
    // The timer would try again at every tick, so without a memory of the last failure told, a
    // missing folder would bring up a message each time.
    for (int tick = 0; tick < 3; ++tick)
        b.w->pageHistory->Dosave();
    QCOMPARE(b.sink.shown.size(), 1);
    QVERIFY(b.sink.shown.first().text.contains(QDir::toNativeSeparators(path)));
    QVERIFY(b.sink.shown.first().text.contains(QStringLiteral("不存在")));
    QCOMPARE(b.sink.shown.first().title, QStringLiteral("系统提示"));
    QCOMPARE(ForeColor(b.w->pageHistory->txtFilePath), QColor(Qt::red));
    QCOMPARE(b.w->pageHistory->txtFilePath->toolTip(), b.sink.shown.first().text);

    // Another failing path is told about too, once.
    b.w->pageHistory->txtFilePath->setText(QStringLiteral("/dev/full"));
    // Linux lets /dev/full be opened but fails each write to it for lack of space, so this failure
    // appears only when the line is written and not when the file is opened.
    b.w->pageHistory->TakeLogPath();
    b.w->pageHistory->Dosave();
    b.w->pageHistory->Dosave();
    QCOMPARE(b.sink.shown.size(), 2);
    QVERIFY(b.sink.shown.last().text.contains(QStringLiteral("磁盘可能已满")));
    b.w->pageHistory->txtFilePath->clear();
    b.w->pageHistory->TakeLogPath();
    b.w->pageHistory->Dosave();
    QCOMPARE(b.sink.shown.size(), 3);
    QVERIFY(b.sink.shown.last().text.contains(QStringLiteral("文件路径为空")));

    // The folder appears: logging goes on by itself and the box says so.
    b.w->pageHistory->txtFilePath->setText(path);
    b.w->pageHistory->TakeLogPath();
    b.w->pageHistory->Dosave();
    QCOMPARE(b.sink.shown.size(), 4); // the last path told about was the empty one
    QVERIFY(QDir().mkpath(folder));
    b.w->pageHistory->Dosave();
    b.w->pageHistory->Dosave();
    QCOMPARE(ForeColor(b.w->pageHistory->txtFilePath), QColor(Qt::black));
    QCOMPARE(b.w->pageHistory->txtFilePath->toolTip(), QStringLiteral("own tip"));
    // Four lines failed for this path before the folder was there, and none of them is made up
    // for: the file holds just the two written since.
    QCOMPARE(readFile(path).count("\r\n"), 2);

    // Failing again after a success is told again.
    QVERIFY(QDir(folder).removeRecursively());
    // The two successful lines ended the earlier failure, so the same path with the same cause
    // counts as a new one and is told again.
    b.w->pageHistory->Dosave();
    QCOMPARE(b.sink.shown.size(), 5);
    QCOMPARE(ForeColor(b.w->pageHistory->txtFilePath), QColor(Qt::red));
}

void tst_acquisitionwindow::changingPathRedirectsTheLog()
{
    OnPty b;
    // The log runs for the boxes' request (station 2, registers 0-1); its
    // timers never tick here, the lines are written below. Each answered
    // reading of that request goes into the next line, on the path confirmed then.
    b.w->pageAcquisition->txtTimerSet[0]->setText(QStringLiteral("65535"));
    // A logging period of 0 keeps the log switched on without a ticking timer, so logging() and
    // isTicking() give different answers. Lines come only from the calls to Dosave() below.
    b.w->pageAcquisition->txtTimerSet[1]->setText(QStringLiteral("0"));
    b.w->pageAcquisition->cmdGetAndSave->click();
    QVERIFY(b.w->Acquisition->logging() && !b.w->Timer2->isTicking());
    // Each call makes one complete reading: the answer is scheduled first, then the click starts
    // the request. It returns only when the output line counts as current and the line is free,
    // because a line saved earlier would have no values.
    const auto readOnce = [&b] {
        QTimer::singleShot(30, [&b] { b.pty.send(kDefaultReply); });
        b.w->pageAcquisition->comDoOnce_Click();
        QVERIFY(testsupport::WaitForLine(*b.w));
        QTRY_VERIFY(b.w->pageAcquisition->OutputLineCurrent() && !b.w->LineBusy());
    };
    const QString first = b.dir.file(QStringLiteral("first.txt"));
    const QString second = b.dir.file(QStringLiteral("second.txt"));
    readOnce();
    b.w->pageHistory->txtFilePath->setText(first);
    // The path is taken over after the reading and before the save, and the values still go to the
    // new file: a reading belongs to the next line written, not to the path in force when it
    // arrived.
    b.w->pageHistory->TakeLogPath();
    b.w->pageHistory->Dosave();
    b.w->pageHistory->txtFilePath->setText(second);
    b.w->pageHistory->TakeLogPath();
    readOnce();
    b.w->pageHistory->Dosave();
    b.w->pageHistory->Dosave(); // no reading since the last line: the time stamp alone
    QCOMPARE(readFile(first).count("\r\n"), 1);
    QVERIFY(readFile(first).contains("   1#:25.0 2#:26.1    \"\r\n"));
    QCOMPARE(readFile(second).count("   1#:25.0 2#:26.1    \"\r\n"), 1);
    QCOMPARE(readFile(second).count("\r\n"), 2);
}

void tst_acquisitionwindow::chooseFileDialog()
{
    Unplugged b;
    ScriptedDialogs dialogs;
    const QString before = b.w->pageHistory->txtFilePath->text();
    // An answer of nullopt stands for a cancelled dialog. Answers are queued before the click
    // because the dialog is opened and answered within it.
    dialogs.answers.enqueue(std::nullopt);
    b.w->pageHistory->CommandChangeFile->click();
    QCOMPARE(b.w->pageHistory->txtFilePath->text(), before);
    QCOMPARE(dialogs.asked.size(), 1);
    const DialogRequest &asked = dialogs.asked.first();
    QCOMPARE(asked.kind, DialogRequest::Open);
    QCOMPARE(asked.title, QStringLiteral("打开文件"));
    QCOMPARE(asked.filter, QStringLiteral("序列号文件 (*.txt)|*.txt|所有文件（*）|*.*"));
    QCOMPARE(asked.initDir, b.w->DialogInitDir());
    QCOMPARE(asked.flags, dialog_flags::FileMustExist | dialog_flags::PathMustExist | dialog_flags::NoChangeDir
                              | dialog_flags::HideReadOnly);

    const QString chosen = b.dir.file(QStringLiteral("other.txt"));
    writeFile(chosen, "\"\"\r\n");
    dialogs.answers.enqueue(chosen);
    b.w->pageHistory->CommandChangeFile->click();
    QCOMPARE(b.w->pageHistory->txtFilePath->text(), chosen);
    QCOMPARE(b.w->pageHistory->TxtHistory->toPlainText(), QString()); // chosen, not loaded
    b.w->pageHistory->Dosave();
    // One line end was in the file already and one was added, so the log appends to a chosen file.
    // TakeLogPath() is not called here: choosing a file in the dialog takes the path over by
    // itself.
    QCOMPARE(readFile(chosen).count("\r\n"), 2);
    QVERIFY(b.sink.shown.isEmpty());
}

void tst_acquisitionwindow::clearThenOpenThenExport()
{
    Unplugged b;
    ScriptedDialogs dialogs;
    const QString log = b.w->pageHistory->txtFilePath->text();
    writeFile(log, "\"old line\"\r\n");
    b.w->pageHistory->TxtHistory->setPlainText(QStringLiteral("kept"));
    b.w->pageHistory->cmdClearTxt->click();
    // Clearing leaves one pair of empty quotes and not an empty file. It touches the file alone;
    // the text in the box stays until the file is opened again.
    QCOMPARE(readFile(log), QByteArray("\"\"\r\n"));
    QCOMPARE(b.w->pageHistory->TxtHistory->toPlainText(), QStringLiteral("kept"));

    b.w->pageHistory->cmdOpenFile->click();
    QTRY_VERIFY_WITH_TIMEOUT(!b.w->pageHistory->HistoryLoading(), 5000);
    QCOMPARE(b.w->pageHistory->TxtHistory->toPlainText(), QStringLiteral("\"\"\n"));

    // Cancel writes nothing; names get ".txt" exactly when they lack it.
    dialogs.answers.enqueue(std::nullopt);
    b.w->pageHistory->CmdToExcel->click();
    // The pattern with a trailing star would also catch a temporary or a name with something after
    // the extension, not just a finished export.
    QCOMPARE(QDir(b.dir.path()).entryList({QStringLiteral("*.txt*")}, QDir::Files),
             QStringList{QStringLiteral("dataGet.txt")});
    const QString base = b.dir.file(QStringLiteral("export"));
    dialogs.answers.enqueue(base);
    b.w->pageHistory->CmdToExcel->click();
    // The export puts quotes around the whole text and not around each line. The box holds two
    // quotes and a line end, so the file starts with three quotes and CR LF, then the closing
    // quote and CR LF.
    QCOMPARE(readFile(base + QStringLiteral(".txt")), QByteArray("\"\"\"\r\n\"\r\n"));
    const DialogRequest &asked = dialogs.asked.last();
    QCOMPARE(asked.kind, DialogRequest::Save);
    QCOMPARE(asked.filter, QStringLiteral("txt|*.txt"));
    QCOMPARE(asked.flags, dialog_flags::OverwritePrompt);
    QCOMPARE(asked.initDir, b.w->DialogInitDir());

    b.w->pageHistory->TxtHistory->clear();
    dialogs.answers.enqueue(base + QStringLiteral(".TXT"));
    b.w->pageHistory->CmdToExcel->click();
    // The check for the extension minds case: "export.TXT" counts as lacking it and becomes
    // "export.TXT.txt". An empty box is still exported as a pair of quotes with a line end.
    QCOMPARE(readFile(base + QStringLiteral(".TXT.txt")), QByteArray("\"\"\r\n"));
    QVERIFY(b.sink.shown.isEmpty());
}

void tst_acquisitionwindow::exportRoundTripsAFileByteForByte_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("shown"); // a piece of what the box must show
    // A log longer than several load slices, with multi-byte characters and
    // CR LF pairs at every possible offset of a slice boundary.
    QByteArray utf8;
    for (int i = 0; utf8.size() < 3 * 1024 * 1024; ++i)
        utf8 += "\"2024/3/5 14:07:09   1#:" + QByteArray::number(i % 4000) + ".5 温度℃ " + QByteArray(i % 7, 'x')
            + "    \"\r\n";
    QTest::newRow("UTF-8 over many slices") << utf8 << QStringLiteral("温度℃");
    // "温度℃" in the Chinese code page of Windows PCs.
    const QByteArray gb = "\xCE\xC2\xB6\xC8\xA1\xE6";
    QTest::newRow("GB18030") << "\"2024/3/5 14:07:09   " + gb + "    \"\r\n\"" + gb + "\"\r\n" << QStringLiteral("温度℃");
    // Plain ASCII is valid in both encodings, so nothing in the first 300 KB tells them apart. The
    // bytes at the end do, after earlier slices have already been read.
    QByteArray lateGb;
    while (lateGb.size() < 300 * 1024)
        lateGb += "\"2024/3/5 14:07:09   1#:25.0    \"\r\n";
    QTest::newRow("GB18030 only after the first slices") << lateGb + gb + "\r\n" << QStringLiteral("温度℃");
    QTest::newRow("lone LF") << QByteArray("\"a\"\n\"b\"\n") << QStringLiteral("\"b\"");
    QTest::newRow("lone CR") << QByteArray("\"a\"\r\"b\"\r") << QStringLiteral("\"b\"");
    QTest::newRow("mixed, no final line end") << QByteArray("a\r\nb\rc\nd\n\r\r\ne") << QStringLiteral("e");
    // With 65535 letters in front, the CR is the last byte of the first 64 KB and the LF the first
    // byte after it. Judged slice by slice, the pair would turn into two separate line ends.
    QByteArray split(64 * 1024 - 1, 'x');
    QTest::newRow("CR LF across the first slice boundary") << split + "\r\ny\r" << QStringLiteral("y");
    // E6 B8 are the first two bytes of a three-byte character. They must come back unchanged,
    // although they cannot be decoded.
    QTest::newRow("UTF-8 cut off at the end") << QByteArray("\"a\"\r\n\xE6\xB8") << QStringLiteral("\"a\"");
    QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBF\"a 温\"\r\n") << QStringLiteral("a 温");
    // These are U+2029 and U+FDD0, which QTextDocument uses itself as marks for the structure of a
    // document. The literals are split because a hexadecimal escape takes in each hexadecimal
    // digit that follows, so "\xA9b" would be read as one escape.
    QTest::newRow("document break characters") << QByteArray("a\xE2\x80\xA9" "b\xEF\xB7\x90" "c") << QStringLiteral("c");
    QTest::newRow("a byte valid in neither encoding")
        << "\"2024/3/5 14:07:09   1#:20.0 \xFF  \"\r\n\"" + gb + "\"\r\n" << QStringLiteral("温度℃");
    // Lines that end otherwise than in CR LF, and empty lines, before, on and
    // after every place where lines that end in CR LF are gathered into one
    // text block of the box.
    QByteArray ends;
    // Every fifth line is empty. Multiples of 37 end in LF, other multiples of 41 in CR, and the
    // rest in CR LF: 37 gives "37" with LF, 41 gives "41" with CR, and 185 gives an empty line
    // with LF.
    for (int i = 0; i < 400; ++i)
        ends += (i % 5 ? QByteArray::number(i) : QByteArray()) + (i % 37 == 0 ? "\n" : i % 41 == 0 ? "\r" : "\r\n");
    QTest::newRow("line ends of every kind among many lines") << ends << QStringLiteral("399");
    QByteArray wide;
    // Six lines of 3000, 4000 and so on up to 8000 letters, each from its own letter, a to f, so
    // that a piece lost or swapped at a split would show.
    for (int i = 0; i < 6; ++i)
        wide += QByteArray(3000 + 1000 * i, char('a' + i)) + "\r\n";
    QTest::newRow("lines wider than a text block holds") << wide << QStringLiteral("ffff");
    QByteArray blanks;
    while (blanks.size() < 300 * 1024)
        blanks += "1#:25.0 2#:26.1 ";
    QTest::newRow("a line longer than several slices") << "\"" + blanks + "\"\r\nend\r\n" << QStringLiteral("end");
    QTest::newRow("a line longer than several slices, without blanks")
        << QByteArray(300 * 1024, 'x') + "\r\nend" << QStringLiteral("end");
    QTest::newRow("a GB18030 line longer than several slices") << gb.repeated(60 * 1024) + "\r\nend\r\n"
                                                               << QStringLiteral("℃温度℃");
}

// Loading a file and exporting it gives the file back between the export's
// own quotes, in the encoding it was read in and with its own line ends.
void tst_acquisitionwindow::exportRoundTripsAFileByteForByte()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, shown);
    Unplugged b;
    ScriptedDialogs dialogs;
    const QString log = b.w->pageHistory->txtFilePath->text();
    writeFile(log, content);
    b.w->pageHistory->cmdOpenFile->click();
    // Even a file of a few bytes is loaded from the event loop, so loading is still under way when
    // the click returns. Code after the click must not expect the text to be there yet.
    QVERIFY(b.w->pageHistory->HistoryLoading());
    QTRY_VERIFY_WITH_TIMEOUT(!b.w->pageHistory->HistoryLoading(), 60000);
    QVERIFY(b.sink.shown.isEmpty());
    QVERIFY2(b.w->pageHistory->TxtHistory->toPlainText().contains(shown), qPrintable(b.w->pageHistory->TxtHistory->toPlainText().right(200)));

    const QString out = b.dir.file(QStringLiteral("history.txt"));
    dialogs.answers.enqueue(out);
    b.w->pageHistory->CmdToExcel->click();
    QTRY_VERIFY_WITH_TIMEOUT(!exporting(*b.w), 60000);
    QVERIFY(b.sink.shown.isEmpty());
    const QByteArray exported = readFile(out);
    // The export adds four bytes to the content: one quote before it, one after it, and CR LF.
    // Checking the size first gives a short message when a large row fails.
    QCOMPARE(exported.size(), content.size() + 4);
    QVERIFY(exported == '"' + content + "\"\r\n");
}

// The overwrite question is about the name written, ".txt" included.
void tst_acquisitionwindow::exportNeverOverwritesUnasked()
{
    Unplugged b;
    ScriptedDialogs dialogs;
    b.w->pageHistory->TxtHistory->setPlainText(QStringLiteral("new"));
    const QString base = b.dir.file(QStringLiteral("report"));
    writeFile(base + QStringLiteral(".txt"), "older report\r\n");

    // "No" shows the dialog again; cancelling it then writes nothing.
    dialogs.answers.enqueue(base);
    // The answers to the overwrite question have a queue of their own. After "no" the dialog opens
    // a second time and finds no answer waiting, which acts as a cancel; hence two dialogs but
    // only one question.
    dialogs.overwriteAnswers.enqueue(false);
    b.w->pageHistory->CmdToExcel->click();
    QCOMPARE(dialogs.overwriteAsked, QStringList{base + QStringLiteral(".txt")});
    QCOMPARE(dialogs.asked.size(), 2);
    QCOMPARE(dialogs.asked.first().defaultExt, QStringLiteral("txt"));
    QCOMPARE(readFile(base + QStringLiteral(".txt")), QByteArray("older report\r\n"));

    // "Yes" replaces it.
    dialogs.answers.enqueue(base);
    dialogs.overwriteAnswers.enqueue(true);
    b.w->pageHistory->CmdToExcel->click();
    QTRY_VERIFY_WITH_TIMEOUT(!exporting(*b.w), 10000);
    // The list of questions grows over the whole test: one from the refused try and one from this
    // one. It must still be two after the export to a new name.
    QCOMPARE(dialogs.overwriteAsked.size(), 2);
    QCOMPARE(readFile(base + QStringLiteral(".txt")), QByteArray("\"new\"\r\n"));

    // A new name is not asked about.
    dialogs.answers.enqueue(b.dir.file(QStringLiteral("fresh")));
    b.w->pageHistory->CmdToExcel->click();
    QTRY_VERIFY_WITH_TIMEOUT(!exporting(*b.w), 10000);
    QCOMPARE(dialogs.overwriteAsked.size(), 2);
    QCOMPARE(readFile(b.dir.file(QStringLiteral("fresh.txt"))), QByteArray("\"new\"\r\n"));
    QVERIFY(b.sink.shown.isEmpty());
}

void tst_acquisitionwindow::unusableFilesChangeNothing()
{
    Unplugged b;
    ScriptedDialogs dialogs;
    b.w->pageHistory->TxtHistory->setPlainText(QStringLiteral("shown"));
    const QString missingFolder = b.dir.file(QStringLiteral("nowhere/dataGet.txt"));

    b.w->pageHistory->txtFilePath->setText(b.dir.file(QStringLiteral("absent.txt")));
    b.w->pageHistory->cmdOpenFile->click();
    QVERIFY(!b.w->pageHistory->HistoryLoading());
    // The messages are counted through the whole test, one more for each step, so a step that
    // reported twice or not at all would fail right where it happens.
    QCOMPARE(b.sink.shown.size(), 1);
    QVERIFY(b.sink.shown.last().text.startsWith(QStringLiteral("无法打开文件")));
    QVERIFY(b.sink.shown.last().text.contains(QStringLiteral("文件不存在")));

    b.w->pageHistory->txtFilePath->setText(b.dir.path());
    b.w->pageHistory->cmdOpenFile->click();
    QCOMPARE(b.sink.shown.size(), 2);
    QVERIFY(b.sink.shown.last().text.contains(QStringLiteral("文件夹")));

    b.w->pageHistory->txtFilePath->setText(missingFolder);
    b.w->pageHistory->cmdClearTxt->click();
    QCOMPARE(b.sink.shown.size(), 3);
    QVERIFY(b.sink.shown.last().text.startsWith(QStringLiteral("无法清空文件")));
    // Clearing a file in a folder that does not exist must not create the folder on the way.
    QVERIFY(!QFileInfo::exists(b.dir.file(QStringLiteral("nowhere"))));

    b.w->pageHistory->txtFilePath->clear();
    b.w->pageHistory->cmdClearTxt->click();
    QCOMPARE(b.sink.shown.size(), 4);
    QVERIFY(b.sink.shown.last().text.contains(QStringLiteral("文件路径为空")));

    dialogs.answers.enqueue(missingFolder);
    b.w->pageHistory->CmdToExcel->click();
    QCOMPARE(b.sink.shown.size(), 5);
    QVERIFY(b.sink.shown.last().text.startsWith(QStringLiteral("无法生成文件")));
    QVERIFY(b.sink.shown.last().text.contains(QStringLiteral("不存在")));

    // Permission bits do not stop root from reading a file, so this part would fail there and is
    // left out. The file is made writable but not readable for its owner.
    if (::geteuid() != 0) {
        const QString locked = b.dir.file(QStringLiteral("locked.txt"));
        writeFile(locked, "\"\"\r\n");
        QFile::setPermissions(locked, QFileDevice::WriteOwner);
        b.w->pageHistory->txtFilePath->setText(locked);
        b.w->pageHistory->cmdOpenFile->click();
        QCOMPARE(b.sink.shown.size(), 6);
        QVERIFY(b.sink.shown.last().text.contains(QStringLiteral("没有读取权限")));
    }
    // After all these failures the box still shows its old text and can be edited. A load must
    // find out that a file is unusable before it empties or locks the box.
    QCOMPARE(b.w->pageHistory->TxtHistory->toPlainText(), QStringLiteral("shown"));
    QVERIFY(!b.w->pageHistory->TxtHistory->isReadOnly());
}

void tst_acquisitionwindow::loadingLargeFileKeepsWindowAlive()
{
    Unplugged b;
    QByteArray content;
    const QByteArray line = "\"2024/3/5 14:07:09   1#:25.0 2#:26.1 3#:24.9 4#:25.3 5#:25.0 6#:26.1 7#:24.9 8#:25.3    \"\r\n";
    while (content.size() < 8 * 1024 * 1024)
        content += line;
    writeFile(b.w->pageHistory->txtFilePath->text(), content);
    int heartbeats = 0;
    QTimer heartbeat;
    connect(&heartbeat, &QTimer::timeout, this, [&] { ++heartbeats; });
    heartbeat.start(20);
    b.w->pageHistory->cmdOpenFile->click();
    QVERIFY(b.w->pageHistory->HistoryLoading());
    QVERIFY(!b.w->pageHistory->cmdOpenFile->isEnabled());
    QVERIFY(!b.w->pageHistory->CmdToExcel->isEnabled());
    QVERIFY(b.w->pageHistory->TxtHistory->isReadOnly());
    // A disabled button ignores click(), so the slots are called directly to show that they check
    // for a running load themselves.
    b.w->pageHistory->cmdOpenFile_Click(); // a second load while one runs is not started
    b.w->pageHistory->CmdToExcel_Click();  // nor an export of half a text
    QTRY_VERIFY_WITH_TIMEOUT(!b.w->pageHistory->HistoryLoading(), 120000);
    heartbeat.stop();
    QVERIFY(b.sink.shown.isEmpty());
    QVERIFY(heartbeats >= 3);
    QVERIFY(b.w->pageHistory->cmdOpenFile->isEnabled());
    QVERIFY(b.w->pageHistory->CmdToExcel->isEnabled());
    QVERIFY(!b.w->pageHistory->TxtHistory->isReadOnly());
    const qsizetype lines = content.count("\r\n");
    // Each CR LF becomes a single line feed in the box's plain text, so the two counts must agree.
    QCOMPARE(b.w->pageHistory->TxtHistory->toPlainText().count(QLatin1Char('\n')), lines);
    // The box can scroll to the last line, before it has laid out the lines in between.
    QScrollBar *bar = b.w->pageHistory->TxtHistory->verticalScrollBar();
    // This scroll bar counts in lines, and its maximum is the line count less about one page, for
    // which 100 is allowed. A range that grew only as lines were laid out would be far too small
    // here.
    QVERIFY2(bar->maximum() >= lines - 100, qPrintable(QString::number(bar->maximum())));
    QVERIFY(bar->maximum() <= lines);
    bar->setValue(bar->maximum());
    QTextCursor end(b.w->pageHistory->TxtHistory->document());
    end.movePosition(QTextCursor::End);
    // The rectangle is in viewport coordinates, so its centre lying inside the viewport means the
    // end of the text is really in view after the jump.
    const QRect endRect = b.w->pageHistory->TxtHistory->cursorRect(end);
    QVERIFY2(b.w->pageHistory->TxtHistory->viewport()->rect().contains(endRect.center()),
             qPrintable(QStringLiteral("%1 %2").arg(endRect.y()).arg(b.w->pageHistory->TxtHistory->viewport()->height())));
}

void tst_acquisitionwindow::exportKeepsEveryLineEnd_data()
{
    QTest::addColumn<QString>("text");     // put into the box with setPlainText
    QTest::addColumn<QString>("expected"); // the file, before its UTF-8 encoding
    const QChar ls = QChar::LineSeparator;
    const QChar ps = QChar::ParagraphSeparator;
    QTest::newRow("empty") << QString() << "\"\"\r\n";
    QTest::newRow("one line") << "abc" << "\"abc\"\r\n";
    QTest::newRow("trailing line end") << "a\nb\n" << "\"a\r\nb\r\n\"\r\n";
    QTest::newRow("empty lines") << "\n\n" << "\"\r\n\r\n\"\r\n";
    // Inside the document a line separator does not start a new block, yet the file gets CR LF for
    // it just as it does between blocks.
    QTest::newRow("line separator inside a line") << QStringLiteral("a") + ls + QStringLiteral("b\nc")
                                                   << "\"a\r\nb\r\nc\"\r\n";
    QTest::newRow("paragraph separator") << QStringLiteral("a") + ps + QStringLiteral("b") + ps
                                          << "\"a\r\nb\r\n\"\r\n";
    QTest::newRow("CR line ends") << "a\rb\r\n" << "\"a\r\nb\r\n\"\r\n";
    // The thermometer sign takes two UTF-16 units, which must not be encoded apart. The no-break
    // space is there because QPlainTextEdit::toPlainText() turns it into an ordinary blank, and
    // the file must keep it.
    QTest::newRow("outside the BMP") << QStringLiteral("\U0001F321 25℃\u00A0\n")
                                     << QStringLiteral("\"\U0001F321 25℃\u00A0\r\n\"\r\n");
    // Longer than one write piece: the pieces join without a seam.
    QString many;
    QString manyExpected = QStringLiteral("\"");
    for (int i = 0; i < 60000; ++i) {
        const QString number = QStringLiteral("行%1").arg(i);
        many += number + (i % 3 ? QString(ls) : QString()) + QLatin1Char('\n');
        manyExpected += number + (i % 3 ? QStringLiteral("\r\n") : QString()) + QStringLiteral("\r\n");
    }
    QTest::newRow("many slices") << many << manyExpected + QStringLiteral("\"\r\n");
}

void tst_acquisitionwindow::exportKeepsEveryLineEnd()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    Unplugged b;
    ScriptedDialogs dialogs;
    b.w->pageHistory->TxtHistory->setPlainText(text);
    const QString out = b.dir.file(QStringLiteral("lines.txt"));
    dialogs.answers.enqueue(out);
    b.w->pageHistory->CmdToExcel->click();
    QTRY_VERIFY_WITH_TIMEOUT(!exporting(*b.w), 60000);
    QVERIFY(b.sink.shown.isEmpty());
    const QByteArray written = readFile(out);
    // Text set by the program and not loaded from a file is written as UTF-8 without a byte order
    // mark.
    QCOMPARE(written, expected.toUtf8());
    QVERIFY(!b.w->pageHistory->TxtHistory->isReadOnly());
}

void tst_acquisitionwindow::exportingLargeTextKeepsWindowAlive()
{
    Unplugged b;
    ScriptedDialogs dialogs;
    // Large enough that writing it takes many slices, however quick the machine.
    const QByteArray content = logOf(32 * 1024 * 1024);
    loadIntoHistory(*b.w, content);
    const QString out = b.dir.file(QStringLiteral("history.txt"));
    writeFile(out, "previous export\r\n");
    // The snapshot is taken after the old export is in place, so equal lists at the end mean that
    // the file was replaced under its own name and that no temporary was left.
    const QStringList before = filesIn(b.dir.path());

    int ticks = 0;
    qint64 longestGap = 0;
    QElapsedTimer clock;
    QTimer heartbeat;
    connect(&heartbeat, &QTimer::timeout, this, [&] {
        ++ticks;
        // restart() returns the time since the last beat and starts measuring again, so the
        // maximum is the longest time the event loop was held up. It is only printed, not checked,
        // as it depends on the machine.
        longestGap = std::max(longestGap, clock.restart());
    });
    dialogs.answers.enqueue(out);
    clock.start();
    heartbeat.start(10);
    b.w->pageHistory->CmdToExcel->click();
    QVERIFY(exporting(*b.w));
    QVERIFY(!b.w->pageHistory->cmdOpenFile->isEnabled());
    QVERIFY(!b.w->pageHistory->CmdToExcel->isEnabled());
    QVERIFY(b.w->pageHistory->TxtHistory->isReadOnly());
    const auto *bar = b.w->findChild<QProgressBar *>();
    // isHidden() tells whether the bar itself was hidden, whatever its parents are; isVisible()
    // would also depend on the window being on the screen.
    QVERIFY(bar && !bar->isHidden());
    // Until the export is whole the chosen file keeps its old bytes.
    QCOMPARE(readFile(out), QByteArray("previous export\r\n"));

    // Neither a second export nor a load starts meanwhile, even when asked
    // for directly; the second export does not even ask for a name.
    const qsizetype asked = dialogs.asked.size();
    // A name is kept ready so that a dialog opened by mistake would be answered and show up in the
    // count. It is removed again afterwards, since no dialog should have used it.
    dialogs.answers.enqueue(b.dir.file(QStringLiteral("second.txt")));
    b.w->pageHistory->CmdToExcel_Click();
    b.w->pageHistory->cmdOpenFile_Click();
    QCOMPARE(dialogs.asked.size(), asked);
    QVERIFY(!b.w->pageHistory->HistoryLoading());
    QVERIFY(exporting(*b.w));
    dialogs.answers.clear();

    QTRY_VERIFY_WITH_TIMEOUT(!exporting(*b.w), 120000);
    heartbeat.stop();
    qInfo("exporting %lld bytes: %d heartbeats of 10 ms, longest gap %lld ms", qint64(content.size()), ticks,
          longestGap);
    QVERIFY(ticks >= 3); // the window handled events while the file was written
    QVERIFY(b.sink.shown.isEmpty());
    QVERIFY(b.w->pageHistory->cmdOpenFile->isEnabled());
    QVERIFY(b.w->pageHistory->CmdToExcel->isEnabled());
    QVERIFY(!b.w->pageHistory->TxtHistory->isReadOnly());
    QVERIFY(!QFileInfo::exists(b.dir.file(QStringLiteral("second.txt"))));
    QVERIFY(bar->isHidden());
    const QByteArray exported = readFile(out);
    QCOMPARE(exported.size(), content.size() + 4);
    QVERIFY(exported == '"' + content + "\"\r\n");
    QCOMPARE(filesIn(b.dir.path()), before);
}

void tst_acquisitionwindow::failedExportLeavesChosenFileAlone_data()
{
    QTest::addColumn<int>("textBytes");
    QTest::addColumn<int>("limitBytes"); // the largest file the disk takes
    QTest::addColumn<bool>("previous");  // a file of that name exists already
    // The two sizes fail at different moments: 100 bytes against 2 run out of room at the first
    // write, and 4 MB against 1 MB fail in a later slice, after part of the text has been written.
    QTest::newRow("small text, disk full at once") << 100 << 2 << false;
    QTest::newRow("small text over an older file") << 100 << 2 << true;
    QTest::newRow("large text, disk full midway") << 4 * 1024 * 1024 << 1024 * 1024 << false;
    QTest::newRow("large text over an older file") << 4 * 1024 * 1024 << 1024 * 1024 << true;
}

void tst_acquisitionwindow::failedExportLeavesChosenFileAlone()
{
    QFETCH(int, textBytes);
    QFETCH(int, limitBytes);
    QFETCH(bool, previous);
    Unplugged b;
    ScriptedDialogs dialogs;
    // Loading writes the log file itself, so this, the older export and the snapshot all have to
    // be done before the limit is set.
    loadIntoHistory(*b.w, logOf(textBytes));
    QVERIFY(b.sink.shown.isEmpty());
    const QString out = b.dir.file(QStringLiteral("history.txt"));
    if (previous)
        writeFile(out, "previous export\r\n");
    const QStringList before = filesIn(b.dir.path());
    {
        // The limit holds only inside these braces, and the wait for the export is inside them
        // too, so every slice runs under it. The 17 is the length of "previous export" with its CR
        // LF; with it the largest case allows 1048576 + 17 bytes, still far below the text.
        FileSizeLimit limit(rlim_t(limitBytes) + (previous ? 17 : 0));
        QVERIFY(limit.ok());
        dialogs.answers.enqueue(out);
        b.w->pageHistory->CmdToExcel->click();
        QTRY_VERIFY_WITH_TIMEOUT(!exporting(*b.w), 60000);
    }
    QCOMPARE(b.sink.shown.size(), 1);
    const QString message = b.sink.shown.first().text;
    QVERIFY2(message.startsWith(QStringLiteral("无法生成文件 ") + QDir::toNativeSeparators(out)), qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral("磁盘可能已满")), qPrintable(message));
    QCOMPARE(b.sink.shown.first().title, QStringLiteral("系统提示"));
    QCOMPARE(filesIn(b.dir.path()), before); // no half export, no temporary left behind
    if (previous)
        QCOMPARE(readFile(out), QByteArray("previous export\r\n"));
    QVERIFY(b.w->pageHistory->CmdToExcel->isEnabled());
    QVERIFY(b.w->pageHistory->cmdOpenFile->isEnabled());
    QVERIFY(!b.w->pageHistory->TxtHistory->isReadOnly());

    // With room again the same export succeeds.
    dialogs.answers.enqueue(out);
    b.w->pageHistory->CmdToExcel->click();
    QTRY_VERIFY_WITH_TIMEOUT(!exporting(*b.w), 60000);
    // The one message is from the first try; the successful one adds none. The expected bytes can
    // be made anew because logOf() always gives the same result for the same size.
    QCOMPARE(b.sink.shown.size(), 1);
    QCOMPARE(readFile(out), '"' + logOf(textBytes) + "\"\r\n");
}

void tst_acquisitionwindow::abandonedExportLeavesChosenFileAlone_data()
{
    QTest::addColumn<bool>("closeWindow"); // else the program replaces the text
    QTest::newRow("window closed mid-export") << true;
    QTest::newRow("text replaced mid-export") << false;
}

void tst_acquisitionwindow::abandonedExportLeavesChosenFileAlone()
{
    QFETCH(bool, closeWindow);
    Unplugged b;
    ScriptedDialogs dialogs;
    loadIntoHistory(*b.w, logOf(32 * 1024 * 1024)); // more than one slice writes
    const QString out = b.dir.file(QStringLiteral("history.txt"));
    writeFile(out, "previous export\r\n");
    const QStringList before = filesIn(b.dir.path());
    dialogs.answers.enqueue(out);
    b.w->pageHistory->CmdToExcel->click();
    QVERIFY(exporting(*b.w)); // its first slice is on the disk
    if (closeWindow) {
        // Destroying the window has to end the export and remove its temporary file without a
        // message. The short wait lets events still queued be handled, so anything that outlived
        // the window would get its turn. The window pointer is null from here on, so this branch
        // must not use it.
        b.w.reset();
        QTest::qWait(50);
        QVERIFY(b.sink.shown.isEmpty());
    } else {
        // An export reads the document slice by slice, so a text replaced halfway would give a
        // file made of two texts. It is given up and reported instead, and the buttons and the box
        // are released again.
        b.w->pageHistory->TxtHistory->setPlainText(QStringLiteral("new"));
        QTRY_VERIFY_WITH_TIMEOUT(!exporting(*b.w), 10000);
        QCOMPARE(b.sink.shown.size(), 1);
        QVERIFY(b.sink.shown.first().text.startsWith(QStringLiteral("无法生成文件")));
        QVERIFY(b.w->pageHistory->CmdToExcel->isEnabled());
        QVERIFY(!b.w->pageHistory->TxtHistory->isReadOnly());
    }
    QCOMPARE(filesIn(b.dir.path()), before);
    QCOMPARE(readFile(out), QByteArray("previous export\r\n"));
}

void tst_acquisitionwindow::oversizedFileIsRefused()
{
    Unplugged b;
    b.w->pageHistory->TxtHistory->setPlainText(QStringLiteral("shown"));
    QFile big(b.w->pageHistory->txtFilePath->text());
    QVERIFY(big.open(QIODevice::WriteOnly));
    // One byte more than the limit is the smallest size that must be refused. The file is only
    // given this length, never filled, and the refusal comes within the click, before any of it is
    // loaded.
    QVERIFY(big.resize(acquisition::HistoryLoader::kMaxBytes + 1)); // sparse: costs no disk
    big.close();
    b.w->pageHistory->cmdOpenFile->click();
    QVERIFY(!b.w->pageHistory->HistoryLoading());
    QCOMPARE(b.sink.shown.size(), 1);
    QVERIFY2(b.sink.shown.first().text.contains(QStringLiteral("最多只能打开 256 MB")),
             qPrintable(b.sink.shown.first().text));
    QCOMPARE(b.w->pageHistory->TxtHistory->toPlainText(), QStringLiteral("shown"));
}

QTEST_MAIN(tst_acquisitionwindow)
#include "tst_acquisitionwindow.moc"
