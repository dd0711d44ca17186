// The trend page as the operator uses it, offscreen: live readings, drawing
// only while shown, a log through "打开记录", zoom, hover, the CSV and the
// picture through the file dialog; and its place in the window.

#include <QtTest>
#include <QClipboard>
#include <QProcess>
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QTableWidget>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTabBar>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <qcustomplot.h>
#include <sys/stat.h>
#include <thread>

#include "app/TabStrip.h"
#include "app/frmMain.h"
#include "support/TestSupport.h"
#include "trend/CsvImportDialog.h"
#include "trend/MarkerStats.h"
#include "trend/TrendCurve.h"
#include "trend/TrendHover.h"
#include "trend/TrendLimits.h"
#include "trend/TrendMarkers.h"
#include "trend/TrendNotes.h"
#include "trend/TrendPage.h"
#include "trend/TrendSeries.h"
#include "trend/TrendZoom.h"
#include "sim/PtyModule.h"

using testsupport::RecordingSink;
using testsupport::ScriptedDialogs;
using trend::TrendPage;
using namespace Qt::StringLiterals;

namespace {

using Celsius = std::array<std::optional<double>, 8>;

const QDateTime kStart(QDate(2024, 3, 5), QTime(14, 7, 9));

QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A page on its own window, shown and laid out.
struct ShownPage {
    ShownPage()
    {
        page.resize(1000, 440);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
    }
    RecordingSink sink;
    ScriptedDialogs dialogs;
    TrendPage page;
};

// An hour of readings a second apart: channel 1 counts the seconds, channel
// 2 is 20.0, the rest have no value.
QByteArray HourLog()
{
    QByteArray log;
    for (int i = 0; i < 3600; ++i) {
        const QDateTime t = kStart.addSecs(i);
        log += "\"" + t.toString(QStringLiteral("yyyy/M/d H:mm:ss")).toLatin1() + "   1#:" + QByteArray::number(i)
            + ".0 2#:20.0    \"\r\n";
    }
    return log;
}

bool Load(TrendPage &page, ScriptedDialogs &dialogs, const QString &path)
{
    QSignalSpy loaded(&page, &TrendPage::logLoaded);
    dialogs.answers.enqueue(path);
    page.cmdOpenLog->click();
    return loaded.count() > 0 || loaded.wait(20000);
}

} // namespace

class tst_trendpage : public QObject {
    Q_OBJECT
private slots:
    void controlsHaveNamesAndColours();
    void drawsOnlyWhileShownAndOncePerFrame();
    void csvOfTheVisibleReadings();
    void csvFailureIsReported();
    void pictureHasTheChartsSize();
    void logThroughTheDialog();
    void unreadableLogIsReported();
    void wheelZoomsAroundTheMouseAndDoubleClickShowsAll();
    void hoverShowsTimeAndValues();
    void fifthPageOfTheWindow();
    void fullDiskAtTheLastFlushIsReported_data();
    void fullDiskAtTheLastFlushIsReported();
    void markersGiveStatisticsAndTheirRange();
    void valueAxisModes();
    void followsAGrowingLogAndRereadsATruncatedOne();
    void liveCurvesGrowInALoopWithAGapWhereTheModuleIsSilent();
    void valueAxisWhileDragging_data();
    void valueAxisWhileDragging();
    void readingsAreMarkedWhenClose_data();
    void readingsAreMarkedWhenClose();
    void theClickDoesNotWaitForTheFile();
    void recentSpanFollowsTheNewestReading_data();
    void recentSpanFollowsTheNewestReading();
    void aClickedAxisAloneZoomsAndPans();
    void aCurveBroughtForwardAndARightAxis();
    void notesOnTheChartAreKeptBesideTheLog();
    void aDroppedLogIsOpened();
    void notesOfALogFromElsewhereStayInTheDataFolder();
    void alarmLimitsAreDrawnAndCounted();
    void limitsTypedOrReadFromTheLoggersConfiguration();
    void anotherProgramsCsvThroughTheImportDialog();
    void aFileThatIsNeitherIsRefusedAndTheChartStays();
};

void tst_trendpage::controlsHaveNamesAndColours()
{
    TrendPage page;
    for (int c = 0; c < 8; ++c) {
        QCOMPARE(page.chkChannel[c]->text(), QStringLiteral("通道%1").arg(c + 1));
        QCOMPARE(page.chkChannel[c]->accessibleName(), QStringLiteral("通道%1").arg(c + 1));
        QCOMPARE(page.curve(c)->pen().color(), TrendPage::ChannelColor(c));
        QCOMPARE(page.chkChannel[c]->icon().pixmap(14, 4).toImage().pixelColor(7, 2), TrendPage::ChannelColor(c));
        // Unticking hides the curve.
        page.chkChannel[c]->setChecked(false);
        QVERIFY(!page.curve(c)->visible());
        page.chkChannel[c]->setChecked(true);
    }
    const std::pair<QPushButton *, QString> buttons[] = {{page.cmdOpenLog, QStringLiteral("打开记录")},
                                                         {page.cmdLive, QStringLiteral("实时")},
                                                         {page.cmdSavePicture, QStringLiteral("保存图片")},
                                                         {page.cmdExportCsv, QStringLiteral("导出CSV")}};
    for (const auto &[b, caption] : buttons) {
        QCOMPARE(b->text(), caption);
        QCOMPARE(b->accessibleName(), caption);
    }
    QVERIFY(!page.plot->accessibleName().isEmpty());
    // Changing texts carry no fixed accessible name: a screen reader reads
    // what they say (a description may add context).
    page.addReading(kStart, Celsius{20.0});
    page.show();
    page.redraw();
    for (QLabel *label : {page.lblStatus, page.lblMarkers}) {
        QVERIFY2(label->accessibleName().isEmpty(), qPrintable(label->objectName()));
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(label);
        QVERIFY(a);
        QVERIFY(!label->text().isEmpty());
        QCOMPARE(a->text(QAccessible::Name), label->text());
    }
}

void tst_trendpage::drawsOnlyWhileShownAndOncePerFrame()
{
    TrendPage page;
    page.resize(1000, 440);
    QTest::qWait(50);
    QSignalSpy replots(page.plot, &QCustomPlot::afterReplot);
    // Hidden: readings are kept, nothing is drawn.
    for (int i = 0; i < 1000; ++i)
        page.addReading(kStart.addSecs(i), Celsius{20.0 + i % 10});
    QTest::qWait(100);
    QCOMPARE(replots.count(), 0);
    QCOMPARE(page.live().size(), 1000);

    // Shown: what was missed is drawn once.
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QTRY_VERIFY(replots.count() >= 1);
    QTest::qWait(100);
    replots.clear();
    // A burst of readings between two frames is one redraw.
    for (int i = 1000; i < 2000; ++i)
        page.addReading(kStart.addSecs(i), Celsius{20.0});
    QTRY_COMPARE(replots.count(), 1);
    QTest::qWait(100);
    QCOMPARE(replots.count(), 1);
    // The view follows the newest reading.
    QVERIFY(page.plot->xAxis->range().contains(kStart.addSecs(1999).toSecsSinceEpoch()));
    QVERIFY(page.plot->xAxis->range().contains(kStart.toSecsSinceEpoch()));
}

void tst_trendpage::csvOfTheVisibleReadings()
{
    ShownPage p;
    const Celsius full{25.0, 26.1, 4000.0, -2553.5, std::nullopt, 0.0, -2.0, 25.6};
    p.page.addReading(kStart.addMSecs(700), full);
    p.page.addReading(kStart.addSecs(1), Celsius{}); // no reply
    p.page.addReading(kStart.addSecs(2), Celsius{25.1});
    p.page.redraw();

    QTemporaryDir dir;
    QSignalSpy exported(&p.page, &TrendPage::csvExported);
    p.dialogs.answers.enqueue(dir.filePath(QStringLiteral("hour")));
    p.page.cmdExportCsv->click();
    QVERIFY(exported.count() > 0 || exported.wait(10000));
    QCOMPARE(exported.first().first().toString(), QString());
    QCOMPARE(p.dialogs.asked.last().kind, DialogRequest::Save);
    const QByteArray expected = "\xEF\xBB\xBF" + QStringLiteral("时间,通道1,通道2,通道3,通道4,通道5,通道6,通道7,通道8").toUtf8()
        + "\r\n"
          "2024-03-05 14:07:09,25.0,26.1,4000.0,-2553.5,,0.0,-2.0,25.6\r\n"
          "2024-03-05 14:07:10,,,,,,,,\r\n"
          "2024-03-05 14:07:11,25.1,,,,,,,\r\n";
    QCOMPARE(ReadAll(dir.filePath(QStringLiteral("hour.csv"))), expected);
    QVERIFY(p.sink.shown.isEmpty());

    // Only the visible range: zoomed to the last reading, one row.
    p.page.zoom()->showRange(QCPRange(kStart.addSecs(2).toSecsSinceEpoch() - 0.5, kStart.addSecs(2).toSecsSinceEpoch() + 0.5));
    exported.clear();
    p.page.exportCsvTo(dir.filePath(QStringLiteral("last.csv")));
    QVERIFY(exported.count() > 0 || exported.wait(10000));
    QVERIFY(ReadAll(dir.filePath(QStringLiteral("last.csv"))).endsWith("\r\n2024-03-05 14:07:11,25.1,,,,,,,\r\n"));
    QCOMPARE(ReadAll(dir.filePath(QStringLiteral("last.csv"))).count("\r\n"), 2);
}

void tst_trendpage::csvFailureIsReported()
{
    ShownPage p;
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("old.csv"));
    QFile old(target);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    // Nothing in view: nothing written, told so.
    p.page.exportCsvTo(target);
    QCOMPARE(p.sink.shown.size(), 1);
    p.page.addReading(kStart, Celsius{25.0});
    p.page.redraw();
    p.sink.clear();
    // A folder that does not exist: told, and the old file keeps its bytes.
    p.page.exportCsvTo(dir.filePath(QStringLiteral("missing/x.csv")));
    QCOMPARE(p.sink.shown.size(), 1);
    QVERIFY(p.sink.shown.first().text.contains(QStringLiteral("不存在")));
    QCOMPARE(ReadAll(target), QByteArray("old"));
}

