#pragma once
// The real path of every request without a window: the simulated module on a
// pseudo-terminal of its own, linked as port `kPort` of a temporary data
// folder, a SerialLink on that port and the bus master on the link. Header
// only, with neither Widgets nor QtTest, so that tests of the lower layers
// and the benchmarks share it.
//
//     testsupport::SimLine line;
//     QVERIFY2(line.start(), qPrintable(line.module.errorString()));
//     line.master.submit(bus::RegisterRead(frame), this, done);
//
// The members go in the reverse order: the master, then the link (closed
// while its terminal is still there), then the module, then the folder.

#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "bus/BusMaster.h"
#include "link/SerialLink.h"
#include "sim/PtyModule.h"

namespace testsupport {

struct SimLine {
    static constexpr int kPort = 12;

    QTemporaryDir dir;
    sim::PtyModule module{dir.path(), kPort};
    SerialLink link{dir.path()};
    bus::BusMaster master{&link};

    // Starts the module and opens the link on it with `settings`; false when
    // either fails (the module's errorString() or the link's LastError() says why).
    bool start(const QString &settings = QStringLiteral("19200,N,8,1"))
    {
        if (!module.start())
            return false;
        link.setSettings(settings);
        link.setCommPort(kPort);
        return link.setPortOpen(true);
    }
    // Nothing on the wire, nothing queued, no guard running.
    bool settled() const { return master.idle() && !master.lineHeld(); }
};

// The rate a terminal runs at, as its own settings say: -1 when it cannot be
// read, 0 for a rate other than 9600, 19200 and 38400.
inline int LineBaud(const QString &device)
{
    const int fd = ::open(QFile::encodeName(device).constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return -1;
    termios tio{};
    const int ok = ::tcgetattr(fd, &tio);
    ::close(fd);
    if (ok != 0)
        return -1;
    switch (::cfgetospeed(&tio)) {
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    default: return 0;
    }
}

// The rate the port `link` is set to runs at.
inline int LineBaud(const SerialLink &link) { return LineBaud(link.DevicePath(link.CommPort())); }

} // namespace testsupport
