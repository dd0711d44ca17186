/*
 * Simulates the temperature module at the far end of the serial line. Bytes given to
 * Module::feed() are cut into requests by the FrameAssembler, respond() checks and answers each
 * one, and applyFault() may then spoil the answer. A reading runs from a channel's resistance
 * through its input stage to a raw count, then through the stored slope and offset back to ohms,
 * and from there to tenths of a degree. The bench functions at the end change the input stages,
 * resistances and coefficients directly, without a request.
 */
#include "sim/Module.h"

#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <cmath>

namespace sim {

namespace {

// The simulator keeps its own CRC and PT100 curve instead of calling the
// tool's (link/Frames, calibration/Iec60751): it is the other end of every
// end-to-end test, and a fault shared by both ends would pass unseen.
constexpr double kR0 = 100.0;
// Coefficients of the PT100 polynomial; kC counts only below 0 degrees C.
constexpr double kA = 3.9083e-3;
constexpr double kB = -5.775e-7;
constexpr double kC = -4.183e-12;
constexpr double kLowestCelsius = -200.0;
constexpr double kHighestCelsius = 850.0;

// Input stages a few percent apart, so that an uncalibrated module reads
// visibly wrong and every channel needs its own coefficients.
constexpr std::array<double, kChannels> kZeroOhms{49.2, 50.6, 48.7, 51.3, 50.1, 49.6, 51.8, 48.9};
// Ohms per count: rawCount() divides by these and then rounds.
constexpr std::array<double, kChannels> kGainOhms{0.00975, 0.01022, 0.00991, 0.01031,
                                                  0.00968, 0.01012, 0.00987, 0.01027};
// Room temperatures, slightly different per channel, so a new user sees live values.
constexpr std::array<double, kChannels> kRoomCelsius{20.0, 21.5, 22.0, 23.5, 24.0, 25.5, 26.0, 27.0};

// char may be signed, so without the cast a byte such as 0xFF would become -1 and spoil the words
// put together with shifts.
std::uint8_t byteAt(QByteArrayView bytes, qsizetype i) { return static_cast<std::uint8_t>(bytes[i]); }

// Only the low eight bits are kept, so callers can pass a whole word or a shifted one without
// masking it.
void appendByte(QByteArray &out, unsigned value) { out.append(static_cast<char>(value & 0xFF)); }

// Low byte first, and bits above the 24th are dropped: 0x123456 goes out as 56 34 12.
void append24(QByteArray &out, std::uint32_t value)
{
    appendByte(out, value);
    appendByte(out, value >> 8);
    appendByte(out, value >> 16);
}

} // namespace

// The Modbus CRC, worked from the lowest bit up with the reflected polynomial 0xA001. The ASCII
// digits "123456789" give 0x4B37, and empty input leaves the start value 0xFFFF.
std::uint16_t Crc16(QByteArrayView bytes)
{
    std::uint16_t reg = 0xFFFF;
    for (char c : bytes) {
        reg ^= static_cast<std::uint8_t>(c);
        for (int bit = 0; bit < 8; ++bit) {
            // The lowest bit decides about the XOR and must be read before the shift throws it
            // away.
            const bool carry = reg & 1;
            reg >>= 1;
            if (carry)
                reg ^= 0xA001;
        }
    }
    return reg;
}

// The CRC goes out low byte first, unlike register values: 0x4B37 is appended as 37 4B.
QByteArray WithCrc(QByteArrayView bytes)
{
    QByteArray out = bytes.toByteArray();
    const std::uint16_t crc = Crc16(bytes);
    appendByte(out, crc);
    appendByte(out, crc >> 8);
    return out;
}

bool CrcMatches(QByteArrayView frame)
{
    // Without this limit the two bytes FF FF would pass as a frame with no content, since the CRC
    // of nothing is 0xFFFF.
    if (frame.size() < 3)
        return false;
    const std::uint16_t crc = Crc16(frame.first(frame.size() - 2));
    return byteAt(frame, frame.size() - 2) == (crc & 0xFF) && byteAt(frame, frame.size() - 1) == (crc >> 8);
}

QString HexText(QByteArrayView bytes)
{
    return QString::fromLatin1(bytes.toByteArray().toHex(' ').toUpper());
}

// White space is removed before the digits are paired, so "0 1 03" reads as 01 03. Empty text is
// valid and gives an empty array, while an odd digit count or another character gives nullopt. The
// check is needed because fromHex() skips invalid characters silently.
std::optional<QByteArray> ParseHex(QStringView text)
{
    QString digits = text.toString();
    digits.remove(QRegularExpression(QStringLiteral("\\s")));
    if (digits.size() % 2 != 0 || !QRegularExpression(QStringLiteral("^[0-9A-Fa-f]*$")).match(digits).hasMatch())
        return std::nullopt;
    return QByteArray::fromHex(digits.toLatin1());
}

// The extra term applies below zero only. At -100 degrees C the quadratic gives 60.3395 ohms and
// the term takes off 0.0837, leaving about 60.256.
double Pt100Ohms(double t)
{
    double r = kR0 * (1.0 + kA * t + kB * t * t);
    if (t < 0)
        r += kR0 * kC * (t - 100.0) * t * t * t;
    return r;
}

// The inverse of Pt100Ohms(), with nullopt outside -200 to 850 degrees C or for a value that is
// not finite. 138.5055 ohms gives 100 degrees C straight from the quadratic.
std::optional<double> Pt100Celsius(double ohms)
{
    if (!std::isfinite(ohms) || ohms < Pt100Ohms(kLowestCelsius) || ohms > Pt100Ohms(kHighestCelsius))
        return std::nullopt;
    // The quadratic is exact at and above 0 degrees C and a close first guess below.
    double t = (-kA + std::sqrt(kA * kA - 4.0 * kB * (1.0 - ohms / kR0))) / (2.0 * kB);
    // Less than 100 ohms means below zero, where the guess is refined by Newton steps; the loop
    // ends once a step is under 1e-9 degrees, or after 20 rounds.
    if (ohms < kR0) {
        for (int i = 0; i < 20; ++i) {
            const double f = Pt100Ohms(t) - ohms;
            // The slope of the curve at t. (t - 100) * t^3 is t^4 - 100 t^3, whose derivative is 4
            // t^3 - 300 t^2.
            const double df = kR0 * (kA + 2.0 * kB * t + kC * (4.0 * t * t * t - 300.0 * t * t));
            const double step = f / df;
            t -= step;
            if (std::abs(step) < 1e-9)
                break;
        }
    }
    // Rounding can put a value at either end of the range just outside it.
    return std::clamp(t, kLowestCelsius, kHighestCelsius);
}

// Uses the words ParseFault() reads, so a fault shown as "late 200" can be typed back in.
QString FaultText(const Fault &fault)
{
    switch (fault.kind) {
    case FaultKind::None: return QStringLiteral("none");
    case FaultKind::NoReply: return QStringLiteral("noreply");
    case FaultKind::Late: return QStringLiteral("late %1").arg(fault.param);
    case FaultKind::BadCrc: return QStringLiteral("badcrc");
    case FaultKind::Extra: return QStringLiteral("extra %1").arg(fault.param);
    case FaultKind::Short: return QStringLiteral("short %1").arg(fault.param);
    case FaultKind::Garbage: return QStringLiteral("garbage %1").arg(fault.param);
    case FaultKind::Busy: return QStringLiteral("busy");
    }
    return {};
}

// Reads one word and at most one number, ignoring case and extra spaces. "extra" alone takes its
// default 3 and "late 200" carries 200, while "late" alone and "none 5" are refused.
std::optional<Fault> ParseFault(QStringView text)
{
    const QStringList words = text.toString().simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty() || words.size() > 2)
        return std::nullopt;
    struct Named {
        const char *name;
        FaultKind kind;
        int defaultParam;  // -1: takes no number; 0: needs one
    };
    static constexpr Named kNames[] = {
        {"none", FaultKind::None, -1},   {"noreply", FaultKind::NoReply, -1}, {"late", FaultKind::Late, 0},
        {"badcrc", FaultKind::BadCrc, -1}, {"extra", FaultKind::Extra, 3},    {"short", FaultKind::Short, 1},
        {"garbage", FaultKind::Garbage, 16}, {"busy", FaultKind::Busy, -1},
    };
    for (const Named &n : kNames) {
        if (words[0].compare(QLatin1String(n.name), Qt::CaseInsensitive) != 0)
            continue;
        if (n.defaultParam < 0)
            return words.size() == 1 ? std::optional<Fault>(Fault{n.kind, 0}) : std::nullopt;
        if (words.size() == 1)
            return n.defaultParam > 0 ? std::optional<Fault>(Fault{n.kind, n.defaultParam}) : std::nullopt;
        bool ok = false;
        const int param = words[1].toInt(&ok);
        // An explicit 0 is accepted, even for a kind that has no default.
        if (!ok || param < 0 || param > 60000)
            return std::nullopt;
        return Fault{n.kind, param};
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------

qint64 FrameAssembler::silenceMicros() const
{
    // Three and a half characters of 11 bits, in microseconds and rounded up: 38500000 / 9600
    // gives 4011. m_baud must not be zero.
    return (35LL * 11 * 1000000 / 10 + m_baud - 1) / m_baud;
}

// Returns 0 while the bytes so far cannot tell the length. The coefficient function needs its
// third byte for that, because storing a slope or offset takes 10 bytes and other requests take 8.
int FrameAssembler::RequestLength(QByteArrayView head)
{
    if (head.size() < 2)
        return 0;
    if (byteAt(head, 1) != kCoefficientFunction)
        return 8;  // function 3 and every other fixed-size request the bus uses
    if (head.size() < 3)
        return 0;
    const std::uint8_t selector = byteAt(head, 2);
    return selector == kSelectSlope || selector == kSelectOffset ? 10 : 8;
}

// Returns the requests completed by these bytes, possibly several, and keeps an unfinished rest
// for the next call. Frames are cut by length alone; the CRC is left to respond().
QList<QByteArray> FrameAssembler::feed(QByteArrayView bytes, qint64 nowMs)
{
    QList<QByteArray> frames;
    if (bytes.isEmpty())
        return frames;
    // A pause longer than the frame silence makes the unfinished rest worthless. At 9600 baud 4 ms
    // (4000 of 4011 microseconds) still continues the frame, and 5 ms starts a new one.
    if (!m_partial.isEmpty() && (nowMs - m_lastMs) * 1000 > silenceMicros())
        m_partial.clear();
    m_lastMs = nowMs;
    m_partial.append(bytes.data(), bytes.size());
    for (;;) {
        const int length = RequestLength(m_partial);
        if (length == 0 || m_partial.size() < length)
            break;
        frames.append(m_partial.first(length));
        m_partial.remove(0, length);
    }
    return frames;
}

// ---------------------------------------------------------------------------

Module::Module()
{
    // The array counts from 0, while the public functions number the channels from 1.
    for (int i = 0; i < kChannels; ++i) {
        m_channels[i].zero = kZeroOhms[i];
        m_channels[i].gain = kGainOhms[i];
        m_channels[i].ohms = Pt100Ohms(kRoomCelsius[i]);
    }
}

// A channel number out of range is moved to the nearest valid one, so 0 addresses channel 1.
// Requests from the line are range-checked before they get here.
Module::Channel &Module::at(int channel)
{
    return m_channels[static_cast<std::size_t>(std::clamp(channel, 1, kChannels) - 1)];
}

const Module::Channel &Module::at(int channel) const
{
    return m_channels[static_cast<std::size_t>(std::clamp(channel, 1, kChannels) - 1)];
}

// Giving a channel a resistance also reconnects an open input.
void Module::setResistance(int channel, double ohms)
{
    at(channel).ohms = ohms;
    at(channel).open = false;
}

void Module::setTemperature(int channel, double celsius) { setResistance(channel, Pt100Ohms(celsius)); }
// The resistance stays stored while the input is open, so resistance() still returns it.
void Module::setOpen(int channel) { at(channel).open = true; }
bool Module::isOpen(int channel) const { return at(channel).open; }
double Module::resistance(int channel) const { return at(channel).ohms; }
double Module::zeroOhms(int channel) const { return at(channel).zero; }
double Module::gainOhmsPerCount(int channel) const { return at(channel).gain; }

// The gain is a divisor in rawCount() and must not be zero.
void Module::setInputStage(int channel, double zeroOhms, double gainOhmsPerCount)
{
    at(channel).zero = zeroOhms;
    at(channel).gain = gainOhmsPerCount;
}

std::uint32_t Module::slope(int channel) const { return at(channel).slope; }
std::uint32_t Module::offset(int channel) const { return at(channel).offset; }
// The mask cuts off higher bits; it does not cap the value at the maximum.
void Module::setSlope(int channel, std::uint32_t value) { at(channel).slope = value & kMaxCoefficient; }
void Module::setOffset(int channel, std::uint32_t value) { at(channel).offset = value & kMaxCoefficient; }

void Module::resetCoefficients()
{
    for (Channel &c : m_channels) {
        c.slope = kDefaultSlope;
        c.offset = kDefaultOffset;
    }
}

// What the converter delivers for the resistance at the input. With a zero of 49.2 and a gain of
// 0.00975, 107.7935 ohms (20 degrees C) gives 58.5935 / 0.00975 = 6009.6, so 6010 without noise.
// It is not const because noise draws from the random generator.
std::uint16_t Module::rawCount(int channel)
{
    const Channel &c = at(channel);
    if (c.open)
        return kOpenInputCount;
    double counts = (c.ohms - c.zero) / c.gain;
    // bounded(5) yields 0 to 4, so the noise is -2 to +2 counts.
    if (m_noise)
        counts += m_random.bounded(5) - 2;
    // The converter saturates; the top value stays reserved for an open input.
    return static_cast<std::uint16_t>(std::clamp<double>(std::round(counts), 0.0, kOpenInputCount - 1.0));
}

double Module::reportedOhms(int channel, std::uint16_t raw) const
{
    const Channel &c = at(channel);
    // The slope counts in 1e-7 ohms per count and the offset in milliohms. A slope of 97500 and an
    // offset of 49200 turn a raw count of 6010 into 58.5975 + 49.2 = 107.7975 ohms.
    return c.slope / 1e7 * raw + c.offset / 1000.0;
}

// An open input and a resistance outside the PT100 range both end as the no-sensor word. Otherwise
// -12.3 degrees C becomes -123, which is sent as 0xFF85.
std::uint16_t Module::temperatureWordFor(int channel, std::uint16_t raw) const
{
    if (raw == kOpenInputCount)
        return kNoTemperature;
    const std::optional<double> t = Pt100Celsius(reportedOhms(channel, raw));
    if (!t)
        return kNoTemperature;
    // Signed tenths on the wire; -0.1 degrees C shares its word with "no sensor", as on the module.
    return static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(*t * 10.0)));
}