void tst_trendpage::pictureHasTheChartsSize()
{
    ShownPage p;
    for (int i = 0; i < 100; ++i)
        p.page.addReading(kStart.addSecs(i), Celsius{20.0 + std::sin(i / 10.0), 22.0});
    p.page.redraw();
    QTemporaryDir dir;
    p.dialogs.answers.enqueue(dir.filePath(QStringLiteral("chart")));
    p.page.cmdSavePicture->click();
    const QImage image(dir.filePath(QStringLiteral("chart.png")));
    QVERIFY(!image.isNull());
    QCOMPARE(image.size(), p.page.plot->size());
    // The curve is in the picture: some pixel has channel 1's colour.
    bool found = false;
    for (int y = 0; y < image.height() && !found; ++y)
        for (int x = 0; x < image.width() && !found; ++x)
            found = image.pixelColor(x, y) == TrendPage::ChannelColor(0);
    QVERIFY(found);

    p.dialogs.answers.enqueue(dir.filePath(QStringLiteral("chart.pdf")));
    p.page.cmdSavePicture->click();
    QVERIFY(ReadAll(dir.filePath(QStringLiteral("chart.pdf"))).startsWith("%PDF"));

    // The extension is added before the overwrite question: "no" keeps the
    // existing picture and the existing CSV.
    const QByteArray picture = ReadAll(dir.filePath(QStringLiteral("chart.png")));
    p.dialogs.answers.enqueue(dir.filePath(QStringLiteral("chart")));
    p.dialogs.overwriteAnswers.enqueue(false);
    p.page.cmdSavePicture->click();
    QVERIFY(p.dialogs.overwriteAsked.contains(dir.filePath(QStringLiteral("chart.png"))));
    QCOMPARE(ReadAll(dir.filePath(QStringLiteral("chart.png"))), picture);
    {
        QFile old(dir.filePath(QStringLiteral("table.csv")));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("older\r\n");
    }
    p.dialogs.answers.enqueue(dir.filePath(QStringLiteral("table")));
    p.dialogs.overwriteAnswers.enqueue(false);
    p.dialogs.answers.enqueue(std::nullopt); // asked again: cancelled
    p.page.cmdExportCsv->click();
    QVERIFY(p.dialogs.overwriteAsked.contains(dir.filePath(QStringLiteral("table.csv"))));
    QCOMPARE(ReadAll(dir.filePath(QStringLiteral("table.csv"))), QByteArray("older\r\n"));
    QVERIFY(p.sink.shown.isEmpty());

    p.dialogs.answers.enqueue(dir.filePath(QStringLiteral("missing/chart.png")));
    p.page.cmdSavePicture->click();
    QCOMPARE(p.sink.shown.size(), 1);
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("missing/chart.png"))));
}

void tst_trendpage::logThroughTheDialog()
{
    ShownPage p;
    p.page.addReading(kStart, Celsius{1.0});
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("dataGet.txt"));
    QFile log(path);
    QVERIFY(log.open(QIODevice::WriteOnly));
    log.write(HourLog() + "broken line\r\n");
    log.close();

    QSignalSpy loaded(&p.page, &TrendPage::logLoaded);
    QVERIFY(Load(p.page, p.dialogs, path));
    // Told once, and what was loaded stays.
    QTest::qWait(200);
    QCOMPARE(loaded.count(), 1);
    QCOMPARE(p.dialogs.asked.last().kind, DialogRequest::Open);
    QVERIFY(!p.page.showingLive());
    QCOMPARE(p.page.shown()->size(), 3600);
    QCOMPARE(p.page.curve(0)->series()->size(), 3600);
    QVERIFY(std::isnan(p.page.shown()->value(2, 0)));
    const QString status = p.page.lblStatus->text();
    QVERIFY2(status.contains(QStringLiteral("读取 3600 行，跳过 1 行")), qPrintable(status));
    QVERIFY2(status.contains(QStringLiteral("2024-03-05 14:07:09 至 2024-03-05 15:07:08")), qPrintable(status));
    QVERIFY(p.page.cmdOpenLog->isEnabled());
    QVERIFY(p.page.progress->isHidden());
    // Everything in view.
    QVERIFY(p.page.plot->xAxis->range().contains(kStart.toSecsSinceEpoch()));
    QVERIFY(p.page.plot->xAxis->range().contains(kStart.addSecs(3599).toSecsSinceEpoch()));

    // "实时" goes back to the live readings.
    p.page.cmdLive->click();
    QVERIFY(p.page.showingLive());
    QCOMPARE(p.page.curve(0)->series()->size(), 1);
    QVERIFY(p.page.lblStatus->text().contains(QStringLiteral("实时")));
}

void tst_trendpage::unreadableLogIsReported()
{
    ShownPage p;
    QTemporaryDir dir;
    QVERIFY(Load(p.page, p.dialogs, dir.filePath(QStringLiteral("none.txt"))));
    QCOMPARE(p.sink.shown.size(), 1);
    QVERIFY(p.sink.shown.first().text.contains(QStringLiteral("文件不存在")));
    QVERIFY(p.page.showingLive());
    // Cancelled: nothing happens.
    p.page.cmdOpenLog->click();
    QCOMPARE(p.sink.shown.size(), 1);
    QVERIFY(!p.page.isLoading());
}

