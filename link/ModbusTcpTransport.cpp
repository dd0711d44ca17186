/*
 * Carries RTU frames over Modbus TCP: encode() wraps a frame in an ADU and remembers its
 * transaction id, and decode() gathers received bytes across calls until whole ADUs can be matched
 * against that id.
 */
#include "link/ModbusTcpTransport.h"

#include "link/Mbap.h"

QByteArray ModbusTcpTransport::encode(const QByteArray &frame)
{
    const quint16 transaction = ++m_nextTransaction;
    const QByteArray adu = mbap::FromRtu(frame, transaction);
    if (adu.isEmpty())
        return {};
    // One request at a time: a newer request makes any older one's answer stray.
    m_outstanding = transaction;
    return adu;
}

QByteArray ModbusTcpTransport::decode(const QByteArray &bytes)
{
    m_buffer += bytes;
    QByteArray rtu;
    for (;;) {
        bool broken = false;
        const QByteArray before = m_buffer;
        const std::optional<mbap::Adu> adu = mbap::Take(m_buffer, &broken);
        if (broken) {
            ++m_dropped;
            emit droppedUnit(before);
            break;
        }
        if (!adu)
            break;
        if (adu->transaction == m_outstanding) {
            m_outstanding = -1;
            rtu += mbap::ToRtu(*adu);
        } else {
            ++m_dropped;
            // Take() has cut the ADU off the front, so the size difference is its length: 20 bytes
            // before and 8 after report the first 12.
            emit droppedUnit(before.first(before.size() - m_buffer.size()));
        }
    }
    return rtu;
}

void ModbusTcpTransport::reset(bool newConnection)
{
    m_buffer.clear();
    if (newConnection)
        m_outstanding = -1;
}
