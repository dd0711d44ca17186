/*
 * Turns box texts and reply bytes into calibration data and back, touching neither the window nor
 * the bus. For readings, a plan picks the registers and the first box, and the decoder fills boxes
 * from that index on. For coefficients, two reference points and their raw counts give a line
 * whose slope and offset come back scaled, or the first problem met comes back instead. For
 * writes, the text must pass as a whole number of at most 24 bits before a frame is built. The
 * functions share no state; refusals travel inside the returned structs.
 */
#include "calibration/Calibration.h"

#include <cfloat>
#include <cmath>

#include "acquisition/Temperatures.h"
#include "app/Numbers.h"
#include "link/Frames.h"

namespace calibration {

namespace {
QString quoted(QStringView text) { return QStringLiteral("“") + text.toString() + QStringLiteral("”"); }
} // namespace

ReadPlan SingleReadPlan(int index)
{
    // The low and the high box of a channel read the same register.
    const int channel = index % kChannels + 1;
    // Index 3 and index 11 both mean channel 4 and ask for register 11. The full index stays as
    // the target, so the count lands in the box that asked.
    return {static_cast<std::uint8_t>(kFirstRawRegister + channel - 1), 1, index};
}

ReadPlan BatchReadPlan(int column)
{
    return {static_cast<std::uint8_t>(kFirstRawRegister), static_cast<std::uint8_t>(kChannels), column * kChannels};
}

std::optional<QList<BoxText>> DecodeCounts(QByteArrayView reply, int expectedLength, int targetIndex)
{
    // The size test comes first because byte 1 is read right after it.
    if (reply.size() < 2 || static_cast<std::uint8_t>(reply[1]) != kCountReplyFunction)
        return std::nullopt;
    QList<BoxText> boxes;
    // Data starts at byte 3 and the last two bytes are the CRC. For eight registers the length is
    // 21, so pos runs 3, 5 … 17 and gives eight words. A shorter reply yields just the whole words
    // it holds.
    for (int k = 0, pos = 3; pos <= expectedLength - 3 && pos + 1 < reply.size(); ++k, pos += 2) {
        const int box = targetIndex + k;
        if (box < 0 || box >= kBoxes)
            break;
        // High byte first: 0x12 0x34 gives 18 * 256 + 52 = 4660. Without the casts a byte above
        // 127 would count as negative where char is signed.
        const unsigned value = static_cast<std::uint8_t>(reply[pos]) * 256u + static_cast<std::uint8_t>(reply[pos + 1]);
        boxes.append({box, QString::number(value)});
    }
    return boxes;
}

Computation Compute(double high, double low, double rLow, double rHigh)
{
    Computation result;
    const double rawSpan = rHigh - rLow;
    // Written as a negated test so that a NaN span is refused too; this also keeps zero out of the
    // division below.
    if (!(rawSpan > 0)) {
        result.problem = ComputeProblem::SpanNotPositive;
        return result;
    }
    const double slope = (high - low) / rawSpan;
    // With references 221 and 100 and counts 25200 and 1000, the slope is 121 / 24200 = 0.005 and
    // the offset 221 - 126 = 95. Scaled, they become 50000 and 95000.
    const double offset = high - slope * rHigh;
    const double scaledSlope = slope * kSlopeScale;
    const double scaledOffset = offset * kOffsetScale;
    // A tiny span or huge readings can overflow, and an infinite reading can turn the offset into
    // NaN. The scaled values are tested because scaling itself may overflow.
    if (!std::isfinite(scaledSlope) || !std::isfinite(scaledOffset)) {
        result.problem = ComputeProblem::ResultNotFinite;
        return result;
    }
    result.coefficients = {scaledSlope, scaledOffset, numbers::GeneralText(scaledSlope),
                           numbers::GeneralText(scaledOffset)};
    return result;
}

namespace {
// The coefficients of a refusal keep their zero defaults, so callers must look at the problem
// before using them.
Computation refused(ComputeProblem problem, QStringView text)
{
    Computation result;
    result.problem = problem;
    result.badText = text.toString();
    return result;
}

// The low reading is parsed first, so when both readings are bad the message names the low one.
Computation computeFromReadings(double high, double low, QStringView rLowText, QStringView rHighText)
{
    const auto rLow = numbers::ParseNumber(rLowText);
    if (!rLow)
        return refused(ComputeProblem::LowReadingNotNumber, rLowText);
    const auto rHigh = numbers::ParseNumber(rHighText);
    if (!rHigh)
        return refused(ComputeProblem::HighReadingNotNumber, rHighText);
    return Compute(high, low, *rLow, *rHigh);
}
} // namespace

Computation ComputeSingle(QStringView highText, QStringView lowText, QStringView rLowText, QStringView rHighText)
{
    const auto high = numbers::ParseNumber(highText);
    if (!high)
        return refused(ComputeProblem::HighNotNumber, highText);
    const auto low = numbers::ParseNumber(lowText);
    if (!low)
        return refused(ComputeProblem::LowNotNumber, lowText);
    // The low reference is used in single precision, so the coefficients
    // match those of earlier calibrations; beyond float's range it has no value.
    if (std::abs(*low) > static_cast<double>(FLT_MAX))
        return refused(ComputeProblem::LowOutOfRange, lowText);
    // Narrowing changes the value slightly: 0.1 becomes about 0.1000000015. The range test above
    // must stay ahead of it, since converting a double beyond float's range is undefined.
    const double lowSingle = static_cast<double>(static_cast<float>(*low));
    return computeFromReadings(*high, lowSingle, rLowText, rHighText);
}

Computation ComputeBatch(QStringView rLowText, QStringView rHighText)
{
    return computeFromReadings(kBatchHigh, kBatchLow, rLowText, rHighText);
}

QString ComputeProblemText(int channel, const Computation &computation)
{
    const QString ch = QString::number(channel);
    const QString bad = quoted(computation.badText);
    switch (computation.problem) {
    case ComputeProblem::HighNotNumber:
        // Both arguments go into one arg() call, which fills them in a single pass. Chained calls
        // could replace a "%2" that the operator typed inside the bad text.
        return QStringLiteral("高阻值%1不是数字，通道%2的参数未计算").arg(bad, ch);
    case ComputeProblem::LowNotNumber:
        return QStringLiteral("低阻值%1不是数字，通道%2的参数未计算").arg(bad, ch);
    case ComputeProblem::LowOutOfRange:
        return QStringLiteral("低阻值%1超出单精度数的范围，通道%2的参数未计算").arg(bad, ch);
    case ComputeProblem::LowReadingNotNumber:
        return QStringLiteral("通道%1的低阻读数%2不是数字，参数未计算").arg(ch, bad);
    case ComputeProblem::HighReadingNotNumber:
        return QStringLiteral("通道%1的高阻读数%2不是数字，参数未计算").arg(ch, bad);
    case ComputeProblem::ResultNotFinite:
        return QStringLiteral("通道%1的计算结果超出数值范围，参数未计算").arg(ch);
    case ComputeProblem::None:
    case ComputeProblem::SpanNotPositive:
        break;
    }
    return {};
}

QByteArray CoefficientWriteFrame(std::uint8_t station, std::uint8_t selector, std::uint8_t channel,
                                 std::uint32_t value)
{
    QByteArray frame;
    frame.reserve(10);
    // The value 50000 is 0xC350 and goes out as 50 C3 00. Bits above the 24th are dropped without
    // notice, so callers check the range first.
    for (std::uint32_t b : {std::uint32_t{station}, std::uint32_t{kCoefficientFunction}, std::uint32_t{selector},
                            std::uint32_t{channel}, value & 0xFFu, (value >> 8) & 0xFFu, (value >> 16) & 0xFFu,
                            std::uint32_t{0}})
        frame.append(static_cast<char>(b));
    modbus::AppendCrc(frame);
    return frame;
}

WholeValue ReadWhole(QStringView text, long long lo, long long hi)
{
    // Parsed once on its own so that text which is no number can be told from a number outside the
    // range; the rounding step returns nothing in both cases.
    const auto value = numbers::ParseNumber(text);
    if (!value)
        return {WholeProblem::NotNumber, 0};
    const auto whole = numbers::WholeRounded(text, lo, hi);
    if (!whole)
        return {WholeProblem::OutOfRange, 0};
    return {WholeProblem::None, *whole};
}

QString CoefficientName(std::uint8_t selector)
{
    // Any selector other than the slope's gets the offset name.
    return selector == kSelectSlope ? QStringLiteral("斜率") : QStringLiteral("偏移量");
}

ValuePlan PlanValue(std::uint8_t selector, int index, QStringView valueText)
{
    ValuePlan plan;
    const int channel = index + 1;
    // Checked before the text, so a bad index is reported whatever the box holds. The message
    // shows the channel, one more than the index.
    if (index < 0 || index >= kChannels) {
        plan.refusal = QStringLiteral("通道号%1不在1-8之间，%2未写入").arg(channel).arg(CoefficientName(selector));
        return plan;
    }
    const QString what = QStringLiteral("通道%1的%2").arg(channel).arg(CoefficientName(selector));
    const WholeValue value = ReadWhole(valueText, 0, kMaxCoefficient);
    if (value.problem == WholeProblem::NotNumber)
        plan.refusal = QStringLiteral("%1%2不是数字，未写入").arg(what, quoted(valueText));
    else if (value.problem == WholeProblem::OutOfRange)
        plan.refusal = QStringLiteral("%1%2超出可写入范围（0-%3），未写入")
                           .arg(what, quoted(valueText), QString::number(kMaxCoefficient));
    else
        plan.value = static_cast<std::uint32_t>(value.value);
    return plan;
}

WritePlan PlanWrite(std::uint8_t selector, int index, QStringView stationText, QStringView valueText)
{
    WritePlan plan;
    const auto station = acquisition::StationOf(stationText);
    if (!station) {
        plan.refusal = acquisition::kMsgStation;
        return plan;
    }
    const ValuePlan value = PlanValue(selector, index, valueText);
    if (!value.ok()) {
        plan.refusal = value.refusal;
        return plan;
    }
    plan.station = *station;
    plan.value = value.value;
    // Narrowing the channel is sound here because PlanValue has already refused any index outside
    // 0..7. The early returns above leave the frame empty.
    plan.frame = CoefficientWriteFrame(*station, selector, static_cast<std::uint8_t>(index + 1), value.value);
    return plan;
}

} // namespace calibration
