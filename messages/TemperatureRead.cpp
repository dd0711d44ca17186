/*
 * Builds temperature requests and decodes their replies twice over: into boxes in reply order, and
 * into channels by register number.
 */
#include "messages/TemperatureRead.h"

#include "link/Frames.h"

namespace message::temperature_read {

QByteArray Frame(const Request &request)
{
    return modbus::ReadRequestFrame(request.station, request.function, request.start, request.count);
}

modbus::ExpectedReply Expected(const Request &request) { return modbus::ExpectedReplyFor(Frame(request)); }

Decoded Decode(QByteArrayView reply, const Request &request, const QLocale &locale)
{
    const acquisition::TemperatureReply boxes =
        acquisition::DecodeTemperatures(reply, modbus::ReadReplyLength(request.count), locale);
    Decoded out;
    out.boxes = boxes.boxes;
    out.outputLine = boxes.outputLine;
    // Another function's words are no channel temperatures, so only the boxes and summary line are
    // returned.
    if (request.function != modbus::kReadHoldingRegisters)
        return out;
    for (int i = 0; i < request.count; ++i) {
        const int reg = request.start + i;
        const qsizetype at = 3 + 2 * i;
        // Stops past the last channel or at a cut-off word: start 6 with count 4 files registers 6
        // and 7, then ends at 8.
        if (reg >= acquisition::kBoxes || at + 1 >= reply.size())
            break;
        // High byte first: 0x00, 0xFA is 250, or 25.0 degrees.
        const auto word = static_cast<std::uint16_t>(std::uint8_t(reply[at]) << 8 | std::uint8_t(reply[at + 1]));
        out.byChannel[static_cast<std::size_t>(reg)] = acquisition::TemperatureCelsius(word);
        // The box's own text, as the summary line has it; no sensor, no entry.
        if (word != acquisition::kNoTemperature)
            out.logText += QString::number(reg + 1) + QStringLiteral("#:") + acquisition::TemperatureText(word, locale)
                + QLatin1Char(' ');
    }
    return out;
}

} // namespace message::temperature_read
