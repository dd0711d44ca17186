/*
 * Reads alarm limits out of configuration text, line by line, and collects problems instead of
 * stopping at the first bad value. ReadAlarmKeys fills one KeyedLimits per module group through
 * ReadAlarmKey. When the group ends, limits() merges module-wide and per-channel values, and
 * LimitsProblem judges the merged result. Text that is not valid UTF-8 ends the reading before any
 * line is looked at.
 */
#include "alarm/AlarmKeys.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringList>

namespace alarms {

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

// chN_high / chN_low: the channel's index 0..7 and which, or nothing.
std::optional<std::pair<std::size_t, bool>> ChannelKey(const QString &key)
{
    // The digit is limited to 1..8, so the index can go into the channel arrays without another
    // check: ch3_low gives 2 and false.
    static const QRegularExpression pattern(QStringLiteral("^ch([1-8])_(high|low)$"));
    const QRegularExpressionMatch m = pattern.match(key);
    if (!m.hasMatch())
        return std::nullopt;
    return std::make_pair(std::size_t(m.captured(1).toInt() - 1), m.captured(2) == QLatin1String("high"));
}

QString Unquoted(const QString &v)
{
    // The size test keeps a lone quote, which both starts and ends the text, as it is.
    if (v.size() >= 2 && v.startsWith(QLatin1Char('"')) && v.endsWith(QLatin1Char('"')))
        return v.mid(1, v.size() - 2);
    return v;
}
} // namespace

Limits KeyedLimits::limits(int channel) const
{
    Limits l;
    const auto i = static_cast<std::size_t>(channel - 1);
    // A channel entry that was written wins even when it holds no limit: with high=80 and an empty
    // ch3_high, channel 3 has no high limit and the others have 80. The channel number must be
    // 1..8; it is not checked here.
    l.high = channelHigh[i] ? *channelHigh[i] : high;
    l.low = channelLow[i] ? *channelLow[i] : low;
    l.hysteresis = hysteresis;
    l.delayMs = delayMs;
    return l;
}

ModuleLimits KeyedLimits::all() const
{
    ModuleLimits out;
    for (int ch = 1; ch <= kChannels; ++ch)
        out[std::size_t(ch - 1)] = limits(ch);
    return out;
}

bool KeyedLimits::any() const
{
    // Asks the merged limits, so a module-wide limit switched off in all eight channels does not
    // count.
    for (int ch = 1; ch <= kChannels; ++ch)
        if (limits(ch).any())
            return true;
    return false;
}

bool IsAlarmKey(const QString &key)
{
    return key == QLatin1String("high") || key == QLatin1String("low") || key == QLatin1String("hysteresis")
        || key == QLatin1String("delay_s") || ChannelKey(key).has_value();
}

QString ReadAlarmKey(KeyedLimits &a, const QString &key, const QString &v)
{
    if (key == QLatin1String("high")) {
        // Assigned before it is checked: a wrong or empty value also drops an earlier limit. The
        // other keys keep their earlier value on an error.
        a.high = Celsius(v);
        return a.high ? QString() : QStringLiteral("high 应为 -200 到 850 之间的温度（°C）");
    }
    if (key == QLatin1String("low")) {
        a.low = Celsius(v);
        return a.low ? QString() : QStringLiteral("low 应为 -200 到 850 之间的温度（°C）");
    }
    if (key == QLatin1String("hysteresis")) {
        const auto h = Celsius(v);
        if (!h || *h < 0 || *h > 100)
            return QStringLiteral("hysteresis 应为 0 到 100 之间的温差（°C）");
        a.hysteresis = *h;
        return {};
    }
    if (key == QLatin1String("delay_s")) {
        static const QRegularExpression decimal(QStringLiteral("^[0-9]{1,5}(\\.[0-9]{1,3})?$"));
        // The pattern lets through up to 99999.999, hence the second test. At most 86400000 ms
        // remain, which fits an int.
        if (!decimal.match(v).hasMatch() || v.toDouble() > 86400)
            return QStringLiteral("delay_s 应为 0 到 86400 之间的秒数");
        a.delayMs = qRound(v.toDouble() * 1000.0);
        return {};
    }
    const auto channel = ChannelKey(key);
    if (!channel)
        return QStringLiteral("%1 不是报警键").arg(key);
    auto &slot = channel->second ? a.channelHigh[channel->first] : a.channelLow[channel->first];
    if (v.isEmpty()) {
        // The typed empty optional sets the outer one to "written". Assigning nullopt would reset
        // the outer one, and the module-wide limit would apply again.
        slot = std::optional<double>(); // written empty: this channel has none
        return {};
    }
    const auto c = Celsius(v);
    if (!c)
        return QStringLiteral("%1 应为 -200 到 850 之间的温度（°C），或留空表示此通道不设").arg(key);
    slot = c;
    return {};
}

AlarmKeysRead ReadAlarmKeys(const QByteArray &configText)
{
    AlarmKeysRead read;
    // Stateless makes a character cut off at the end of the text an error instead of a remainder
    // kept for another call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString whole = utf8.decode(configText);
    if (utf8.hasError()) {
        read.problems << QStringLiteral("不是 UTF-8 文本（请以 UTF-8 编码保存文件）");
        return read;
    }
    const QStringList lines = whole.split(QLatin1Char('\n'));
    std::optional<KeyedLimits> module;
    QString name;
    int groupLine = 0;
    // Limits are judged only at the end of a group because keys may come in any order. A module
    // with problems is appended all the same, so callers must look at problems too.
    const auto endModule = [&] {
        if (!module)
            return;
        for (int ch = 1; ch <= kChannels; ++ch) {
            const QString problem = LimitsProblem(module->limits(ch));
            if (!problem.isEmpty())
                read.problems << QStringLiteral("[module/%1] 通道 %2 的报警限值不成立：%3").arg(name).arg(ch).arg(problem);
        }
        read.modules.append({name, module->all(), groupLine});
        module.reset();
    };
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            // Every group header closes the module before it. After a header of another kind
            // module stays empty, and the keys below it are skipped.
            endModule();
            const QString group = line.mid(1, line.size() - 2).trimmed();
            if (group.startsWith(QLatin1String("module/"))) {
                module = KeyedLimits();
                name = group.mid(7);
                groupLine = i + 1;
            }
            continue;
        }
        // Splits at the first equals sign; a line without one, or with nothing before it, is
        // passed over.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (!module || eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed();
        if (!IsAlarmKey(key))
            continue;
        // Blanks are trimmed before the quotes come off, so blanks inside quotes remain and make a
        // number invalid.
        const QString problem = ReadAlarmKey(*module, key, Unquoted(line.mid(eq + 1).trimmed()));
        if (!problem.isEmpty())
            read.problems << QStringLiteral("第 %1 行：%2").arg(i + 1).arg(problem);
    }
    // The last group has no header after it to close it.
    endModule();
    return read;
}

} // namespace alarms
