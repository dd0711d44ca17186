#pragma once
// Waiting while the window stays alive: clicks, timer ticks and the serial
// port's receive event are handled as they come, and no CPU is used in
// between.

namespace modbus {

// Returns when `milliseconds` have passed on a monotonic clock. Pending events
// are handled at least once, also for a wait of 0 or less.
void WaitWithEvents(int milliseconds);

// For the CPU benchmark only: makes WaitWithEvents spin on the clock, pumping
// events without sleeping, so the cost of a spinning wait can be measured
// beside ours in the same run. Never switched on by the program.
void SetSpinningWaitForBenchmark(bool spinning);

} // namespace modbus
