/*
 * Judges temperatures against limits as a small state machine and words the results for people and
 * machines. Step is the one function that changes a Channel; the caller keeps that Channel between
 * readings and passes times that do not run backwards. An alarm already in force is tested with
 * Holds first, and only when it no longer holds is the value compared with the bare limits and the
 * delay. LimitsProblem checks a set of limits by itself; Step does not call it.
 */
#include "alarm/Alarm.h"

namespace alarms {

namespace {
// Whether an alarm of kind `kind` still holds for `value` (it clears only
// once the value is inside its limit by the hysteresis); a limit taken away
// by a reload clears it.
bool Holds(State kind, const Limits &limits, double value)
{
    // With high 80 and hysteresis 2 the alarm holds at 78.5 and clears at exactly 78.
    if (kind == State::High)
        return limits.high && value > *limits.high - limits.hysteresis;
    if (kind == State::Low)
        return limits.low && value < *limits.low + limits.hysteresis;
    return false;
}

std::optional<double> LimitOf(State kind, const Limits &limits)
{
    if (kind == State::High)
        return limits.high;
    if (kind == State::Low)
        return limits.low;
    return std::nullopt;
}
} // namespace

std::optional<Change> Step(Channel &c, const Limits &limits, std::optional<double> value, qint64 nowMs)
{
    // A new Channel already starts as NoData, so without this flag a first reading without a value
    // would look like no change.
    const bool initial = !c.seen;
    c.seen = true;
    const State before = c.state;
    if (!value) {
        // A gap in the values discards a running delay; it starts afresh when values return.
        c.pending = State::Normal;
        // Leaves before held is touched, so an alarm survives any number of missing readings.
        if (before == State::NoData && !initial)
            return std::nullopt;
        if (before == State::High || before == State::Low)
            c.held = before;
        else if (before == State::Normal)
            c.held = State::Normal;
        c.state = State::NoData;
        return Change{before, State::NoData, Event::NoData, initial, LimitOf(c.held, limits), std::nullopt};
    }
    const double v = *value;
    // The alarm in force, if any: the state itself, or the one held while there was no value.
    const State inForce = before == State::NoData ? c.held : before;
    State after = State::Normal;
    // An alarm that still holds skips the delay. One that does not may be beyond the other limit
    // already: with a delay, a jump from High to below low reports Cleared first and Raised later.
    if ((inForce == State::High || inForce == State::Low) && Holds(inForce, limits, v)) {
        after = inForce;
        c.pending = State::Normal;
    } else {
        const State beyond = limits.high && v > *limits.high ? State::High
            : limits.low && v < *limits.low                  ? State::Low
                                                             : State::Normal;
        if (beyond == State::Normal) {
            c.pending = State::Normal;
        } else {
            // The start time is set only when the side changes; setting it at each reading would
            // keep the delay from running out.
            if (c.pending != beyond) {
                c.pending = beyond;
                c.pendingSinceMs = nowMs;
            }
            // With delayMs 5000 and the first excess at 1000, the alarm is raised by the first
            // reading at 6000 or later. A delay of 0 raises it at once.
            if (nowMs - c.pendingSinceMs >= limits.delayMs) {
                after = beyond;
                c.pending = State::Normal;
            }
        }
    }
    c.state = after;
    c.held = State::Normal;
    // A delay still running is not a change of state, so the caller hears nothing of it.
    if (after == before && !initial)
        return std::nullopt;

    Change change{before, after, Event::DataBack, initial, std::nullopt, v};
    if (after == State::High || after == State::Low) {
        // Back from no data into the same alarm: it never cleared.
        change.event = before == State::NoData && inForce == after ? Event::DataBack : Event::Raised;
        change.limit = LimitOf(after, limits);
    } else if (inForce == State::High || inForce == State::Low) {
        // Also taken when values return inside the limits after a gap that held an alarm: the
        // event is Cleared, not DataBack.
        change.event = Event::Cleared;
        change.limit = LimitOf(inForce, limits);
    }
    return change;
}

bool InAlarm(const Channel &c)
{
    return c.state == State::High || c.state == State::Low
        || (c.state == State::NoData && (c.held == State::High || c.held == State::Low));
}

QString StateText(State state)
{
    switch (state) {
    case State::NoData: return QStringLiteral("无数据");
    case State::Normal: return QStringLiteral("正常");
    case State::High: return QStringLiteral("高于上限");
    case State::Low: return QStringLiteral("低于下限");
    }
    return {};
}

QString EventText(Event event)
{
    switch (event) {
    case Event::Raised: return QStringLiteral("报警");
    case Event::Cleared: return QStringLiteral("解除");
    case Event::NoData: return QStringLiteral("无数据");
    case Event::DataBack: return QStringLiteral("数据恢复");
    }
    return {};
}

QString StateKey(State state)
{
    switch (state) {
    case State::NoData: return QStringLiteral("no_data");
    case State::Normal: return QStringLiteral("normal");
    case State::High: return QStringLiteral("high");
    case State::Low: return QStringLiteral("low");
    }
    return {};
}

QString LimitsProblem(const Limits &l)
{
    if (l.hysteresis < 0)
        return QStringLiteral("回差不能为负");
    // Low 10 and high 30 with hysteresis 10 is refused, since both clearing points meet at 20; 9.5
    // passes. A single limit has nothing to collide with.
    if (l.high && l.low) {
        if (!(*l.low < *l.high))
            return QStringLiteral("下限 %1 °C 应低于上限 %2 °C").arg(*l.low).arg(*l.high);
        // Clearing a high alarm must not need a value below the low limit.
        if (*l.high - l.hysteresis <= *l.low + l.hysteresis)
            return QStringLiteral("回差 %1 °C 太大：上下限之间只有 %2 °C").arg(l.hysteresis).arg(*l.high - *l.low);
    }
    return {};
}

} // namespace alarms
