#pragma once
// Modbus TCP's application unit (MBAP header + PDU) and the RTU frame it
// stands for, as plain functions over bytes. An ADU is
//
//     transaction id (2) | protocol 0 (2) | length (2) | unit id (1) | PDU
//
// big-endian, length counting the unit id and the PDU. The RTU frame is the
// unit id (the station), the PDU and its CRC. The module's own function 0x42
// travels like any other: its PDU unchanged inside the header.

#include <QByteArray>
#include <QByteArrayView>
#include <cstdint>
#include <optional>

namespace mbap {

inline constexpr int kHeaderBytes = 7;   // including the unit id
inline constexpr int kMaxPduBytes = 253; // Modbus application protocol

struct Adu {
    std::uint16_t transaction = 0;
    std::uint8_t unit = 0;
    QByteArray pdu;
};

// The ADU for an RTU frame (station, PDU, CRC) under `transaction`; empty when
// the frame is too short, too long or its CRC is wrong.
QByteArray FromRtu(QByteArrayView frame, std::uint16_t transaction);

// The RTU frame an ADU stands for: unit id, PDU, a CRC computed here.
QByteArray ToRtu(const Adu &adu);

// Takes the first whole ADU off the front of `buffer`. nullopt while it is
// not whole yet; `broken` is set (and the buffer emptied) when its header
// cannot be one (protocol not 0, a length no PDU has): the stream cannot be
// framed any more.
std::optional<Adu> Take(QByteArray &buffer, bool *broken);

} // namespace mbap
