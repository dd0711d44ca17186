#pragma once
// How long bytes take on the line, and the silence that separates two frames:
// a module (and every other module on the bus) takes 3.5 quiet character
// times as the end of a frame, so the next frame may start only after them.

#include <cmath>

namespace bus {

// Time `characters` take on the wire at `baud` (11 bits each: start, 8 data,
// parity or a second stop bit, stop), in ms.
inline double WireMs(int characters, int baud)
{
    return baud > 0 ? 1000.0 * 11 * characters / baud : 0.0;
}

// 3.5 character times in whole ms, and one more, so a timer that fires on
// the millisecond still leaves the whole gap.
inline int FrameGapMs(int baud)
{
    return static_cast<int>(std::ceil(WireMs(7, baud) / 2)) + 1;
}

} // namespace bus
