/*
 * Gives its callers one port to open, read and write, whether a serial device or a network
 * connection carries the bytes. The setters choose the target while the port is closed,
 * setPortOpen() opens it, and carrier() then picks the transport for each transfer. Received bytes
 * collect in m_in until Input() or LentInput() takes them. A lost serial device is polled for by
 * m_recovery, a lost connection is retried by m_reconnect, and both report through the same
 * signals. While m_lent is set, the ordinary output and receive event are held back in favour of
 * the borrower.
 */
#include "link/SerialLink.h"

#include "link/DeviceWatcher.h"
#include "link/SerialTransport.h"
#include "link/Transport.h"
#include "link/TransportFactory.h"

SerialLink::SerialLink(const QString &programDir, QObject *parent) : QObject(parent), m_ports(programDir)
{
    connect(&m_serial, &Transport::readyRead, this, &SerialLink::onReadyRead);
    connect(&m_serial, &Transport::dropped, this, &SerialLink::onSerialLost);
    m_recovery.setInterval(kRecoveryPollMs);
    connect(&m_recovery, &QTimer::timeout, this, &SerialLink::tryRecover);
    m_reconnect.setSingleShot(true);
    // Calls open() directly and not openNetwork(), which would set the growing retry delay back to
    // its first value.
    connect(&m_reconnect, &QTimer::timeout, this, [this] {
        if (m_netWanted && m_net)
            m_net->open();
    });
    m_lookAgain.setSingleShot(true);
    connect(&m_lookAgain, &QTimer::timeout, this, &SerialLink::onDevicesChanged);
#ifndef Q_OS_WIN
    m_watcher = new DeviceWatcher(m_ports.Root(), this);
    connect(m_watcher, &DeviceWatcher::changed, this, &SerialLink::onDevicesChanged);
    refreshPorts();
#endif
}

SerialLink::~SerialLink()
{
    // Closing here keeps the port's last signals from reaching a half-destroyed object.
    m_serial.disconnect(this);
    m_serial.close();
    if (m_net) {
        m_net->disconnect(this);
        m_net->close();
    }
}

QString SerialLink::LinkPath(int port) const { return m_ports.LinkPath(port); }

namespace {
PortTarget TargetOf(const PortMap &ports, int port)
{
#ifdef Q_OS_WIN
    Q_UNUSED(ports);
    PortTarget t;
    t.source = PortTarget::Source::BuiltIn;
    t.key = t.path = QStringLiteral("COM%1").arg(port);
    t.present = true;
    return t;
#else
    return ports.Resolve(port);
#endif
}
} // namespace

QString SerialLink::DevicePath(int port) const
{
    // Port 0 stands for a target given directly by path or endpoint, which the port map cannot
    // look up by number.
    if (port == 0 && (!m_devicePath.isEmpty() || m_givenEndpoint))
        return target().path;
    return TargetOf(m_ports, port).path;
}

PortTarget SerialLink::target() const
{
    // The order decides which choice wins: a transport handed in, then an endpoint, then a device
    // path, then the port number. Each setter clears the other choices, so a stale one cannot take
    // precedence here.
    if (m_givenTransport && m_net) {
        PortTarget t;
        t.source = PortTarget::Source::Network;
        t.key = t.path = t.description = m_net->name();
        t.present = true;
        return t;
    }
    if (m_givenEndpoint) {
        PortTarget t;
        t.source = PortTarget::Source::Network;
        t.key = t.path = endpoint::Format(*m_givenEndpoint);
        t.present = true;
        t.description = endpoint::Description(*m_givenEndpoint);
        return t;
    }
    return m_devicePath.isEmpty() ? TargetOf(m_ports, m_port) : m_ports.ResolvePath(m_devicePath);
}

QString SerialLink::PortLabel(int port) const
{
#ifdef Q_OS_WIN
    return QStringLiteral("COM%1").arg(port);
#else
    return m_ports.Label(port);
#endif
}

void SerialLink::refreshPorts()
{
    // A result other than zero is the delay in milliseconds until the next look. The single-shot
    // timer then runs onDevicesChanged(), which comes back here.
    if (const int again = m_ports.Refresh())
        m_lookAgain.start(again);
    const QString problem = m_ports.Problem();
    if (problem == m_reportedProblem)
        return;
    m_reportedProblem = problem;
    // Reported once per change of text. The signal is queued because the constructor also gets
    // here, before anyone can have connected to it.
    if (!problem.isEmpty())
        QMetaObject::invokeMethod(
            this, [this, problem] { emit portsProblem(problem); }, Qt::QueuedConnection);
}