std::uint16_t Module::temperatureWord(int channel) { return temperatureWordFor(channel, rawCount(channel)); }

// The top bit of the function marks an exception, so a refused function 3 comes back as 0x83.
QByteArray Module::exception(std::uint8_t function, std::uint8_t code) const
{
    QByteArray out;
    appendByte(out, m_station);
    appendByte(out, function | 0x80u);
    appendByte(out, code);
    return WithCrc(out);
}

QByteArray Module::readRegisters(QByteArrayView request)
{
    const int start = byteAt(request, 2) << 8 | byteAt(request, 3);
    const int count = byteAt(request, 4) << 8 | byteAt(request, 5);
    // The count is checked before the address. Its limit also keeps the byte count, at most 250,
    // within one byte.
    if (count < 1 || count > 125)
        return exception(kReadHoldingRegisters, kIllegalDataValue);
    if (start + count > kRegisterCount)
        return exception(kReadHoldingRegisters, kIllegalDataAddress);
    QByteArray out;
    appendByte(out, m_station);
    appendByte(out, kReadHoldingRegisters);
    appendByte(out, static_cast<unsigned>(2 * count));
    // The first kChannels registers hold temperatures and the next kChannels raw counts, both
    // starting at channel 1. Each register takes a fresh sample, so with noise on, a temperature
    // and a raw count in one reply need not match exactly.
    for (int reg = start; reg < start + count; ++reg) {
        const std::uint16_t value = reg < kChannels ? temperatureWord(reg + 1) : rawCount(reg - kChannels + 1);
        appendByte(out, value >> 8);
        appendByte(out, value);
    }
    return WithCrc(out);
}

