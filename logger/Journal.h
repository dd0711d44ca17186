#pragma once
// Messages for the journal: one line each on standard error. Under systemd
// (JOURNAL_STREAM set) a line starts with its priority as "<4>", which the
// journal reads as the message's priority; in a terminal it is plain.

#include <QString>

namespace logger {

inline constexpr int kErr = 3;
inline constexpr int kWarning = 4;
inline constexpr int kNotice = 5;
inline constexpr int kInfo = 6;

void Say(int priority, const QString &text);
// Tells systemd (when it started us with a notify socket) e.g. "READY=1\nSTATUS=…".
void Notify(const QString &state);
// Half the watchdog interval systemd asked for, in ms; 0 when there is none.
int WatchdogIntervalMs();

} // namespace logger
