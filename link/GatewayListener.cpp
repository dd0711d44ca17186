#include "link/GatewayListener.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include "link/Gateway.h"

struct GatewayListener::Pending {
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
    return QStringLiteral("[%1]:%2").arg(address.toString()).arg(socket.peerPort());
}

GatewayListener::GatewayListener(Acceptor acceptor, QObject *parent)
    : QObject(parent), m_acceptor(std::move(acceptor)), m_server(new QTcpServer(this))
{
    // No backlog of our own beyond what the pending limit allows.
    m_server->setMaxPendingConnections(kMaxPending);
    connect(m_server, &QTcpServer::newConnection, this, &GatewayListener::onConnection);
}

GatewayListener::~GatewayListener()
{
    for (auto &[socket, pending] : m_pending) {
        socket->disconnect(this);
        socket->abort();
    }
}

bool GatewayListener::listen(const QString &address, quint16 port)
{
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

quint16 GatewayListener::port() const { return m_server->serverPort(); }

void GatewayListener::onConnection()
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
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            if (m_pending.erase(socket) > 0)
                socket->deleteLater();
        });
        if (socket->bytesAvailable() > 0)
            onBytes(socket);
    }
}

void GatewayListener::onBytes(QTcpSocket *socket)
{
    const auto it = m_pending.find(socket);
    if (it == m_pending.end())
        return;
    Pending &p = *it->second;
    // Never more than the registration may take, whatever the gateway sends.
    const qint64 room = gateway::kMaxRegistrationBytes + 1 - p.reader.received();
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

void GatewayListener::onQuiet(QTcpSocket *socket)
{
    const auto it = m_pending.find(socket);
    if (it == m_pending.end())
        return;
    if (socket->bytesAvailable() > 0) {
        onBytes(socket);
        return;
    }
    if (it->second->reader.pause() == gateway::RegistrationReader::State::Complete)
        handOn(socket);
}

void GatewayListener::handOn(QTcpSocket *socket)
{
    const auto it = m_pending.find(socket);
    const QByteArray registration = it->second->reader.registration();
    QByteArray rest = it->second->reader.rest();
    m_pending.erase(it);
    socket->disconnect(this);
    rest += socket->readAll();
    if (m_acceptor && m_acceptor(registration, socket, rest))
        return;
    const QString peer = PeerText(*socket);
    socket->abort();
    socket->deleteLater();
    emit refused(registration, QString(), peer);
}

void GatewayListener::refuse(QTcpSocket *socket, const QByteArray &registration, const QString &why)
{
    if (m_pending.erase(socket) == 0)
        return;
    const QString peer = PeerText(*socket);
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    emit refused(registration, why, peer);
}