void SerialLink::onDevicesChanged()
{
    // Refreshed first, because tryRecover() resolves its target through the port map.
    refreshPorts();
    // The lost device may be the one that just came back.
    if (Recovering())
        tryRecover();
    emit portsChanged();
}

bool SerialLink::setCommPort(int port)
{
    // Refused while open, so the target cannot change under a running transfer. Recovery and
    // reconnecting are stopped as well, or they could later open a port for the choice just
    // replaced.
    if (port < 1 || port > 255 || PortOpen())
        return false;
    m_recovery.stop();
    stopNetwork();
    m_port = port;
    m_devicePath.clear();
    m_givenEndpoint.reset();
    dropGivenTransport();
    return true;
}

bool SerialLink::setDevicePath(const QString &devicePath)
{
    if (devicePath.isEmpty() || PortOpen())
        return false;
    m_recovery.stop();
    stopNetwork();
    m_port = 0;
    m_devicePath = devicePath;
    m_givenEndpoint.reset();
    dropGivenTransport();
    return true;
}

bool SerialLink::setEndpoint(const QString &text)
{
    // Parsed before anything is touched: text that does not parse leaves the present choice as it
    // was. Text that names a local device goes on to setDevicePath().
    const auto where = endpoint::Parse(text);
    if (!where || PortOpen())
        return false;
    if (!where->network())
        return setDevicePath(where->path);
    m_recovery.stop();
    stopNetwork();
    m_port = 0;
    m_devicePath.clear();
    m_givenEndpoint = *where;
    dropGivenTransport();
    return true;
}

bool SerialLink::setTransport(Transport *transport)
{
    if (PortOpen())
        return false;
    m_recovery.stop();
    stopNetwork();
    // The same transport may be handed in again: it is then kept, and the unique connections below
    // do not double its signals. A different one is disconnected before it is closed, so its last
    // signals do not arrive here. deleteLater() lets a slot still running for it finish.
    if (m_net && m_net != transport) {
        m_net->disconnect(this);
        m_net->close();
        m_net->deleteLater();
    }
    m_net = nullptr;
    m_givenTransport = false;
    m_port = 0;
    m_devicePath.clear();
    m_givenEndpoint.reset();
    if (!transport)
        return true;
    // Ownership passes to this object. A null transport has already returned above, leaving no
    // given target.
    transport->setParent(this);
    m_net = transport;
    m_givenTransport = true;
    connect(m_net, &Transport::readyRead, this, &SerialLink::onReadyRead, Qt::UniqueConnection);
    connect(m_net, &Transport::connected, this, &SerialLink::onNetConnected, Qt::UniqueConnection);
    connect(m_net, &Transport::connectFailed, this, &SerialLink::onNetFailed, Qt::UniqueConnection);
    connect(m_net, &Transport::dropped, this, &SerialLink::onNetDropped, Qt::UniqueConnection);
    return true;
}

void SerialLink::dropGivenTransport()
{
    // Only a transport that was handed in is dropped. One made by the factory stays, for
    // startNetwork() to use again if the name matches. Callers run stopNetwork() first, which
    // closes it.
    if (!m_givenTransport)
        return;
    m_givenTransport = false;
    if (m_net) {
        m_net->disconnect(this);
        m_net->deleteLater();
        m_net = nullptr;
    }
}

QString SerialLink::GivenEndpoint() const
{
    if (m_givenTransport && m_net)
        return m_net->name();
    if (m_givenEndpoint)
        return endpoint::Format(*m_givenEndpoint);
    return m_devicePath;
}

bool SerialLink::IsNetwork() const { return target().source == PortTarget::Source::Network; }

bool SerialLink::MatchesReplies() const { return m_net && m_netWanted && m_net->matchesReplies(); }

// A network port counts as recovering from the moment it is wanted until it is connected, the
// first attempt included.
bool SerialLink::Recovering() const { return m_recovery.isActive() || (m_netWanted && !netOpen()); }

bool SerialLink::netOpen() const { return m_net && m_netWanted && m_net->isOpen(); }

QString SerialLink::portName() const
{
    return m_port > 0 ? QStringLiteral("COM%1").arg(m_port) : QStringLiteral("该端口");
}

