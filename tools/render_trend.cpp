// Renders the trend page following the live readings over "最近 10分钟",
// with a note and channel 8's alarm limits, offscreen, for the README's picture:
//   QT_QPA_PLATFORM=offscreen build/tools/render_trend docs/trend-page.png

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <cmath>
#include <cstdio>
#include <qcustomplot.h>

#include "trend/TrendNotes.h"
#include "trend/TrendPage.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("trend-page.png");
    trend::TrendPage page;
    page.resize(1100, 520);
    page.show();
    // Two hours of readings every 10 s; channel 5 is silent for a while.
    const QDateTime start(QDate(2024, 3, 5), QTime(12, 0));
    for (int i = 0; i < 720; ++i) {
        std::array<std::optional<double>, 8> values;
        for (int c = 0; c < 8; ++c)
            if (c != 4 || i < 680 || i > 700)
                values[c] = std::round((22.0 + 4.0 * c + 1.5 * std::sin((i + 40 * c) / 25.0)) * 10) / 10;
        page.addReading(start.addSecs(10 * i), values);
    }
    page.cboSpan->setCurrentIndex(trend::TrendPage::SpanTenMinutes);
    alarms::ModuleLimits limits{};
    limits[7].high = 51.0;
    limits[7].low = 48.5;
    page.setLimits(limits);
    page.notes()->add(start.addSecs(10 * 690).toMSecsSinceEpoch() / 1000.0, 41.5, QStringLiteral("通道5传感器松动，已重新接好"));
    QApplication::processEvents();
    page.redraw();
    if (!page.grab().save(out)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(out));
        return 1;
    }
    std::printf("%s\n", qPrintable(out));
    return 0;
}
