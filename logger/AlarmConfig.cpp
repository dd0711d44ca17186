#include "logger/AlarmConfig.h"

#include <QRegularExpression>

namespace logger {

namespace {
// A temperature in °C as written in the file: a plain decimal, within what
// a PT100 channel can show.
std::optional<double> Celsius(const QString &text)
{
    static const QRegularExpression decimal(QStringLiteral("^-?[0-9]{1,4}(\\.[0-9]{1,3})?$"));
    if (!decimal.match(text).hasMatch())
        return std::nullopt;
    const double v = text.toDouble();
    if (v < -200 || v > 850)
        return std::nullopt;
    return v;
}

QString Number(double v) { return QString::number(v, 'g', 10); }
} // namespace

alarms::Limits AlarmConfig::limits(int channel) const
{
    alarms::Limits l;
    const auto i = static_cast<std::size_t>(channel - 1);
    l.high = channelHigh[i] ? *channelHigh[i] : high;
    l.low = channelLow[i] ? *channelLow[i] : low;
    l.hysteresis = hysteresis;
    l.delayMs = delayMs;
    return l;
}

bool AlarmConfig::any() const
{
    for (int ch = 1; ch <= alarms::kChannels; ++ch)
        if (limits(ch).any())
            return true;
    return false;
}

void AddAlarmKeys(QHash<QString, std::function<QString(const QString &)>> &keys, AlarmConfig *a)
{
    keys.insert(QStringLiteral("high"), [a](const QString &v) -> QString {
        a->high = Celsius(v);
        return a->high ? QString() : QStringLiteral("high 应为 -200 到 850 之间的温度（°C）");
    });
    keys.insert(QStringLiteral("low"), [a](const QString &v) -> QString {
        a->low = Celsius(v);
        return a->low ? QString() : QStringLiteral("low 应为 -200 到 850 之间的温度（°C）");
    });
    keys.insert(QStringLiteral("hysteresis"), [a](const QString &v) -> QString {
        const auto h = Celsius(v);
        if (!h || *h < 0 || *h > 100)
            return QStringLiteral("hysteresis 应为 0 到 100 之间的温差（°C）");
        a->hysteresis = *h;
        return {};
    });
    keys.insert(QStringLiteral("delay_s"), [a](const QString &v) -> QString {
        static const QRegularExpression decimal(QStringLiteral("^[0-9]{1,5}(\\.[0-9]{1,3})?$"));
        if (!decimal.match(v).hasMatch() || v.toDouble() > 86400)
            return QStringLiteral("delay_s 应为 0 到 86400 之间的秒数");
        a->delayMs = qRound(v.toDouble() * 1000.0);
        return {};
    });
    for (int ch = 1; ch <= alarms::kChannels; ++ch) {
        const auto i = static_cast<std::size_t>(ch - 1);
        for (const bool isHigh : {true, false}) {
            const QString key = QStringLiteral("ch%1_%2").arg(ch).arg(isHigh ? QStringLiteral("high") : QStringLiteral("low"));
            keys.insert(key, [a, i, isHigh, key](const QString &v) -> QString {
                auto &slot = isHigh ? a->channelHigh[i] : a->channelLow[i];
                if (v.isEmpty()) {
                    slot = std::optional<double>(); // written empty: this channel has none
                    return {};
                }
                const auto c = Celsius(v);
                if (!c)
                    return QStringLiteral("%1 应为 -200 到 850 之间的温度（°C），或留空表示此通道不设").arg(key);
                slot = c;
                return {};
            });
        }
    }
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
        if (l.hysteresis > 0 && l.high && l.low && *l.low < *l.high)
            key = QStringLiteral("hysteresis");
        bool joined = false;
        for (auto &[p, channels] : found)
            if (p.key == key && p.text == problem) {
                channels << QString::number(ch);
                joined = true;
            }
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
