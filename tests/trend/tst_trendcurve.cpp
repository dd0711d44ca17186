// The curves' drawing and its arithmetic: the min/max pyramid against a scan
// of every value, the pyramid's picture against drawing every reading, and
// the marker statistics against figures worked out by hand.

#include <QtTest>
#include <QRandomGenerator>
#include <cmath>
#include <qcustomplot.h>

#include "trend/MarkerStats.h"
#include "trend/MinMaxPyramid.h"
#include "trend/TrendCurve.h"
#include "trend/TrendSeries.h"

using trend::MinMaxPyramid;
using trend::TrendSeries;

namespace {

const float kNan = std::numeric_limits<float>::quiet_NaN();

// 1000 values with gaps of every length from 1 to 40 and a stretch of 300
// without any: every level of the pyramid and both ragged ends are used.
std::vector<float> GappyValues()
{
    std::vector<float> v(1000);
    QRandomGenerator rng(7);
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = float(rng.bounded(2000) - 1000) / 10.0f;
    for (std::size_t at = 3, len = 1; at + len < 500; at += len + 11, ++len)
        for (std::size_t k = 0; k < len; ++k)
            v[at + k] = kNan;
    for (std::size_t i = 600; i < 900; ++i)
        v[i] = kNan;
    return v;
}

struct Brute {
    MinMaxPyramid::Extent extent;
    qsizetype firstPresent, firstMissing;
    std::vector<MinMaxPyramid::Extent> stretches;
};

Brute Scan(const std::vector<float> &v, qsizetype from, qsizetype to)
{
    Brute b{{}, to, to, {}};
    bool open = false;
    for (qsizetype i = from; i < to; ++i) {
        const float x = v[std::size_t(i)];
        if (std::isnan(x)) {
            b.firstMissing = std::min(b.firstMissing, i);
            open = false;
            continue;
        }
        if (!open)
            b.stretches.emplace_back();
        open = true;
        MinMaxPyramid::Extent &run = b.stretches.back();
        run.low = std::min(run.low, x);
        run.high = std::max(run.high, x);
        ++run.present;
        b.firstPresent = std::min(b.firstPresent, i);
        b.extent.low = std::min(b.extent.low, x);
        b.extent.high = std::max(b.extent.high, x);
        ++b.extent.present;
    }
    return b;
}

// Readings a second apart from 2024-03-05 14:07:09 UTC+0 (the zone does not matter here).
constexpr double kT0 = 1709647629.0;

std::shared_ptr<TrendSeries> RandomSeries(qsizetype n, quint32 seed)
{
    auto series = std::make_shared<TrendSeries>();
    QRandomGenerator rng(seed);
    double level[8] = {20, 25, 30, 35, 40, 45, 50, 55};
    double t = kT0;
    for (qsizetype i = 0; i < n; ++i) {
        std::array<double, 8> v;
        for (int c = 0; c < 8; ++c) {
            level[c] += (rng.generateDouble() - 0.5) * (c == 3 ? 8.0 : 1.0);
            v[c] = level[c];
            // Gaps of every kind: single readings, whole stretches, a channel
            // that comes and goes, and readings where nothing answered.
            if ((c == 1 && rng.bounded(7) == 0) || (c == 2 && (i / 97) % 3 == 1) || (c == 5 && rng.bounded(2) == 0)
                || i % 211 == 13)
                v[c] = std::nan("");
        }
        series->append(t, v);
        // Mostly a second apart, now and then a pause of the logging.
        t += rng.bounded(40) == 0 ? 30.0 + rng.bounded(300) : 1.0;
    }
    return series;
}

} // namespace

class tst_trendcurve : public QObject {
    Q_OBJECT
private slots:
    void pyramidAgreesWithAScan_data();
    void pyramidAgreesWithAScan();
    void pyramidGrowsOneValueAtATime();
    void pictureIsThatOfEveryPoint_data();
    void pictureIsThatOfEveryPoint();
    void valueRangeComesFromThePyramid();
    void markerStatistics();
};