// The request's length tells the two forms apart: 10 bytes store one coefficient, 8 bytes read
// both coefficients of a channel. Nothing is stored until the selector, channel and top byte have
// passed.
QByteArray Module::coefficients(QByteArrayView request)
{
    const std::uint8_t selector = byteAt(request, 2);
    if (request.size() == 10) {
        if (selector != kSelectSlope && selector != kSelectOffset)
            return exception(kCoefficientFunction, kIllegalDataValue);
        const int channel = byteAt(request, 3);
        if (channel < 1 || channel > kChannels)
            return exception(kCoefficientFunction, kIllegalDataAddress);
        if (byteAt(request, 7) != 0)
            return exception(kCoefficientFunction, kIllegalDataValue);
        // The value arrives low byte first: 56 34 12 means 0x123456. The fourth byte was checked
        // to be zero above.
        const std::uint32_t value = byteAt(request, 4) | byteAt(request, 5) << 8 | byteAt(request, 6) << 16;
        if (selector == kSelectSlope)
            setSlope(channel, value);
        else
            setOffset(channel, value);
        QByteArray out;
        appendByte(out, m_station);
        // The acknowledgement repeats the function, selector, channel and three value bytes, and
        // leaves out the zero byte.
        out.append(request.sliced(1, 6).toByteArray());
        return WithCrc(out);
    }
    if (selector != 0 || byteAt(request, 3) != 0 || byteAt(request, 4) != 4)
        return exception(kCoefficientFunction, kIllegalDataValue);
    const int channel = byteAt(request, 5);
    if (channel < 1 || channel > kChannels)
        return exception(kCoefficientFunction, kIllegalDataAddress);
    QByteArray out;
    appendByte(out, m_station);
    appendByte(out, kCoefficientFunction);
    // Eight data bytes follow: slope and offset, each as three bytes and a zero.
    appendByte(out, 0x08);
    append24(out, slope(channel));
    appendByte(out, 0);
    append24(out, offset(channel));
    appendByte(out, 0);
    return WithCrc(out);
}