void tst_trendpage::wheelZoomsAroundTheMouseAndDoubleClickShowsAll()
{
    ShownPage p;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    QFile log(path);
    QVERIFY(log.open(QIODevice::WriteOnly));
    log.write(HourLog());
    log.close();
    QVERIFY(Load(p.page, p.dialogs, path));
    QCustomPlot *plot = p.page.plot;
    const QCPRange all = plot->xAxis->range();
    QVERIFY(p.page.zoom()->following());

    const QRect area = plot->axisRect()->rect();
    const QPointF at(area.left() + area.width() * 0.3, area.center().y());
    const double timeUnderMouse = plot->xAxis->pixelToCoord(at.x());
    QWheelEvent wheel(at, plot->mapToGlobal(at), QPoint(), QPoint(0, 120 * 10), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(plot, &wheel);
    const QCPRange zoomed = plot->xAxis->range();
    QVERIFY2(zoomed.size() < all.size() * 0.8, qPrintable(QStringLiteral("%1 %2").arg(zoomed.size()).arg(all.size())));
    QVERIFY(std::abs(plot->xAxis->pixelToCoord(at.x()) - timeUnderMouse) < 1.0);
    QVERIFY(!p.page.zoom()->following());
    // The temperature axis fits the curves shown in view: channel 1 counts
    // the seconds (channel 2, constant, is hidden).
    p.page.chkChannel[1]->setChecked(false);
    p.page.redraw();
    QVERIFY2(plot->yAxis->range().size() < zoomed.size() * 1.3,
             qPrintable(QStringLiteral("%1 %2").arg(plot->yAxis->range().size()).arg(zoomed.size())));

    // A drag pans the time axis.
    const QPointF from = area.center();
    QMouseEvent press(QEvent::MouseButtonPress, from, plot->mapToGlobal(from), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(plot, &press);
    const QPointF to = from + QPointF(100, 0);
    QMouseEvent move(QEvent::MouseMove, to, plot->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(plot, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, to, plot->mapToGlobal(to), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(plot, &release);
    QVERIFY(plot->xAxis->range().lower < zoomed.lower);
    QVERIFY(std::abs(plot->xAxis->range().size() - zoomed.size()) < 1.0);

    QMouseEvent twice(QEvent::MouseButtonDblClick, from, plot->mapToGlobal(from), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(plot, &twice);
    QVERIFY(p.page.zoom()->following());
    p.page.redraw();
    QVERIFY(plot->xAxis->range().contains(kStart.toSecsSinceEpoch()));
    QVERIFY(plot->xAxis->range().contains(kStart.addSecs(3599).toSecsSinceEpoch()));
}

void tst_trendpage::hoverShowsTimeAndValues()
{
    ShownPage p;
    p.page.addReading(kStart, Celsius{25.0, std::nullopt, 26.5});
    p.page.addReading(kStart.addSecs(10), Celsius{25.5});
    p.page.redraw();
    trend::TrendHover *hover = p.page.hover();
    QVERIFY(hover->showAt(kStart.toSecsSinceEpoch() + 3));
    QCOMPARE(hover->text(), QStringLiteral("2024-03-05 14:07:09\n通道1  25.0 ℃\n通道2  —\n通道3  26.5 ℃\n通道4  —\n"
                                           "通道5  —\n通道6  —\n通道7  —\n通道8  —"));
    // The mouse over the chart shows the nearest reading, and leaving hides it.
    QCustomPlot *plot = p.page.plot;
    const QPointF at(plot->xAxis->coordToPixel(kStart.toSecsSinceEpoch() + 8), plot->axisRect()->rect().center().y());
    QMouseEvent move(QEvent::MouseMove, at, plot->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(plot, &move);
    QVERIFY(hover->text().startsWith(QStringLiteral("2024-03-05 14:07:19\n通道1  25.5 ℃")));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(plot, &leave);
    QVERIFY(!hover->isShown());
}

void tst_trendpage::fifthPageOfTheWindow()
{
    testsupport::PtyWindow window;
    frmMain &w = *window.w;
    QCOMPARE(w.SSTab1->tabBar()->count(), 5);
    QCOMPARE(w.SSTab1->tabBar()->tabText(4), QStringLiteral("趋势曲线"));
    QCOMPARE(w.pageTrend->parentWidget(), w.SSTab1->page(4));
    // Under the tab row and inside the strip.
    QVERIFY(w.pageTrend->geometry().top() >= w.SSTab1->tabBar()->height());
    QVERIFY(w.SSTab1->rect().contains(w.pageTrend->geometry()));
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(!w.pageTrend->isVisible());
    w.SSTab1->setCurrentPage(4);
    QVERIFY(w.pageTrend->isVisible());
    // The window's place for the page holds every row: no control is
    // squeezed below the width it asks for (a label below its shortest
    // line, a wrapping one below the height its lines take) or pushed out.
    TrendPage &page = *w.pageTrend;
    QVERIFY2(page.minimumSizeHint().width() <= page.width(),
             qPrintable(u"rows need %1 px, the page has %2"_s.arg(page.minimumSizeHint().width()).arg(page.width())));
    for (QWidget *child : page.findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (!child->isVisible())
            continue;
        const QString name = child->objectName().isEmpty() ? child->property("text").toString() : child->objectName();
        QVERIFY2(page.rect().contains(child->geometry()), qPrintable(name));
        const int wanted = qobject_cast<QLabel *>(child) ? child->minimumSizeHint().width()
                                                         : std::min(child->sizeHint().width(), child->maximumWidth());
        QVERIFY2(child->width() >= wanted, qPrintable(u"%1: %2 px of %3"_s.arg(name).arg(child->width()).arg(wanted)));
        if (child->hasHeightForWidth())
            QVERIFY2(child->height() >= child->heightForWidth(child->width()), qPrintable(name));
    }
}

void tst_trendpage::liveCurvesGrowInALoopWithAGapWhereTheModuleIsSilent()
{
    testsupport::SimWindow sim;
    QVERIFY(sim.start());
    frmMain &w = *sim.w;
    const trend::TrendSeries &live = w.pageTrend->live();
    QSignalSpy replots(w.pageTrend->plot, &QCustomPlot::afterReplot);
    w.pageAcquisition->txtDataLength->setText(QStringLiteral("8"));
    w.pageAcquisition->txtTimerSet[0]->setText(QStringLiteral("200"));
    w.pageAcquisition->cmdOneM->click();
    QTRY_VERIFY_WITH_TIMEOUT(live.size() >= 1, 30000);
    // The page is not in front: readings draw nothing (what the window's
    // own set-up drew before is not counted).
    QTest::qWait(100);
    replots.clear();
    QTRY_VERIFY_WITH_TIMEOUT(live.size() >= 4, 30000);
    QVERIFY(!std::isnan(live.value(0, live.size() - 1)));
    QCOMPARE(replots.count(), 0);

    // The module stays silent for a while: readings without values.
    sim.module.module().setFault(sim::Fault{sim::FaultKind::NoReply, 0});
    const qsizetype silentFrom = live.size();
    QTRY_VERIFY_WITH_TIMEOUT(live.size() >= silentFrom + 3, 30000);
    sim.module.module().setFault(sim::Fault{});
    const qsizetype backFrom = live.size();
    QTRY_VERIFY_WITH_TIMEOUT(live.size() >= backFrom + 2 && !std::isnan(live.value(0, live.size() - 1)), 30000);
    w.pageAcquisition->cmdStopOnce->click();

    // Values, then a gap in every channel, then values again, in time order.
    bool sawGap = false;
    for (qsizetype i = silentFrom + 1; i < backFrom; ++i) {
        bool none = true;
        for (int c = 0; c < 8; ++c)
            none = none && std::isnan(live.value(c, i));
        sawGap = sawGap || none;
    }
    QVERIFY(sawGap);
    for (int c = 0; c < 8; ++c)
        QVERIFY(!std::isnan(live.value(c, 0)));
    for (qsizetype i = 1; i < live.size(); ++i)
        QVERIFY(live.time(i) >= live.time(i - 1));
    QVERIFY(std::abs(live.time(live.size() - 1) - QDateTime::currentMSecsSinceEpoch() / 1000.0) < 60);

    // Brought to the front, the page draws what it has.
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.SSTab1->setCurrentPage(4);
    QTRY_VERIFY(replots.count() >= 1);
    QCOMPARE(w.pageTrend->curve(0)->series(), &live);
}

void tst_trendpage::fullDiskAtTheLastFlushIsReported_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("csv") << QStringLiteral("csv");
    QTest::newRow("png") << QStringLiteral("png");
}

// The disk fills while the last buffered bytes go out at commit.
void tst_trendpage::fullDiskAtTheLastFlushIsReported()
{
    QFETCH(QString, kind);
    RecordingSink sink;
    TrendPage page;
    page.resize(1000, 440);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    for (int i = 0; i < 60; ++i)
        page.addReading(kStart.addSecs(i), Celsius{20.0 + i * 0.1, 21.5, 22.0});
    page.redraw();
    QTemporaryDir dir;
    const QString probe = dir.filePath(QStringLiteral("probe.") + kind);
    const QString target = dir.filePath(QStringLiteral("old.") + kind);
    QSignalSpy exported(&page, &TrendPage::csvExported);
    const auto save = [&](const QString &path) {
        if (kind == QStringLiteral("csv")) {
            const int before = exported.count();
            page.exportCsvTo(path);
            QTRY_VERIFY_WITH_TIMEOUT(exported.count() > before, 20000);
        } else {
            page.savePictureTo(path);
        }
    };
    save(probe);
    const qint64 size = QFileInfo(probe).size();
    QVERIFY2(size > 200 && size < 16384, qPrintable(QString::number(size)));
    QVERIFY(sink.shown.isEmpty());
    const QByteArray old(20000, 'o');
    {
        QFile f(target);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(old), old.size());
    }
    {
        testsupport::FileSizeLimit limit(rlim_t(size - 100));
        QVERIFY(limit.ok());
        save(target);
    }
    const bool told = !sink.shown.isEmpty() || (!exported.isEmpty() && !exported.last().first().toString().isEmpty());
    QVERIFY2(told, "no failure reported");
    QVERIFY2(ReadAll(target) == old, "the old file was not left whole");
}

void tst_trendpage::markersGiveStatisticsAndTheirRange()
{
    ShownPage p;
    // Channel 1 counts the seconds, channel 2 is 20.0 with a gap at 30..34.
    for (int i = 0; i < 120; ++i)
        p.page.addReading(kStart.addSecs(i), Celsius{double(i), i >= 30 && i < 35 ? std::nullopt : std::optional(20.0)});
    p.page.redraw();
    QVERIFY(!p.page.tblStats->isVisible());
    QVERIFY(p.page.lblMarkers->text().contains(QStringLiteral("Ctrl")));
    QCPAxis *x = p.page.plot->xAxis;
    const auto pixelOf = [&](int second) {
        return QPoint(int(std::lround(x->coordToPixel(kStart.addSecs(second).toSecsSinceEpoch()))),
                      p.page.plot->axisRect()->center().y());
    };
    // Ctrl+left click places A, Ctrl+right click places B, at the nearest reading.
    QTest::mouseClick(p.page.plot, Qt::LeftButton, Qt::ControlModifier, pixelOf(10));
    QTest::mouseClick(p.page.plot, Qt::RightButton, Qt::ControlModifier, pixelOf(70));
    QVERIFY(p.page.markers()->bothSet());
    const double a = *p.page.markers()->time(trend::TrendMarkers::A), b = *p.page.markers()->time(trend::TrendMarkers::B);
    QVERIFY(std::abs(a - kStart.addSecs(10).toSecsSinceEpoch()) <= 1);
    QVERIFY(std::abs(b - kStart.addSecs(70).toSecsSinceEpoch()) <= 1);
    // The keyboard moves the last one touched, one reading at a time.
    p.page.plot->setFocus();
    QTest::keyClick(p.page.plot, Qt::Key_Left);
    QCOMPARE(*p.page.markers()->time(trend::TrendMarkers::B), b - 1);
    QTest::keyClick(p.page.plot, Qt::Key_Right);
    QCOMPARE(*p.page.markers()->time(trend::TrendMarkers::B), b);

    // A row per shown channel; channel 1's figures follow from the seconds.
    QTRY_VERIFY(p.page.tblStats->isVisible());
    QCOMPARE(p.page.tblStats->rowCount(), 8);
    p.page.chkChannel[7]->setChecked(false);
    QCOMPARE(p.page.tblStats->rowCount(), 7);
    const int first = int(std::lround(a - kStart.toSecsSinceEpoch())), last = int(std::lround(b - kStart.toSecsSinceEpoch()));
    const auto cell = [&](int row, int column) { return p.page.tblStats->item(row, column)->text(); };
    QCOMPARE(cell(0, 0), QStringLiteral("通道1"));
    QCOMPARE(cell(0, 1), QStringLiteral("%1.0").arg(first));
    QCOMPARE(cell(0, 2), QStringLiteral("%1.0").arg(last));
    QCOMPARE(cell(0, 3), QStringLiteral("%1.000").arg(last - first));
    QCOMPARE(cell(0, 4), QStringLiteral("3600.000")); // one degree a second
    QCOMPARE(cell(0, 10), QString::number(last - first + 1));
    QCOMPARE(cell(0, 11), QStringLiteral("0"));
    QCOMPARE(cell(1, 10), QString::number(last - first + 1 - 5));
    QCOMPARE(cell(1, 11), QStringLiteral("1"));
    QCOMPARE(cell(2, 1), QStringLiteral("—"));
    // Cells are what assistive technology reads.
    QAccessibleInterface *table = QAccessible::queryAccessibleInterface(p.page.tblStats);
    QVERIFY(table && table->tableInterface());
    QCOMPARE(table->tableInterface()->cellAt(0, 1)->text(QAccessible::Name), cell(0, 1));

    // "复制统计" copies the table as text.
    p.page.cmdCopyStats->click();
    const QString copied = QGuiApplication::clipboard()->text();
    QCOMPARE(copied, p.page.statsText());
    QVERIFY(copied.contains(QStringLiteral("中位数")));
    QVERIFY(copied.contains(QStringLiteral("通道1\t%1.0\t%2.0").arg(first).arg(last)));

    // "导出CSV" writes the marked range.
    QTemporaryDir dir;
    const QString csv = dir.filePath(QStringLiteral("marked.csv"));
    QSignalSpy exported(&p.page, &TrendPage::csvExported);
    p.page.exportCsvTo(csv);
    QTRY_COMPARE_WITH_TIMEOUT(exported.count(), 1, 20000);
    QCOMPARE(exported.first().first().toString(), QString());
    const QList<QByteArray> rows = ReadAll(csv).split('\n');
    QCOMPARE(rows.size() - 2, last - first + 1); // header, rows, nothing after the last CR LF
    QVERIFY(rows[1].contains(",%1.0,"_ba.replace("%1", QByteArray::number(first))));

    // Cleared: no table; the CSV is again what is in view.
    p.page.cmdClearMarkers->click();
    QVERIFY(!p.page.markers()->bothSet());
    QVERIFY(!p.page.tblStats->isVisible());
}

void tst_trendpage::valueAxisModes()
{
    ShownPage p;
    for (int i = 0; i < 600; ++i)
        p.page.addReading(kStart.addSecs(i), Celsius{i < 300 ? 10.0 : 90.0, 50.0});
    p.page.redraw();
    QCPAxis *y = p.page.plot->yAxis;
    // In view: the second half only, 50..90.
    p.page.zoom()->showRange(QCPRange(kStart.addSecs(400).toSecsSinceEpoch(), kStart.addSecs(500).toSecsSinceEpoch()));
    p.page.redraw();
    QVERIFY(y->range().contains(50) && y->range().contains(90) && !y->range().contains(10));
    // Over everything: 10..90 whatever is in view.
    p.page.cboValueAxis->setCurrentIndex(TrendPage::ValueAxisAll);
    p.page.redraw();
    QVERIFY(y->range().contains(10) && y->range().contains(90));
    // Fixed: the limits typed.
    p.page.cboValueAxis->setCurrentIndex(TrendPage::ValueAxisFixed);
    p.page.txtValueMin->setText(QStringLiteral("-5"));
    p.page.txtValueMax->setText(QStringLiteral("42.5"));
    emit p.page.txtValueMax->editingFinished();
    p.page.redraw();
    QCOMPARE(y->range().lower, -5.0);
    QCOMPARE(y->range().upper, 42.5);
    // Limits that make no sense are refused with a message and change nothing.
    p.page.txtValueMin->setText(QStringLiteral("50"));
    emit p.page.txtValueMin->editingFinished();
    p.page.redraw();
    QCOMPARE(p.sink.shown.size(), 1);
    QCOMPARE(y->range().upper, 42.5);
    // A rectangle dragged with Shift zooms both axes and fixes the temperatures.
    const QRect inner = p.page.plot->axisRect()->rect();
    const QPoint from = inner.topLeft() + QPoint(100, 50), to = inner.topLeft() + QPoint(300, 150);
    const QCPRange keysBefore = p.page.plot->xAxis->range();
    const double top = y->pixelToCoord(from.y()), bottom = y->pixelToCoord(to.y());
    QTest::mousePress(p.page.plot, Qt::LeftButton, Qt::ShiftModifier, from);
    QMouseEvent move(QEvent::MouseMove, to, p.page.plot->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::ShiftModifier);
    QApplication::sendEvent(p.page.plot, &move);
    QTest::mouseRelease(p.page.plot, Qt::LeftButton, Qt::ShiftModifier, to);
    p.page.redraw();
    QVERIFY(p.page.plot->xAxis->range().size() < keysBefore.size() / 2);
    QVERIFY(std::abs(y->range().upper - top) < 0.01 && std::abs(y->range().lower - bottom) < 0.01);
    QCOMPARE(p.page.cboValueAxis->currentIndex(), int(TrendPage::ValueAxisFixed));
    // A double click on the temperature axis fits it to the curves in view again.
    QTest::mouseDClick(p.page.plot, Qt::LeftButton, Qt::NoModifier, QPoint(inner.left() - 10, inner.center().y()));
    QCOMPARE(p.page.cboValueAxis->currentIndex(), int(TrendPage::ValueAxisVisible));
}

void tst_trendpage::followsAGrowingLogAndRereadsATruncatedOne()
{
    ShownPage p;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("logger.txt"));
    const QByteArray hour = HourLog();
    const QList<QByteArray> lines = hour.split('\n');
    QByteArray first;
    for (int i = 0; i < 100; ++i)
        first += lines[i] + '\n';
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(first);
    }
    QVERIFY(Load(p.page, p.dialogs, path));
    QCOMPARE(p.page.shown()->size(), 100);
    QVERIFY(p.page.isFollowing());
    QVERIFY2(p.page.lblStatus->text().contains(QStringLiteral("跟随")), qPrintable(p.page.lblStatus->text()));

    // Another process appends lines, the last one in two writes.
    QByteArray more;
    for (int i = 100; i < 150; ++i)
        more += lines[i] + '\n';
    const auto append = [&](const QByteArray &bytes) {
        QProcess sh;
        sh.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("cat >> \"$0\""), path});
        QVERIFY(sh.waitForStarted());
        sh.write(bytes);
        sh.closeWriteChannel();
        QVERIFY(sh.waitForFinished());
        QCOMPARE(sh.exitCode(), 0);
    };
    append(more + lines[150].left(20));
    QTRY_COMPARE_WITH_TIMEOUT(p.page.shown()->size(), 150, 10000);
    append(lines[150].mid(20) + '\n');
    QTRY_COMPARE_WITH_TIMEOUT(p.page.shown()->size(), 151, 10000);
    QCOMPARE(p.page.shown()->value(0, 150), 150.0);
    QTRY_VERIFY(p.page.lblStatus->text().contains(QStringLiteral("读取 151 行")));
    QVERIFY(p.page.lblStatus->text().contains(QStringLiteral("跟随")));

    // Cleared and started again (truncated in place): read again from the start.
    append(QByteArray()); // nothing: no change
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(lines[3000] + '\n' + lines[3001] + '\n');
    }
    QTRY_COMPARE_WITH_TIMEOUT(p.page.shown()->size(), 2, 10000);
    QCOMPARE(p.page.shown()->value(0, 0), 3000.0);
    QVERIFY(p.page.isFollowing());
    // Rotated: a new file under the same name.
    QVERIFY(QFile::rename(path, path + QStringLiteral(".1")));
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(lines[5] + '\n');
    }
    QTRY_COMPARE_WITH_TIMEOUT(p.page.shown()->size(), 1, 10000);
    QCOMPARE(p.page.shown()->value(0, 0), 5.0);
    append(lines[6] + '\n');
    QTRY_COMPARE_WITH_TIMEOUT(p.page.shown()->size(), 2, 10000);
    QVERIFY(p.sink.shown.isEmpty());

    // Back to the live curves: no longer followed.
    p.page.cmdLive->click();
    QVERIFY(!p.page.isFollowing());
    QVERIFY(!p.page.lblStatus->text().contains(QStringLiteral("跟随")));
}


