#pragma once
// Alarm limits on the chart: each shown channel's high and low limit as a
// dashed line in the channel's colour, and the readings beyond them marked.
// Per pixel column the curve's pyramid tells whether a reading lies beyond a
// limit, so the marking costs O(width · log n) like the curve: the stretch
// from the limit to the column's extreme is shaded in the channel's colour;
// with at least TrendCurve::kMarkSpacing pixels per reading each reading
// beyond is also ringed.
//
// "报警限值": a small table of the eight channels' limits (high, low,
// hysteresis, on-delay), typed in or read from the logger's configuration
// (logger.conf, through the file dialog); the alarm core judges the time
// beyond each limit that the marker table shows.

#include <QDialog>
#include <array>
#include <functional>
#include <qcustomplot.h>

#include "alarm/Alarm.h"
#include "alarm/AlarmKeys.h"

class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;

namespace trend {

class TrendCurve;

class TrendLimits : public QCPAbstractItem {
    Q_OBJECT
public:
    TrendLimits(QCustomPlot *plot, std::array<TrendCurve *, alarms::kChannels> curves);

    // New limits: the marks of the last drawing are forgotten until the next.
    void setLimits(const alarms::ModuleLimits &limits)
    {
        m_limits = limits;
        m_marked.fill(0);
    }
    const alarms::ModuleLimits &limits() const { return m_limits; }
    // Marks the last drawing made beyond a limit, per channel: pixel
    // columns, or readings when they are far enough apart to be ringed.
    int markedColumns(int channel) const { return m_marked[std::size_t(channel)]; }

    double selectTest(const QPointF &pos, bool onlySelectable, QVariant *details = nullptr) const override;

protected:
    void draw(QCPPainter *painter) override;

private:
    std::array<TrendCurve *, alarms::kChannels> m_curves;
    alarms::ModuleLimits m_limits{};
    std::array<int, alarms::kChannels> m_marked{};
};

// One line per channel with limits, for people and screen readers:
// "通道1 上限 30 °C、下限 10 °C"; empty without limits.
QString DescribeLimits(const alarms::ModuleLimits &limits);

class LimitsDialog : public QDialog {
    Q_OBJECT
public:
    LimitsDialog(const alarms::ModuleLimits &limits, const QString &configFolder, QWidget *parent = nullptr);

    // The limits as the table says; `problem` gets why they cannot be taken.
    std::optional<alarms::ModuleLimits> limits(QString *problem) const;
    void setLimits(const alarms::ModuleLimits &limits);
    // Reads a logger.conf (as "从记录器配置读取" does after the dialog); empty: read.
    QString readConfig(const QString &path);

    QTableWidget *tblLimits = nullptr; // 上限, 下限, 回差, 延时（秒）; empty cell: none
    QComboBox *cboModule = nullptr;    // the configuration's modules
    QPushButton *cmdReadConfig = nullptr;
    QPushButton *cmdClear = nullptr;
    QPushButton *cmdOk = nullptr;
    QPushButton *cmdCancel = nullptr;
    QLabel *lblSource = nullptr;

    void done(int result) override;

private:
    QString m_configFolder;
    QList<alarms::ModuleAlarmLimits> m_modules;
};

} // namespace trend
