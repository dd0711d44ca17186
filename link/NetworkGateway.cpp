/*
 * Accepts TCP connections from gateways, holds each until its first bytes form a registration, and
 * then serves a gateway's socket as a line's transport. While a socket waits in m_pending, its
 * readyRead signal and two timers drive it, until it is handed to the acceptor, refused or
 * disconnected. attach() takes a socket together with the bytes that came behind its registration.
 * The transport is open only when open() was called and a socket is connected, in whichever order,
 * and what it reads passes through a heartbeat filter.
 */
#include "link/NetworkGateway.h"

#include <QTcpServer>
#include <QTimer>
#include <algorithm>


// What is kept for a connection not yet registered. The deadline runs once from acceptance, while
// the quiet timer starts afresh after each incomplete read, so it fires only when the bytes pause.
// Erasing the map entry destroys both timers and so stops them.
struct TcpGatewayListener::Pending {
    gateway::RegistrationReader reader;
    QTimer deadline;
    QTimer quiet;
};

QString PeerText(const QTcpSocket &socket)
{
    QHostAddress address = socket.peerAddress();
    bool v4 = false;
    const quint32 ip4 = address.toIPv4Address(&v4);
    if (v4)
        return QStringLiteral("%1:%2").arg(QHostAddress(ip4).toString()).arg(socket.peerPort());
    // The brackets keep the colons of an IPv6 address apart from the port, as in [::1]:50312.
    return QStringLiteral("[%1]:%2").arg(address.toString()).arg(socket.peerPort());
}

TcpGatewayListener::TcpGatewayListener(Acceptor acceptor, QObject *parent)
    : GatewayListener(parent), m_acceptor(std::move(acceptor)), m_server(new QTcpServer(this))
{
    // No backlog of our own beyond what the pending limit allows.
    m_server->setMaxPendingConnections(kMaxPending);
    connect(m_server, &QTcpServer::newConnection, this, &TcpGatewayListener::onConnection);
}

TcpGatewayListener::~TcpGatewayListener()
{
    // Disconnecting first keeps abort() from reaching the disconnected handler, which would erase
    // from m_pending during this loop. The sockets are children of this object and are deleted
    // with it.
    for (auto &[socket, pending] : m_pending) {
        socket->disconnect(this);
        socket->abort();
    }
}

bool TcpGatewayListener::listen(const QString &address, quint16 port)
{
    // Only a literal address parses here. A host name such as localhost gives a null address, as
    // nothing is looked up.
    const QHostAddress host(address);
    if (host.isNull()) {
        m_error = QStringLiteral("%1 不是 IP 地址").arg(address);
        return false;
    }
    if (!m_server->listen(host, port)) {
        m_error = m_server->errorString();
        return false;
    }
    m_error.clear();
    return true;
}

quint16 TcpGatewayListener::port() const { return m_server->serverPort(); }

void TcpGatewayListener::onConnection()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        socket->setParent(this);
        if (int(m_pending.size()) >= kMaxPending) {
            const QString peer = PeerText(*socket);
            socket->abort();
            socket->deleteLater();
            emit refused({}, QStringLiteral("已有 %1 个连接在等待登记").arg(kMaxPending), peer);
            continue;
        }
        auto pending = std::make_unique<Pending>();
        pending->deadline.setSingleShot(true);
        pending->quiet.setSingleShot(true);
        connect(&pending->deadline, &QTimer::timeout, this, [this, socket] {
            refuse(socket, {}, QStringLiteral("%1 秒内没有发来登记包").arg(kRegistrationMs / 1000));
        });
        connect(&pending->quiet, &QTimer::timeout, this, [this, socket] { onQuiet(socket); });
        pending->deadline.start(kRegistrationMs);
        m_pending.emplace(socket, std::move(pending));
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onBytes(socket); });
        // A peer that leaves before it has registered is cleaned up without a refused signal.
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            if (m_pending.erase(socket) > 0)
                socket->deleteLater();
        });
        // Bytes may have arrived before readyRead was connected, and no further signal need come
        // for them.
        if (socket->bytesAvailable() > 0)
            onBytes(socket);
    }
}

