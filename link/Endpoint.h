#pragma once
// Where a line is reached, as one text:
//
//     rtu-tcp://192.168.1.50:4001   RTU frames with their CRC over TCP (a serial
//                                   device server in "TCP server" mode, ser2net)
//     modbus-tcp://10.0.0.7:502     Modbus TCP (MBAP header, no CRC) to a gateway
//     /dev/ttyAMA0                  a serial device by its path
//
// Plain parsing and formatting, no I/O: comports.txt, the port dialog, the
// logger's configuration and the fuzzers share it.

#include <QString>
#include <optional>

namespace endpoint {

enum class Kind { Device, RtuTcp, ModbusTcp };

struct Endpoint {
    Kind kind = Kind::Device;
    QString host;     // network kinds: a host name, an IPv4 address or an IPv6 address (without brackets)
    quint16 port = 0; // network kinds: 1..65535
    QString path;     // Device: an absolute path

    bool network() const { return kind != Kind::Device; }
    bool operator==(const Endpoint &) const = default;
};

// Takes "rtu-tcp://host:port", "modbus-tcp://host:port" (an IPv6 address in
// brackets, "modbus-tcp://[fd00::7]:502") or an absolute device path. The
// scheme is matched without regard to case; blanks around the text are
// ignored. nullopt on anything else, with the reason in Chinese in `why`.
std::optional<Endpoint> Parse(const QString &text, QString *why = nullptr);

// The text Parse takes back to the same endpoint.
QString Format(const Endpoint &endpoint);

// Whether `text` starts like a network endpoint ("rtu-tcp:", "modbus-tcp:" or
// any other "scheme://"): such a text is an endpoint or wrong, never a device name.
bool LooksLikeNetwork(const QString &text);

// "Modbus TCP 10.0.0.7:502" / "RTU over TCP 192.168.1.50:4001" for the port list.
QString Description(const Endpoint &endpoint);

} // namespace endpoint
