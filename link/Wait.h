#pragma once
// Waiting while the window stays alive: clicks, timer ticks and the serial
// port's receive event are handled as they come, and no CPU is used in
// between.

namespace modbus {

// Returns when `milliseconds` have passed on a monotonic clock. Pending events
// are handled at least once, also for a wait of 0 or less. Once the program
// has been asked to quit it returns at once: event loops no longer run then,
// and waiting out the time would spin.
void WaitWithEvents(int milliseconds);

} // namespace modbus