void TcpGatewayListener::onBytes(QTcpSocket *socket)
{
    const auto it = m_pending.find(socket);
    if (it == m_pending.end())
        return;
    Pending &p = *it->second;
    // Never more than the registration may take, whatever the gateway sends.
    const qint64 room = gateway::kMaxRegistrationBytes + 1 - p.reader.received();
    // The one byte above the limit allows a packet of exactly the limit to be told from a longer
    // one. What is not read stays in the socket for onQuiet() or handOn().
    const QByteArray bytes = socket->read(std::max<qint64>(room, 1));
    switch (p.reader.feed(bytes)) {
    case gateway::RegistrationReader::State::TooLong:
        refuse(socket, {}, QStringLiteral("登记包超过 %1 字节").arg(gateway::kMaxRegistrationBytes));
        return;
    case gateway::RegistrationReader::State::Complete:
        handOn(socket);
        return;
    case gateway::RegistrationReader::State::Incomplete:
        p.quiet.start(gateway::kRegistrationQuietMs);
        return;
    }
}

void TcpGatewayListener::onQuiet(QTcpSocket *socket)
{
    const auto it = m_pending.find(socket);
    if (it == m_pending.end())
        return;
    // Bytes still waiting mean the sender has not really paused, so they are fed to the reader
    // before the silence is taken as an end.
    if (socket->bytesAvailable() > 0) {
        onBytes(socket);
        return;
    }
    // If the reader is still not complete, the socket stays pending until more bytes come or the
    // deadline refuses it.
    if (it->second->reader.pause() == gateway::RegistrationReader::State::Complete)
        handOn(socket);
}

void TcpGatewayListener::handOn(QTcpSocket *socket)
{
    const auto it = m_pending.find(socket);
    // Both values are copied out before the erase destroys the reader. The socket's unread bytes
    // are appended afterwards, which keeps `rest` in the order of arrival.
    const QByteArray registration = it->second->reader.registration();
    QByteArray rest = it->second->reader.rest();
    m_pending.erase(it);
    socket->disconnect(this);
    rest += socket->readAll();
    const QString peer = PeerText(*socket);
    // This object's connections are gone by now, so an acceptor that returns true has the socket
    // to itself. On false it is still ours to abort and delete.
    if (m_acceptor && m_acceptor(registration, socket, peer, rest))
        return;
    socket->abort();
    socket->deleteLater();
    emit refused(registration, QString(), peer);
}

void TcpGatewayListener::refuse(QTcpSocket *socket, const QByteArray &registration, const QString &why)
{
    // Erasing first makes a second refusal of the same socket do nothing.
    if (m_pending.erase(socket) == 0)
        return;
    // Taken before abort(), since a socket that is no longer connected does not report its peer's
    // port.
    const QString peer = PeerText(*socket);
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    emit refused(registration, why, peer);
}


namespace {
QList<QByteArray> GatewayPassOver(const QByteArray &registration, QList<QByteArray> passOver)
{
    // Many gateways say their registration again as their heartbeat.
    passOver.append(registration);
    return passOver;
}
} // namespace

TcpGatewayTransport::TcpGatewayTransport(const QByteArray &registration, const QList<QByteArray> &passOver, QObject *parent)
    : GatewayTransport(parent), m_registration(registration), m_passOver(passOver),
      m_filter(GatewayPassOver(registration, passOver))
{
}

TcpGatewayTransport::~TcpGatewayTransport()
{
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        delete m_socket;
    }
}

void TcpGatewayTransport::setPassOver(const QList<QByteArray> &passOver)
{
    // An unchanged list leaves the filter in place, with whatever it has gathered so far.
    if (passOver == m_passOver)
        return;
    m_passOver = passOver;
    // The filter is about to be replaced, so its count moves into m_heartbeats and heartbeats()
    // keeps its running total.
    m_heartbeats += m_filter.passedOver();
    m_filter = gateway::HeartbeatFilter(GatewayPassOver(m_registration, passOver));
}

