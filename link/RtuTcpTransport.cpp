#include "link/RtuTcpTransport.h"

#ifdef Q_OS_WIN
#include <winsock2.h>
using NativeSocket = SOCKET;
#else
#include <sys/socket.h>
using NativeSocket = int;
#endif

RtuTcpTransport::RtuTcpTransport(const endpoint::Endpoint &where, QObject *parent) : Transport(parent), m_where(where)
{
    m_connectTimer.setSingleShot(true);
    m_connectTimer.setInterval(kConnectTimeoutMs);
    connect(&m_connectTimer, &QTimer::timeout, this, &RtuTcpTransport::onTimeout);
    connect(&m_socket, &QTcpSocket::connected, this, &RtuTcpTransport::onConnected);
    connect(&m_socket, &QTcpSocket::errorOccurred, this, &RtuTcpTransport::onError);
    connect(&m_socket, &QTcpSocket::disconnected, this, &RtuTcpTransport::onDisconnected);
    connect(&m_socket, &QTcpSocket::readyRead, this, &Transport::readyRead);
}

RtuTcpTransport::~RtuTcpTransport()
{
    m_socket.disconnect(this);
    m_socket.abort();
}

void RtuTcpTransport::open()
{
    close();
    reset(true);
    m_connectTimer.start();
    // Looks the name up on Qt's own thread: the event loop goes on.
    m_socket.connectToHost(m_where.host, m_where.port);
}

void RtuTcpTransport::close()
{
    m_connectTimer.stop();
    m_open = false;
    m_socket.abort();
}

bool RtuTcpTransport::isOpen() const { return m_open && m_socket.state() == QAbstractSocket::ConnectedState; }

bool RtuTcpTransport::write(const QByteArray &frame)
{
    if (!isOpen())
        return false;
    const QByteArray unit = encode(frame);
    if (unit.isEmpty() || m_socket.write(unit) != unit.size())
        return false;
    // Out now, not at the next turn of the event loop: one wake-up less per request.
    m_socket.flush();
    return true;
}

QByteArray RtuTcpTransport::readAll()
{
    if (!isOpen())
        return {};
    return decode(m_socket.readAll());
}

void RtuTcpTransport::clearInput()
{
    if (isOpen()) {
        m_socket.readAll();
        dropUnread();
    }
    reset(false);
}

void RtuTcpTransport::dropUnread()
{
    // Qt reads the socket only when the event loop tells it to; bytes that
    // came meanwhile are still the system's. Qt's sockets never block, so
    // this reads until nothing is left, and no more than one buffer's worth
    // from a far end that keeps sending.
    const qintptr fd = m_socket.socketDescriptor();
    if (fd < 0)
        return;
    char scrap[1024];
    for (int n = 0; n < kMaxDroppedUnread; n += static_cast<int>(sizeof scrap)) {
        // Nothing left, the far end closed or an error: Qt finds the last
        // two itself at its next read.
        if (::recv(static_cast<NativeSocket>(fd), scrap, sizeof scrap, 0) <= 0)
            return;
    }
}

void RtuTcpTransport::onConnected()
{
    m_connectTimer.stop();
    m_open = true;
    // Frames are small and each waits for its answer: no Nagle delay.
    m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_socket.setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    emit connected();
}

QString RtuTcpTransport::errorText() const
{
    switch (m_socket.error()) {
    case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("对方拒绝连接（该端口没有服务在听）");
    case QAbstractSocket::RemoteHostClosedError:
        return QStringLiteral("对方关闭了连接");
    case QAbstractSocket::HostNotFoundError:
        return QStringLiteral("找不到主机 %1").arg(m_where.host);
    case QAbstractSocket::SocketTimeoutError:
        return QStringLiteral("连接超时");
    case QAbstractSocket::NetworkError:
        return QStringLiteral("网络错误（%1）").arg(m_socket.errorString());
    default:
        return m_socket.errorString();
    }
}

void RtuTcpTransport::onError(QAbstractSocket::SocketError)
{
    const QString why = errorText();
    if (m_open) {
        m_open = false;
        m_socket.abort();
        emit dropped(why);
        return;
    }
    if (!m_connectTimer.isActive())
        return; // closed meanwhile
    m_connectTimer.stop();
    m_socket.abort();
    emit connectFailed(why);
}

void RtuTcpTransport::onDisconnected()
{
    if (!m_open)
        return;
    m_open = false;
    emit dropped(QStringLiteral("对方关闭了连接"));
}

void RtuTcpTransport::onTimeout()
{
    m_socket.abort();
    emit connectFailed(QStringLiteral("%1 秒内没有连上").arg(kConnectTimeoutMs / 1000));
}
