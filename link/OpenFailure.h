#pragma once
// Why a port did not open, from the open's own error, in words an operator
// can act on: nothing attached, no permission (which group to join), or held
// by another program (which one, when its lock file tells).

#include <QSerialPort>
#include <QString>

struct OpenFailure {
    // Connecting: a network port whose connection is being made; Unreachable:
    // one whose connection could not be made or dropped (detail: why).
    enum class Cause { None, NotAttached, NoPermission, HeldByProgram, Other, Connecting, Unreachable };
    Cause cause = Cause::None;
    int port = 0;
    QString device;      // the device tried; empty when nothing stands for the number
    QString description; // what the device is (adapter name), may be empty
    QString group;       // NoPermission: the device's group
    QString user;        // NoPermission: the user the program runs as
    qint64 pid = 0;      // HeldByProgram: from the lock file, 0 when it does not tell
    QString program;     // HeldByProgram: that process's name
    QString detail;      // Other: the system's own words
};

// Sorts the error of a failed QSerialPort::open() on `device` into a cause.
// A PermissionError is a lock held by a live process, a device the user may
// not open, or else a device opened exclusively by another program.
OpenFailure ExplainOpenFailure(int port, const QString &device, QSerialPort::SerialPortError error,
                               const QString &errorString);

// Nothing stands for the number at all.
OpenFailure NothingAttached(int port);

// A network port (device: its endpoint text) being connected, or not reachable.
OpenFailure NetworkConnecting(int port, const QString &endpoint);
OpenFailure NetworkUnreachable(int port, const QString &endpoint, const QString &why);

// One line in Chinese for the warning box, after its first line.
QString OpenFailureText(const OpenFailure &failure);

// The lock file another program holds on `device` (LCK..<name> in the usual
// lock folders), as QSerialPort and other serial programs write it; empty
// when there is none.
QString LockFileOf(const QString &device);
