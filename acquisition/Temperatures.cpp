/*
 * Checks the operator's request entries and periods, and turns a reply's bytes into box texts,
 * numbers and a summary line. The functions share no state: each gets text or bytes and returns a
 * result, with nullopt or a message for input it refuses. DecodeTemperatures passes each word
 * through both TemperatureText and TemperatureCelsius, so the two must split the word range in the
 * same way.
 */
#include "acquisition/Temperatures.h"

#include <cmath>

#include "app/Numbers.h"

namespace acquisition {

std::optional<std::uint8_t> StationOf(QStringView text)
{
    if (!numbers::IsNumeric(text))
        return std::nullopt;
    const auto station = numbers::WholeFloor(text, 1, 250);
    if (!station)
        return std::nullopt;
    return static_cast<std::uint8_t>(*station);
}

ReadingPlan PlanReading(QStringView station, QStringView function, QStringView start, QStringView count)
{
    ReadingPlan plan;
    // All four entries are tested before any range, so one non-numeric entry decides the message
    // even when another is too large.
    if (!numbers::IsNumeric(count) || !numbers::IsNumeric(start) || !numbers::IsNumeric(function)
        || !numbers::IsNumeric(station)) {
        plan.message = kMsgNotNumeric;
        return plan;
    }
    const auto toByte = [](QStringView text) { return numbers::WholeFloor(text, 0, 255); };
    const auto stationByte = toByte(station);
    const auto functionByte = toByte(function);
    const auto startByte = toByte(start);
    const auto countByte = toByte(count);
    // A station or count that does not even fit a byte is outside its own
    // range too; that message tells the operator the range that matters.
    if (!stationByte || !countByte) {
        plan.message = kMsgStationOrCount;
        return plan;
    }
    if (!functionByte) {
        plan.message = kMsgFunction;
        return plan;
    }
    if (!startByte) {
        plan.message = kMsgStart;
        return plan;
    }
    plan.values = {static_cast<std::uint8_t>(*stationByte), static_cast<std::uint8_t>(*functionByte),
                   static_cast<std::uint8_t>(*startByte), static_cast<std::uint8_t>(*countByte)};
    // Station 251 with count 8 fits the bytes and is stored but not sent; station 300 was already
    // refused above.
    if (plan.values.station >= 1 && plan.values.station <= 250 && plan.values.count >= 1 && plan.values.count <= 21) {
        plan.outcome = ReadingPlan::Send;
        return plan;
    }
    plan.outcome = ReadingPlan::StoredNotSent;
    plan.message = kMsgStationOrCount;
    return plan;
}

std::optional<int> PollingPeriod(QStringView text)
{
    const auto ms = numbers::WholeRounded(text, 0, 65535);
    if (!ms)
        return std::nullopt;
    return static_cast<int>(*ms);
}

std::optional<int> LoggingPeriod(QStringView text)
{
    const auto seconds = numbers::ParseNumber(text);
    if (!seconds)
        return std::nullopt;
    const double ms = numbers::RoundHalfEven(*seconds * 1000.0);
    // Written as a negated range so that a NaN, which fails both comparisons, is refused too.
    // "0.5" gives 500; "65.536" gives 65536 and is refused.
    if (!(ms >= 0.0 && ms <= 65535.0))
        return std::nullopt;
    return static_cast<int>(ms);
}

QString NextCounter(const QString &caption)
{
    const auto value = numbers::ParseNumber(caption);
    // A caption that is no number counts as 0, so the next one is "1". The limit is tested before
    // adding: "65535" gives "65536", and that gives "1".
    long long n = value ? static_cast<long long>(std::floor(*value)) : 0;
    if (n > 65535)
        n = 0;
    return QString::number(n + 1);
}

QString TemperatureText(std::uint16_t word, const QLocale &locale)
{
    if (word == kNoTemperature)
        return QStringLiteral("0");
    // 235 stays 235 tenths (23.5); 65436 becomes -100 tenths (-10.0).
    const int tenths = word <= kHighestPositive ? int(word) : int(word) - 65536;
    return numbers::TenthsText(tenths, locale);
}

std::optional<double> TemperatureCelsius(std::uint16_t word)
{
    if (word == kNoTemperature)
        return std::nullopt;
    const int tenths = word <= kHighestPositive ? int(word) : int(word) - 65536;
    return tenths / 10.0;
}

TemperatureReply DecodeTemperatures(QByteArrayView reply, int expectedLength, const QLocale &locale)
{
    TemperatureReply result;
    int channelIndex = 0;
    // The first bound keeps the last two expected bytes out: with expectedLength 21, p runs from 3
    // to 17, eight words. The second stops at a short reply: 10 bytes give three words.
    for (qsizetype p = 3; p <= expectedLength - 3 && p + 1 < reply.size(); p += 2) {
        // The casts to an unsigned byte matter where char is signed: 0xFF would otherwise count as
        // -1.
        const auto word = static_cast<std::uint16_t>(std::uint8_t(reply[p]) * 256 + std::uint8_t(reply[p + 1]));
        if (channelIndex > kBoxes - 1)
            channelIndex = 0;
        const QString text = TemperatureText(word, locale);
        // A channel without a sensor is left out of the summary line, but its box still gets "0".
        if (word != kNoTemperature)
            result.outputLine += QString::number(channelIndex + 1) + QStringLiteral("#:") + text + QLatin1Char(' ');
        result.boxes.append({channelIndex, text});
        // A repeated index overwrites the earlier entry, even with nullopt, to match the text its
        // box ends up with.
        result.celsius[static_cast<std::size_t>(channelIndex)] = TemperatureCelsius(word);
        ++channelIndex;
    }
    return result;
}

} // namespace acquisition
