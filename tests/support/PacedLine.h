#pragma once
// A half-duplex line at its baud rate between two pseudo-terminals: what one
// end writes reaches the other only after its wire time (11 bits a byte at
// the rate the tool set on its end), on one timeline for both directions, so
// a module's reply waits behind the request still on the wire and a late
// reply arrives when the line would carry it. Header only, Qt Core only,
// event driven (socket notifiers and one timer).
//
//     testsupport::PacedSimLine line;           // the simulator behind the line
//     QVERIFY2(line.start(), qPrintable(line.error()));
//     line.master.submit(...);                  // as on testsupport::SimLine
//
// A chunk written at once is delivered whole when its last byte would have
// arrived (a frame is never split into pieces the simulator would take for
// two), as the review's wire.py does.

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <termios.h>
#include <unistd.h>

#include "bus/BusMaster.h"
#include "bus/LineTiming.h"
#include "link/SerialLink.h"
#include "sim/PtyModule.h"

namespace testsupport {

class PacedLine {
public:
    PacedLine()
    {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { deliverDue(); });
    }
    ~PacedLine() { stop(); }
    PacedLine(const PacedLine &) = delete;
    PacedLine &operator=(const PacedLine &) = delete;

    // Opens a pseudo-terminal for the tool, linked as `toolLink`, and the
    // terminal `farDevice` (the simulator's) as the line's other end.
    bool start(const QString &farDevice, const QString &toolLink)
    {
        m_tool.fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        char name[128] = {};
        if (m_tool.fd < 0 || ::grantpt(m_tool.fd) != 0 || ::unlockpt(m_tool.fd) != 0
            || ::ptsname_r(m_tool.fd, name, sizeof name) != 0)
            return fail("pseudo-terminal");
        termios tio{};
        if (::tcgetattr(m_tool.fd, &tio) == 0) {
            ::cfmakeraw(&tio);
            ::cfsetspeed(&tio, B19200);
            ::tcsetattr(m_tool.fd, TCSANOW, &tio);
        }
        // Held open so that the tool's closing its port is no hang-up here.
        m_toolKeeper = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        m_far.fd = ::open(QFile::encodeName(farDevice).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_far.fd < 0)
            return fail("open " + farDevice.toLocal8Bit());
        QDir().mkpath(QFileInfo(toolLink).absolutePath());
        QFile::remove(toolLink);
        if (!QFile::link(QString::fromLocal8Bit(name), toolLink))
            return fail("link " + toolLink.toLocal8Bit());
        m_link = toolLink;
        m_clock.start();
        watch(m_tool, m_far);
        watch(m_far, m_tool);
        return true;
    }

    void stop()
    {
        m_timer.stop();
        m_queue.clear();
        for (End *end : {&m_tool, &m_far}) {
            end->reader.reset();
            end->writer.reset();
            end->outbox.clear();
            if (end->fd >= 0)
                ::close(end->fd);
            end->fd = -1;
        }
        if (m_toolKeeper >= 0)
            ::close(m_toolKeeper);
        m_toolKeeper = -1;
        if (!m_link.isEmpty())
            QFile::remove(m_link);
        m_link.clear();
    }

    QString errorString() const { return m_error; }
    // The rate the tool set on its end: the line's pace.
    int baud() const
    {
        termios tio{};
        if (m_tool.fd < 0 || ::tcgetattr(m_tool.fd, &tio) != 0)
            return 19200;
        switch (::cfgetospeed(&tio)) {
        case B9600: return 9600;
        case B38400: return 38400;
        default: return 19200;
        }
    }
    // Chunks carried so far, both ways.
    int chunks() const { return m_chunks; }

private:
    struct End {
        int fd = -1;
        std::unique_ptr<QSocketNotifier> reader;
        std::unique_ptr<QSocketNotifier> writer;
        QByteArray outbox; // delivered, not yet taken by the terminal
    };
    struct Chunk {
        double dueMs;
        End *to;
        QByteArray bytes;
    };

    bool fail(const QByteArray &what)
    {
        m_error = QStringLiteral("%1: %2").arg(QString::fromLocal8Bit(what), QString::fromLocal8Bit(std::strerror(errno)));
        stop();
        return false;
    }

