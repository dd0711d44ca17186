// Every control of the four pages and the status frame where the layout puts
// it: position and size in twips (15 to a pixel), each within one pixel.
// Controls are looked up by name (or, for labels without one, by caption), so
// that controls added beside them do not disturb the table.

#include <QtTest>
#include <QGroupBox>
#include <QLabel>
#include <QTabBar>
#include <algorithm>

#include "app/TabStrip.h"
#include "app/frmMain.h"
#include "support/TestSupport.h"

namespace {

constexpr int kWindow = -1; // the row's container is on the window itself, not on a page
// Only sizes may be left free; the position of such a control is still checked.
constexpr int kFree = -1;   // a size the layout leaves to the control

// Coordinates count from the top left corner of the container, not of the page. The container may
// lie at any depth below the page, but the control must be its direct child.
struct Row {
    int page;
    const char *container; // "" = the page (or the window)
    // The number n counts from 0, and a caption without one means the first such label.
    QString control;       // objectName, or "=caption" / "=caption#n" for the n-th such label from the top
    int x, y, w, h;
};

// The controls that differ are listed one by one; the repeated ones, for channels 0 to 7, are
// computed below from the channel number.
QList<Row> layoutTable()
{
    QList<Row> rows = {
        {kWindow, "", "SSTab1", 0, 0, 15495, 7575},
        {kWindow, "", "Frame1", 0, 7680, 15495, 1815},
        {kWindow, "Frame1", "txtState", 120, 600, 15255, 1095},
        {kWindow, "Frame1", "Label7", 240, 240, kFree, kFree},
        {kWindow, "Frame1", "txtCommand", 1080, 240, 14175, 315},

        {0, "", "Frame10", 120, 600, 6735, 855},
        {0, "Frame10", "txtStationID", 1080, 360, 495, 270},
        {0, "Frame10", "=设备地址", 120, 360, kFree, kFree},
        {0, "Frame10", "txtStartID", 2880, 360, 495, 270},
        {0, "Frame10", "=超始地址", 2040, 360, kFree, kFree},
        {0, "Frame10", "txtFunID", 4560, 360, 495, 270},
        {0, "Frame10", "=功 能 码", 3600, 360, kFree, kFree},
        {0, "Frame10", "txtDataLength", 6000, 360, 495, 270},
        {0, "Frame10", "=数据长度", 5160, 360, kFree, kFree},
        {0, "", "Frame6", 6960, 600, 2415, 855},
        {0, "Frame6", "Picture2", 120, 480, 900, 255},
        {0, "Picture2", "imgConnected", 360, 0, 240, 240},
        {0, "Picture2", "ImgYellow", 360, 0, 240, 240},
        {0, "Picture2", "imgNotConnected", 360, 0, 240, 240},
        {0, "Frame6", "lblCounter", 960, 480, 1215, 255},
        {0, "", "Frame5", 9480, 600, 5775, 855},
        {0, "Frame5", "Label3", 120, 360, kFree, kFree},
        {0, "Frame5", "Combo1", 720, 360, 1095, kFree},
        {0, "Frame5", "Label5(2)", 2280, 360, kFree, kFree},
        {0, "Frame5", "Combo2", 2880, 360, 1095, kFree},
        {0, "Frame5", "cmdCom", 4320, 240, 1335, 375},
        {0, "", "Frame2", 120, 1560, 15135, 1575},
        {0, "", "txtOutPut", 120, 3360, 15135, 2295},
        {0, "", "Frame11", 120, 5760, 15135, 1695},
        {0, "Frame11", "CheckSave", 2400, 240, 1095, 255},
        {0, "Frame11", "Label8(5)", 3600, 240, kFree, kFree},
        {0, "Frame11", "txtTimerSet(1)", 4800, 240, 375, 270},
        {0, "Frame11", "Label8(6)", 5400, 240, kFree, kFree},
        {0, "Frame11", "Label8(4)", 1320, 960, kFree, kFree},
        {0, "Frame11", "txtTimerSet(0)", 2520, 960, 615, 270},
        {0, "Frame11", "comDoOnce", 7320, 720, 975, 615},
        {0, "Frame11", "cmdOneM", 8760, 720, 1215, 615},
        {0, "Frame11", "cmdStopOnce", 10560, 720, 1095, 615},
        {0, "Frame11", "cmdGetAndSave", 12120, 720, 1215, 615},

        {1, "", "Label1", 120, 480, kFree, kFree},
        {1, "", "txtFilePath", 960, 480, 13215, 270},
        {1, "", "TxtHistory", 120, 840, 14055, 6615},
        {1, "", "CommandChangeFile", 14280, 1440, 975, 375},
        {1, "", "cmdClearTxt", 14280, 1920, 975, 375},
        {1, "", "cmdOpenFile", 14280, 2400, 975, 375},
        {1, "", "CmdToExcel", 14280, 2880, 975, 375},

        {2, "", "frame3", 0, 480, 15375, 4695},
        {2, "frame3", "=低阻", 600, 480, kFree, kFree},
        {2, "frame3", "=0度时", 240, 960, kFree, kFree},
        {2, "frame3", "=电阻", 240, 1200, kFree, kFree},
        {2, "frame3", "txtLow", 720, 1200, 615, 270},
        {2, "frame3", "=高阻", 600, 2160, kFree, kFree},
        {2, "frame3", "=325.2度时", 240, 2640, kFree, kFree},
        {2, "frame3", "=高值", 240, 3000, kFree, kFree},
        {2, "frame3", "txtHigh", 720, 3000, 615, 270},
        {2, "frame3", "cmdReadAllL(0)", 4680, 4200, 855, 375},
        {2, "frame3", "cmdReadAllL(1)", 7680, 4200, 855, 375},
        {2, "frame3", "cmdCataluteALL", 8760, 4200, 1095, 375},
        {2, "frame3", "CmdWriteAll", 10440, 4200, 1815, 375},
        {2, "frame3", "CmdWriteAlld", 12840, 4200, 1815, 375},
        {2, "", "Frame7", 120, 5160, 15255, 2175},
        {2, "Frame7", "txtset", 120, 240, 5055, 1815},
        {2, "Frame7", "=当前通道", 5880, 240, kFree, kFree},
        {2, "Frame7", "txtChannel", 6720, 240, 615, 270},
        {2, "Frame7", "cmdReadAlarm", 7200, 1080, 1575, 495},
        {2, "Frame7", "cmdReadAll", 9285, 1080, 1575, 495},
        {2, "Frame7", "Command1", 11355, 1080, 1575, 495},
        {2, "Frame7", "cmdSaveFile", 13440, 1080, 1575, 495},

        {3, "", "lblAbout", 3240, 1200, 8895, 1215},
        {3, "", "leftHeading", 720, 2640, 5055, 375},
        {3, "", "rightHeading", 8160, 2640, 5055, 375},
        {3, "", "Picture1", 600, 3000, 5460, 3780},
        {3, "", "Picture3", 8160, 3000, 3735, 3735},
        {3, "", "leftPictureText", 600, 6840, kFree, kFree},
        {3, "", "rightPictureText", 8040, 6840, kFree, kFree},
    };
    // The temperatures: four columns of two channels.
    const int numberX[] = {240, 4800, 9120, 12120};
    // One entry for each column, as in numberX above and unitX below.
    const int boxX[] = {720, 5280, 9480, 12480};
    const int unitX[] = {1920, 6480, 10560, 13560};
    // Channels run down a column before moving to the next: channel 5 gives column 2 and y 960, so
    // its box is expected at (9480, 960).
    for (int i = 0; i < 8; ++i) {
        const int column = i / 2;
        const int y = i % 2 == 0 ? 480 : 960;
        rows.append({0, "Frame2", QStringLiteral("txtValue(%1)").arg(i), boxX[column], y, 975, 360});
        rows.append({0, "Frame2", QStringLiteral("lblValue(%1)").arg(i), numberX[column], y, kFree, kFree});
        // The last unit label stands 120 twips, or 8 pixels, to the right of the one above it.
        // That is far more than the tolerance, so it needs its own value.
        rows.append({0, "Frame2", QStringLiteral("lblDanWei(%1)").arg(i), i == 7 ? 13680 : unitX[column], y, kFree, kFree});
    }
    // The calibration grid: one row per channel.
    for (int i = 0; i < 8; ++i) {
        // Runs from 360 for the first channel to 3720 for the last, each 120 twips below the
        // horizontal rule that opens its row.
        const int y = 360 + 480 * i;
        // Appends one control on the current row's y; the size stays free unless it is given.
        const auto at = [&](const QString &control, int x, int w = kFree, int h = kFree) {
            rows.append({2, "frame3", control, x, y, w, h});
        };
        // These captions carry the channel number from 1 and are unique, so they need no "#n".
        at(QStringLiteral("=通道%1").arg(i + 1), 1920);
        at(QStringLiteral("Label2(%1)").arg(i), 2760);
        at(QStringLiteral("txtValueR(%1)").arg(i), 3960, 615, 270);
        at(QStringLiteral("cmdReadR(%1)").arg(i), 4680, 855, 255);
        at(QStringLiteral("Label10(%1)").arg(i), 5700);
        // Indexes 0 to 7 are the left-hand boxes and 8 to 15 the right-hand ones of the same
        // channels: channel 2 has txtValueR(2) and txtValueR(10). The read buttons and the
        // txtAlarmValue boxes are numbered the same way.
        at(QStringLiteral("txtValueR(%1)").arg(8 + i), 6960, 615, 270);
        at(QStringLiteral("cmdReadR(%1)").arg(8 + i), 7560, 1095, 255);
        at(QStringLiteral("cmdCatalute(%1)").arg(i), 8640, 1215, 255);
        // Every row shows the same caption, so the channel number picks the label by its place
        // from the top. This works only while the labels stand in channel order.
        at(QStringLiteral("=斜率#%1").arg(i), 9975);
        at(QStringLiteral("txtAlarmValue(%1)").arg(i), 10440, 855, 270);
        at(QStringLiteral("CmdWriteAlarmValue(%1)").arg(i), 11340, 735, 255);
        at(QStringLiteral("=偏移量#%1").arg(i), 12195);
        at(QStringLiteral("txtAlarmValue(%1)").arg(8 + i), 12840, 615, 270);
        at(QStringLiteral("Command5(%1)").arg(i), 13560, 975, 255);
    }
    return rows;
}

// The n-th label (from the top, then from the left) among `parent`'s own
// children that shows `caption`.
QWidget *labelShowing(QWidget *parent, const QString &caption, int n)
{
    // Labels deeper down are left out, so a like caption in a nested frame cannot shift the count.
    QList<QLabel *> labels;
    for (QLabel *l : parent->findChildren<QLabel *>(Qt::FindDirectChildrenOnly))
        if (l->text() == caption)
            labels.append(l);
    // Pairs compare y first and x only when y is equal, which gives reading order. The real
    // positions are used, so the window must already be laid out.
    std::sort(labels.begin(), labels.end(), [](const QLabel *a, const QLabel *b) {
        return std::pair(a->y(), a->x()) < std::pair(b->y(), b->x());
    });
    // Too few matches give null, which the caller reports as a missing control.
    return n < labels.size() ? labels[n] : nullptr;
}

// Dividing by 15.0 keeps the fraction, so sizes that are not whole pixels work too: 520 twips are
// 34.67 pixels, and both 34 and 35 pass. For 360 twips, 23 to 25 pass.
bool within(int actualPx, int twips) { return std::abs(actualPx - twips / 15.0) <= 1.0; }

} // namespace

