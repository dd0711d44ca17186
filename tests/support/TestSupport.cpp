/*
 * Lets a test play the operator and the device around the window: it scripts dialog answers,
 * collects messages, and reads and writes the far end of a terminal. PtyWindow and SimWindow put
 * these together, preparing the port and comm.set before they build the window on that folder.
 * Window and test share one thread, so waiting here means running the event loop.
 */
#include "support/TestSupport.h"

#include <QTest>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include "link/SerialLink.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

namespace testsupport {

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Seconds and microseconds are summed apart: 1 s and 500000 µs user with 0 s and 250000 µs
    // system give 1.75.
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

QStringList RecordingSink::texts() const
{
    QStringList list;
    for (const ShownMessage &m : shown)
        list << m.text;
    return list;
}

std::optional<QString> ScriptedDialogs::ask(QWidget *, const DialogRequest &request)
{
    asked.append(request);
    if (answers.isEmpty())
        return std::nullopt;
    return answers.dequeue();
}

bool ScriptedDialogs::confirmOverwrite(QWidget *, const QString &path)
{
    overwriteAsked.append(path);
    return overwriteAnswers.isEmpty() ? true : overwriteAnswers.dequeue();
}

FileSizeLimit::FileSizeLimit(rlim_t bytes)
{
    // Ignored before the limit drops, so that a write past it returns an error instead of ending
    // the process; the destructor goes in the opposite order for the same reason.
    m_signal = std::signal(SIGXFSZ, SIG_IGN);
    m_ok = ::getrlimit(RLIMIT_FSIZE, &m_saved) == 0;
    rlimit lowered = m_saved;
    // Only the soft limit moves; the hard one stays, so raising it back needs no privilege.
    lowered.rlim_cur = bytes;
    m_ok = m_ok && ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
}

FileSizeLimit::~FileSizeLimit()
{
    ::setrlimit(RLIMIT_FSIZE, &m_saved);
    std::signal(SIGXFSZ, m_signal);
}

ProgramDir::ProgramDir() { m_dir.setAutoRemove(true); }

QString ProgramDir::file(const QString &name) const { return QDir(m_dir.path()).filePath(name); }

void ProgramDir::write(const QString &name, const QByteArray &content) const
{
    QFile f(file(name));
    if (f.open(QIODevice::WriteOnly))
        f.write(content);
}

QByteArray ProgramDir::read(const QString &name) const
{
    QFile f(file(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void ProgramDir::linkPort(int port, const QString &target) const
{
    QDir(m_dir.path()).mkpath(QStringLiteral("ports"));
    const QString link = file(QStringLiteral("ports/COM%1").arg(port));
    // QFile::link() does not replace an existing name, so an earlier link has to go before the
    // port can point elsewhere.
    QFile::remove(link);
    QFile::link(target, link);
}

PtyPair::PtyPair()
{
    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (m_master < 0)
        return;
    if (grantpt(m_master) != 0 || unlockpt(m_master) != 0) {
        ::close(m_master);
        m_master = -1;
        return;
    }
    m_slavePath = QString::fromLocal8Bit(ptsname(m_master));
    termios tio{};
    if (tcgetattr(m_master, &tio) == 0) {
        // Raw mode keeps the terminal from echoing or translating line ends, so binary frames pass
        // unchanged.
        cfmakeraw(&tio);
        tcsetattr(m_master, TCSANOW, &tio);
    }
}

PtyPair::~PtyPair() { close(); }

void PtyPair::close()
{
    if (m_master >= 0)
        ::close(m_master);
    // Marks the end as closed, so the destructor does not close the descriptor again after a
    // test's own close().
    m_master = -1;
}

void PtyPair::send(const QByteArray &bytes) const
{
    if (m_master >= 0)
        [[maybe_unused]] const auto written = ::write(m_master, bytes.constData(), static_cast<size_t>(bytes.size()));
}

QByteArray PtyPair::receive(int atLeast, int timeoutMs) const
{
    QByteArray got;
    QDeadlineTimer deadline(timeoutMs);
    // The descriptor does not block: each round reads up to 512 bytes, then lets events run so the
    // window can send. At the deadline whatever has come is returned, perhaps fewer than atLeast;
    // one read may also bring more.
    while (m_master >= 0) {
        char buf[512];
        const auto n = ::read(m_master, buf, sizeof buf);
        if (n > 0)
            got.append(buf, n);
        if (got.size() >= atLeast || deadline.hasExpired())
            break;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
    return got;
}

namespace {
QByteArray commSetFor(int port) { return QByteArray::number(port) + ",19200\r\n"; }
} // namespace

PtyWindow::PtyWindow()
{
    dir.linkPort(kPort, pty.slavePath());
    dir.write(QStringLiteral("comm.set"), commSetFor(kPort));
    w = std::make_unique<frmMain>(dir.path());
}

#ifdef TQ_HAVE_SIM
bool SimWindow::start()
{
    if (!module.start())
        return false;
    dir.write(QStringLiteral("comm.set"), commSetFor(kPort));
    w = std::make_unique<frmMain>(dir.path());
    return w->MSComm1->PortOpen();
}
#endif

bool WaitForLine(const frmMain &w, int ms)
{
    return QTest::qWaitFor([&w] { return !w.LineBusy(); }, ms);
}

} // namespace testsupport