void SerialLink::startNetwork(const endpoint::Endpoint &where)
{
    const QString name = endpoint::Format(where);
    // A transport is reused only for the same formatted endpoint. Another name means another far
    // end, so the old one is replaced. The factory must exist by now; setPortOpen() checks that
    // before it calls.
    if (m_net && m_net->name() != name) {
        m_net->disconnect(this);
        m_net->close();
        m_net->deleteLater();
        m_net = nullptr;
    }
    if (!m_net) {
        m_net = transports::Network()->make(where, this);
        connect(m_net, &Transport::readyRead, this, &SerialLink::onReadyRead);
        connect(m_net, &Transport::connected, this, &SerialLink::onNetConnected);
        connect(m_net, &Transport::connectFailed, this, &SerialLink::onNetFailed);
        connect(m_net, &Transport::dropped, this, &SerialLink::onNetDropped);
    }
    openNetwork();
}

void SerialLink::openNetwork()
{
    // Set before open(), because the network slots ignore whatever arrives while no connection is
    // wanted.
    m_netWanted = true;
    m_reconnectMs = kFirstReconnectMs;
    m_net->open();
    emit networkNotice(QStringLiteral("%1：正在连接网络端口 %2……").arg(portName(), m_net->name()));
}

void SerialLink::stopNetwork()
{
    m_reconnect.stop();
    // Cleared before the close, so signals the close may cause are ignored and do not schedule a
    // new attempt.
    m_netWanted = false;
    if (m_net)
        m_net->close();
}

void SerialLink::onNetConnected()
{
    if (!m_netWanted)
        return;
    // Runs for the first connection and for later ones alike. The retry delay starts over and old
    // bytes are dropped, so that a frame cut off by the break is not joined to new data. Listeners
    // are told last, when PortOpen() already answers for the new connection.
    m_reconnect.stop();
    m_reconnectMs = kFirstReconnectMs;
    m_lastError.clear();
    m_lastFailure = OpenFailure{};
    m_in.clear();
    emit networkNotice(QStringLiteral("%1：已连接网络端口 %2").arg(portName(), m_net->name()));
    emit openChanged(true);
    emit deviceRestored();
}

void SerialLink::scheduleReconnect()
{
    // The present delay is used first and doubled for the next time. Starting from 1000 ms, the
    // waits would be 1000, 2000, 4000 and so on, up to kMaxReconnectMs.
    m_reconnect.start(m_reconnectMs);
    m_reconnectMs = std::min(m_reconnectMs * 2, kMaxReconnectMs);
}

void SerialLink::onNetFailed(const QString &why)
{
    if (!m_netWanted)
        return;
    m_lastError = why;
    m_lastFailure = NetworkUnreachable(m_port, m_net->name(), why);
    // Taken before scheduleReconnect() doubles it, so the notice names the wait now running: 2500
    // ms shows as 2.5.
    const int again = m_reconnectMs;
    scheduleReconnect();
    emit networkNotice(QStringLiteral("%1：无法连接网络端口 %2（%3），%4 秒后重试")
                           .arg(portName(), m_net->name(), why)
                           .arg(again / 1000.0, 0, 'g', 2));
}

void SerialLink::onNetDropped(const QString &why)
{
    if (!m_netWanted)
        return;
    // Half a reply is of no use after the break, and a loan ends with the connection. m_netWanted
    // stays true, which keeps the retries going and makes Recovering() true for the slots called
    // below.
    m_in.clear();
    m_lent = false;
    m_lastError = why;
    m_lastFailure = NetworkUnreachable(m_port, m_net->name(), why);
    m_reconnectMs = kFirstReconnectMs;
    scheduleReconnect();
    emit networkNotice(QStringLiteral("%1：网络端口 %2 的连接中断（%3），正在重新连接").arg(portName(), m_net->name(), why));
    emit openChanged(false);
    emit deviceLost();
}

Transport *SerialLink::carrier()
{
    // An open serial device comes first; null means nothing is open, and callers must allow for
    // that.
    if (m_serial.isOpen())
        return &m_serial;
    return netOpen() ? m_net : nullptr;
}

bool SerialLink::writeDevice(const QByteArray &bytes)
{
    Transport *t = carrier();
    return t && t->write(bytes);
}

void SerialLink::clearDeviceInput()
{
    if (Transport *t = carrier())
        t->clearInput();
}

bool SerialLink::setSettings(const QString &settings)
{
    // Settings that do not parse change nothing. The baud rate is also kept by itself, because
    // Return() restores it after a loan and setLentBaudRate() compares with it on a network port.
    const auto parsed = serialline::Parse(settings);
    if (!parsed)
        return false;
    m_settings = settings;
    m_settingsBaud = parsed->baud;
    if (m_serial.isOpen())
        m_serial.setLine(*parsed);
    return true;
}

