#pragma once
// COM numbers kept for serial adapters by their stable identity, and the text
// file in the data folder that holds them, one adapter a line:
//
//     # COM numbers of serial adapters (COMn, blanks, the adapter's name under /dev)
//     COM3  serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0
//     COM4  serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0
//
// A line "COMn=<endpoint>" gives number n to a network endpoint instead
// (link/Endpoint.h):
//
//     COM20=rtu-tcp://192.168.1.50:4001
//     COM21=modbus-tcp://10.0.0.7:502
//
// A person may edit it. Comments, blank lines and lines the reader does not
// take are kept as they are when numbers are added; a new number is a new
// line at the end. The file keeps its encoding (UTF-8, or GB18030 when it
// came from a Chinese Windows editor) and each line its own end (CR LF or LF;
// a new line takes the end of the file's first line).

#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>
#include <set>

#include "app/TextEncoding.h"

class PortAssignments {
public:
    static constexpr int kFirstAssigned = 3; // COM1 and COM2 stay with the machine's own ports
    static constexpr int kLastPort = 255;
    static const QString kFileName;
    // A file larger than this is no table of ports: it is not read.
    static constexpr qint64 kMaxFileBytes = 1 << 20;

    // The lines of `text`; `problems` gets one entry per line not taken.
    static PortAssignments Parse(const QString &text, QStringList *problems = nullptr);
    // The file's content: the lines read, then the numbers added since.
    QString Text() const;

    // Reads `path`; a missing file is an empty table. `problem` tells which
    // lines were not taken; a file that could not be read, or whose bytes are
    // valid in neither encoding, is told by Unwritable() instead.
    static PortAssignments Load(const QString &path, QString *problem = nullptr);
    // Writes the whole file at once, in the encoding it was read in; returns
    // why it failed, empty when written. A table whose file is Unwritable()
    // never replaces it.
    QString Save(const QString &path) const;
    // Why the file must not be written (it could not be read, it is too
    // large, or saving would change bytes valid in neither encoding); empty
    // when it may be.
    QString Unwritable() const { return m_unwritable; }
    textfiles::Encoding FileEncoding() const { return m_encoding; }

    // 0 when the identity has no number.
    int NumberOf(const QString &identity) const { return m_byIdentity.value(identity, 0); }
    // Empty when no adapter holds n.
    QString IdentityOf(int port) const { return m_byNumber.value(port); }
    const QMap<int, QString> &Numbers() const { return m_byNumber; }

    // The network endpoint number n stands for ("rtu-tcp://…"); empty when none.
    QString EndpointOf(int port) const { return m_endpoints.value(port); }
    const QMap<int, QString> &Endpoints() const { return m_endpoints; }
    // Gives number n to a network endpoint, in place of the line that held it
    // for an endpoint or as a new line at the end; returns why it was
    // refused (a bad endpoint, a number out of range or an adapter's),
    // empty when done.
    QString SetEndpoint(int port, const QString &text);
    // Takes the line of endpoint n out; false when n is no endpoint's.
    bool RemoveEndpoint(int port);

    // Gives `identity` the lowest number from 3 up that neither `taken` nor
    // another adapter holds, and returns it; an identity that has a number
    // keeps it. 0 when every number is in use.
    int Assign(const QString &identity, const std::set<int> &taken);

    // An identity is a relative path under the device folder without "..".
    static bool IsValidIdentity(const QString &identity);

private:
    QStringList m_lines;
    QStringList m_ends; // each line's own end: "\r\n", "\n", or "" for a last line without one
    QString m_newline = QStringLiteral("\n");
    textfiles::Encoding m_encoding = textfiles::Encoding::Utf8;
    QString m_unwritable;
    QMap<int, QString> m_byNumber;
    QHash<QString, int> m_byIdentity;
    QMap<int, QString> m_endpoints; // in the canonical form endpoint::Format gives
    QMap<int, int> m_endpointLine;  // the line of each endpoint, to replace or remove it
};
