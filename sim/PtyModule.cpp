/*
 * Puts simulated modules on a pseudo-terminal and publishes its slave side under a symbolic link
 * that a tool opens like a serial port. Bytes read from the master go through the first module's
 * assembler, which frames for the whole line; answerOnBus then offers each frame to the modules
 * that hear the current baud rate, and send queues the replies for onWritable. Signals are emitted
 * in the middle of this path and their slots may close the terminal. m_generation, raised by every
 * closePty, lets the code after them notice that.
 */
#include "sim/PtyModule.h"

#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace sim {

namespace {

QString systemError(const char *what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

int baudOf(speed_t speed)
{
    // termios speed codes are symbolic constants that need not equal the rate, so they are looked
    // up rather than converted.
    struct Pair {
        speed_t code;
        int baud;
    };
    static constexpr Pair kSpeeds[] = {
        {B1200, 1200},   {B2400, 2400},   {B4800, 4800},     {B9600, 9600},     {B19200, 19200},
        {B38400, 38400}, {B57600, 57600}, {B115200, 115200}, {B230400, 230400},
    };
    for (const Pair &p : kSpeeds)
        if (p.code == speed)
            return p.baud;
    // With 0, for instance for B300, only modules set to answer at any rate still hear the line.
    return 0; // a rate the module cannot have
}

} // namespace

PtyModule::PtyModule(const QString &programDir, int port, QObject *parent)
    : QObject(parent),
      m_programDir(programDir),
      m_port(port),
      m_linkPath(QDir(programDir).filePath(QStringLiteral("ports/COM%1").arg(port)))
{
    init();
}

// The link goes exactly where the caller says; no program directory or COM number is involved.
PtyModule::PtyModule(const AtLink &link, QObject *parent) : QObject(parent), m_port(0), m_linkPath(link.path)
{
    init();
}

void PtyModule::init()
{
    m_clock.start();
    m_hangupRetry = new QTimer(this);
    m_hangupRetry->setSingleShot(true);
    m_hangupRetry->setInterval(50);
    // Ends the pause that onReadable makes when no slave is open. The notifier may have been
    // deleted since, so it is tested first.
    connect(m_hangupRetry, &QTimer::timeout, this, [this] {
        if (m_readNotifier)
            m_readNotifier->setEnabled(true);
    });
}

PtyModule::~PtyModule() { stop(); }

bool PtyModule::start()
{
    if (isRunning())
        return true;
    if (!openPty())
        return false;
    // A terminal without its link would be unreachable under the expected name, so a failed link
    // undoes the opening as well.
    if (!linkTo(m_slavePath)) {
        closePty();
        return false;
    }
    return true;
}

void PtyModule::stop()
{
    closePty();
    removeLink();
}

void PtyModule::vanish(bool keepLink)
{
    if (!isRunning())
        return;
    // With keepLink the name stays behind, pointing at a terminal that is gone. m_linkedTo is kept
    // too, which is how linkTo later recognises the link as ours and lets reappear replace it.
    closePty();
    if (!keepLink)
        removeLink();
    emit vanished();
}

bool PtyModule::reappear()
{
    if (isRunning())
        return true;
    if (!openPty() || !linkTo(m_slavePath)) {
        closePty();
        return false;
    }
    emit reappeared();
    return true;
}

bool PtyModule::openPty()
{
    // Non-blocking mode is what ends the read loop in onReadable and the write loop in onWritable
    // with EAGAIN instead of stalling the event loop.
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_master < 0) {
        m_error = systemError("posix_openpt");
        return false;
    }
    char name[128] = {};
    if (::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0 || ::ptsname_r(m_master, name, sizeof name) != 0) {
        m_error = systemError("pseudo-terminal set-up");
        closePty();
        return false;
    }
    m_slavePath = QString::fromLocal8Bit(name);

    // Termios calls on the master act on the slave: raw bytes, no echo, no line editing.
    termios tio{};
    if (::tcgetattr(m_master, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::cfsetspeed(&tio, B19200);
        ::tcsetattr(m_master, TCSANOW, &tio);
    }

    // Holding the slave open ourselves means the tool may open and close its
    // port as often as it likes without the master ever seeing a hang-up.
    m_slaveKeeper = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);

