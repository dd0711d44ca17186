#pragma once
// The simulated line on the network, on 127.0.0.1, beside its
// pseudo-terminal: the modules of a PtyModule answer requests that come over
// TCP, as behind a serial device server (Framing::Rtu: RTU frames with their
// CRC, as ser2net passes them) or a Modbus TCP gateway (Framing::Mbap: MBAP
// header, no CRC; the reply carries the request's transaction id). Faults
// act as on the terminal; a late reply goes out late with the transaction id
// of its own request. The MBAP code here is the simulator's own, so the
// tool's is checked against an independent one.
//
//     sim::PtyModule line(dir.path(), 12);
//     sim::NetModule server(line, sim::NetModule::Framing::Mbap);
//     QVERIFY(line.start() && server.listen());
//     // modbus-tcp://127.0.0.1:<server.port()>

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

class QTcpServer;
class QTcpSocket;

namespace sim {

class PtyModule;

class NetModule : public QObject {
    Q_OBJECT
public:
    enum class Framing { Rtu, Mbap };

    NetModule(PtyModule &line, Framing framing, QObject *parent = nullptr);
    ~NetModule() override;

    // Listens on 127.0.0.1:port (0: a free port the system picks); false with
    // errorString() when it cannot.
    bool listen(quint16 port = 0);
    quint16 port() const;
    QString errorString() const { return m_error; }
    // Every connection is closed (a gateway restarting); the server listens on.
    void dropConnections();
    // Stops listening and closes every connection.
    void close();
    int connections() const { return static_cast<int>(m_clients.size()); }

signals:
    // What came over a connection and what went back, bytes as on the wire.
    void bytesReceived(const QByteArray &bytes);
    void replySent(const QByteArray &bytes);

private:
    struct Client {
        QByteArray buffer;
        qint64 lastMs = 0;
    };
    void onConnection();
    void onReadable(QTcpSocket *socket);
    // The replies of every module to one RTU frame, sent on `socket`; for
    // Mbap wrapped under `transaction`.
    void answer(QTcpSocket *socket, const QByteArray &frame, int transaction);
    void send(QTcpSocket *socket, const QByteArray &bytes);

    PtyModule &m_line;
    Framing m_framing;
    QTcpServer *m_server;
    QHash<QTcpSocket *, Client> m_clients;
    QString m_error;
};

} // namespace sim