// One window is built for the whole run and shared by the tests, which only read its geometry and
// so do not depend on their order.
class tst_layout : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void controlAsLaidOut_data();
    void controlAsLaidOut();
    void rulesAsLaidOut();
    void tabRow();

private:
    testsupport::RecordingSink *m_sink = nullptr;
    testsupport::ProgramDir *m_dir = nullptr;
    frmMain *m_window = nullptr;
};

// The sink and the settings folder come before the window and outlive it. If a check here fails,
// Qt Test skips the test functions but still calls cleanupTestCase.
void tst_layout::initTestCase()
{
    m_sink = new testsupport::RecordingSink;
    m_dir = new testsupport::ProgramDir;
    m_dir->write(QStringLiteral("comm.set"), "30,19200\r\n"); // no device: no port is touched
    m_window = new frmMain(m_dir->path());
    m_window->show();
    // Geometry is reliable only once the window has been shown and its pending layout work is
    // done.
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
}

void tst_layout::cleanupTestCase()
{
    // The window goes first, before the folder and the sink that were set up for it. Pointers
    // still null after a failed start are harmless to delete.
    delete m_window;
    delete m_dir;
    delete m_sink;
}

// Makes one test row for each table row, so that a misplaced control fails alone and the others
// are still checked.
void tst_layout::controlAsLaidOut_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("container");
    QTest::addColumn<QString>("control");
    // A QRect made with width -1 gives back -1 from width(), so the mark for a free size survives
    // the trip through the table.
    QTest::addColumn<QRect>("twips"); // width or height -1: left to the control
    for (const Row &r : layoutTable()) {
        const QString where = r.page == kWindow ? QStringLiteral("window") : QStringLiteral("page %1").arg(r.page);
        // The tag names page and control, such as "page 0 txtCommand", and is what a failure
        // prints.
        QTest::addRow("%s %s", qPrintable(where), qPrintable(r.control))
            << r.page << QString::fromUtf8(r.container) << r.control << QRect(r.x, r.y, r.w, r.h);
    }
}

