#pragma once
// The alarm keys of a [module/NAME] group of the logger's configuration
// (logger.conf), read by the logger and by the trend page alike:
//   high=, low=           limits in °C for every channel of the module
//   chN_high=, chN_low=   a channel's own limit (N 1..8); empty: none for it
//   hysteresis=           °C a value must come back inside a limit to clear (default 0)
//   delay_s=              seconds a value must stay beyond a limit to raise (default 0)

#include <QByteArray>
#include <QList>
#include <QString>
#include <array>
#include <optional>

#include "alarm/Alarm.h"

namespace alarms {

struct KeyedLimits {
    std::optional<double> high;
    std::optional<double> low;
    // Given per channel: the outer optional says "written", the inner the limit or none.
    std::array<std::optional<std::optional<double>>, kChannels> channelHigh{};
    std::array<std::optional<std::optional<double>>, kChannels> channelLow{};
    double hysteresis = 0;
    int delayMs = 0;

    // Channel 1..8's limits.
    Limits limits(int channel) const;
    ModuleLimits all() const;
    bool any() const;
    bool operator==(const KeyedLimits &) const = default;
};

// Whether `key` is one of the alarm keys above.
bool IsAlarmKey(const QString &key);
// Reads one alarm key's value into `limits`: why the value is wrong, or an
// empty text.
QString ReadAlarmKey(KeyedLimits &limits, const QString &key, const QString &value);

// The alarm limits of every [module/NAME] group of a logger.conf, in the
// file's order; other groups and keys are passed over (the logger checks
// them). `problems` names the line of each wrong alarm value, and of limits
// that do not hold together ("通道 3 的报警限值不成立：…").
struct ModuleAlarmLimits {
    QString module;
    ModuleLimits limits;
    int line = 0; // where the group starts
};
struct AlarmKeysRead {
    QList<ModuleAlarmLimits> modules;
    QStringList problems;
};
AlarmKeysRead ReadAlarmKeys(const QByteArray &configText);

} // namespace alarms
