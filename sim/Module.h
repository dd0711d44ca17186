#pragma once
// The TQ7140K as seen from the bus: bytes in, reply bytes out, with the
// input-stage physics and the operator's faults. No I/O and no event loop, so
// tests and fuzzers drive it directly; PtyModule puts it on a pseudo-terminal.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QRandomGenerator>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>

namespace sim {

inline constexpr int kChannels = 8;
inline constexpr std::uint8_t kDefaultStation = 2;
inline constexpr std::uint8_t kReadHoldingRegisters = 0x03;
inline constexpr std::uint8_t kCoefficientFunction = 0x42;
inline constexpr std::uint8_t kSelectSlope = 1;
inline constexpr std::uint8_t kSelectOffset = 2;
inline constexpr int kRegisterCount = 16;          // 0..7 temperatures, 8..15 raw counts
inline constexpr std::uint16_t kNoTemperature = 65535;
inline constexpr std::uint16_t kOpenInputCount = 65535;
inline constexpr std::uint32_t kDefaultSlope = 100000;  // 0.01 ohm per count, scaled by 1e7
inline constexpr std::uint32_t kDefaultOffset = 50000;  // 50 ohm, scaled by 1e3
inline constexpr std::uint32_t kMaxCoefficient = 0xFFFFFF;

// Modbus exception codes the module answers with.
inline constexpr std::uint8_t kIllegalFunction = 0x01;
inline constexpr std::uint8_t kIllegalDataAddress = 0x02;
inline constexpr std::uint8_t kIllegalDataValue = 0x03;
inline constexpr std::uint8_t kDeviceBusy = 0x06;

// CRC-16/MODBUS of the whole of bytes, low byte in bits 0..7. The module keeps
// its own so that the tool's CRC is checked against an independent one.
std::uint16_t Crc16(QByteArrayView bytes);
// bytes followed by their CRC, low byte first.
QByteArray WithCrc(QByteArrayView bytes);
// True when the last two bytes are the CRC of the ones before.
bool CrcMatches(QByteArrayView frame);
// "02 03 00 00 ..." for logs and test messages.
QString HexText(QByteArrayView bytes);
// Parses "02 03 00 00" (blanks optional between byte pairs); nullopt on bad text.
std::optional<QByteArray> ParseHex(QStringView text);

// PT100 to IEC 60751 (R0 = 100 ohm, Callendar-Van Dusen).
double Pt100Ohms(double celsius);
// The inverse; nullopt outside -200..850 degrees C.
std::optional<double> Pt100Celsius(double ohms);

// What the operator can do to the replies. Each stays in force until replaced.
enum class FaultKind {
    None,
    NoReply,    // requests are taken but never answered
    Late,       // the reply goes out `param` ms late (PtyModule does the waiting)
    BadCrc,     // the reply's last CRC byte is inverted
    Extra,      // `param` bytes (default 3) follow the reply
    Short,      // the last `param` bytes (default 1) of the reply are left off
    Garbage,    // `param` bytes of line noise (default 16) instead of the reply
    Busy,       // every answer is the exception "device busy" (06), as while starting up
};

struct Fault {
    FaultKind kind = FaultKind::None;
    int param = 0;
};

// "none", "late 300", ... as the program's `fault` command reads and shows them.
QString FaultText(const Fault &fault);
std::optional<Fault> ParseFault(QStringView text);

// Cuts a byte stream into request frames by the length that the function code
// (and, for 0x42, the selector) implies; a silence longer than 3.5 character
// times drops a partial frame, as a Modbus-RTU slave does.
class FrameAssembler {
public:
    // Complete frames found in the bytes so far; nowMs is a monotonic time stamp.
    QList<QByteArray> feed(QByteArrayView bytes, qint64 nowMs);
    void setBaudRate(int baud) { m_baud = baud > 0 ? baud : 19200; }
    int baudRate() const { return m_baud; }
    // 3.5 character times of 11 bits, in microseconds.
    qint64 silenceMicros() const;
    int pendingBytes() const { return static_cast<int>(m_partial.size()); }
    void clear() { m_partial.clear(); }

