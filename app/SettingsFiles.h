#pragma once
// The two settings files beside the program: comm.set (port and baud rate,
// written by the save button) and ModSet.set (station and data length,
// supplied with the program and only read).

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <optional>

namespace settings {

// Values read from the start of a file, in order. A value is a decimal
// integer with an optional leading minus, ended by a comma, a blank or a line
// end; blanks and line breaks before it are skipped. Anything after the last
// value wanted is ignored.
struct ValuesRead {
    QList<std::optional<std::int16_t>> values; // one entry per value wanted
    QString problem;                           // empty when every value was good
};

ValuesRead ReadValues(const QByteArray &content, int wanted);

struct CommSettings {
    std::int16_t port = 4;
    std::int16_t baud = 19200;
};

struct ModSettings {
    std::int16_t station = 2;
    std::int16_t dataLength = 2;
};

// Reads a file into design values where it has none; `problem` says, in the
// operator's words, what was wrong (empty when the file was sound).
// A missing file is no problem: the design values serve (a first run has no
// comm.set yet).
struct CommRead {
    CommSettings values;
    QString problem;
};
struct ModRead {
    ModSettings values;
    QString problem;
};
CommRead ReadCommSet(const QString &path);
ModRead ReadModSet(const QString &path);

// The nine bytes "4,19200\r\n" for port 4 at 19200 baud.
QByteArray CommSetContent(std::int16_t port, std::int16_t baud);

// Writes comm.set whole (through a temporary file, so a failed write never
// leaves half a file). Returns an empty text on success, else the reason.
QString WriteCommSet(const QString &path, std::int16_t port, std::int16_t baud);

} // namespace settings
