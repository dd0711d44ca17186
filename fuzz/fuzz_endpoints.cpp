// Any endpoint text (comports.txt, the dialog, the logger's configuration) and
// any bytes from a Modbus TCP peer: the endpoint reader never crashes and
// every endpoint it takes formats to a text that reads back to the same; the
// MBAP framing takes only whole units off the front, and a unit taken stands
// for an RTU frame whose own ADU is that unit again.
#include <cstddef>
#include <cstdint>

#include "link/Endpoint.h"
#include "link/Mbap.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    QString why;
    if (const auto e = endpoint::Parse(text, &why)) {
        const auto back = endpoint::Parse(endpoint::Format(*e));
        if (!back || !(*back == *e))
            __builtin_trap();
        if (e->network() && (e->port == 0 || e->host.isEmpty()))
            __builtin_trap();
    } else if (why.isEmpty()) {
        __builtin_trap();
    }

    QByteArray buffer(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    for (;;) {
        const qsizetype before = buffer.size();
        bool broken = false;
        const auto adu = mbap::Take(buffer, &broken);
        if (broken && !buffer.isEmpty())
            __builtin_trap();
        if (!adu)
            break;
        if (buffer.size() >= before)
            __builtin_trap();
        const QByteArray rtu = mbap::ToRtu(*adu);
        const QByteArray again = mbap::FromRtu(rtu, adu->transaction);
        QByteArray copy = again;
        bool broken2 = false;
        const auto same = mbap::Take(copy, &broken2);
        if (!same || same->pdu != adu->pdu || same->unit != adu->unit || !copy.isEmpty())
            __builtin_trap();
    }
    return 0;
}