// A damaged request or one for another station gets silence, as on a shared line. A known function
// with an unexpected length is answered as an illegal function.
QByteArray Module::respond(QByteArrayView request)
{
    if (request.size() < 4 || !CrcMatches(request))
        return {};
    const std::uint8_t station = byteAt(request, 0);
    const std::uint8_t function = byteAt(request, 1);
    const bool broadcast = station == 0;
    if (station != m_station && !broadcast)
        return {};
    QByteArray reply;
    if (function == kReadHoldingRegisters && request.size() == 8)
        reply = readRegisters(request);
    else if (function == kCoefficientFunction && (request.size() == 8 || request.size() == 10))
        reply = coefficients(request);
    else
        reply = exception(function & 0x7F, kIllegalFunction);
    // A broadcast may store coefficients but is never answered.
    return broadcast ? QByteArray() : reply;
}

QByteArray Module::applyFault(QByteArray reply)
{
    // Where the module would stay silent, no fault produces bytes, not even garbage.
    if (reply.isEmpty())
        return reply;
    // Faults change the reply only: respond() has already run, so a coefficient sent with the
    // request is stored even when the answer is lost or says busy. Late leaves the bytes as they
    // are, and no waiting is done here.
    switch (m_fault.kind) {
    case FaultKind::None:
    case FaultKind::Late:
        break;
    case FaultKind::NoReply:
        return {};
    case FaultKind::BadCrc:
        // Inverting the last byte guarantees that the CRC no longer fits.
        reply[reply.size() - 1] = static_cast<char>(~reply[reply.size() - 1]);
        break;
    case FaultKind::Extra:
        for (int i = 0; i < m_fault.param; ++i)
            appendByte(reply, m_random.bounded(256u));
        break;
    case FaultKind::Short:
        // Cutting more bytes than there are leaves an empty reply, which feed() drops.
        reply.chop(std::min<qsizetype>(m_fault.param, reply.size()));
        break;
    case FaultKind::Garbage:
        reply.clear();
        for (int i = 0; i < m_fault.param; ++i)
            appendByte(reply, m_random.bounded(256u));
        break;
    case FaultKind::Busy:
        // The function is taken from the reply, which may already be an exception, so its top bit
        // is removed before exception() sets it again.
        reply = exception(byteAt(reply, 1) & 0x7Fu, kDeviceBusy);
        break;
    }
    return reply;
}