// Finds the container, then the control in it, then compares the geometry in pixels with the
// table's twips.
void tst_layout::controlAsLaidOut()
{
    QFETCH(int, page);
    QFETCH(QString, container);
    QFETCH(QString, control);
    QFETCH(QRect, twips);
    QWidget *root = page == kWindow ? static_cast<QWidget *>(m_window) : m_window->SSTab1->page(page);
    // Searches the whole page, so a nested container such as Picture2 inside Frame6 is found by
    // its name alone.
    QWidget *parent = container.isEmpty() ? root : root->findChild<QWidget *>(container);
    QVERIFY2(parent, qPrintable(container));
    QWidget *widget = nullptr;
    if (control.startsWith(QLatin1Char('='))) {
        // "=斜率#3" becomes the caption "斜率" and the number 3; "=电阻" has no second part and takes 0.
        // A caption containing "#" itself could not be looked up this way.
        const QStringList parts = control.mid(1).split(QLatin1Char('#'));
        widget = labelShowing(parent, parts[0], parts.size() > 1 ? parts[1].toInt() : 0);
    } else {
        // Direct children only: a control moved into another frame fails even if it appears at the
        // same spot on the screen.
        widget = parent->findChild<QWidget *>(control, Qt::FindDirectChildrenOnly);
    }
    QVERIFY2(widget, qPrintable(QStringLiteral("%1 is not in %2").arg(control, container)));
    // Geometry is relative to the parent widget, which is the container here, so it can be
    // compared with the table as it stands.
    const QRect g = widget->geometry();
    // Converted back to twips so that the message reads in the table's units; being whole pixels,
    // the numbers may differ from the table by a rounding.
    const QString seen = QStringLiteral("at (%1, %2) %3 x %4 twips")
                             .arg(g.x() * 15).arg(g.y() * 15).arg(g.width() * 15).arg(g.height() * 15);
    QVERIFY2(within(g.x(), twips.x()) && within(g.y(), twips.y()), qPrintable(seen));
    // A negative size is one the layout leaves to the control and is not checked.
    if (twips.width() >= 0)
        QVERIFY2(within(g.width(), twips.width()), qPrintable(seen));
    if (twips.height() >= 0)
        QVERIFY2(within(g.height(), twips.height()), qPrintable(seen));
}

