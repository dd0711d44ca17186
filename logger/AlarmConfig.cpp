/*
 * Reads a module's alarm keys, checks the limits they give and puts them into words for the
 * operator. The readers registered by AddAlarmKeys write into the config while its group is
 * parsed; the check and the description work from limits(ch), the values in force for one channel,
 * so both belong after the whole group has been read.
 */
#include "logger/AlarmConfig.h"

#include <QStringList>

namespace logger {

namespace {
// At most ten significant digits and no trailing zeros: 30.0 gives "30", 0.5 gives "0.5".
QString Number(double v) { return QString::number(v, 'g', 10); }
} // namespace

void AddAlarmKeys(QHash<QString, std::function<QString(const QString &)>> &keys, AlarmConfig *a)
{
    QStringList names{QStringLiteral("high"), QStringLiteral("low"), QStringLiteral("hysteresis"),
                      QStringLiteral("delay_s")};
    for (int ch = 1; ch <= alarms::kChannels; ++ch)
        names << QStringLiteral("ch%1_high").arg(ch) << QStringLiteral("ch%1_low").arg(ch);
    // The readers keep the pointer `a`, so the config must stay where it is for as long as `keys`
    // is used.
    for (const QString &key : std::as_const(names))
        keys.insert(key, [a, key](const QString &v) { return alarms::ReadAlarmKey(*a, key, v); });
}

QList<AlarmKeyProblem> AlarmConfigProblems(const AlarmConfig &a)
{
    // Channels with one fault on one line are told together ("通道 1、2、3").
    QList<std::pair<AlarmKeyProblem, QStringList>> found;
    for (int ch = 1; ch <= alarms::kChannels; ++ch) {
        const alarms::Limits l = a.limits(ch);
        const QString problem = alarms::LimitsProblem(l);
        if (problem.isEmpty())
            continue;
        const auto i = static_cast<std::size_t>(ch - 1);
        // The line most likely wrong: the channel's own key, else the module's.
        QString key = a.channelLow[i] ? QStringLiteral("ch%1_low").arg(ch)
            : a.channelHigh[i]        ? QStringLiteral("ch%1_high").arg(ch)
                                      : QStringLiteral("low");
        // With low 10 and high 30 the order of the limits is not at fault, so a positive
        // hysteresis is named instead of a limit.
        if (l.hysteresis > 0 && l.high && l.low && *l.low < *l.high)
            key = QStringLiteral("hysteresis");
        bool joined = false;
        for (auto &[p, channels] : found)
            if (p.key == key && p.text == problem) {
                channels << QString::number(ch);
                joined = true;
            }
        // Eight channels failing on the module's own low= share key and text and become one entry;
        // ch1_low and ch2_low differ in key and stay two, even with the same text.
        if (!joined)
            found.append({{key, problem}, {QString::number(ch)}});
    }
    QList<AlarmKeyProblem> out;
    for (const auto &[p, channels] : found)
        out.append({p.key, QStringLiteral("通道 %1 的报警限值不成立：%2").arg(channels.join(QStringLiteral("、")), p.text)});
    return out;
}

QString DescribeAlarms(const AlarmConfig &a)
{
    QStringList parts;
    for (int ch = 1; ch <= alarms::kChannels; ++ch) {
        const alarms::Limits l = a.limits(ch);
        if (!l.any())
            continue;
        QStringList limits;
        if (l.high)
            limits << QStringLiteral("上限 %1 °C").arg(Number(*l.high));
        if (l.low)
            limits << QStringLiteral("下限 %1 °C").arg(Number(*l.low));
        parts << QStringLiteral("通道 %1 %2").arg(ch).arg(limits.join(QStringLiteral("、")));
    }
    if (parts.isEmpty())
        return {};
    return QStringLiteral("报警：%1；回差 %2 °C，延时 %3 秒")
        .arg(parts.join(QStringLiteral("；")), Number(a.hysteresis), Number(a.delayMs / 1000.0));
}

} // namespace logger
