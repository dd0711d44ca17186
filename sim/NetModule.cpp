/*
 * Serves the modules of a PtyModule to TCP clients on the loopback interface. Each accepted socket
 * gets an entry in m_clients that holds its unfinished bytes; onReadable cuts whole requests out
 * of that buffer, answer puts each one to the modules, and send writes what comes back. The Module
 * objects are the ones the terminal uses, so faults and coefficients are shared with it. An entry
 * in m_clients is what makes a socket live: the request loops and the late-reply timer look for it
 * before they go on.
 */
#include "sim/NetModule.h"

#include "sim/PtyModule.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace sim {

namespace {

std::uint8_t byteAt(const QByteArray &bytes, qsizetype i) { return static_cast<std::uint8_t>(bytes[i]); }

// Transaction id, protocol 0, length, then the unit id and PDU as given.
QByteArray Mbap(int transaction, const QByteArray &unitAndPdu)
{
    // Numbers go high byte first. Transaction 0x0102 with the five bytes 02 03 02 12 34 becomes 01
    // 02 00 00 00 05 02 03 02 12 34; the length field counts the unit id as well as the PDU.
    QByteArray adu;
    adu.append(static_cast<char>((transaction >> 8) & 0xFF));
    adu.append(static_cast<char>(transaction & 0xFF));
    adu.append('\0');
    adu.append('\0');
    adu.append(static_cast<char>((unitAndPdu.size() >> 8) & 0xFF));
    adu.append(static_cast<char>(unitAndPdu.size() & 0xFF));
    adu.append(unitAndPdu);
    return adu;
}

qint64 NowMs()
{
    // One monotonic time base for the whole process, started by the first call. Only differences
    // between its values mean anything.
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.elapsed();
}

} // namespace

NetModule::NetModule(PtyModule &line, Framing framing, QObject *parent)
    : QObject(parent), m_line(line), m_framing(framing), m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &NetModule::onConnection);
}

NetModule::~NetModule() { close(); }

bool NetModule::listen(quint16 port)
{
    if (!m_server->listen(QHostAddress::LocalHost, port)) {
        m_error = m_server->errorString();
        return false;
    }
    return true;
}

quint16 NetModule::port() const { return m_server->serverPort(); }

void NetModule::dropConnections()
{
    // The keys are copied because the map is emptied first. Detaching our handlers before abort()
    // keeps the disconnected handler from running for a socket that is already being disposed of
    // here.
    const QList<QTcpSocket *> sockets = m_clients.keys();
    m_clients.clear();
    for (QTcpSocket *socket : sockets) {
        socket->disconnect(this);
        socket->abort();
        // Deferred, since this may be called from a slot while a function further up the stack
        // still uses the socket.
        socket->deleteLater();
    }
}

void NetModule::close()
{
    m_server->close();
    dropConnections();
}

void NetModule::onConnection()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        m_clients.insert(socket, Client{});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_clients.remove(socket);
            socket->deleteLater();
        });
    }
}

void NetModule::onReadable(QTcpSocket *socket)
{
    const auto it = m_clients.find(socket);
    if (it == m_clients.end())
        return;
    const QByteArray bytes = socket->readAll();
    emit bytesReceived(bytes);
    Client &client = *it;
    const qint64 now = NowMs();
    // Bytes after a pause of a second start afresh, as a line's silence would.
    if (now - client.lastMs > 1000)
        client.buffer.clear();
    // The pause is measured from the last chunk, not from the start of the request: pieces
    // arriving at 0, 900 and 1800 ms still join up, while a gap of 1001 ms discards what came
    // before it.
    client.lastMs = now;
    client.buffer += bytes;
    if (m_framing == Framing::Rtu) {
        // The frames' lengths follow from their first bytes, as on the line.
        while (!client.buffer.isEmpty()) {
            const int length = FrameAssembler::RequestLength(client.buffer);
            if (length == 0 || client.buffer.size() < length)
                break;
            const QByteArray frame = client.buffer.left(length);
            // The request leaves the buffer before it is answered. A slot on replySent may drop
            // the connections, and then the client reference is dangling, hence the check before
            // the next turn of the loop.
            client.buffer.remove(0, length);
            answer(socket, frame, -1);
            if (!m_clients.contains(socket))
                return;
        }
        return;
    }
    while (client.buffer.size() >= 7) {
        const int transaction = byteAt(client.buffer, 0) << 8 | byteAt(client.buffer, 1);
        const int protocol = byteAt(client.buffer, 2) << 8 | byteAt(client.buffer, 3);
        const int length = byteAt(client.buffer, 4) << 8 | byteAt(client.buffer, 5);
        // The length covers at least a unit id and a function code, and at most 254 bytes, which
        // with a two-byte CRC fill the 256 bytes of the longest RTU frame.
        if (protocol != 0 || length < 2 || length > 254) {
            client.buffer.clear(); // not Modbus TCP: a gateway drops it
            return;
        }
        if (client.buffer.size() < 6 + length)
            return;
        // Modules take RTU frames, so the CRC that Modbus TCP leaves out is added here. With a
        // length field of 6, the request occupies 12 bytes of the buffer and the module gets 8.
        QByteArray frame = WithCrc(client.buffer.mid(6, length));
        client.buffer.remove(0, 6 + length);
        answer(socket, frame, transaction);
        if (!m_clients.contains(socket))
            return;
    }
}

void NetModule::answer(QTcpSocket *socket, const QByteArray &frame, int transaction)
{
    for (Module *module : m_line.modules()) {
        QByteArray reply = module->handle(frame);
        if (reply.isEmpty())
            continue;
        // A gateway sends the unit id and PDU of what the line brought; a
        // reply cut shorter than a CRC is noise it sends as it is.
        if (transaction >= 0)
            reply = Mbap(transaction, reply.size() > 2 ? reply.first(reply.size() - 2) : reply);
        const Fault fault = module->fault();
        if (fault.kind == FaultKind::Late && fault.param > 0) {
            // The reply is complete, transaction id included, before the wait begins, so later
            // requests cannot alter it. The QPointer covers a socket deleted meanwhile, the map
            // lookup one that is dropped but not yet deleted.
            QTimer::singleShot(fault.param, this, [this, socket = QPointer<QTcpSocket>(socket), reply] {
                if (socket && m_clients.contains(socket))
                    send(socket, reply);
            });
        } else {
            send(socket, reply);
        }
    }
}

void NetModule::send(QTcpSocket *socket, const QByteArray &bytes)
{
    emit replySent(bytes);
    socket->write(bytes);
}

} // namespace sim
