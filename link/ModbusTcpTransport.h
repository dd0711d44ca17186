#pragma once
// Modbus TCP to a gateway: each RTU frame the bus master sends goes out as an
// ADU (MBAP header with a fresh transaction id, unit id = station, the PDU; no
// CRC). Of what comes back only a whole ADU with the transaction id of the
// request outstanding is taken, once, and handed up as the RTU frame it
// stands for (a CRC computed here appended). Anything else, a late answer to
// a request given up or a unit that cannot be framed, is dropped: it can
// never pass as another request's reply. matchesReplies() is therefore true,
// and the bus master keeps no guard after a request without an answer.

#include <QList>

#include "link/RtuTcpTransport.h"

class ModbusTcpTransport : public RtuTcpTransport {
    Q_OBJECT
public:
    using RtuTcpTransport::RtuTcpTransport;

    bool matchesReplies() const override { return true; }
    // ADUs received that answered no outstanding request, since the open.
    int Dropped() const { return m_dropped; }

signals:
    // An ADU (header included) that was dropped, for a log or a test.
    void droppedUnit(const QByteArray &adu);

protected:
    QByteArray encode(const QByteArray &frame) override;
    QByteArray decode(const QByteArray &bytes) override;
    void reset(bool newConnection) override;

private:
    quint16 m_nextTransaction = 0;
    int m_outstanding = -1; // the transaction id waited for; -1: none
    QByteArray m_buffer;
    int m_dropped = 0;
};
