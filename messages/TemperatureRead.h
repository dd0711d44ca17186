#pragma once
// The temperature read: a function-3 register read of the eight channel
// temperatures (registers 0..7, tenths of a degree, 65535 for no sensor).
// The operator may ask any function, start and count; the boxes fill from the
// first box in reply order, whatever the first register, but a word counts as
// channel k+1's temperature only when it is register k (0..7) of a function-3 read:
// on the chart and in the log.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QLocale>
#include <QString>
#include <array>
#include <optional>

#include "acquisition/Temperatures.h"
#include "link/ReplyCheck.h"

namespace message::temperature_read {

using Request = acquisition::RequestValues;
using Celsius = std::array<std::optional<double>, acquisition::kBoxes>;

QByteArray Frame(const Request &request);
modbus::ExpectedReply Expected(const Request &request);

struct Decoded {
    QList<acquisition::BoxText> boxes; // box index and text, in reply order
    QString outputLine;                // the summary line
    Celsius byChannel{};               // channel k+1 from register k of a function-3 read only
    // The log's entries: "n#:value " for each channel n of byChannel that
    // has a temperature, in channel order ("5#:... 8#:..." for registers 4..7;
    // empty for registers 8 and up or another function).
    QString logText;
};

// `reply` has passed its checks against Expected(request).
Decoded Decode(QByteArrayView reply, const Request &request, const QLocale &locale);

} // namespace message::temperature_read
