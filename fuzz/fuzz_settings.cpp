// Any bytes as comm.set / ModSet.set content: never a crash, never more
// values than asked for, every value taken fits 16 bits.
#include <cstddef>
#include <cstdint>

#include "app/SettingsFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray content(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    for (int wanted : {2, 4})
        for (bool cut : {false, true}) {
            const settings::ValuesRead read = settings::ReadValues(content, wanted, cut);
            if (read.values.size() != wanted)
                __builtin_trap();
        }
    return 0;
}
