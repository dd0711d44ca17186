#pragma once
// The calibration without the window: which registers a read button asks for,
// how a count reply fills the boxes, the two-point arithmetic and its number
// text, and the coefficient-write frame with the reasons a write is refused.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringView>
#include <cstdint>
#include <optional>

namespace calibration {

inline constexpr int kChannels = 8;
inline constexpr int kBoxes = 2 * kChannels;          // txtValueR / txtAlarmValue
inline constexpr int kFirstRawRegister = 8;           // channel c at register 7 + c
inline constexpr std::uint8_t kCountReplyFunction = 3; // the decoder compares with this, whatever was asked
inline constexpr std::uint8_t kCoefficientFunction = 0x42;
inline constexpr std::uint8_t kSelectSlope = 1;
inline constexpr std::uint8_t kSelectOffset = 2;
inline constexpr int kWriteReplyLength = 9;
inline constexpr long long kMaxCoefficient = 16777215; // 24 bits on the wire
inline constexpr double kSlopeScale = 10000000.0;
inline constexpr double kOffsetScale = 1000.0;
// The batch computation's fixed reference values (the 221 and 100 ohm resistors).
inline constexpr double kBatchHigh = 221.0;
inline constexpr double kBatchLow = 100.0;
inline constexpr int kBatchIntervalMs = 400;

// ---- Raw readings ------------------------------------------------------------

struct ReadPlan {
    std::uint8_t start = 0;
    std::uint8_t count = 0;
    int targetIndex = 0; // first txtValueR box the reply fills
};

// cmdReadR(index), index 0..15: one register, the channel's raw count.
ReadPlan SingleReadPlan(int index);
// cmdReadAllL(column), column 0 (low) or 1 (high): all eight raw counts.
ReadPlan BatchReadPlan(int column);

struct BoxText {
    int index = 0; // txtValueR index
    QString text;
};

// The boxes a count reply fills: one decimal text per 16-bit word, from
// targetIndex on, as many words as expectedLength implies. nullopt when byte 1
// is not 3 (nothing is decoded then). Never reads past `reply` and never names
// a box outside 0..15.
std::optional<QList<BoxText>> DecodeCounts(QByteArrayView reply, int expectedLength, int targetIndex);

// ---- Coefficient computation ---------------------------------------------------

struct Coefficients {
    double slope = 0;  // scaled by kSlopeScale
    double offset = 0; // scaled by kOffsetScale
    QString slopeText;
    QString offsetText;
};

enum class ComputeProblem {
    None,
    HighNotNumber,
    LowNotNumber,
    LowOutOfRange,       // does not fit in single precision
    LowReadingNotNumber,
    HighReadingNotNumber,
    SpanNotPositive,     // the raw span is zero or negative
    ResultNotFinite,
};

struct Computation {
    ComputeProblem problem = ComputeProblem::None;
    Coefficients coefficients; // valid when problem is None
    QString badText;           // the text that was refused, for the message
};

// The line through (rLow, low) and (rHigh, high), slope and offset scaled.
// The offset is taken at the high point.
Computation Compute(double high, double low, double rLow, double rHigh);

// One channel's button: high and low from their boxes, low in single precision.
Computation ComputeSingle(QStringView highText, QStringView lowText, QStringView rLowText,
                          QStringView rHighText);
// The batch: the fixed references 221 and 100.
Computation ComputeBatch(QStringView rLowText, QStringView rHighText);

// Why channel `channel` (1..8) was not computed, in the operator's words;
// empty for None and SpanNotPositive, which have their own handling.
QString ComputeProblemText(int channel, const Computation &computation);

// ---- Coefficient writes --------------------------------------------------------

// The 10-byte write: station, 0x42, selector, channel, value LSB first (24
// bits), 0, CRC low, CRC high.
QByteArray CoefficientWriteFrame(std::uint8_t station, std::uint8_t selector, std::uint8_t channel,
                                 std::uint32_t value);

enum class WholeProblem { None, NotNumber, OutOfRange };

struct WholeValue {
    WholeProblem problem = WholeProblem::None;
    long long value = 0; // valid when problem is None
};

// A box's text rounded half to even and checked against lo..hi.
WholeValue ReadWhole(QStringView text, long long lo, long long hi);

// A coefficient box's text as the value a write sends: rounded half to even,
// 0..kMaxCoefficient. `refusal` names the channel (index 0..7) and the text
// when it is not writable; empty when `value` holds.
struct ValuePlan {
    std::uint32_t value = 0;
    QString refusal;
    bool ok() const { return refusal.isEmpty(); }
};
ValuePlan PlanValue(std::uint8_t selector, int index, QStringView valueText);

struct WritePlan {
    QByteArray frame;    // empty when refused
    QString refusal;     // why, naming the channel and the value; empty when sent
    std::uint8_t station = 0;
    std::uint32_t value = 0;
};

// Everything a single write needs from the boxes: station text, the
// coefficient's text, selector and channel index 0..7. The station follows
// the one rule of every request (acquisition::StationOf), checked first.
WritePlan PlanWrite(std::uint8_t selector, int index, QStringView stationText, QStringView valueText);

// "斜率" / "偏移量".
QString CoefficientName(std::uint8_t selector);

} // namespace calibration