void tst_trendcurve::pyramidAgreesWithAScan_data()
{
    QTest::addColumn<qsizetype>("from");
    QTest::addColumn<qsizetype>("to");
    QTest::newRow("empty at 0") << qsizetype(0) << qsizetype(0);
    QTest::newRow("empty inside") << qsizetype(517) << qsizetype(517);
    QTest::newRow("reversed") << qsizetype(40) << qsizetype(20);
    QTest::newRow("one value") << qsizetype(1) << qsizetype(2);
    QTest::newRow("one gap") << qsizetype(3) << qsizetype(4);
    QTest::newRow("inside one block") << qsizetype(17) << qsizetype(30);
    QTest::newRow("one whole block") << qsizetype(16) << qsizetype(32);
    QTest::newRow("block edges") << qsizetype(15) << qsizetype(33);
    QTest::newRow("everything") << qsizetype(0) << qsizetype(1000);
    QTest::newRow("all but the ends") << qsizetype(1) << qsizetype(999);
    QTest::newRow("the ragged tail") << qsizetype(990) << qsizetype(1000);
    QTest::newRow("only gaps") << qsizetype(600) << qsizetype(900);
    QTest::newRow("into the long gap") << qsizetype(555) << qsizetype(700);
    QTest::newRow("out of the long gap") << qsizetype(850) << qsizetype(1000);
    QTest::newRow("across the long gap") << qsizetype(599) << qsizetype(901);
    QTest::newRow("power of two") << qsizetype(256) << qsizetype(512);
    QTest::newRow("odd everything") << qsizetype(7) << qsizetype(977);
    // Every range starting at each of a few points, to every end.
    // Into, across and out of the long stretches without a gap (500..600, 900..1000).
    QTest::newRow("inside a long stretch") << qsizetype(520) << qsizetype(580);
    QTest::newRow("a long stretch whole") << qsizetype(490) << qsizetype(620);
    QTest::newRow("into a long stretch") << qsizetype(480) << qsizetype(530);
    QTest::newRow("out of a long stretch") << qsizetype(570) << qsizetype(640);
    QTest::newRow("from a long stretch's start") << qsizetype(900) << qsizetype(1000);
    for (qsizetype from : {0, 5, 16, 63, 64, 300, 599, 640, 899, 995})
        for (qsizetype to = from; to <= 1000; to += 37)
            QTest::addRow("%lld..%lld", qint64(from), qint64(to)) << from << to;
}

void tst_trendcurve::pyramidAgreesWithAScan()
{
    QFETCH(qsizetype, from);
    QFETCH(qsizetype, to);
    const std::vector<float> v = GappyValues();
    MinMaxPyramid pyramid;
    pyramid.rebuild(v.data(), qsizetype(v.size()));
    const Brute want = Scan(v, from, to);
    const MinMaxPyramid::Extent got = pyramid.extent(v.data(), from, to);
    QCOMPARE(got.present, want.extent.present);
    if (want.extent.any()) {
        QCOMPARE(got.low, want.extent.low);
        QCOMPARE(got.high, want.extent.high);
    }
    if (from <= to) {
        QCOMPARE(pyramid.firstPresent(v.data(), from, to), want.firstPresent);
        QCOMPARE(pyramid.firstMissing(v.data(), from, to), want.firstMissing);
    }
    // The stretches between the gaps, as the drawing asks for them.
    std::vector<MinMaxPyramid::Extent> runs{MinMaxPyramid::Extent{}}; // cleared by the call
    pyramid.stretches(v.data(), from, to, runs);
    QCOMPARE(runs.size(), want.stretches.size());
    for (std::size_t k = 0; k < runs.size(); ++k) {
        QCOMPARE(runs[k].present, want.stretches[k].present);
        QCOMPARE(runs[k].low, want.stretches[k].low);
        QCOMPARE(runs[k].high, want.stretches[k].high);
    }
}

void tst_trendcurve::pyramidGrowsOneValueAtATime()
{
    // Appending keeps the same answers as building at once, at every length.
    const std::vector<float> all = GappyValues();
    std::vector<float> v;
    MinMaxPyramid grown;
    for (std::size_t n = 1; n <= all.size(); ++n) {
        v.push_back(all[n - 1]);
        grown.appended(v.data(), qsizetype(n));
        if (n % 61 != 0 && n != all.size())
            continue;
        for (qsizetype from : {qsizetype(0), qsizetype(n / 3), qsizetype(n) - 1}) {
            const Brute want = Scan(v, from, qsizetype(n));
            const MinMaxPyramid::Extent got = grown.extent(v.data(), from, qsizetype(n));
            QCOMPARE(got.present, want.extent.present);
            if (want.extent.any())
                QCOMPARE(got.high, want.extent.high);
            QCOMPARE(grown.firstMissing(v.data(), from, qsizetype(n)), want.firstMissing);
            std::vector<MinMaxPyramid::Extent> runs;
            grown.stretches(v.data(), from, qsizetype(n), runs);
            QCOMPARE(runs.size(), want.stretches.size());
            for (std::size_t k = 0; k < runs.size(); ++k) {
                QCOMPARE(runs[k].present, want.stretches[k].present);
                QCOMPARE(runs[k].low, want.stretches[k].low);
                QCOMPARE(runs[k].high, want.stretches[k].high);
            }
        }
    }
}