// The straight lines: the red rules under the two headings and the grid on
// page 2, the rule across page 3.
void tst_layout::rulesAsLaidOut()
{
    const auto rulesIn = [](QWidget *parent) {
        // The rules all share one object name, so they can be told apart only by where they lie.
        QList<QRect> found;
        for (QWidget *w : parent->findChildren<QWidget *>(QStringLiteral("rule"), Qt::FindDirectChildrenOnly))
            found.append(w->geometry());
        return found;
    };
    // (x1, y1) to (x2, y2) in twips.
    QList<QLine> grid = {QLine(120, 840, 1800, 840), QLine(120, 2520, 1800, 2520)};
    // Nine lines enclose eight channel rows, from y 240 to 240 + 480 * 8 = 4080.
    for (int k = 0; k <= 8; ++k)
        grid.append(QLine(1800, 240 + 480 * k, 14760, 240 + 480 * k));
    // The uprights reach from the first of those lines to the last. With the two heading rules the
    // grid comes to 14 lines.
    for (int x : {1800, 2520, 14760})
        grid.append(QLine(x, 240, x, 4080));
    const QList<std::pair<QWidget *, QList<QLine>>> expected = {
        {m_window->pageParameters->frame3, grid},
        {m_window->SSTab1->page(3), {QLine(600, 2400, 15000, 2400)}},
    };
    for (const auto &[parent, lines] : expected) {
        QList<QRect> found = rulesIn(parent);
        // Equal counts, together with one rule taken for each line below, mean that no rule is
        // missing and none is left over.
        QCOMPARE(found.size(), lines.size());
        for (const QLine &line : lines) {
            const auto match = std::find_if(found.begin(), found.end(), [&](const QRect &g) {
                // Each expected line is either level or upright and is given from left to right or
                // from top to bottom, because a rectangle's x and y are its smaller ends.
                const bool horizontal = line.y1() == line.y2();
                // QRect's right() and bottom() name the last pixel inside, so 1 is added to get
                // the edge. A level rule from 120 to 1800 has x 8 and right() 119, which gives 120
                // pixels. The other dimension may be at most 2 pixels thick.
                return within(g.x(), line.x1()) && within(g.y(), line.y1())
                    && (horizontal ? within(g.right() + 1, line.x2()) && g.height() <= 2
                                   : within(g.bottom() + 1, line.y2()) && g.width() <= 2);
            });
            QVERIFY2(match != found.end(), qPrintable(QStringLiteral("no rule from (%1, %2) to (%3, %4)")
                                                          .arg(line.x1()).arg(line.y1()).arg(line.x2()).arg(line.y2())));
            // A rule that has matched is used up, so one widget cannot stand for two expected
            // lines.
            found.erase(match);
        }
    }
}

// Four tabs in one row, 520 twips high, over the whole strip.
void tst_layout::tabRow()
{
    const QTabBar *bar = m_window->SSTab1->tabBar();
    // The height is 34 or 35 pixels, as 520 twips is not a whole number of pixels.
    QVERIFY(within(bar->height(), 520));
    QCOMPARE(bar->y(), 0);
    // Further tabs are allowed; only the first four pages are checked.
    QVERIFY(bar->count() >= 4);
    // Each page covers the whole strip, the tab row included, so the y values in the table count
    // from the strip's top edge and not from below the tabs.
    for (int page = 0; page < 4; ++page)
        QCOMPARE(m_window->SSTab1->page(page)->geometry(), QRect(QPoint(0, 0), m_window->SSTab1->size()));
}

// Widgets need a QApplication, which this main creates before the tests run.
QTEST_MAIN(tst_layout)
#include "tst_layout.moc"