bool SerialLink::PortOpen() const { return m_serial.isOpen() || netOpen(); }

bool SerialLink::setPortOpen(bool open)
{
    m_recovery.stop();
    if (!open) {
        m_lent = false;
        // Read before the closing steps, which make PortOpen() false. Closing a port that was not
        // open succeeds without a signal, but still ends any retries.
        const bool wasOpen = PortOpen();
        if (m_serial.isOpen())
            m_serial.close();
        stopNetwork();
        m_in.clear();
        if (wasOpen)
            emit openChanged(false);
        return true;
    }
    if (PortOpen())
        return false; // already open: an error, as opening twice is
    stopNetwork();
#ifndef Q_OS_WIN
    // An adapter plugged in a moment ago may not have its number yet.
    refreshPorts();
#endif
    const PortTarget target = this->target();
    if (target.source == PortTarget::Source::Network && m_givenTransport) {
        m_in.clear();
        // The connecting state is written before the attempt starts, so a result reported by the
        // attempt replaces it and not the other way round. False means not open yet:
        // onNetConnected() emits openChanged(true) later.
        m_lastFailure = NetworkConnecting(m_port, target.path);
        m_lastError = OpenFailureText(m_lastFailure);
        openNetwork();
        return false;
    }
    if (target.source == PortTarget::Source::Network) {
        const auto where = endpoint::Parse(target.path);
        m_in.clear();
        if (!where) {
            m_lastFailure = NetworkUnreachable(m_port, target.path, QStringLiteral("不是网络端口"));
            m_lastError = OpenFailureText(m_lastFailure);
            return false;
        }
        if (!transports::Network()) {
            m_lastFailure = NetworkUnreachable(m_port, target.path, QStringLiteral("本程序没有载入网络端口的模块"));
            m_lastError = OpenFailureText(m_lastFailure);
            return false;
        }
        // The connection is made in the background; it opens the port by itself.
        m_lastFailure = NetworkConnecting(m_port, target.path);
        m_lastError = OpenFailureText(m_lastFailure);
        startNetwork(*where);
        return false;
    }
    if (!openDevice(target)) {
        // Nothing attached as the port: it opens by itself when a device
        // comes (the program started before the adapter was plugged in).
        if (!target.present || m_lastFailure.cause == OpenFailure::Cause::NotAttached) {
            // The trace is what tryRecover() compares a device with, so it is taken before polling
            // starts. A device that is attached but fails to open for another reason is not polled
            // for.
            m_trace = m_ports.Trace(target, false);
            m_recovery.start();
        }
        return false;
    }
    emit openChanged(true);
    return true;
}

bool SerialLink::openDevice(const PortTarget &target)
{
    const auto line = serialline::Parse(m_settings);
    // Emptied even if the open fails, so bytes from an earlier session never precede new ones.
    m_in.clear();
    if (target.source == PortTarget::Source::None) {
        m_lastFailure = NothingAttached(m_port);
        m_lastError = OpenFailureText(m_lastFailure);
        return false;
    }
    m_serial.setDevice(target.path);
    m_serial.setLine(*line);
    if (!m_serial.openNow()) {
        m_lastError = m_serial.errorString();
        m_lastFailure = ExplainOpenFailure(m_port, target.path, m_serial.openError(), m_lastError);
        if (target.source == PortTarget::Source::Remembered || target.source == PortTarget::Source::Link)
            m_lastFailure.description = target.description;
        return false;
    }
    m_lastError.clear();
    m_lastFailure = OpenFailure{};
    // Kept while the port is open: after a loss, tryRecover() needs it to recognise the same
    // device.
    m_trace = m_ports.Trace(target, true);
    return true;
}

void SerialLink::pullFromDevice()
{
    if (Transport *t = carrier())
        m_in += t->readAll();
}

void SerialLink::setInBufferCount(int count)
{
    // Only zero has a meaning, to empty the buffer. Both the transport's input and m_in must go,
    // or the rest would turn up at the next read.
    if (count != 0)
        return;
    clearDeviceInput();
    m_in.clear();
}

int SerialLink::InBufferCount()
{
    // Pulled first, so the count includes bytes whose signal has not been handled yet.
    pullFromDevice();
    return static_cast<int>(m_in.size());
}

void SerialLink::setOutBufferCount(int count)
{
    // Applies to a serial device only; on a network port the call does nothing.
    if (count == 0 && m_serial.isOpen())
        m_serial.clearOutput();
}

