#pragma once
// Gateways that connect to us, over Qt Network (tq7140k_network and the
// module): the listener (GatewayListener) on a QTcpServer, and a line's
// transport (GatewayTransport) over the QTcpSocket the listener hands on.

#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <map>
#include <memory>

#include "link/Gateway.h"
#include "link/GatewayListener.h"
#include "link/GatewayTransport.h"

class QTcpServer;

class TcpGatewayListener : public GatewayListener {
public:
    explicit TcpGatewayListener(Acceptor acceptor, QObject *parent = nullptr);
    ~TcpGatewayListener() override;

    bool listen(const QString &address, quint16 port) override;
    quint16 port() const override;
    QString errorString() const override { return m_error; }
    int pending() const override { return int(m_pending.size()); }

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

class TcpGatewayTransport : public GatewayTransport {
public:
    TcpGatewayTransport(const QByteArray &registration, const QList<QByteArray> &passOver, QObject *parent = nullptr);
    ~TcpGatewayTransport() override;

    QByteArray registration() const override { return m_registration; }
    void setPassOver(const QList<QByteArray> &passOver) override;
    // `connection`: a QTcpSocket; anything else is refused (false, not taken).
    bool attach(QObject *connection, const QByteArray &rest) override;
    bool hasConnection() const override;
    QString peer() const override;
    int heartbeats() const override { return m_heartbeats + m_filter.passedOver(); }

    void open() override;
    void close() override;
    bool isOpen() const override;
    bool write(const QByteArray &frame) override;
    QByteArray readAll() override;
    void clearInput() override;
    // "网关 GW-HALL2-01".
    QString name() const override;

private:
    void onDisconnected();
    void dropConnection();

    QByteArray m_registration;
    QList<QByteArray> m_passOver;
    gateway::HeartbeatFilter m_filter;
    QPointer<QTcpSocket> m_socket;
    QByteArray m_rest;
    int m_heartbeats = 0;
    bool m_wanted = false;
    bool m_open = false;
};

// "127.0.0.1:50312" for a socket's far end (an IPv4 address without its IPv6 form).
QString PeerText(const QTcpSocket &socket);
