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
// end; blanks followed by a comma end it as one separator ("4 ,19200" is 4 and
// 19200). Blanks and line breaks before a value are skipped. Anything after
// the last value wanted is ignored.
struct ValuesRead {
    QList<std::optional<std::int16_t>> values; // one entry per value wanted
    QString problem;                           // every fault found, empty when there is none
};

// `cut`: the file goes on beyond `content` (it is longer than the reader
// takes); a value that reaches the end of `content`, or is not in it, is then
// missing with that as its problem, never read as the part that is there.
ValuesRead ReadValues(const QByteArray &content, int wanted, bool cut = false);

// How much of a settings file is read: both are a line long, and a huge file
// is never loaded; values beyond this are a reported fault.
inline constexpr qsizetype kSettingsReadLimit = 64 * 1024;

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
    bool portRead = false; // the value came from the file, not from the design values
    bool baudRead = false;
    QString problem;
};
struct ModRead {
    ModSettings values;
    bool stationRead = false;
    bool dataLengthRead = false;
    QString problem;
};
CommRead ReadCommSet(const QString &path);
ModRead ReadModSet(const QString &path);

// Values of comm.set that the port refused (and the design value replaced).
struct CommRefusals {
    bool port = false;
    int refusedPort = 0;
    bool baud = false;
    int refusedBaud = 0;
};

// What start-up tells the operator about each file: every fault, then which
// values came from the file and which are design values. Empty when the file
// was sound.
QString CommReport(const QString &path, const CommRead &read, const CommRefusals &refused);
QString ModReport(const QString &path, const ModRead &read);

// The nine bytes "4,19200\r\n" for port 4 at 19200 baud.
QByteArray CommSetContent(std::int16_t port, std::int16_t baud);

// Writes comm.set whole (through a temporary file, so a failed write never
// leaves half a file). Returns an empty text on success, else the reason.
QString WriteCommSet(const QString &path, std::int16_t port, std::int16_t baud);

} // namespace settings