void tst_trendcurve::pictureIsThatOfEveryPoint_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<qsizetype>("readings");
    QTest::addColumn<double>("from"); // seconds after the first reading
    QTest::addColumn<double>("span");
    // Many readings per pixel column, about one, and far fewer (zoomed in),
    // with readings beyond both sides of the view.
    QTest::newRow("all, 300 px") << 300 << qsizetype(20000) << -100.0 << 40000.0;
    QTest::newRow("all, 1000 px") << 1000 << qsizetype(20000) << -100.0 << 40000.0;
    QTest::newRow("all, odd width") << 777 << qsizetype(50000) << -10.0 << 90000.0;
    QTest::newRow("middle, 640 px") << 640 << qsizetype(20000) << 5000.0 << 3000.0;
    QTest::newRow("about one per column") << 900 << qsizetype(20000) << 8000.0 << 800.0;
    QTest::newRow("zoomed in") << 800 << qsizetype(20000) << 9000.0 << 90.0;
    QTest::newRow("far zoomed in") << 500 << qsizetype(20000) << 9000.5 << 3.0;
    QTest::newRow("start only") << 600 << qsizetype(5000) << -2000.0 << 2500.0;
    QTest::newRow("few readings") << 1000 << qsizetype(40) << -5.0 << 60.0;
}

void tst_trendcurve::pictureIsThatOfEveryPoint()
{
    QFETCH(int, width);
    QFETCH(qsizetype, readings);
    QFETCH(double, from);
    QFETCH(double, span);
    const std::shared_ptr<TrendSeries> series = RandomSeries(readings, quint32(width * 31 + readings));
    QCustomPlot plot;
    plot.resize(width, 400);
    std::vector<trend::TrendCurve *> curves;
    for (int c = 0; c < 8; ++c) {
        auto *curve = new trend::TrendCurve(plot.xAxis, plot.yAxis, c);
        curve->setPen(QPen(QColor::fromHsv(c * 45, 255, 200), 1));
        curve->setSeries(series);
        curves.push_back(curve);
    }
    plot.xAxis->setRange(kT0 + from, kT0 + from + span);
    // Part of the curves above and below the chart too.
    plot.yAxis->setRange(15, 60);
    const QImage reduced = plot.toPixmap(width, 400).toImage();
    for (auto *curve : curves)
        curve->setEveryPoint(true);
    const QImage every = plot.toPixmap(width, 400).toImage();
    QCOMPARE(reduced.size(), every.size());
    int differing = 0;
    QPoint firstDifference;
    for (int y = 0; y < reduced.height(); ++y)
        for (int x = 0; x < reduced.width(); ++x)
            if (reduced.pixel(x, y) != every.pixel(x, y) && differing++ == 0)
                firstDifference = QPoint(x, y);
    QVERIFY2(differing == 0, qPrintable(QStringLiteral("%1 pixels differ, the first at (%2, %3)")
                                            .arg(differing)
                                            .arg(firstDifference.x())
                                            .arg(firstDifference.y())));
    // Something was drawn at all: the picture differs from an empty chart.
    for (auto *curve : curves)
        curve->setVisible(false);
    QVERIFY(plot.toPixmap(width, 400).toImage() != every);
}