void SerialLink::setRThreshold(int threshold) { m_rThreshold = threshold < 0 ? 0 : threshold; }

bool SerialLink::Output(const QByteArray &bytes)
{
    if (!PortOpen() || m_lent)
        return false;
    return writeDevice(bytes);
}

QByteArray SerialLink::Input()
{
    pullFromDevice();
    // A length of 0 takes everything. With a length of 8 and 20 bytes waiting, 8 are returned and
    // 12 stay; with 5 waiting, all 5 are returned without waiting for more.
    if (m_inputLen == 0 || m_inputLen >= m_in.size()) {
        QByteArray all;
        all.swap(m_in);
        return all;
    }
    QByteArray head = m_in.left(m_inputLen);
    m_in.remove(0, m_inputLen);
    return head;
}

void SerialLink::raiseCommEvent(int commEvent)
{
    // Stored before the signal, so a handler can read which event it was called for.
    m_commEvent = commEvent;
    emit OnComm();
}

void SerialLink::onReadyRead()
{
    pullFromDevice();
    // Bytes that come during a loan are announced to the borrower alone and stay in m_in until
    // LentInput() takes them.
    if (m_lent) {
        if (!m_in.isEmpty())
            emit lentDataReceived();
        return;
    }
    checkThreshold();
}

void SerialLink::checkThreshold()
{
    if (m_lent)
        return;
    // A threshold of 0 turns the event off. Nothing is removed here, so with a threshold of 8 and
    // an unread buffer of 10 the next arrival raises the event again.
    if (m_rThreshold > 0 && m_in.size() >= m_rThreshold)
        raiseCommEvent(comEvReceive);
}

void SerialLink::onSerialLost()
{
    // The buffer and the loan are cleared and polling is running before anyone hears of the loss,
    // so slots find Recovering() true. m_trace is left alone for the comparison in tryRecover().
    m_in.clear();
    m_lent = false;
    m_recovery.start();
    emit openChanged(false);
    emit deviceLost();
}

void SerialLink::tryRecover()
{
    // Only the device that is there again, found the way it was found
    // before, is tried, so a long absence costs a few file lookups twice a second.
    const PortTarget now = target();
    if (!now.present || !PortMap::SameDevice(m_trace, m_ports.Trace(now, false)))
        return;
    if (!openDevice(now))
        return; // present but not ready yet (permissions, udev): next round
    // Stopped before the signals, so that slots no longer see the port as recovering.
    m_recovery.stop();
    emit openChanged(true);
    emit deviceRestored();
}

bool SerialLink::Lend()
{
    // One borrower at a time. Both directions are emptied, so the borrower does not take a late
    // reply to an earlier request for its own.
    if (!PortOpen() || m_lent)
        return false;
    m_lent = true;
    if (m_serial.isOpen())
        m_serial.clearOutput();
    clearDeviceInput();
    m_in.clear();
    return true;
}

void SerialLink::Return()
{
    if (!m_lent)
        return;
    // The loan ends even if the port has closed meanwhile; otherwise Output() would still refuse
    // after the next opening.
    m_lent = false;
    if (!PortOpen())
        return;
    // Whatever the borrower left in flight goes, and the line is back on the
    // rate the operator chose.
    if (m_serial.isOpen())
        m_serial.clearOutput();
    clearDeviceInput();
    m_in.clear();
    if (!m_serial.isOpen())
        return;
    m_serial.setBaudRate(m_settingsBaud);
}

bool SerialLink::setLentBaudRate(int baud)
{
    if (!m_lent || !PortOpen() || baud <= 0)
        return false;
    // A network port's rate is the serial server's: only that one is possible.
    if (!m_serial.isOpen())
        return baud == m_settingsBaud;
    return m_serial.setBaudRate(baud);
}

bool SerialLink::LentOutput(const QByteArray &bytes)
{
    if (!m_lent || !PortOpen())
        return false;
    return writeDevice(bytes);
}

void SerialLink::DiscardLentInput()
{
    if (!m_lent)
        return;
    // Modbus TCP keeps its units whole: what came is taken, and a stray unit
    // dropped there by its transaction id, never cut in the middle.
    if (MatchesReplies())
        pullFromDevice();
    else
        clearDeviceInput();
    m_in.clear();
}

QByteArray SerialLink::LentInput()
{
    if (!m_lent)
        return {};
    pullFromDevice();
    // The swap hands over everything and leaves m_in empty; m_inputLen plays no part for a
    // borrower.
    QByteArray all;
    all.swap(m_in);
    return all;
}
