#pragma once
// The alarm keys of a [module/NAME] group in logger.conf:
//   high=, low=           limits in °C for every channel of the module
//   chN_high=, chN_low=   a channel's own limit (N 1..8); empty: none for it
//   hysteresis=           °C a value must come back inside a limit to clear (default 0)
//   delay_s=              seconds a value must stay beyond a limit to raise (default 0)

#include <QHash>
#include <QList>
#include <QString>
#include <functional>

#include "alarm/Alarm.h"
#include "alarm/AlarmKeys.h"

namespace logger {

// The limits a module's group gives, read as the trend page reads them.
using AlarmConfig = alarms::KeyedLimits;

// Adds the alarm keys to a module group's key readers (a reader returns why
// a value is wrong, or an empty text).
void AddAlarmKeys(QHash<QString, std::function<QString(const QString &)>> &keys, AlarmConfig *alarm);

// Problems of the limits once the group is read: the key to name the line
// of ("ch3_low", "low", "hysteresis") and the text.
struct AlarmKeyProblem {
    QString key;
    QString text;
};
QList<AlarmKeyProblem> AlarmConfigProblems(const AlarmConfig &alarm);

// "通道 1-8：上限 30 °C，下限 10 °C；回差 0.5 °C，延时 5 秒" for --check; empty without limits.
QString DescribeAlarms(const AlarmConfig &alarm);

} // namespace logger
