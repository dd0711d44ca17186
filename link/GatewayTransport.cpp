#include "link/GatewayTransport.h"

#include <QTimer>

#include "link/GatewayListener.h"

namespace {
QList<QByteArray> WithRegistration(const QByteArray &registration, QList<QByteArray> passOver)
{
    // Many gateways say their registration again as their heartbeat.
    passOver.append(registration);
    return passOver;
}
} // namespace

GatewayTransport::GatewayTransport(const QByteArray &registration, const QList<QByteArray> &passOver, QObject *parent)
    : Transport(parent), m_registration(registration), m_passOver(passOver),
      m_filter(WithRegistration(registration, passOver))
{
}

GatewayTransport::~GatewayTransport()
{
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        delete m_socket;
    }
}

void GatewayTransport::setPassOver(const QList<QByteArray> &passOver)
{
    if (passOver == m_passOver)
        return;
    m_passOver = passOver;
    m_heartbeats += m_filter.passedOver();
    m_filter = gateway::HeartbeatFilter(WithRegistration(m_registration, passOver));
}

bool GatewayTransport::attach(QTcpSocket *socket, const QByteArray &rest)
{
    const bool replaced = hasConnection();
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
    }
    socket->setParent(this);
    m_socket = socket;
    m_rest = rest;
    m_heartbeats += m_filter.passedOver();
    m_filter = gateway::HeartbeatFilter(WithRegistration(m_registration, m_passOver));
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    connect(socket, &QTcpSocket::readyRead, this, &Transport::readyRead);
    connect(socket, &QTcpSocket::disconnected, this, &GatewayTransport::onDisconnected);
    connect(socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        if (m_socket && m_socket->state() != QAbstractSocket::ConnectedState)
            onDisconnected();
    });
    if (m_wanted && !m_open) {
        m_open = true;
        emit connected();
    }
    if (!m_rest.isEmpty())
        emit readyRead();
    return replaced;
}

bool GatewayTransport::hasConnection() const { return m_socket && m_socket->state() == QAbstractSocket::ConnectedState; }

QString GatewayTransport::peer() const { return m_socket ? PeerText(*m_socket) : QString(); }

void GatewayTransport::open()
{
    m_open = false;
    m_wanted = true;
    if (!hasConnection())
        return; // waits for the gateway
    // Told from the event loop, as a connection made would be.
    QTimer::singleShot(0, this, [this] {
        if (m_wanted && !m_open && hasConnection()) {
            m_open = true;
            emit connected();
        }
    });
}

void GatewayTransport::close()
{
    m_wanted = false;
    m_open = false;
}

bool GatewayTransport::isOpen() const { return m_open && hasConnection(); }

bool GatewayTransport::write(const QByteArray &frame)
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

QByteArray GatewayTransport::readAll()
{
    if (!isOpen())
        return {};
    QByteArray bytes = std::exchange(m_rest, {});
    bytes += m_socket->readAll();
    return m_filter.take(bytes);
}

void GatewayTransport::clearInput()
{
    m_rest.clear();
    if (hasConnection())
        m_socket->readAll();
    m_filter.reset();
}

QString GatewayTransport::name() const { return QStringLiteral("网关 %1").arg(gateway::PacketText(m_registration)); }

void GatewayTransport::onDisconnected()
{
    if (!m_socket)
        return;
    dropConnection();
    if (!m_open)
        return;
    m_open = false;
    emit dropped(QStringLiteral("网关关闭了连接"));
}

void GatewayTransport::dropConnection()
{
    m_socket->disconnect(this);
    m_socket->deleteLater();
    m_socket = nullptr;
    m_rest.clear();
}