    m_readNotifier = new QSocketNotifier(m_master, QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &PtyModule::onReadable);
    m_writeNotifier = new QSocketNotifier(m_master, QSocketNotifier::Write, this);
    // A master is writable nearly all the time, so this notifier is switched on only while
    // onWritable has bytes left over.
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &PtyModule::onWritable);
    // Half a request from an earlier terminal must not be joined to the first bytes of this one.
    m_module.assembler().clear();
    return true;
}

void PtyModule::closePty()
{
    // Late replies still waiting on a timer compare this number and are dropped. Checking
    // isRunning() alone would let them out on a terminal opened in the meantime.
    ++m_generation;
    m_hangupRetry->stop();
    delete m_readNotifier;
    m_readNotifier = nullptr;
    delete m_writeNotifier;
    m_writeNotifier = nullptr;
    m_pendingOut.clear();
    if (m_slaveKeeper >= 0)
        ::close(m_slaveKeeper);
    m_slaveKeeper = -1;
    if (m_master >= 0)
        ::close(m_master);
    m_master = -1;
}

bool PtyModule::linkTo(const QString &target)
{
    const QString portsDir = QFileInfo(m_linkPath).absolutePath();
    if (!QDir().mkpath(portsDir)) {
        m_error = QStringLiteral("cannot create %1").arg(portsDir);
        return false;
    }
    // The name may be a real adapter's or another simulator's: only our own
    // link and one to a pseudo-terminal that is gone for good are replaced.
    const QFileInfo existing(m_linkPath);
    // exists() follows links and is false for a dangling one, so both tests are needed to see that
    // the name is taken.
    if (existing.isSymLink() || existing.exists()) {
        const QString target = QFile::symLinkTarget(m_linkPath);
        const bool ours = !m_linkedTo.isEmpty() && target == QFileInfo(m_linkedTo).absoluteFilePath();
        // A link left on /dev/pts/7 is replaced once that terminal is gone. If /dev/pts/7 exists,
        // the link may be in use and is refused unless it is our own.
        const bool deadTerminal =
            existing.isSymLink() && target.startsWith(QLatin1String("/dev/pts/")) && !existing.exists();
        if (!ours && !deadTerminal) {
            m_error = QStringLiteral("%1 is there already (%2) and not this simulator's: left as it is")
                          .arg(m_linkPath, target.isEmpty() ? QStringLiteral("not a link") : target);
            return false;
        }
    }
    // A new link under a temporary name renamed over the old one: the name never
    // disappears, and a stale link from a crashed run is simply replaced.
    const QByteArray link = QFile::encodeName(m_linkPath);
    // The process id keeps two simulators from using the same temporary name; the unlink clears a
    // leftover that would make symlink fail.
    const QByteArray temp = link + ".new" + QByteArray::number(::getpid());
    ::unlink(temp.constData());
    if (::symlink(QFile::encodeName(target).constData(), temp.constData()) != 0) {
        m_error = systemError("symlink");
        return false;
    }
    if (::rename(temp.constData(), link.constData()) != 0) {
        m_error = systemError("rename link");
        ::unlink(temp.constData());
        return false;
    }
    // Recorded only after the rename has succeeded, because removeLink deletes on the strength of
    // it.
    m_linkedTo = target;
    return true;
}

void PtyModule::removeLink()
{
    if (m_linkedTo.isEmpty())
        return;
    // Only our own link: another simulator may have taken the name over since.
    if (QFileInfo(m_linkPath).symLinkTarget() == QFileInfo(m_linkedTo).absoluteFilePath()
        || QFile::symLinkTarget(m_linkPath) == m_linkedTo)
        QFile::remove(m_linkPath);
    m_linkedTo.clear();
}

int PtyModule::updateBaudRate()
{
    termios tio{};
    if (::tcgetattr(m_master, &tio) != 0)
        return m_module.assembler().baudRate();
    const int baud = baudOf(::cfgetispeed(&tio));
    // For an unknown rate the assembler falls back to 19200 for its silence timing, but the caller
    // still gets 0 and judges by that who hears the line.
    m_module.assembler().setBaudRate(baud);
    return baud;
}