    void watch(End &from, End &to)
    {
        from.reader = std::make_unique<QSocketNotifier>(from.fd, QSocketNotifier::Read);
        QObject::connect(from.reader.get(), &QSocketNotifier::activated, from.reader.get(),
                         [this, &from, &to] { carry(from, to); });
        from.writer = std::make_unique<QSocketNotifier>(from.fd, QSocketNotifier::Write);
        from.writer->setEnabled(false);
        QObject::connect(from.writer.get(), &QSocketNotifier::activated, from.writer.get(), [this, &from] { flush(from); });
    }

    // What one end wrote goes on the line behind whatever is on it.
    void carry(End &from, End &to)
    {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(from.fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            const int baud = this->baud();
            if (&from == &m_tool)
                mirrorRate(baud);
            const double now = m_clock.nsecsElapsed() / 1e6;
            m_free = std::max(now, m_free) + bus::WireMs(static_cast<int>(n), baud);
            m_queue.push_back({m_free, &to, QByteArray(buffer, n)});
            ++m_chunks;
            schedule();
        }
    }
    // The simulator reads the rate off its own terminal: it is given the tool's.
    void mirrorRate(int baud)
    {
        if (baud == m_mirrored)
            return;
        termios tio{};
        if (::tcgetattr(m_far.fd, &tio) != 0)
            return;
        ::cfmakeraw(&tio);
        ::cfsetspeed(&tio, baud == 9600 ? B9600 : baud == 38400 ? B38400 : B19200);
        if (::tcsetattr(m_far.fd, TCSANOW, &tio) == 0)
            m_mirrored = baud;
    }

    void schedule()
    {
        if (m_queue.empty()) {
            m_timer.stop();
            return;
        }
        const double wait = m_queue.front().dueMs - m_clock.nsecsElapsed() / 1e6;
        m_timer.start(std::max(0, static_cast<int>(std::ceil(wait))));
    }

    void deliverDue()
    {
        const double now = m_clock.nsecsElapsed() / 1e6;
        while (!m_queue.empty() && m_queue.front().dueMs <= now) {
            Chunk chunk = std::move(m_queue.front());
            m_queue.pop_front();
            chunk.to->outbox += chunk.bytes;
            flush(*chunk.to);
        }
        schedule();
    }

    void flush(End &end)
    {
        while (!end.outbox.isEmpty() && end.fd >= 0) {
            const ssize_t n = ::write(end.fd, end.outbox.constData(), static_cast<size_t>(end.outbox.size()));
            if (n > 0) {
                end.outbox.remove(0, n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN) {
                end.writer->setEnabled(true);
                return;
            }
            end.outbox.clear(); // nobody at that end: the line drops it
        }
        if (end.writer)
            end.writer->setEnabled(false);
    }

    End m_tool;  // our side of the tool's terminal
    End m_far;   // the simulator's terminal
    int m_toolKeeper = -1;
    QString m_link;
    QString m_error;
    QElapsedTimer m_clock;
    QTimer m_timer;
    std::deque<Chunk> m_queue; // in delivery order: the line is one timeline
    double m_free = 0;         // when the line is free again, on m_clock
    int m_mirrored = 0;
    int m_chunks = 0;
};

// SimLine's counterpart on a paced line: the simulator (its stations added
// as on SimLine) on a terminal of its own, the paced line to a second
// terminal linked as port `kPort`, the link and the bus master on that.
// The members go in the reverse order: the master, the link, the line, the
// simulator, the folder.
struct PacedSimLine {
    static constexpr int kPort = 12;

    QTemporaryDir dir;
    sim::PtyModule module{dir.path() + QStringLiteral("/behind-the-line"), 7};
    PacedLine wire;
    SerialLink link{dir.path()};
    bus::BusMaster master{&link};

    bool start(const QString &settings = QStringLiteral("19200,N,8,1"))
    {
        if (!module.start())
            return false;
        if (!wire.start(module.devicePath(), dir.path() + QStringLiteral("/ports/COM%1").arg(kPort)))
            return false;
        link.setSettings(settings);
        link.setCommPort(kPort);
        return link.setPortOpen(true);
    }
    QString error() const
    {
        if (!module.errorString().isEmpty())
            return module.errorString();
        if (!wire.errorString().isEmpty())
            return wire.errorString();
        return link.LastError();
    }
};

} // namespace testsupport