void tst_trendpage::valueAxisWhileDragging_data()
{
    QTest::addColumn<int>("mode");
    // Over the view: held while the drag goes on, fitted when it is let go.
    QTest::newRow("visible") << int(TrendPage::ValueAxisVisible);
    // Over everything: the same throughout.
    QTest::newRow("all") << int(TrendPage::ValueAxisAll);
    // Fixed: the limits typed throughout.
    QTest::newRow("fixed") << int(TrendPage::ValueAxisFixed);
}

void tst_trendpage::valueAxisWhileDragging()
{
    QFETCH(int, mode);
    ShownPage p;
    // Channel 1 is 10 before the 300th second and 90 after; channel 2 is 50.
    for (int i = 0; i < 600; ++i)
        p.page.addReading(kStart.addSecs(i), Celsius{i < 300 ? 10.0 : 90.0, 50.0});
    p.page.cboValueAxis->setCurrentIndex(mode);
    if (mode == TrendPage::ValueAxisFixed) {
        p.page.txtValueMin->setText(QStringLiteral("0"));
        p.page.txtValueMax->setText(QStringLiteral("120"));
        emit p.page.txtValueMax->editingFinished();
    }
    QCustomPlot *plot = p.page.plot;
    p.page.zoom()->showRange(QCPRange(kStart.addSecs(330).toSecsSinceEpoch(), kStart.addSecs(430).toSecsSinceEpoch()));
    p.page.redraw();
    const QCPRange before = plot->yAxis->range();
    QCOMPARE(before.contains(10), mode != TrendPage::ValueAxisVisible);

    // Dragged to the right in six steps, each drawn: the view reaches back
    // before the 300th second.
    const QRect area = plot->axisRect()->rect();
    QPointF at(area.left() + 100, area.center().y());
    QMouseEvent press(QEvent::MouseButtonPress, at, plot->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(plot, &press);
    for (int step = 0; step < 6; ++step) {
        at.rx() += 100;
        QMouseEvent move(QEvent::MouseMove, at, plot->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(plot, &move);
        QVERIFY(p.page.zoom()->panning());
        p.page.redraw();
        QCOMPARE(plot->yAxis->range(), before);
    }
    QVERIFY(plot->xAxis->range().lower < kStart.addSecs(290).toSecsSinceEpoch());
    QMouseEvent release(QEvent::MouseButtonRelease, at, plot->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(plot, &release);
    QVERIFY(!p.page.zoom()->panning());
    p.page.redraw();
    if (mode == TrendPage::ValueAxisVisible)
        QVERIFY(plot->yAxis->range().contains(10) && plot->yAxis->range().contains(90));
    else
        QCOMPARE(plot->yAxis->range(), before);
}

void tst_trendpage::readingsAreMarkedWhenClose_data()
{
    QTest::addColumn<int>("readings");
    QTest::addColumn<int>("viewSeconds"); // 0: following, everything in view
    QTest::addColumn<bool>("marked");
    QTest::newRow("ten readings in the last minute") << 10 << 0 << true;
    QTest::newRow("an hour in view") << 3600 << 0 << false;
    QTest::newRow("an hour zoomed to 100 s") << 3600 << 100 << true;
    QTest::newRow("an hour zoomed to 600 s") << 3600 << 600 << false;
}

void tst_trendpage::readingsAreMarkedWhenClose()
{
    QFETCH(int, readings);
    QFETCH(int, viewSeconds);
    QFETCH(bool, marked);
    ShownPage p;
    for (int i = 0; i < readings; ++i)
        p.page.addReading(kStart.addSecs(i), Celsius{20.0});
    if (viewSeconds > 0)
        p.page.zoom()->showRange(QCPRange(kStart.addSecs(1000).toSecsSinceEpoch(),
                                          kStart.addSecs(1000 + viewSeconds).toSecsSinceEpoch()));
    p.page.redraw();
    QCOMPARE(p.page.curve(0)->marksReadings(), marked);
    // The flat line is one row; a mark reaches the rows above and below it.
    QCustomPlot *plot = p.page.plot;
    const QImage picture = plot->grab().toImage();
    const double t = kStart.addSecs(viewSeconds > 0 ? 1000 + viewSeconds / 2 : readings - 2).toMSecsSinceEpoch() / 1000.0;
    const int x = int(std::floor(plot->xAxis->coordToPixel(t))), y = int(std::floor(plot->yAxis->coordToPixel(20.0)));
    QCOMPARE(picture.pixelColor(x, y), TrendPage::ChannelColor(0));
    QCOMPARE(picture.pixelColor(x, y + 1) == TrendPage::ChannelColor(0), marked);
    QCOMPARE(picture.pixelColor(x, y - 1) == TrendPage::ChannelColor(0), marked);
}

// Opening a file can wait (here a pipe without a writer yet): the click on
// "打开记录" returns at once and the window answers meanwhile; what the
// writer then sends is loaded, and a pipe is not followed afterwards.
void tst_trendpage::theClickDoesNotWaitForTheFile()
{
    ShownPage p;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pipe.txt"));
    QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    QByteArray lines;
    for (int i = 0; i < 20; ++i)
        lines += "\"" + kStart.addSecs(i).toString(QStringLiteral("yyyy/M/d H:mm:ss")).toLatin1() + "   1#:" + QByteArray::number(i) + ".0    \"\r\n";
    QVERIFY(lines.size() < 4096); // one write into the pipe, whole
    std::mutex mutex;
    std::condition_variable clicked;
    bool returned = false, waitedInVain = false;
    // The writer opens the pipe once the click has returned, or after 30 s
    // in any case, so that a click that waits for it ends too (and fails).
    std::thread writer([&] {
        {
            std::unique_lock lock(mutex);
            waitedInVain = !clicked.wait_for(lock, std::chrono::seconds(30), [&] { return returned; });
        }
        QFile pipe(path);
        if (pipe.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            pipe.write(lines);
    });
    QSignalSpy loaded(&p.page, &TrendPage::logLoaded);
    QElapsedTimer clock;
    clock.start();
    p.dialogs.answers.enqueue(path);
    p.page.cmdOpenLog->click();
    {
        std::lock_guard lock(mutex);
        returned = true;
    }
    clicked.notify_one();
    QVERIFY(p.page.isLoading());
    QVERIFY(p.page.progress->isVisible());
    // The window keeps answering: a timer of its thread fires.
    bool beat = false;
    QTimer::singleShot(0, &p.page, [&] { beat = true; });
    QTRY_VERIFY_WITH_TIMEOUT(beat, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, 40000);
    writer.join();
    QVERIFY(!waitedInVain);
    QCOMPARE(p.sink.shown.size(), 0);
    QCOMPARE(p.page.shown()->size(), 20);
    QVERIFY(!p.page.isFollowing());
}

void tst_trendpage::recentSpanFollowsTheNewestReading_data()
{
    QTest::addColumn<int>("span");
    QTest::addColumn<int>("minutes"); // typed, for the custom span
    QTest::addColumn<double>("seconds");
    QTest::newRow("1 min") << int(TrendPage::SpanMinute) << 0 << 60.0;
    QTest::newRow("10 min") << int(TrendPage::SpanTenMinutes) << 0 << 600.0;
    QTest::newRow("1 h") << int(TrendPage::SpanHour) << 0 << 3600.0;
    QTest::newRow("1 day") << int(TrendPage::SpanDay) << 0 << 86400.0;
    QTest::newRow("custom 25 min") << int(TrendPage::SpanCustom) << 25 << 1500.0;
}

void tst_trendpage::recentSpanFollowsTheNewestReading()
{
    QFETCH(int, span);
    QFETCH(int, minutes);
    QFETCH(double, seconds);
    ShownPage p;
    QCustomPlot *plot = p.page.plot;
    // Two hours of readings, one every 10 s.
    int added = 0;
    const auto add = [&](int count) {
        for (int i = 0; i < count; ++i, ++added)
            p.page.addReading(kStart.addSecs(10 * added), Celsius{20.0 + added % 7});
    };
    const auto newest = [&] { return kStart.addSecs(10 * (added - 1)).toMSecsSinceEpoch() / 1000.0; };
    add(720);
    QVERIFY(!p.page.cmdFollow->isEnabled());
    p.page.cboSpan->setCurrentIndex(span);
    QCOMPARE(p.page.spnSpanMinutes->isEnabled(), span == TrendPage::SpanCustom);
    if (span == TrendPage::SpanCustom)
        p.page.spnSpanMinutes->setValue(minutes);
    p.page.redraw();
    const auto showsTheSpanUpToTheNewest = [&] {
        const QCPRange r = plot->xAxis->range();
        return std::abs(r.size() - seconds) < 1e-6 && r.contains(newest()) && r.upper - newest() <= seconds * 0.02;
    };
    QVERIFY(showsTheSpanUpToTheNewest());
    QVERIFY(p.page.plot->accessibleDescription().contains(QStringLiteral("跟随最新读数")));
    // It moves with the readings.
    add(30);
    p.page.redraw();
    QVERIFY(showsTheSpanUpToTheNewest());

    // A wheel step leaves it: new readings no longer move the view.
    const QPointF at = plot->axisRect()->rect().center();
    QWheelEvent wheel(at, plot->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(plot, &wheel);
    QVERIFY(!p.page.zoom()->following());
    QVERIFY(p.page.cmdFollow->isEnabled());
    QVERIFY(p.page.cmdFollow->accessibleDescription().contains(QStringLiteral("跟随")));
    p.page.redraw();
    const QCPRange zoomed = plot->xAxis->range();
    add(30);
    p.page.redraw();
    QCOMPARE(plot->xAxis->range(), zoomed);
    // A drag leaves it too.
    p.page.cmdFollow->click();
    QVERIFY(p.page.zoom()->following());
    p.page.redraw();
    QVERIFY(showsTheSpanUpToTheNewest());
    QTest::mousePress(plot, Qt::LeftButton, Qt::NoModifier, at.toPoint());
    const QPointF to = at + QPointF(50, 0);
    QMouseEvent move(QEvent::MouseMove, to, plot->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(plot, &move);
    QTest::mouseRelease(plot, Qt::LeftButton, Qt::NoModifier, to.toPoint());
    QVERIFY(!p.page.zoom()->following());
    // "跟随" returns to the span, which the newest readings move again.
    p.page.cmdFollow->click();
    add(5);
    p.page.redraw();
    QVERIFY(showsTheSpanUpToTheNewest());
    QVERIFY(!p.page.cmdFollow->isEnabled());
    // A double click in the chart shows every reading again.
    QTest::mouseDClick(plot, Qt::LeftButton, Qt::NoModifier, at.toPoint());
    p.page.redraw();
    QCOMPARE(p.page.cboSpan->currentIndex(), int(TrendPage::SpanAll));
    QVERIFY(plot->xAxis->range().contains(kStart.toMSecsSinceEpoch() / 1000.0));
}

void tst_trendpage::aClickedAxisAloneZoomsAndPans()
{
    ShownPage p;
    for (int i = 0; i < 600; ++i)
        p.page.addReading(kStart.addSecs(i), Celsius{20.0 + i % 50, 50.0});
    p.page.redraw();
    QCustomPlot *plot = p.page.plot;
    const QRect inner = plot->axisRect()->rect();
    const QPoint onValueAxis(inner.left() - 12, inner.center().y()), onTimeAxis(inner.center().x(), inner.bottom() + 8);
    const QPointF middle = inner.center();
    const auto wheel = [plot, middle] {
        QWheelEvent e(middle, plot->mapToGlobal(middle), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(plot, &e);
    };

    // A click on the temperature axis selects it; the wheel then zooms it alone.
    QTest::mouseClick(plot, Qt::LeftButton, Qt::NoModifier, onValueAxis);
    QVERIFY(p.page.zoom()->valueAxisSelected());
    QVERIFY(plot->accessibleDescription().contains(QStringLiteral("已选中纵轴")));
    p.page.redraw();
    const QCPRange keys = plot->xAxis->range(), values = plot->yAxis->range();
    wheel();
    p.page.redraw();
    QCOMPARE(plot->xAxis->range(), keys);
    QVERIFY(plot->yAxis->range().size() < values.size() * 0.9);
    QVERIFY(p.page.zoom()->following());
    // The limits made by hand hold (and show in the limit boxes).
    QCOMPARE(p.page.cboValueAxis->currentIndex(), int(TrendPage::ValueAxisFixed));
    QCOMPARE(p.page.txtValueMax->text(), QString::number(plot->yAxis->range().upper, 'f', 2));
    // A drag moves the temperatures alone.
    const QCPRange zoomedValues = plot->yAxis->range();
    QTest::mousePress(plot, Qt::LeftButton, Qt::NoModifier, middle.toPoint());
    const QPointF down = middle + QPointF(80, 60);
    QMouseEvent move(QEvent::MouseMove, down, plot->mapToGlobal(down), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(plot, &move);
    QTest::mouseRelease(plot, Qt::LeftButton, Qt::NoModifier, down.toPoint());
    p.page.redraw();
    QCOMPARE(plot->xAxis->range(), keys);
    QVERIFY(plot->yAxis->range().upper > zoomedValues.upper);
    QVERIFY(std::abs(plot->yAxis->range().size() - zoomedValues.size()) < 1e-6);
    // A double click on it fits it to the curves in view again.
    QTest::mouseDClick(plot, Qt::LeftButton, Qt::NoModifier, onValueAxis);
    p.page.redraw();
    QCOMPARE(p.page.cboValueAxis->currentIndex(), int(TrendPage::ValueAxisVisible));
    QVERIFY(plot->yAxis->range().contains(20) && plot->yAxis->range().contains(69));

    // A click on the time axis: the wheel zooms time alone again, and the
    // Shift rectangle still zooms both.
    QTest::mouseClick(plot, Qt::LeftButton, Qt::NoModifier, onTimeAxis);
    QVERIFY(!p.page.zoom()->valueAxisSelected());
    QVERIFY(plot->xAxis->selectedParts() != QCPAxis::spNone);
    wheel();
    QVERIFY(plot->xAxis->range().size() < keys.size() * 0.9);
    QVERIFY(!p.page.zoom()->following());
    p.page.redraw();
    const QCPRange before = plot->xAxis->range();
    const QPoint from = inner.topLeft() + QPoint(100, 50), to = inner.topLeft() + QPoint(300, 150);
    QTest::mousePress(plot, Qt::LeftButton, Qt::ShiftModifier, from);
    QMouseEvent drawn(QEvent::MouseMove, to, plot->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::ShiftModifier);
    QApplication::sendEvent(plot, &drawn);
    QTest::mouseRelease(plot, Qt::LeftButton, Qt::ShiftModifier, to);
    QVERIFY(plot->xAxis->range().size() < before.size() / 2);
    QCOMPARE(p.page.cboValueAxis->currentIndex(), int(TrendPage::ValueAxisFixed));
}

void tst_trendpage::aCurveBroughtForwardAndARightAxis()
{
    ShownPage p;
    // Channel 1 rises from 20 to 30, channel 2 stays at 50.
    for (int i = 0; i < 600; ++i)
        p.page.addReading(kStart.addSecs(i), Celsius{20.0 + i / 60.0, 50.0});
    p.page.redraw();
    QCustomPlot *plot = p.page.plot;
    const QPoint onChannel2(plot->axisRect()->rect().center().x(), int(plot->yAxis->coordToPixel(50.0)));
    // A click on a curve draws it on top and fades the others.
    QTest::mouseClick(plot, Qt::LeftButton, Qt::NoModifier, onChannel2);
    QCOMPARE(p.page.frontChannel(), 1);
    QCOMPARE(p.page.curve(1)->layer()->name(), QStringLiteral("front"));
    QCOMPARE(p.page.curve(1)->pen().color(), TrendPage::ChannelColor(1));
    QVERIFY(p.page.curve(0)->pen().color() != TrendPage::ChannelColor(0));
    QVERIFY(p.page.frontAction(1)->isChecked());
    QVERIFY(plot->accessibleDescription().contains(QStringLiteral("通道2在最前")));
    QVERIFY(p.page.chkChannel[1]->accessibleDescription().contains(QStringLiteral("最前")));
    // A click beside every curve changes nothing; a second click on it ends it.
    QTest::mouseClick(plot, Qt::LeftButton, Qt::NoModifier, onChannel2 + QPoint(0, -40));
    QCOMPARE(p.page.frontChannel(), 1);
    QTest::mouseClick(plot, Qt::LeftButton, Qt::NoModifier, onChannel2);
    QCOMPARE(p.page.frontChannel(), -1);
    QCOMPARE(p.page.curve(0)->pen().color(), TrendPage::ChannelColor(0));
    // The legend entry's menu does the same.
    p.page.frontAction(0)->trigger();
    QCOMPARE(p.page.frontChannel(), 0);
    QCOMPARE(p.page.curve(0)->layer()->name(), QStringLiteral("front"));
    QCOMPARE(p.page.curve(1)->layer()->name(), QStringLiteral("main"));
    p.page.frontAction(0)->trigger();
    QCOMPARE(p.page.frontChannel(), -1);

    // Channel 2 on the right axis: each axis fits its own curves.
    p.page.rightAxisAction(1)->trigger();
    p.page.redraw();
    QVERIFY(plot->yAxis2->visible());
    QCOMPARE(p.page.curve(1)->valueAxis(), plot->yAxis2);
    QVERIFY(plot->yAxis->range().contains(20) && plot->yAxis->range().contains(29.9) && !plot->yAxis->range().contains(50));
    QVERIFY(plot->yAxis2->range().contains(50) && !plot->yAxis2->range().contains(30));
    QVERIFY(plot->yAxis2->label().contains(QStringLiteral("通道2")));
    p.page.rightAxisAction(1)->trigger();
    p.page.redraw();
    QVERIFY(!plot->yAxis2->visible());
    QVERIFY(plot->yAxis->range().contains(20) && plot->yAxis->range().contains(50));
}

void tst_trendpage::notesOnTheChartAreKeptBesideTheLog()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    const QString side = path + QStringLiteral(".notes.json");
    {
        QFile log(path);
        QVERIFY(log.open(QIODevice::WriteOnly));
        log.write(HourLog());
    }
    const QByteArray logBytes = ReadAll(path);
    {
        ShownPage p;
        // The log lies in the data folder: its notes go beside it.
        p.page.setDataFolder(dir.path());
        QVERIFY(Load(p.page, p.dialogs, path));
        p.page.redraw();
        QCustomPlot *plot = p.page.plot;
        trend::TrendNotes *notes = p.page.notes();
        // A right click offers "添加备注"; the note opens for editing in place.
        const QPoint at = plot->axisRect()->rect().center();
        QTest::mousePress(plot, Qt::RightButton, Qt::NoModifier, at);
        QVERIFY(notes->menu());
        QAction *add = nullptr;
        for (QAction *a : notes->menu()->actions())
            if (a->text() == QStringLiteral("添加备注"))
                add = a;
        QVERIFY(add);
        add->trigger();
        QCOMPARE(int(notes->notes().size()), 1);
        QVERIFY(notes->editor() && notes->editor()->isVisible());
        notes->editor()->setText(QStringLiteral("升温开始"));
        QTest::keyClick(notes->editor(), Qt::Key_Return);
        QCOMPARE(notes->notes()[0].text, QStringLiteral("升温开始"));
        QVERIFY(std::abs(notes->notes()[0].time - plot->xAxis->pixelToCoord(at.x())) < 1e-6);
        QVERIFY(plot->accessibleDescription().contains(QStringLiteral("升温开始")));
        // Kept beside the log, in UTF-8; the log is untouched.
        std::optional<std::vector<trend::Note>> kept = trend::ParseNotes(ReadAll(side));
        QVERIFY(kept && kept->size() == 1 && (*kept)[0] == notes->notes()[0]);
        QVERIFY(ReadAll(side).contains(QStringLiteral("升温开始").toUtf8()));
        QCOMPARE(ReadAll(path), logBytes);

        // Dragged: it moves, and the file follows when it is let go.
        p.page.redraw();
        const QPoint on = notes->editor()->isVisible() ? at : at + QPoint(8, -8);
        QCOMPARE(notes->noteAt(on), 0);
        const QCPRange view = plot->xAxis->range();
        QTest::mousePress(plot, Qt::LeftButton, Qt::NoModifier, on);
        const QPointF to = QPointF(on) + QPointF(100, 30);
        QMouseEvent move(QEvent::MouseMove, to, plot->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(plot, &move);
        QTest::mouseRelease(plot, Qt::LeftButton, Qt::NoModifier, to.toPoint());
        QCOMPARE(plot->xAxis->range(), view); // the note moved, not the view
        QVERIFY(std::abs(notes->notes()[0].time - plot->xAxis->pixelToCoord(to.x() - 8)) < 1.0);
        kept = trend::ParseNotes(ReadAll(side));
        QVERIFY(kept && (*kept)[0].time == notes->notes()[0].time);

        // The picture shows it: the note's pale yellow box.
        p.page.redraw();
        const QString png = dir.filePath(QStringLiteral("chart.png"));
        p.page.savePictureTo(png);
        const QImage picture(png);
        // Inside the box's left padding, above its lower corner (where the note is).
        const QPoint inside = (to - QPointF(8, -8)).toPoint() + QPoint(2, -3);
        const QColor box = picture.pixelColor(inside);
        QVERIFY2(box.red() == 255 && box.green() == 255 && box.blue() < 235, qPrintable(box.name()));
    }
    {
        // Loaded again, the note is back; a double click edits it, and
        // emptying it deletes it.
        ShownPage p;
        p.page.setDataFolder(dir.path());
        QVERIFY(Load(p.page, p.dialogs, path));
        p.page.redraw();
        trend::TrendNotes *notes = p.page.notes();
        QCOMPARE(int(notes->notes().size()), 1);
        QCOMPARE(notes->notes()[0].text, QStringLiteral("升温开始"));
        const QPoint on(int(p.page.plot->xAxis->coordToPixel(notes->notes()[0].time)) + 6,
                        int(p.page.plot->yAxis->coordToPixel(notes->notes()[0].value)) - 6);
        QTest::mouseDClick(p.page.plot, Qt::LeftButton, Qt::NoModifier, on);
        QVERIFY(notes->editor() && notes->editor()->isVisible());
        notes->editor()->clear();
        QTest::keyClick(notes->editor(), Qt::Key_Return);
        QVERIFY(notes->notes().empty());
        const std::optional<std::vector<trend::Note>> kept = trend::ParseNotes(ReadAll(side));
        QVERIFY(kept && kept->empty());
    }
    {
        // A side file that is no notes file: said so, and left as it is.
        QFile broken(side);
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("{not json");
        broken.close();
        ShownPage p;
        p.page.setDataFolder(dir.path());
        QVERIFY(Load(p.page, p.dialogs, path));
        QCOMPARE(p.sink.shown.size(), 1);
        QVERIFY(p.sink.shown.first().text.contains(QStringLiteral("备注文件")));
        p.page.notes()->add(p.page.shown()->time(10), 20.0, QStringLiteral("x"));
        QCOMPARE(ReadAll(side), QByteArray("{not json"));
    }
}

void tst_trendpage::aDroppedLogIsOpened()
{
    ShownPage p;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("dropped.txt"));
    {
        QFile log(path);
        QVERIFY(log.open(QIODevice::WriteOnly));
        log.write(HourLog());
    }
    const auto drop = [&p](const QList<QUrl> &urls) {
        QMimeData data;
        data.setUrls(urls);
        const QPoint at = p.page.plot->geometry().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&p.page, &enter);
        const bool accepted = enter.isAccepted();
        QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&p.page, &dropped);
        return accepted;
    };
    // Two files, or something not a file: refused, nothing loaded.
    QVERIFY(!drop({QUrl::fromLocalFile(path), QUrl::fromLocalFile(path)}));
    QVERIFY(!drop({QUrl(QStringLiteral("http://127.0.0.1/log.txt"))}));
    QCoreApplication::processEvents();
    QVERIFY(!p.page.isLoading());
    QVERIFY(p.page.showingLive());
    // One log file: loaded as "打开记录" loads it.
    QSignalSpy loaded(&p.page, &TrendPage::logLoaded);
    QVERIFY(drop({QUrl::fromLocalFile(path)}));
    QVERIFY(loaded.wait(20000));
    QVERIFY(!p.page.showingLive());
    QCOMPARE(p.page.shown()->size(), 3600);
    // A file that cannot be read: the message, and the log shown stays.
    QSignalSpy again(&p.page, &TrendPage::logLoaded);
    drop({QUrl::fromLocalFile(dir.filePath(QStringLiteral("none.txt")))});
    QVERIFY(again.count() > 0 || again.wait(20000));
    QCOMPARE(p.sink.shown.size(), 1);
    QVERIFY(p.sink.shown.first().text.contains(QStringLiteral("文件不存在")));
    QCOMPARE(p.page.shown()->size(), 3600);
}

void tst_trendpage::notesOfALogFromElsewhereStayInTheDataFolder()
{
    QTemporaryDir data, elsewhere, other;
    // Two logs of one name in two folders outside the data folder.
    const QString path = elsewhere.filePath(QStringLiteral("log.txt"));
    const QString twin = other.filePath(QStringLiteral("log.txt"));
    for (const QString &p : {path, twin}) {
        QFile log(p);
        QVERIFY(log.open(QIODevice::WriteOnly));
        log.write(HourLog());
    }
    const auto notesFiles = [&] {
        return QDir(data.filePath(QStringLiteral("notes"))).entryList(QDir::Files);
    };
    {
        ShownPage p;
        p.page.setDataFolder(data.path());
        QVERIFY(Load(p.page, p.dialogs, path));
        p.page.notes()->add(p.page.shown()->time(10), 20.0, QStringLiteral("来自别处"));
        QVERIFY(p.sink.shown.isEmpty());
        // Nothing beside the log; the notes under the data folder, named after the log.
        QCOMPARE(QDir(elsewhere.path()).entryList(QDir::Files), QStringList{QStringLiteral("log.txt")});
        QCOMPARE(notesFiles().size(), 1);
        QVERIFY(notesFiles().first().startsWith(QStringLiteral("log.txt-")));
        QCOMPARE(p.page.notes()->filePath(), data.filePath(QStringLiteral("notes/") + notesFiles().first()));
        // The other log of that name has notes of its own.
        QVERIFY(Load(p.page, p.dialogs, twin));
        QVERIFY(p.page.notes()->notes().empty());
        p.page.notes()->add(p.page.shown()->time(20), 21.0, QStringLiteral("另一个"));
        QCOMPARE(notesFiles().size(), 2);
        QCOMPARE(QDir(other.path()).entryList(QDir::Files), QStringList{QStringLiteral("log.txt")});
    }
    {
        // Loaded again: the notes are back.
        ShownPage p;
        p.page.setDataFolder(data.path());
        QVERIFY(Load(p.page, p.dialogs, path));
        QCOMPARE(int(p.page.notes()->notes().size()), 1);
        QCOMPARE(p.page.notes()->notes()[0].text, QStringLiteral("来自别处"));
    }
    {
        // No data folder: the notes are kept in memory, written nowhere.
        ShownPage p;
        QVERIFY(Load(p.page, p.dialogs, twin));
        QVERIFY(p.page.notes()->notes().empty());
        p.page.notes()->add(p.page.shown()->time(30), 22.0, QStringLiteral("只在内存"));
        QCOMPARE(int(p.page.notes()->notes().size()), 1);
        QCOMPARE(p.page.notes()->filePath(), QString());
        QCOMPARE(QDir(other.path()).entryList(QDir::Files), QStringList{QStringLiteral("log.txt")});
        QCOMPARE(notesFiles().size(), 2);
    }
}

void tst_trendpage::alarmLimitsAreDrawnAndCounted()
{
    ShownPage p;
    // Two minutes a second apart. Channel 1: 35 °C at 10..19 s (above 30),
    // 5 °C at 50..54 s (below 10), 20 °C otherwise. Channel 2 the same with an
    // on-delay of 3 s; channel 3 the same with a hysteresis of 2 °C and
    // 29 °C at 20..24 s (inside the limit, not by the hysteresis); channel 4
    // stays within its limits; channel 5 has a gap at 12..13 s.
    for (int i = 0; i < 120; ++i) {
        const double base = i >= 10 && i < 20 ? 35.0 : i >= 50 && i < 55 ? 5.0 : 20.0;
        const double held = i >= 20 && i < 25 ? 29.0 : base;
        p.page.addReading(kStart.addSecs(i), Celsius{base, base, held, 20.0,
                                                     i == 12 || i == 13 ? std::nullopt : std::optional(base)});
    }
    alarms::ModuleLimits limits{};
    for (int c : {0, 1, 2, 3, 4}) {
        limits[c].high = 30.0;
        limits[c].low = 10.0;
    }
    limits[1].delayMs = 3000;
    limits[2].hysteresis = 2.0;
    // Lines of their own for channel 4, apart from channel 1's.
    limits[3].high = 40.0;
    limits[3].low = 0.0;
    p.page.setLimits(limits);
    p.page.markers()->place(trend::TrendMarkers::A, kStart.toSecsSinceEpoch());
    p.page.markers()->place(trend::TrendMarkers::B, kStart.addSecs(119).toSecsSinceEpoch());
    QTRY_VERIFY(p.page.tblStats->isVisible());
    const QStringList header = trend::MarkerStatsHeader(true);
    QCOMPARE(p.page.tblStats->columnCount(), header.size());
    const int high = int(header.indexOf(QStringLiteral("超上限（秒）")));
    const int low = int(header.indexOf(QStringLiteral("超下限（秒）")));
    QVERIFY(high > 0 && low > 0);
    const auto cell = [&](int row, int column) { return p.page.tblStats->item(row, column)->text(); };
    // Each reading's state holds until the next reading.
    QCOMPARE(cell(0, high), QStringLiteral("10"));
    QCOMPARE(cell(0, low), QStringLiteral("5"));
    QCOMPARE(cell(1, high), QStringLiteral("7"));  // raised 3 s after it went beyond
    QCOMPARE(cell(1, low), QStringLiteral("2"));
    QCOMPARE(cell(2, high), QStringLiteral("15")); // 29 °C holds it: cleared below 28 °C
    QCOMPARE(cell(3, high), QStringLiteral("0"));
    QCOMPARE(cell(4, high), QStringLiteral("8"));  // no value is no time beyond
    QCOMPARE(cell(5, high), QStringLiteral("—"));  // no limit
    // Only from A on: the alarm judged from the first reading after A.
    p.page.markers()->place(trend::TrendMarkers::A, kStart.addSecs(15).toSecsSinceEpoch());
    QTRY_COMPARE(cell(0, high), QStringLiteral("5"));
    QCOMPARE(cell(1, high), QStringLiteral("2")); // 15..17 s pending again
    // What a screen reader is told.
    QVERIFY2(p.page.tblStats->accessibleDescription().contains(QStringLiteral("通道1 上限 30 °C、下限 10 °C")),
             qPrintable(p.page.tblStats->accessibleDescription()));
    QVERIFY(p.page.plot->accessibleDescription().contains(QStringLiteral("报警限值")));
    QVERIFY(p.page.plot->accessibleDescription().contains(QStringLiteral("通道2 上限 30 °C、下限 10 °C、延时 3 秒")));

    // Drawn: a dashed line in the channel's colour at 30 °C, and the columns
    // with readings beyond marked; channel 4 has none beyond.
    for (int c = 1; c < 8; ++c)
        p.page.chkChannel[c]->setChecked(c == 3);
    // Room for the chart above the table.
    p.page.resize(1000, 900);
    QTRY_VERIFY(p.page.plot->axisRect()->rect().height() > 300);
    p.page.redraw();
    QCOMPARE(p.page.limitItem()->markedColumns(3), 0);
    const int marked = p.page.limitItem()->markedColumns(0);
    QVERIFY2(marked > 0, qPrintable(QString::number(marked)));
    const QImage picture = p.page.plot->toPixmap().toImage();
    const QRect rect = p.page.plot->axisRect()->rect();
    const auto nearColour = [](const QColor &a, const QColor &b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 60;
    };
    const auto dashes = [&](double celsius, int channel) {
        const int y = int(std::lround(p.page.plot->yAxis->coordToPixel(celsius)));
        int n = 0;
        for (int x = rect.left(); x <= rect.right(); ++x)
            for (int dy : {-1, 0, 1})
                if (nearColour(picture.pixelColor(x, y + dy), TrendPage::ChannelColor(channel))) {
                    ++n;
                    break;
                }
        return n;
    };
    for (const double limit : {30.0, 10.0}) {
        const int n = dashes(limit, 0);
        // Dashed: much of the row, not all of it.
        QVERIFY2(n > rect.width() / 4 && n < rect.width() * 9 / 10, qPrintable(QString::number(n)));
    }
    // The stretch between the limit and 35 °C at 12 s is shaded (marker A is at 15 s).
    const int x12 = int(std::lround(p.page.plot->xAxis->coordToPixel(kStart.addSecs(12).toSecsSinceEpoch())));
    const int y31 = int(std::lround(p.page.plot->yAxis->coordToPixel(31.0)));
    const QColor shade = picture.pixelColor(x12, y31);
    if (qEnvironmentVariableIsSet("TQ_SAVE_PICTURE"))
        picture.save(qEnvironmentVariable("TQ_SAVE_PICTURE"));
    QVERIFY2(shade != QColor(Qt::white) && shade.blue() > shade.red(), qPrintable(shade.name()));
    // Taken away: nothing drawn or counted.
    p.page.setLimits(alarms::ModuleLimits{});
    p.page.redraw();
    QCOMPARE(p.page.limitItem()->markedColumns(0), 0);
    QCOMPARE(p.page.tblStats->columnCount(), trend::MarkerStatsHeader().size());
    QVERIFY(!p.page.plot->accessibleDescription().contains(QStringLiteral("报警限值")));
}

void tst_trendpage::limitsTypedOrReadFromTheLoggersConfiguration()
{
    ShownPage p;
    QTemporaryDir dir;
    p.page.setDataFolder(dir.path());
    p.page.cmdLimits->click();
    QTRY_VERIFY(p.page.limitsDialog() && p.page.limitsDialog()->isVisible());
    trend::LimitsDialog *dialog = p.page.limitsDialog();
    QCOMPARE(dialog->tblLimits->rowCount(), 8);
    // Typed: a bad cell is told and the dialog stays.
    dialog->tblLimits->item(0, 0)->setText(QStringLiteral("30"));
    dialog->tblLimits->item(0, 1)->setText(QStringLiteral("abc"));
    dialog->cmdOk->click();
    QCOMPARE(p.sink.shown.size(), 1);
    QVERIFY(p.sink.shown.first().text.contains(QStringLiteral("通道1的下限（℃）“abc”不是数字")));
    QVERIFY(dialog->isVisible());
    dialog->tblLimits->item(0, 1)->setText(QStringLiteral("40"));
    dialog->cmdOk->click();
    QCOMPARE(p.sink.shown.size(), 2);
    QVERIFY(p.sink.shown.last().text.contains(QStringLiteral("下限 40 °C 应低于上限 30 °C")));
    // The number rules of every box: a point, not a comma.
    dialog->tblLimits->item(0, 1)->setText(QStringLiteral("10,5"));
    dialog->cmdOk->click();
    QCOMPARE(p.sink.shown.size(), 3);
    QVERIFY(p.sink.shown.last().text.contains(QStringLiteral("“10,5”不是数字")));
    dialog->tblLimits->item(0, 1)->setText(QStringLiteral("10.5"));
    dialog->tblLimits->item(0, 3)->setText(QStringLiteral("5"));
    dialog->cmdOk->click();
    QTRY_VERIFY(!p.page.limitsDialog());
    QCOMPARE(p.page.limits()[0].high, std::optional<double>(30.0));
    QCOMPARE(p.page.limits()[0].low, std::optional<double>(10.5));
    QCOMPARE(p.page.limits()[0].delayMs, 5000);
    QVERIFY(!p.page.limits()[1].any());

    // Read from the logger's configuration: a module's limits, a channel's own.
    const QString conf = dir.filePath(QStringLiteral("logger.conf"));
    {
        QFile f(conf);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[bus]\nport=COM3\n\n[module/oven]\nstation=2\nhigh=80\nlow=-5\nch3_high=95.5\nch8_low=\n"
                "hysteresis=0.5\ndelay_s=10\n\n[module/fridge]\nstation=3\nch1_high=8\n");
    }
    p.page.cmdLimits->click();
    QTRY_VERIFY(p.page.limitsDialog());
    dialog = p.page.limitsDialog();
    QCOMPARE(dialog->tblLimits->item(0, 1)->text(), QStringLiteral("10.5")); // what is in force
    p.dialogs.answers.enqueue(conf);
    dialog->cmdReadConfig->click();
    QCOMPARE(p.dialogs.asked.last().kind, DialogRequest::Open);
    QCOMPARE(p.dialogs.asked.last().initDir, dir.path());
    QCOMPARE(dialog->cboModule->count(), 2);
    QCOMPARE(dialog->cboModule->currentText(), QStringLiteral("oven"));
    QCOMPARE(dialog->tblLimits->item(2, 0)->text(), QStringLiteral("95.5"));
    QCOMPARE(dialog->tblLimits->item(7, 1)->text(), QString());
    QVERIFY(dialog->lblSource->text().contains(QStringLiteral("oven")));
    dialog->cboModule->setCurrentIndex(1);
    QCOMPARE(dialog->tblLimits->item(0, 0)->text(), QStringLiteral("8"));
    QCOMPARE(dialog->tblLimits->item(2, 0)->text(), QString());
    dialog->cboModule->setCurrentIndex(0);
    dialog->cmdOk->click();
    QTRY_VERIFY(!p.page.limitsDialog());
    const alarms::ModuleLimits &l = p.page.limits();
    QCOMPARE(l[0].high, std::optional<double>(80.0));
    QCOMPARE(l[0].low, std::optional<double>(-5.0));
    QCOMPARE(l[2].high, std::optional<double>(95.5));
    QCOMPARE(l[7].low, std::nullopt);
    QCOMPARE(l[7].high, std::optional<double>(80.0));
    QCOMPARE(l[0].hysteresis, 0.5);
    QCOMPARE(l[0].delayMs, 10000);

    // A configuration with a wrong limit: told with its line, nothing taken.
    {
        QFile f(conf);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("[module/oven]\nstation=2\nhigh=hot\n");
    }
    p.page.cmdLimits->click();
    QTRY_VERIFY(p.page.limitsDialog());
    dialog = p.page.limitsDialog();
    const int shown = int(p.sink.shown.size());
    p.dialogs.answers.enqueue(conf);
    dialog->cmdReadConfig->click();
    QCOMPARE(int(p.sink.shown.size()), shown + 1);
    QVERIFY2(p.sink.shown.last().text.contains(QStringLiteral("第 3 行：high 应为")), qPrintable(p.sink.shown.last().text));
    QCOMPARE(dialog->tblLimits->item(0, 0)->text(), QStringLiteral("80"));
    dialog->cmdCancel->click();
    QTRY_VERIFY(!p.page.limitsDialog());
    QCOMPARE(p.page.limits()[2].high, std::optional<double>(95.5));
}

namespace {

// Opens a file as "打开记录" does and waits for the import dialog.
trend::CsvImportDialog *OpenCsv(ShownPage &p, const QString &path)
{
    p.dialogs.answers.enqueue(path);
    p.page.cmdOpenLog->click();
    const bool opened =
        QTest::qWaitFor([&p] { return p.page.csvImportDialog() && p.page.csvImportDialog()->isVisible(); }, 20000);
    return opened ? p.page.csvImportDialog() : nullptr;
}

QString Write(QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    f.write(bytes);
    return path;
}

// As a spreadsheet in Germany writes it: BOM, ';', decimal comma, a header.
QByteArray ExcelCsv()
{
    QByteArray bytes("\xEF\xBB\xBF"
                     "Zeit;Ofen;Kammer;T\xC3\xBCr\r\n");
    for (int i = 0; i < 100; ++i)
        bytes += kStart.addSecs(i).toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")).toLatin1() + ';'
            + QByteArray::number(100 + i) + ",5;-" + QByteArray::number(i) + ",25;" + (i == 3 ? "" : "1") + "\r\n";
    return bytes;
}

} // namespace

void tst_trendpage::anotherProgramsCsvThroughTheImportDialog()
{
    ShownPage p;
    QTemporaryDir dir;
    p.page.setDataFolder(dir.path());
    const QString csv = Write(dir, QStringLiteral("export.csv"), ExcelCsv());
    QSignalSpy loaded(&p.page, &TrendPage::logLoaded);
    trend::CsvImportDialog *dialog = OpenCsv(p, csv);
    QVERIFY(dialog);
    QCOMPARE(loaded.count(), 0);
    // The guess: ';', decimal comma, the time in column 1, columns 2..4 channels 1..3.
    QCOMPARE(dialog->cboSeparator->currentIndex(), 0);
    QCOMPARE(dialog->layout().separator, ';');
    QCOMPARE(dialog->cboDecimal->currentIndex(), 1);
    QCOMPARE(dialog->cboTimeColumn->currentIndex(), 0);
    QCOMPARE(int(dialog->layout().timeForm), int(trend::CsvTimeForm::DayMonthYear));
    QCOMPARE(dialog->cboChannel[0]->currentText(), QStringLiteral("第2列（Ofen）"));
    QCOMPARE(dialog->cboChannel[2]->currentText(), QStringLiteral("第4列（Tür）"));
    QCOMPARE(dialog->cboChannel[3]->currentIndex(), 0); // 不使用
    QCOMPARE(dialog->tblPreview->rowCount(), trend::kPreviewRows);
    QCOMPARE(dialog->tblPreview->item(1, 1)->text(), QStringLiteral("100,5"));
    QVERIFY(dialog->cmdImport->isEnabled());
    QVERIFY2(dialog->lblResult->text().contains(QStringLiteral("读出时间")), qPrintable(dialog->lblResult->text()));
    QCOMPARE(dialog->lblResult->accessibleName(), dialog->lblResult->text());
    // With the point as decimal sign only the whole numbers read: no value
    // is made of "100,5".
    const int values = dialog->preview().values;
    QCOMPARE(values, 3 * 100 - 1); // Tür's empty cell is none
    dialog->cboDecimal->setCurrentIndex(0);
    QCOMPARE(dialog->preview().values, 99);
    QVERIFY(dialog->lblResult->text().contains(QStringLiteral("共 99 个数值")));
    dialog->cboDecimal->setCurrentIndex(1);
    // Channel 3 moved to channel 5.
    dialog->cboChannel[4]->setCurrentIndex(dialog->cboChannel[2]->currentIndex());
    dialog->cboChannel[2]->setCurrentIndex(0);
    dialog->cmdImport->click();
    QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, 20000);
    QVERIFY(p.sink.shown.isEmpty());
    QVERIFY(!p.page.showingLive());
    const trend::TrendSeries &s = *p.page.shown();
    QCOMPARE(s.size(), 100);
    QCOMPARE(s.time(0), double(kStart.toSecsSinceEpoch()));
    QCOMPARE(s.value(0, 7), 107.5);
    QCOMPARE(s.value(1, 7), -7.25);
    QVERIFY(std::isnan(s.value(2, 7)));
    QCOMPARE(s.value(4, 7), 1.0);
    QVERIFY(std::isnan(s.value(4, 3)));
    QVERIFY2(p.page.lblStatus->text().contains(QStringLiteral("导入的CSV export.csv：读取 100 行，跳过 1 行")),
             qPrintable(p.page.lblStatus->text()));
    QVERIFY(!p.page.isFollowing());

    // The choice is remembered in the data folder and offered for the next
    // file it reads; a file it cannot read gets the guess.
    QVERIFY(QFileInfo::exists(TrendPage::CsvChoicePath(dir.path())));
    const QString again = Write(dir, QStringLiteral("again.csv"), ExcelCsv());
    dialog = OpenCsv(p, again);
    QVERIFY(dialog);
    QCOMPARE(dialog->cboChannel[4]->currentText(), QStringLiteral("第4列（Tür）"));
    QCOMPARE(dialog->cboChannel[2]->currentIndex(), 0);
    QCOMPARE(dialog->cboSeparator->currentIndex(), 0);
    // Cancelled: the load ends, the chart shows what it showed.
    dialog->cmdCancel->click();
    QTRY_COMPARE(loaded.count(), 2);
    QTRY_VERIFY(!p.page.csvImportDialog());
    QCOMPARE(p.page.shown()->size(), 100);
    // Dropped on the page: the same dialog.
    const QString iso = Write(dir, QStringLiteral("iso.csv"), "time,a\n2024-03-05T14:07:09,1.5\n2024-03-05T14:07:10,2.5\n");
    {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(iso)});
        const QPoint at = p.page.plot->geometry().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&p.page, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&p.page, &dropped);
    }
    QTRY_VERIFY_WITH_TIMEOUT(p.page.csvImportDialog() && p.page.csvImportDialog()->isVisible(), 20000);
    dialog = p.page.csvImportDialog();
    QCOMPARE(dialog->layout().separator, ',');
    QCOMPARE(dialog->cboChannel[0]->currentText(), QStringLiteral("第2列（a）"));
    QCOMPARE(dialog->cboChannel[4]->currentIndex(), 0);
    dialog->cmdImport->click();
    QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 3, 20000);
    QCOMPARE(p.page.shown()->size(), 2);
    QCOMPARE(p.page.shown()->value(0, 1), 2.5);
}

