// Any bytes on the line, in any chunks and gaps, into the simulated module:
// no crash, and every reply it gives carries a correct CRC or is a fault.
#include <cstddef>
#include <cstdint>

#include "link/Frames.h"
#include "sim/Module.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    sim::Module module;
    qint64 now = 0;
    std::size_t pos = 0;
    while (pos < size) {
        // First byte of each chunk: its length and the gap before it.
        const std::uint8_t control = data[pos++];
        const std::size_t length = std::min<std::size_t>(control & 0x1F, size - pos);
        now += (control >> 5) * 3;
        const QByteArrayView chunk(reinterpret_cast<const char *>(data + pos), static_cast<qsizetype>(length));
        pos += length;
        for (const QByteArray &reply : module.feed(chunk, now)) {
            if (reply.size() < 4)
                __builtin_trap();
            const auto crc = modbus::Crc16(reply, static_cast<int>(reply.size()) - 3);
            if (std::uint8_t(reply[reply.size() - 2]) != crc.CrcLow || std::uint8_t(reply[reply.size() - 1]) != crc.CrcHigh)
                __builtin_trap();
        }
    }
    return 0;
}