void tst_trendcurve::valueRangeComesFromThePyramid()
{
    const std::shared_ptr<TrendSeries> series = RandomSeries(5000, 3);
    QCustomPlot plot;
    auto &curve = *new trend::TrendCurve(plot.xAxis, plot.yAxis, 3); // the plot owns it
    curve.setSeries(series);
    for (const auto &[a, b] : {std::pair{0.0, 1e9}, std::pair{100.0, 200.0}, std::pair{4000.5, 4000.7}}) {
        bool found = false;
        const QCPRange got = curve.getValueRange(found, QCP::sdBoth, QCPRange(kT0 + a, kT0 + b));
        double low = INFINITY, high = -INFINITY;
        for (qsizetype i = 0; i < series->size(); ++i) {
            const double t = series->time(i), v = series->value(3, i);
            if (t >= kT0 + a && t <= kT0 + b && !std::isnan(v)) {
                low = std::min(low, v);
                high = std::max(high, v);
            }
        }
        QCOMPARE(found, low <= high);
        if (found) {
            QCOMPARE(got.lower, low);
            QCOMPARE(got.upper, high);
        }
    }
}

void tst_trendcurve::markerStatistics()
{
    // Ten readings a minute apart; channel 1: 20, 21, none, none, 24, 19, 22,
    // none, 26, 30. Channel 2 never had a value.
    TrendSeries series;
    const double v1[10] = {20, 21, NAN, NAN, 24, 19, 22, NAN, 26, 30};
    for (int i = 0; i < 10; ++i)
        series.append(kT0 + 60 * i, {v1[i], NAN, 0, 0, 0, 0, 0, 0});

    // A on the second reading (a little after it), B on the ninth.
    const trend::MarkerStats s = trend::StatsBetween(series, 0, kT0 + 60 + 20, kT0 + 480 - 25);
    QCOMPARE(*s.atA, 21.0);
    QCOMPARE(*s.atB, 26.0);
    QCOMPARE(*s.difference, 5.0);
    // 5 K over 7 minutes.
    QCOMPARE(*s.slopePerHour, 5.0 / (7.0 / 60.0));
    // Between the markers' own times: the third to the eighth reading, i.e.
    // 24, 19, 22 with a gap of two readings before them and one after; the
    // readings nearest the markers are outside.
    QCOMPARE(s.readings, qsizetype(3));
    QCOMPARE(s.gaps, qsizetype(2));
    QCOMPARE(*s.minimum, 19.0);
    QCOMPARE(*s.maximum, 24.0);
    QCOMPARE(*s.mean, 65.0 / 3.0);
    QCOMPARE(*s.median, 22.0);
    // Deviations from 65/3: 7/3, -8/3, 1/3; squares sum 114/9; / 2 → 57/9.
    QVERIFY(std::abs(*s.deviation - std::sqrt(57.0 / 9.0)) < 1e-12);

    // The whole series, markers in either order: an even count's median.
    const trend::MarkerStats all = trend::StatsBetween(series, 0, kT0 + 540, kT0);
    QCOMPARE(all.readings, qsizetype(7));
    QCOMPARE(all.gaps, qsizetype(2));
    QCOMPARE(*all.median, 22.0);
    QCOMPARE(*all.atA, 30.0);
    QCOMPARE(*all.atB, 20.0);
    QCOMPARE(*all.slopePerHour, 10.0 / (9.0 / 60.0)); // from B's reading to A's: a rise
    const trend::MarkerStats six = trend::StatsBetween(series, 0, kT0, kT0 + 360);
    QCOMPARE(six.readings, qsizetype(5));
    QCOMPARE(*six.median, 21.0);
    const trend::MarkerStats four = trend::StatsBetween(series, 0, kT0 + 240, kT0 + 420);
    QCOMPARE(four.readings, qsizetype(3));
    QCOMPARE(four.gaps, qsizetype(1)); // the last reading of the range has none
    const trend::MarkerStats even = trend::StatsBetween(series, 0, kT0 + 240, kT0 + 480);
    QCOMPARE(*even.median, 23.0); // 19, 22, 24, 26

    // A channel without values: counts only, no figures.
    const trend::MarkerStats none = trend::StatsBetween(series, 1, kT0, kT0 + 540);
    QCOMPARE(none.readings, qsizetype(0));
    QCOMPARE(none.gaps, qsizetype(1));
    QVERIFY(!none.atA && !none.mean && !none.median && !none.deviation && !none.slopePerHour);
    const QStringList cells = trend::MarkerStatsCells(none);
    QCOMPARE(cells.size(), trend::MarkerStatsHeader().size() - 1);
    QCOMPARE(cells.first(), QStringLiteral("—"));
    QCOMPARE(cells.last(), QStringLiteral("1"));
}

QTEST_MAIN(tst_trendcurve)
#include "tst_trendcurve.moc"
