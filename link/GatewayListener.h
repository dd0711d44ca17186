#pragma once
// Where gateways connect to us: a TCP server on one address and port that
// reads each new connection's registration (link/Gateway.h) and hands the
// connection, registered, to whoever knows the gateway. Until then a
// connection is only read: at most kMaxPending connections wait at once,
// each for kRegistrationMs and gateway::kMaxRegistrationBytes bytes; one
// beyond that, one too slow or too long, and one nobody knows is closed and
// told by refused().

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <memory>

class QTcpServer;
class QTcpSocket;

class GatewayListener : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxPending = 8;
    static constexpr int kRegistrationMs = 5000;

    // Takes a registered connection: true when it took `socket` (and with it
    // the bytes after the registration, `rest`), false when the gateway is
    // not known.
    using Acceptor = std::function<bool(const QByteArray &registration, QTcpSocket *socket, const QByteArray &rest)>;

    explicit GatewayListener(Acceptor acceptor, QObject *parent = nullptr);
    ~GatewayListener() override;

    // Listens on `address` (an IP address) and `port`; false with errorString().
    bool listen(const QString &address, quint16 port);
    quint16 port() const;
    QString errorString() const { return m_error; }
    int pending() const { return int(m_pending.size()); }

signals:
    // A connection closed before it was handed on. `registration`: what it
    // said (empty when it said nothing usable); `why`, in Chinese, empty when
    // the registration is one nobody knows; `peer`: "address:port".
    void refused(const QByteArray &registration, const QString &why, const QString &peer);

private:
    struct Pending;
    void onConnection();
    void onBytes(QTcpSocket *socket);
    void onQuiet(QTcpSocket *socket);
    void refuse(QTcpSocket *socket, const QByteArray &registration, const QString &why);
    void handOn(QTcpSocket *socket);

    Acceptor m_acceptor;
    QTcpServer *m_server;
    std::map<QTcpSocket *, std::unique_ptr<Pending>> m_pending;
    QString m_error;
};

// "127.0.0.1:50312" for a socket's far end (an IPv4 address without its IPv6 form).
QString PeerText(const QTcpSocket &socket);
