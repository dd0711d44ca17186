#pragma once
// Which device a port number n stands for, in this order:
//   1. the entry ports/COMn in the data folder (kept for the simulator and
//      for experts), whatever it leads to;
//   2. the network endpoint or the adapter remembered under n
//      (PortAssignments, file comports.txt);
//   3. <device folder>/ttyS<n-1> when that is a port the machine really has.
// Every other serial device gets, when first seen, the lowest free number
// from 3 up and keeps it for good, remembered by its stable name under
// serial/by-id (or serial/by-path for an adapter without a serial number).
//
// The device folder is /dev, or the folder named by TQ7140K_DEVICE_ROOT (for
// tests and outside checks: a folder holding serial/by-id/... links to
// terminals). Under such a folder a ttyS<k> entry counts as a real port when
// it leads to a device.

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QString>
#include <set>

#include "link/PortAssignments.h"

struct SerialDevice {
    QString identity;    // "serial/by-id/…", "serial/by-path/…", or a name such as "ttyAMA0"
    QString path;        // the device itself, e.g. /dev/ttyUSB0
    QString description; // e.g. "FT232R USB UART"; may be empty
};

struct PortTarget {
    // Network: a network endpoint from comports.txt ("COM20=rtu-tcp://…");
    // key and path are the endpoint's text, present is always true.
    enum class Source { None, Link, Remembered, BuiltIn, Network };
    Source source = Source::None;
    // What the port was found through: the ports/COMn path, the identity or
    // the ttyS path. A lost device is looked for only there again.
    QString key;
    QString path;         // the device to open; empty for Source::None
    bool present = false; // the device is there now
    QString description;  // what it is, for the port list; may be empty
};

// One directory entry as it is now, to tell a file made anew from the one
// seen before (a new link, a new device node under an old name).
struct FileStamp {
    bool exists = false;
    quint64 dev = 0, ino = 0, rdev = 0;
    qint64 ctimeSec = 0, ctimeNsec = 0;
    bool operator==(const FileStamp &) const = default;
};

// What a port was found through and what it found there: enough to tell
// later whether a device that appears as that port is the one that was lost.
struct DeviceTrace {
    PortTarget target;
    bool opened = false; // the device was open; false: the port waited for a device from its first open
    FileStamp route;     // the entry it was found through (ports/COMn, the serial/by-… link, ttyS<k>), not followed
    FileStamp node;      // the device node itself
    QString hardware;    // "0403:6001:A50285BI": the USB device's vendor, product and serial number (sysfs)
    QStringList byId;    // the names under serial/by-id that lead to the device
};

class PortMap {
public:
    // sysRoot: where sysfs is read (USB identities, built-in UARTs); empty
    // means /sys under the device folder /dev and nowhere under another one.
    explicit PortMap(const QString &dataDir, const QString &deviceRoot = DeviceRoot(), const QString &sysRoot = {});

    // TQ7140K_DEVICE_ROOT when set, else /dev.
    static QString DeviceRoot();
    // "/dev/ttyUSB0" → "ttyUSB0", "/dev/pts/3" → "pts/3".
    static QString ShortName(const QString &devicePath);

    QString DataDir() const { return m_dataDir; }
    QString Root() const { return m_root; }
    QString LinkPath(int port) const;
    QString AssignmentsPath() const;

    // Looks at the device folder again, gives devices seen for the first time
    // their numbers and writes them to the file. Returns the milliseconds
    // after which to look again for a device still waiting for its stable
    // name (udev links it a moment after it appears), or 0.
    int Refresh();

    PortTarget Resolve(int port) const;
    // A port named by its device path instead of a number (the logger's
    // port=/dev/ttyAMA0, a pseudo-terminal): whatever the path leads to, as
    // for a ports/COMn entry (Source::Link, keyed by the path).
    PortTarget ResolvePath(const QString &devicePath) const;
    // "COM5  FT232R USB UART (ttyUSB0)"; empty when nothing is there now.
    QString Label(int port) const;

    // Numbers held by a ports/ entry, a remembered adapter or a real
    // built-in port.
    std::set<int> TakenNumbers() const;
    // The entry ports/COMn, when it is a link to a pseudo-terminal that no
    // longer exists: what a simulator that was killed leaves behind.
    bool IsDeadTerminalLink(int port) const;

    // What keeps a simulator off number n, in words; empty when n is free
    // for one (a dead terminal link is free).
    QString Holder(int port) const;
    // The lowest number from 3 up that nothing holds; 0 when there is none.
    int FirstFree() const;

    // What stands for `target` now: its route, its node and what the device is.
    DeviceTrace Trace(const PortTarget &target, bool opened) const;
    // Whether `now` is the device of `before`: the very node that was open;
    // else the same USB vendor, product and serial number when the device
    // told them; else (a terminal, a device sysfs says nothing of) the same
    // by-id names and an entry made anew by whoever keeps the name (udev, the
    // simulator, the operator). A device node new under an unchanged name is
    // another device: a terminal's number is reused by the next terminal.
    // A port that never opened takes what first stands for its number, but a
    // terminal behind a link that was dangling already.
    static bool SameDevice(const DeviceTrace &before, const DeviceTrace &now);
    static FileStamp StampOf(const QString &path, bool followLinks);

    const QList<SerialDevice> &Devices() const { return m_devices; }
    const PortAssignments &Assignments() const { return m_assignments; }
    // Why comports.txt could not be read or written, or which of its lines
    // were not taken, in sentences for the operator; empty when all is well.
    QString Problem() const { return m_problem; }

private:
    bool IsBuiltIn(int index) const;
    QString DescriptionOf(const QString &devicePath) const;

    QString m_dataDir;
    QString m_root;
    bool m_systemRoot = false;
    QString m_sysRoot;
    PortAssignments m_assignments;
    QList<SerialDevice> m_devices;
    QString m_problem;
    // Devices without a stable name yet, and since when: they get a number
    // under their bare name only if udev never links them.
    QHash<QString, QElapsedTimer> m_unnamedSince;
};
