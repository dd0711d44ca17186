/*
 * Draws alarm limits over the trend chart, puts them into words and lets the user edit them.
 * TrendLimits is one plot item for all channels: it takes the colour, axes and readings from each
 * channel's curve, shades what lies beyond a limit and counts the marks in m_marked. LimitsDialog
 * keeps the edited values as text in its table: setLimits() writes them there, from the caller, a
 * configuration file or the clear button, and limits() parses and checks them again. Closing with
 * OK goes through done(), which refuses while limits() reports a problem.
 */
#include "trend/TrendLimits.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cmath>

#include "app/CommonDialog.h"
#include "app/Messages.h"
#include "app/Numbers.h"
#include "trend/TrendCurve.h"
#include "trend/TrendPage.h"
#include "trend/TrendSeries.h"

namespace trend {

namespace {
// Up to ten significant digits without trailing zeros: 80.0 becomes "80", and 0.1 + 0.2 becomes
// "0.3" instead of showing its binary rounding error.
QString Number(double v) { return QString::number(v, 'g', 10); }

// The most a logger.conf is read: it is a few kilobytes.
constexpr qint64 kConfigLimit = 1 << 20;
} // namespace

// The layer is created once and found by name afterwards. It lies directly below "main", so curves
// there are painted over the shading. The curves are held as plain pointers that draw()
// dereferences, so they must stay alive as long as this item can be drawn.
TrendLimits::TrendLimits(QCustomPlot *plot, std::array<TrendCurve *, alarms::kChannels> curves)
    : QCPAbstractItem(plot), m_curves(curves)
{
    setSelectable(false);
    if (!plot->layer(QStringLiteral("limits")))
        plot->addLayer(QStringLiteral("limits"), plot->layer(QStringLiteral("main")), QCustomPlot::limBelow);
    setLayer(QStringLiteral("limits"));
}

// A negative distance means "not hit", so clicks pass through to whatever else is under the mouse.
double TrendLimits::selectTest(const QPointF &, bool, QVariant *) const { return -1; }

// Goes channel by channel: shading first, then the dashed limit lines on top of it. The readings
// are marked singly or by pixel column, depending on how closely they lie. Only the high and low
// limits count here; hysteresis and delay do not affect what is shaded. A channel that is hidden
// or has no limits is skipped and keeps a count of 0.
void TrendLimits::draw(QCPPainter *painter)
{
    m_marked.fill(0);
    const QRect rect = clipRect();
    for (int c = 0; c < alarms::kChannels; ++c) {
        const alarms::Limits &limits = m_limits[std::size_t(c)];
        TrendCurve *curve = m_curves[std::size_t(c)];
        if (!limits.any() || !curve->visible())
            continue;
        QCPAxis *x = curve->keyAxis(), *y = curve->valueAxis();
        const QColor color = curve->pen().color();
        const TrendSeries *series = curve->series();
        // The readings beyond: per pixel column, the stretch from the limit
        // to the column's extreme, shaded.
        if (series && !series->isEmpty()) {
            QColor shade = color;
            shade.setAlpha(90);
            QPen ring(QColor(0xb0, 0, 0), 1.5);
            // QRect::right() is the last pixel inside the rectangle, so its outer edge is one
            // further. The two times are put in ascending order for the searches below.
            const double left = x->pixelToCoord(rect.left()), right = x->pixelToCoord(rect.right() + 1);
            const qsizetype first = series->lowerBound(std::min(left, right));
            const qsizetype last = series->upperBound(std::max(left, right));
            // The same threshold at which the curve marks its readings: 800 px with 160 readings
            // is exactly 5 px each and counts as sparse, 161 readings do not. The test for last >
            // first keeps the division from having a zero divisor.
            const bool sparse = last > first && double(rect.width()) / double(last - first) >= TrendCurve::kMarkSpacing;
            const float *v = series->values(c);
            // Strictly beyond: a value equal to the limit is not marked. A limit that is not set
            // gives false, and so does NaN, which is unequal to itself.
            const auto beyond = [&limits](bool high, float value) {
                const std::optional<double> &limit = high ? limits.high : limits.low;
                return limit && value == value && (high ? value > *limit : value < *limit);
            };
            if (sparse) {
                // Few readings: each one beyond is ringed, and the time until
                // the next reading, while that is beyond too, shaded as a step.
                painter->setPen(ring);
                painter->setBrush(Qt::NoBrush);
                // One more reading on each side of the view, because the step of the reading
                // before it can reach into the chart.
                for (qsizetype i = std::max<qsizetype>(0, first - 1); i < std::min(series->size(), last + 1); ++i)
                    for (const bool high : {true, false}) {
                        if (!beyond(high, v[i]))
                            continue;
                        const double x0 = x->coordToPixel(series->time(i));
                        // The step runs to the next reading only if that one is beyond the same
                        // limit; before a gap, a normal reading or the end of the series it is 1
                        // px wide.
                        const double x1 = i + 1 < series->size() && beyond(high, v[i + 1])
                            ? x->coordToPixel(series->time(i + 1))
                            : x0 + 1;
                        const double a = y->coordToPixel(high ? *limits.high : *limits.low), b = y->coordToPixel(v[i]);
                        painter->fillRect(QRectF(x0, std::min(a, b), x1 - x0, std::abs(a - b)), shade);
                        painter->drawEllipse(QPointF(x0, b), 4, 4);
                        ++m_marked[std::size_t(c)];
                    }
            } else {
                // Many readings: walk the pixel columns, with `from` at the first reading not yet
                // handled. Each column takes the readings up to the time at which the next pixel
                // begins; a column without readings is passed over.
                qsizetype from = first;
                for (int px = rect.left(); px <= rect.right() && from < last; ++px) {
                    const qsizetype to = std::min(last, series->lowerBound(x->pixelToCoord(px + 1)));
                    if (to <= from)
                        continue;
                    // The extremes are enough to find a single reading beyond among thousands in
                    // the column. With a high limit of 30 and readings from 28 to 33, the column
                    // is shaded from 30 to 33.
                    const MinMaxPyramid::Extent e = series->extent(c, from, to);
                    bool marked = false;
                    for (const bool high : {true, false}) {
                        if (!e.any() || !beyond(high, high ? e.high : e.low))
                            continue;
                        const double a = y->coordToPixel(high ? *limits.high : *limits.low),
                                     b = y->coordToPixel(high ? e.high : e.low);
                        painter->fillRect(QRectF(px, std::min(a, b), 1, std::abs(a - b) + 1), shade);
                        marked = true;
                    }
                    // Counts the column once, even when it is beyond both limits; in the sparse
                    // case the count is of ringed readings.
                    if (marked)
                        ++m_marked[std::size_t(c)];
                    from = to;
                }
            }
        }
        QPen dashed(color, 1.5, Qt::DashLine);
        painter->setPen(dashed);
        for (const std::optional<double> &limit : {limits.high, limits.low}) {
            if (!limit)
                continue;
            // A limit outside the visible value range gets no line, rather than one at the chart's
            // edge.
            const double py = y->coordToPixel(*limit);
            if (py >= rect.top() && py <= rect.bottom())
                painter->drawLine(QPointF(rect.left(), py), QPointF(rect.right() + 1, py));
        }
    }
}

// Channels for which any() is false are left out, whatever their hysteresis and delay, so the
// result is empty when none has a limit. Hysteresis and delay appear only above zero. A high limit
// of 80, hysteresis 2 and delay 5000 ms on the first channel give "通道1 上限 80 °C、回差 2 °C、延时 5 秒".
QString DescribeLimits(const alarms::ModuleLimits &limits)
{
    QStringList parts;
    for (int c = 0; c < alarms::kChannels; ++c) {
        const alarms::Limits &l = limits[std::size_t(c)];
        if (!l.any())
            continue;
        QStringList each;
        if (l.high)
            each << QStringLiteral("上限 %1 °C").arg(Number(*l.high));
        if (l.low)
            each << QStringLiteral("下限 %1 °C").arg(Number(*l.low));
        if (l.hysteresis > 0)
            each << QStringLiteral("回差 %1 °C").arg(Number(l.hysteresis));
        if (l.delayMs > 0)
            each << QStringLiteral("延时 %1 秒").arg(Number(l.delayMs / 1000.0));
        parts << QStringLiteral("通道%1 %2").arg(c + 1).arg(each.join(QStringLiteral("、")));
    }
    return parts.join(QStringLiteral("；"));
}

// Builds the widgets, fills the table and then connects the buttons. The module box stays disabled
// until a configuration with more than one usable module has been read.
LimitsDialog::LimitsDialog(const alarms::ModuleLimits &limits, const QString &configFolder, QWidget *parent)
    : QDialog(parent), m_configFolder(configFolder)
{
    setObjectName(QStringLiteral("LimitsDialog"));
    setWindowTitle(QStringLiteral("报警限值"));
    setAccessibleName(windowTitle());
    setAccessibleDescription(QStringLiteral("每个通道的上限、下限、回差和延时；空白表示不设"));
    auto *column = new QVBoxLayout(this);
    auto *source = new QHBoxLayout;
    cmdReadConfig = new QPushButton(QStringLiteral("从记录器配置读取…"), this);
    cmdReadConfig->setObjectName(QStringLiteral("cmdReadConfig"));
    cmdReadConfig->setAccessibleName(QStringLiteral("从记录器配置读取"));
    cmdReadConfig->setAccessibleDescription(QStringLiteral("选择记录器的配置文件 logger.conf，读取其中模块的报警限值"));
    source->addWidget(cmdReadConfig);
    auto *moduleLabel = new QLabel(QStringLiteral("模块"), this);
    source->addWidget(moduleLabel);
    cboModule = new QComboBox(this);
    cboModule->setObjectName(QStringLiteral("cboModule"));
    cboModule->setAccessibleName(QStringLiteral("配置中的模块"));
    cboModule->setEnabled(false);
    moduleLabel->setBuddy(cboModule);
    source->addWidget(cboModule, 1);
    cmdClear = new QPushButton(QStringLiteral("全部清除"), this);
    cmdClear->setObjectName(QStringLiteral("cmdClear"));
    cmdClear->setAccessibleName(cmdClear->text());
    source->addWidget(cmdClear);
    column->addLayout(source);
    lblSource = new QLabel(QStringLiteral("在表中填写，或从记录器配置读取；空白表示不设"), this);
    lblSource->setObjectName(QStringLiteral("lblSource"));
    lblSource->setWordWrap(true);
    column->addWidget(lblSource);

    tblLimits = new QTableWidget(alarms::kChannels, 4, this);
    tblLimits->setObjectName(QStringLiteral("tblLimits"));
    tblLimits->setAccessibleName(QStringLiteral("各通道报警限值"));
    tblLimits->setHorizontalHeaderLabels({QStringLiteral("上限（℃）"), QStringLiteral("下限（℃）"),
                                          QStringLiteral("回差（℃）"), QStringLiteral("延时（秒）")});
    QStringList rows;
    for (int c = 0; c < alarms::kChannels; ++c)
        rows << QStringLiteral("通道%1").arg(c + 1);
    tblLimits->setVerticalHeaderLabels(rows);
    tblLimits->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    column->addWidget(tblLimits, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cmdOk = new QPushButton(QStringLiteral("确定"), this);
    cmdOk->setObjectName(QStringLiteral("cmdOk"));
    cmdOk->setAccessibleName(cmdOk->text());
    cmdOk->setDefault(true);
    cmdCancel = new QPushButton(QStringLiteral("取消"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    cmdCancel->setAccessibleName(cmdCancel->text());
    buttons->addWidget(cmdOk);
    buttons->addWidget(cmdCancel);
    column->addLayout(buttons);

    setLimits(limits);
    connect(cmdOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
    // Empties the table but leaves the dialog open, so the caller's limits are untouched until OK.
    connect(cmdClear, &QPushButton::clicked, this, [this] { setLimits(alarms::ModuleLimits{}); });
    connect(cmdReadConfig, &QPushButton::clicked, this, [this] {
        CommonDialog dialog(this);
        dialog.DialogTitle = QStringLiteral("读取记录器配置");
        dialog.Filter = QStringLiteral("记录器配置 (*.conf)|*.conf|所有文件（*）|*.*");
        dialog.InitDir = m_configFolder;
        dialog.Flags = dialog_flags::FileMustExist | dialog_flags::PathMustExist | dialog_flags::NoChangeDir
            | dialog_flags::HideReadOnly;
        if (!dialog.ShowOpen())
            return;
        // An empty string means success. On failure the table and the module list are still as
        // they were, so a message is all that is needed.
        const QString failure = readConfig(dialog.FileName);
        if (!failure.isEmpty())
            MsgBox(this, QStringLiteral("未能从 %1 读取报警限值：%2").arg(QDir::toNativeSeparators(dialog.FileName), failure));
    });
    connect(cboModule, &QComboBox::currentIndexChanged, this, [this](int i) {
        // The index is -1 when the box has no current entry. Choosing a module replaces whatever
        // was typed in the table.
        if (i < 0 || i >= m_modules.size())
            return;
        setLimits(m_modules[i].limits);
        lblSource->setText(QStringLiteral("来自记录器配置的模块 %1").arg(m_modules[i].module));
        lblSource->setAccessibleName(lblSource->text());
    });
    resize(520, 360);
}

// Rewrites every cell; setItem() deletes the item it replaces. An unset limit is left blank, while
// hysteresis and delay show a number, even 0, once the channel has a limit. The delay is held in
// milliseconds but shown in seconds: 1500 becomes "1.5".
void LimitsDialog::setLimits(const alarms::ModuleLimits &limits)
{
    for (int c = 0; c < alarms::kChannels; ++c) {
        const alarms::Limits &l = limits[std::size_t(c)];
        const QString cells[4] = {l.high ? Number(*l.high) : QString(), l.low ? Number(*l.low) : QString(),
                                  l.any() || l.hysteresis > 0 ? Number(l.hysteresis) : QString(),
                                  l.any() || l.delayMs > 0 ? Number(l.delayMs / 1000.0) : QString()};
        for (int k = 0; k < 4; ++k)
            tblLimits->setItem(c, k, new QTableWidgetItem(cells[k]));
    }
}

// Reads the table back into limits. The problems of all channels are gathered, so the user sees
// them together, and a single one makes the whole result nullopt. `problem` may be null when the
// caller does not want the text; it is not written on success.
std::optional<alarms::ModuleLimits> LimitsDialog::limits(QString *problem) const
{
    alarms::ModuleLimits out{};
    QStringList problems;
    for (int c = 0; c < alarms::kChannels; ++c) {
        alarms::Limits &l = out[std::size_t(c)];
        std::optional<double> cells[4];
        for (int k = 0; k < 4; ++k) {
            const QTableWidgetItem *item = tblLimits->item(c, k);
            const QString text = item ? item->text().trimmed() : QString();
            // A blank cell stays without a value: no limit in the first two columns, 0 for
            // hysteresis and delay.
            if (text.isEmpty())
                continue;
            cells[k] = numbers::ParseNumber(text);
            if (!cells[k] || !std::isfinite(*cells[k]))
                problems << QStringLiteral("通道%1的%2“%3”不是数字")
                                .arg(c + 1)
                                .arg(tblLimits->horizontalHeaderItem(k)->text(), text);
        }
        l.high = cells[0];
        l.low = cells[1];
        l.hysteresis = cells[2].value_or(0);
        // The range is tested before converting: 86400 s is 86,400,000 ms, which fits an int,
        // while a much larger entry would not.
        if (cells[3] && (*cells[3] < 0 || *cells[3] > 86400))
            problems << QStringLiteral("通道%1的延时应为 0 到 86400 秒").arg(c + 1);
        else
            l.delayMs = int(std::lround(cells[3].value_or(0) * 1000.0));
        // Checks the channel's four values together, after the cells have been read one by one.
        if (const QString why = alarms::LimitsProblem(l); !why.isEmpty())
            problems << QStringLiteral("通道%1：%2").arg(c + 1).arg(why);
    }
    if (!problems.isEmpty()) {
        if (problem)
            *problem = problems.join(QStringLiteral("；"));
        return std::nullopt;
    }
    return out;
}

// accept() and reject() both end here, so OK is validated whether clicked or triggered by the
// Enter key as the default button. Cancelling skips the check, so invalid entries cannot keep the
// dialog open.
void LimitsDialog::done(int result)
{
    if (result == QDialog::Accepted) {
        QString problem;
        if (!limits(&problem)) {
            MsgBox(this, QStringLiteral("报警限值无效：%1。").arg(problem));
            return; // stays open with what was typed
        }
    }
    QDialog::done(result);
}

// Returns the reason for a failure, or an empty string. Everything is read and checked before the
// first member changes, so a bad file leaves the dialog as it was. One problem reported by the
// parser rejects the whole file.
QString LimitsDialog::readConfig(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return file.errorString();
    if (file.size() > kConfigLimit)
        return QStringLiteral("文件过大（超过 1 MB），不是记录器配置");
    const alarms::AlarmKeysRead read = alarms::ReadAlarmKeys(file.read(kConfigLimit));
    if (!read.problems.isEmpty())
        return read.problems.join(QStringLiteral("；"));
    // Modules without a limit in any channel are not offered. If that leaves none, the message
    // tells a file without modules from one whose modules set no limits.
    QList<alarms::ModuleAlarmLimits> modules;
    for (const alarms::ModuleAlarmLimits &m : read.modules)
        if (std::any_of(m.limits.begin(), m.limits.end(), [](const alarms::Limits &l) { return l.any(); }))
            modules.append(m);
    if (modules.isEmpty())
        return read.modules.isEmpty() ? QStringLiteral("其中没有 [module/名称] 组")
                                      : QStringLiteral("其中的模块都没有设报警限值");
    // Must hold the same modules in the same order as the box, since the box's index is used to
    // look them up here.
    m_modules = modules;
    // Refilling the box would otherwise emit currentIndexChanged, whose handler fills the table
    // and writes a source text without the file name. With the signals held back, both are done
    // explicitly below.
    const QSignalBlocker quiet(cboModule);
    cboModule->clear();
    for (const alarms::ModuleAlarmLimits &m : modules)
        cboModule->addItem(m.module);
    cboModule->setEnabled(modules.size() > 1);
    cboModule->setCurrentIndex(0);
    setLimits(modules.first().limits);
    lblSource->setText(QStringLiteral("来自记录器配置 %1 的模块 %2").arg(QFileInfo(path).fileName(), modules.first().module));
    lblSource->setAccessibleName(lblSource->text());
    return {};
}

} // namespace trend
