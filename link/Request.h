#pragma once
// The request that is out, as it was when it was sent: what its reply must
// look like and where that reply's values go. The reply is filed by this
// record, never by what the boxes say when it arrives, so typing into
// txtChannel or a batch moving on cannot send a reply to another channel.

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <cstdint>

#include "link/ReplyCheck.h"

namespace modbus {

// A request that does not wait (a write, a parameter read) is given up this
// long after it was sent; a reply after that is dropped.
inline constexpr int kReplyTimeoutMs = 1000;

struct OutstandingRequest {
    quint64 id = 0;              // tells one request from the next with the same bytes
    std::int16_t kind = 0;       // RequestKind when it was sent
    QByteArray frame;            // the bytes sent
    ExpectedReply expected;      // what its reply must be
    int expectedLength = 0;      // ExpectedReplyLength when it was sent
    int firstBox = 0;            // calibration reads: the first txtValueR box the reply fills
    int channel = 0;             // parameter reads and writes: channel 1..8
    QString channelText;         // parameter reads: txtChannel as it was when sent (the list line shows it)
    bool waited = false;         // sent through ReadModule: answered only inside its wait
    QElapsedTimer age;

    // Too old for its reply to be taken: only requests that do not wait age out.
    bool expired() const { return !waited && age.isValid() && age.elapsed() > kReplyTimeoutMs; }
};

} // namespace modbus