    // Bytes a request takes, judged from its first bytes; 0 while undecided.
    static int RequestLength(QByteArrayView head);

private:
    QByteArray m_partial;
    qint64 m_lastMs = 0;
    int m_baud = 19200;
};

class Module {
public:
    Module();

    // --- the bus side ---
    // The answer to one complete request with the fault applied; empty = silence.
    QByteArray handle(QByteArrayView request);
    // The answer the protocol gives, without fault; empty = silence.
    QByteArray respond(QByteArrayView request);
    // Arbitrary chunks of the byte stream in, the replies they complete out.
    QList<QByteArray> feed(QByteArrayView bytes, qint64 nowMs);
    FrameAssembler &assembler() { return m_assembler; }

    std::uint8_t station() const { return m_station; }
    void setStation(std::uint8_t station) { m_station = station; }

    // The module's own baud rate; 0 (the default) answers at any rate. At
    // another rate than its own a module hears only noise and stays silent.
    int baudRate() const { return m_baud; }
    void setBaudRate(int baud) { m_baud = baud > 0 ? baud : 0; }
    bool hears(int lineBaud) const { return m_baud == 0 || lineBaud == m_baud; }

    // --- what is connected to the inputs (channel 1..8) ---
    void setResistance(int channel, double ohms);
    void setTemperature(int channel, double celsius);  // a PT100 at that temperature
    void setOpen(int channel);
    bool isOpen(int channel) const;
    double resistance(int channel) const;  // meaningless while open

    // --- the input stage, fixed per channel; settable for tests ---
    double zeroOhms(int channel) const;
    double gainOhmsPerCount(int channel) const;
    void setInputStage(int channel, double zeroOhms, double gainOhmsPerCount);
    void setNoise(bool on) { m_noise = on; }
    bool noise() const { return m_noise; }

    // --- the stored coefficients ---
    std::uint32_t slope(int channel) const;
    std::uint32_t offset(int channel) const;
    void setSlope(int channel, std::uint32_t value);
    void setOffset(int channel, std::uint32_t value);
    void resetCoefficients();

    // --- what the module reports (noise included when on) ---
    std::uint16_t rawCount(int channel);
    std::uint16_t temperatureWord(int channel);
    // Resistance the stored coefficients make of a raw count.
    double reportedOhms(int channel, std::uint16_t raw) const;
    std::uint16_t temperatureWordFor(int channel, std::uint16_t raw) const;

    // --- the module as a calibration bench ---
    // The same resistor on every input, as a bench's reference switch does.
    void setAllResistances(double ohms);
    // Input stages drawn from `seed`: zero 48..52 ohm, 0.0097..0.0103 ohm per
    // count, so that a module needs its own coefficients per channel and the
    // same seed gives the same module again.
    void randomizeInputStages(quint32 seed);
    // A module calibrated once that now reads `celsius` high near 0 degrees C
    // (a little more at the top of the range): coefficients fitted to each
    // input stage, then every stage's zero shifted by that much resistance.
    void setReadingError(double celsius);

    Fault fault() const { return m_fault; }
    void setFault(Fault fault) { m_fault = fault; }
    // Applies the current fault to a reply (Late passes through unchanged).
    QByteArray applyFault(QByteArray reply);

private:
    struct Channel {
        double ohms = 100.0;
        bool open = false;
        double zero = 50.0;
        double gain = 0.01;
        std::uint32_t slope = kDefaultSlope;
        std::uint32_t offset = kDefaultOffset;
    };
    Channel &at(int channel);
    const Channel &at(int channel) const;
    QByteArray exception(std::uint8_t function, std::uint8_t code) const;
    QByteArray readRegisters(QByteArrayView request);
    QByteArray coefficients(QByteArrayView request);

    std::array<Channel, kChannels> m_channels;
    std::uint8_t m_station = kDefaultStation;
    int m_baud = 0;
    bool m_noise = false;
    Fault m_fault;
    FrameAssembler m_assembler;
    QRandomGenerator m_random{7140};
};

} // namespace sim
