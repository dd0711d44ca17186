#pragma once
// Limit alarms on a channel's temperature, as plain functions and a small
// state type, so the logger and the trend page judge a value by the same
// rules: a high and a low limit, a hysteresis (deadband) and an on-delay.
// An alarm is raised once the value has stayed beyond a limit for the
// delay, and cleared once it is back inside by the hysteresis. A channel
// without a value (the module silent, or 0xFFFF) is its own state, never
// "normal"; an alarm in force when the values stopped is still in force
// when they come back beyond its limit. Time is given by the caller.

#include <QString>
#include <QtGlobal>
#include <array>
#include <optional>

namespace alarms {

inline constexpr int kChannels = 8;

struct Limits {
    std::optional<double> high;  // °C; raised above it
    std::optional<double> low;   // °C; raised below it
    double hysteresis = 0;       // °C the value must come back inside a limit to clear
    int delayMs = 0;             // how long the value must stay beyond a limit before it is raised
    bool any() const { return high.has_value() || low.has_value(); }
    bool operator==(const Limits &) const = default;
};
using ModuleLimits = std::array<Limits, kChannels>;

enum class State { NoData, Normal, High, Low };

enum class Event {
    Raised,   // beyond a limit for the delay
    Cleared,  // back inside by the hysteresis
    NoData,   // no value any more; an alarm in force stays in force
    DataBack, // values again, within the limits or still beyond the alarm in force
};

// One channel's alarm state between two readings.
struct Channel {
    State state = State::NoData;
    State held = State::Normal;    // while NoData: the alarm in force before
    State pending = State::Normal; // High/Low: beyond that limit since pendingSinceMs
    qint64 pendingSinceMs = 0;
    bool seen = false;             // judged at least once
};

struct Change {
    State from = State::NoData;
    State to = State::NoData;
    Event event = Event::NoData;
    bool initial = false;          // the channel's first judgement (its state was not known before)
    std::optional<double> limit;   // the limit raised or cleared; none for NoData/DataBack within limits
    std::optional<double> value;   // none: no value
};

// Judges a reading of one channel at `nowMs` (any monotonic clock in ms):
// `value` none when the module did not answer or sent no value for it.
// Returns the change when the state changed, and always on the channel's
// first judgement.
std::optional<Change> Step(Channel &channel, const Limits &limits, std::optional<double> value, qint64 nowMs);

// Whether the state is an alarm in force (High or Low, or NoData holding one).
bool InAlarm(const Channel &channel);

// "正常", "高于上限", "低于下限", "无数据"
QString StateText(State state);
// "报警", "解除", "无数据", "数据恢复"
QString EventText(Event event);
// "high", "low", "normal", "no_data": for machines (MQTT, metrics)
QString StateKey(State state);

// Problems of one channel's limits for people, empty when they are good:
// low not below high, a hysteresis that would clear beyond the other limit.
QString LimitsProblem(const Limits &limits);

} // namespace alarms
