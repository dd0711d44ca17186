#pragma once
// RTU frames with their CRC over a TCP connection: a serial device server in
// "TCP server" mode, or ser2net, passes the bytes to the RS-485 line as they
// are. The host name is looked up by QTcpSocket without blocking; an open
// that takes longer than kConnectTimeoutMs fails.

#include <QTcpSocket>
#include <QTimer>

#include "link/Endpoint.h"
#include "link/Transport.h"

class RtuTcpTransport : public Transport {
    Q_OBJECT
public:
    static constexpr int kConnectTimeoutMs = 5000;
    // The most clearInput() drops of what the system holds unread.
    static constexpr int kMaxDroppedUnread = 64 * 1024;

    explicit RtuTcpTransport(const endpoint::Endpoint &where, QObject *parent = nullptr);
    ~RtuTcpTransport() override;

    void open() override;
    void close() override;
    bool isOpen() const override;
    bool write(const QByteArray &frame) override;
    QByteArray readAll() override;
    // Drops what Qt holds and what the system holds unread for the socket.
    void clearInput() override;
    QString name() const override { return endpoint::Format(m_where); }

protected:
    // What goes on the connection for one RTU frame; empty: refused.
    virtual QByteArray encode(const QByteArray &frame) { return frame; }
    // The RTU bytes in what came (which may end part-way through a unit).
    virtual QByteArray decode(const QByteArray &bytes) { return bytes; }
    // Drops what was received and not yet handed up; `newConnection`: a fresh
    // connection, nothing of the old one is waited for any more.
    virtual void reset(bool newConnection) { Q_UNUSED(newConnection); }

private:
    void onConnected();
    void onError(QAbstractSocket::SocketError error);
    void onDisconnected();
    void onTimeout();
    QString errorText() const;
    void dropUnread();

    endpoint::Endpoint m_where;
    QTcpSocket m_socket;
    QTimer m_connectTimer;
    bool m_open = false;
};