QByteArray Module::handle(QByteArrayView request) { return applyFault(respond(request)); }

// Replies come back in the order of their requests, and unanswered requests leave no entry.
QList<QByteArray> Module::feed(QByteArrayView bytes, qint64 nowMs)
{
    QList<QByteArray> replies;
    for (const QByteArray &frame : m_assembler.feed(bytes, nowMs)) {
        QByteArray reply = handle(frame);
        if (!reply.isEmpty())
            replies.append(reply);
    }
    return replies;
}

// ---------------------------------------------------------------------------
// The calibration bench

void Module::setAllResistances(double ohms)
{
    for (int ch = 1; ch <= kChannels; ++ch)
        setResistance(ch, ohms);
}

// The same seed gives the same stages again: zeros from 48 to 52 ohms and gains from 0.0097 to
// 0.0103 ohms per count. The stored coefficients stay, so they no longer fit the new stages.
void Module::randomizeInputStages(quint32 seed)
{
    QRandomGenerator random(seed);
    for (Channel &c : m_channels) {
        c.zero = 48.0 + 4.0 * random.generateDouble();
        c.gain = 0.0097 + 0.0006 * random.generateDouble();
    }
}

// Makes each channel read too high by about the given amount. The coefficients are first matched
// to the input stage, then the zero is lowered: for 1 degree an offset of 49200 gives a zero of
// 49.2 - 0.39083 = 48.80917 ohms. The curve flattens as it gets warmer, so the same shift reads as
// about 1.03 degrees at 100 degrees C.
void Module::setReadingError(double celsius)
{
    // dR/dT of a PT100 at 0 degrees C.
    const double ohmsPerDegree = kR0 * kA;
    for (Channel &c : m_channels) {
        c.slope = static_cast<std::uint32_t>(std::lround(c.gain * 1e7)) & kMaxCoefficient;
        c.offset = static_cast<std::uint32_t>(std::lround(c.zero * 1000.0)) & kMaxCoefficient;
        // Exactly what the coefficients say, so that only the shift is left.
        c.gain = c.slope / 1e7;
        c.zero = c.offset / 1000.0 - celsius * ohmsPerDegree;
    }
}

} // namespace sim