bool TcpGatewayTransport::attach(QObject *connection, const QByteArray &rest)
{
    auto *socket = qobject_cast<QTcpSocket *>(connection);
    if (!socket)
        return false;
    // Must be read before the old socket is aborted: the result tells the caller whether a live
    // connection was displaced.
    const bool replaced = hasConnection();
    if (m_socket) {
        // Without this, aborting the old socket would run onDisconnected() and report a drop
        // although a new connection is taking over.
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
    }
    socket->setParent(this);
    m_socket = socket;
    m_rest = rest;
    m_heartbeats += m_filter.passedOver();
    m_filter = gateway::HeartbeatFilter(GatewayPassOver(m_registration, m_passOver));
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    connect(socket, &QTcpSocket::readyRead, this, &Transport::readyRead);
    connect(socket, &QTcpSocket::disconnected, this, [this] { onDisconnected(); });
    connect(socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        if (m_socket && m_socket->state() != QAbstractSocket::ConnectedState)
            onDisconnected();
    });
    // When a live connection is replaced on an open line, m_open is still set and connected() is
    // not emitted again.
    if (m_wanted && !m_open) {
        m_open = true;
        emit connected();
    }
    // These bytes have already left the socket, so it will not signal them itself.
    if (!m_rest.isEmpty())
        emit readyRead();
    return replaced;
}

bool TcpGatewayTransport::hasConnection() const { return m_socket && m_socket->state() == QAbstractSocket::ConnectedState; }

QString TcpGatewayTransport::peer() const { return m_socket ? PeerText(*m_socket) : QString(); }

void TcpGatewayTransport::open()
{
    m_open = false;
    m_wanted = true;
    if (!hasConnection())
        return; // waits for the gateway
    // Told from the event loop, as a connection made would be.
    QTimer::singleShot(0, this, [this] {
        // Checked again because close(), a lost connection or attach() may have come between the
        // call and this turn of the event loop.
        if (m_wanted && !m_open && hasConnection()) {
            m_open = true;
            emit connected();
        }
    });
}

void TcpGatewayTransport::close()
{
    // The socket is kept, so a later open() can use the same connection without waiting for the
    // gateway to connect again.
    m_wanted = false;
    m_open = false;
}

bool TcpGatewayTransport::isOpen() const { return m_open && hasConnection(); }

bool TcpGatewayTransport::write(const QByteArray &frame)
{
    if (!isOpen() || frame.isEmpty())
        return false;
    m_filter.expect(frame);
    if (m_socket->write(frame) != frame.size())
        return false;
    // Out now, not at the next turn of the event loop: one wake-up less per request.
    m_socket->flush();
    return true;
}

QByteArray TcpGatewayTransport::readAll()
{
    if (!isOpen())
        return {};
    // The bytes handed over with the socket are older than anything still in it, so they go first,
    // and only once.
    QByteArray bytes = std::exchange(m_rest, {});
    bytes += m_socket->readAll();
    return m_filter.take(bytes);
}

void TcpGatewayTransport::clearInput()
{
    m_rest.clear();
    if (hasConnection())
        m_socket->readAll();
    m_filter.reset();
}

QString TcpGatewayTransport::name() const { return QStringLiteral("网关 %1").arg(gateway::PacketText(m_registration)); }

void TcpGatewayTransport::onDisconnected()
{
    if (!m_socket)
        return;
    // Done before dropped() is emitted, so a slot already sees no connection. It also clears
    // m_socket, which makes a second report of the same loss return early.
    dropConnection();
    if (!m_open)
        return;
    // m_wanted stays set, so the next attach() opens the line again and emits connected().
    m_open = false;
    emit dropped(QStringLiteral("网关关闭了连接"));
}

void TcpGatewayTransport::dropConnection()
{
    m_socket->disconnect(this);
    m_socket->deleteLater();
    m_socket = nullptr;
    m_rest.clear();
}