void tst_trendpage::aFileThatIsNeitherIsRefusedAndTheChartStays()
{
    ShownPage p;
    QTemporaryDir dir;
    p.page.setDataFolder(dir.path());
    const QString log = Write(dir, QStringLiteral("log.txt"), HourLog());
    QVERIFY(Load(p.page, p.dialogs, log));
    const trend::TrendSeries *before = p.page.shown();
    QCOMPARE(before->size(), 3600);
    const QCPRange view = p.page.plot->xAxis->range();

    // Binary: refused at once, no dialog.
    QByteArray png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10", 20);
    const QString picture = Write(dir, QStringLiteral("chart.png"), png);
    QVERIFY(Load(p.page, p.dialogs, picture));
    QCOMPARE(p.sink.shown.size(), 1);
    QVERIFY2(p.sink.shown.last().text.contains(QStringLiteral("不是文本文件")), qPrintable(p.sink.shown.last().text));
    QVERIFY(!p.page.csvImportDialog());
    QCOMPARE(p.page.shown(), before);
    QCOMPARE(p.page.plot->xAxis->range(), view);

    // Columns without any time: the dialog opens but will not import.
    const QString table = Write(dir, QStringLiteral("table.csv"), "a;b\n1;2\n3;4\n");
    trend::CsvImportDialog *dialog = OpenCsv(p, table);
    QVERIFY(dialog);
    QVERIFY(dialog);
    QVERIFY(!dialog->cmdImport->isEnabled());
    QVERIFY2(dialog->lblResult->text().contains(QStringLiteral("没有一行能读出时间")), qPrintable(dialog->lblResult->text()));
    QCOMPARE(dialog->cmdImport->accessibleDescription(), dialog->preview().problem);
    dialog->cmdCancel->click();
    QTRY_VERIFY(!p.page.csvImportDialog());

    // The preview reads, the whole file does not (a line too long further
    // on): refused whole with the message, the chart as it was.
    QByteArray longer("time,t\n2024-03-05 14:07:09,1.0\n");
    longer += QByteArray(200 * 1024, '7') + "\n";
    const QString cut = Write(dir, QStringLiteral("cut.csv"), longer);
    QSignalSpy loaded(&p.page, &TrendPage::logLoaded);
    dialog = OpenCsv(p, cut);
    QVERIFY(dialog);
    QVERIFY(dialog->cmdImport->isEnabled());
    dialog->cmdImport->click();
    QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, 20000);
    QCOMPARE(p.sink.shown.size(), 2);
    QVERIFY2(p.sink.shown.last().text.contains(QStringLiteral("无法导入")), qPrintable(p.sink.shown.last().text));
    QVERIFY(p.sink.shown.last().text.contains(QStringLiteral("超过 64 KB")));
    QCOMPARE(p.page.shown(), before);
    QCOMPARE(p.page.shown()->size(), 3600);
    QVERIFY(p.page.lblStatus->text().contains(QStringLiteral("记录 log.txt")));
}

QTEST_MAIN(tst_trendpage)
#include "tst_trendpage.moc"