void PtyModule::onReadable()
{
    QByteArray in;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n > 0) {
            in.append(buffer, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            break;
        // EIO: no slave descriptor is open. Poll again a little later rather
        // than let the notifier fire in a tight loop.
        m_readNotifier->setEnabled(false);
        // Bytes collected before the hang-up are still processed below; only further reading waits
        // for the timer.
        m_hangupRetry->start();
        break;
    }
    if (in.isEmpty())
        return;
    // Read anew for each batch, since the tool can change its rate at any time.
    const int lineBaud = updateBaudRate();
    emit bytesReceived(in);
    if (!anyHears(lineBaud)) {
        // At a rate nobody hears, a partial request is lost as well, so it cannot be completed by
        // bytes sent after the rate is corrected.
        m_module.assembler().clear();
        emit wrongBaudRate(lineBaud);
        return;
    }
    const quint64 generation = m_generation;
    for (const QByteArray &frame : m_module.assembler().feed(in, m_clock.elapsed())) {
        // Counts every complete frame, including those no module answers.
        ++m_requests;
        emit requestReceived(frame);
        if (generation != m_generation)
            return;  // a slot made the device vanish
        if (!answerOnBus(frame, lineBaud, generation))
            return;
    }
}

Module *PtyModule::addStation(std::uint8_t station)
{
    // An address already taken, the built-in module's included, yields nullptr. Otherwise the
    // returned pointer is non-owning and stays valid as stations are added, because each Module
    // has its own heap allocation.
    if (this->station(station))
        return nullptr;
    auto module = std::make_unique<Module>();
    module->setStation(station);
    m_moreStations.push_back(std::move(module));
    return m_moreStations.back().get();
}

Module *PtyModule::station(std::uint8_t station)
{
    for (Module *m : modules())
        if (m->station() == station)
            return m;
    return nullptr;
}

QList<Module *> PtyModule::modules()
{
    // The list is a snapshot with the built-in module first, so a slot that adds a station does
    // not disturb a loop already running over it.
    QList<Module *> all{&m_module};
    for (const auto &m : m_moreStations)
        all.append(m.get());
    return all;
}

bool PtyModule::anyHears(int lineBaud) const
{
    if (m_module.hears(lineBaud))
        return true;
    for (const auto &m : m_moreStations)
        if (m->hears(lineBaud))
            return true;
    return false;
}

bool PtyModule::answerOnBus(const QByteArray &frame, int lineBaud, quint64 generation)
{
    for (Module *module : modules()) {
        if (!module->hears(lineBaud))
            continue;
        const QByteArray reply = module->handle(frame);
        if (reply.isEmpty())
            continue;
        const Fault fault = module->fault();
        if (fault.kind == FaultKind::Late && fault.param > 0) {
            // Only this reply waits; the loop goes on. If one station is 300 ms late and another
            // also answers, the second reply goes out first.
            QTimer::singleShot(fault.param, this, [this, reply, generation] {
                if (generation == m_generation)
                    send(reply);
            });
        } else {
            send(reply);
        }
        // A slot on replySent may have closed the terminal. Returning false also stops onReadable
        // from answering the remaining frames of the batch.
        if (generation != m_generation)
            return false;
    }
    return true;
}

void PtyModule::send(const QByteArray &bytes)
{
    if (!isRunning())
        return;
    ++m_replies;
    emit replySent(bytes);
    // Checked again because the slots just called may have closed the terminal.
    if (!isRunning())
        return;
    // Appending, rather than writing directly, keeps the order when an earlier reply is still
    // partly unsent.
    m_pendingOut.append(bytes);
    onWritable();
}

void PtyModule::onWritable()
{
    while (!m_pendingOut.isEmpty()) {
        const ssize_t n = ::write(m_master, m_pendingOut.constData(), static_cast<size_t>(m_pendingOut.size()));
        if (n > 0) {
            // A write may take only part: if 6 of 10 bytes go out, the other 4 move to the front
            // and are tried again at once.
            m_pendingOut.remove(0, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            m_writeNotifier->setEnabled(true);
            return;
        }
        m_pendingOut.clear();  // nobody to deliver to; a real line drops the bytes too
        break;
    }
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(false);
}

} // namespace sim
