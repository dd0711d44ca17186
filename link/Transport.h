#pragma once
// What carries the bus master's frames to a line and its replies back, under
// SerialLink: the serial port (SerialTransport), a TCP connection to a serial
// device server (RtuTcpTransport) or to a Modbus TCP gateway
// (ModbusTcpTransport). Every transport takes and gives whole RTU frames with
// their CRC, so the bus master above checks replies the same way whatever
// carries them.
//
// Opening is asynchronous: open() starts it, and connected() or
// connectFailed() tells how it went. An open connection that drops raises
// dropped(). Nothing here waits; SerialLink decides when to try again.

#include <QByteArray>
#include <QObject>
#include <QString>

class Transport : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Starts opening; a transport open or opening is closed first.
    virtual void open() = 0;
    // Closes at once; raises nothing.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // Sends one RTU frame (station, PDU, CRC); false when closed or refused.
    virtual bool write(const QByteArray &frame) = 0;
    // The RTU bytes received since the last call.
    virtual QByteArray readAll() = 0;
    // Drops whatever was received and not taken.
    virtual void clearInput() = 0;
    // Whether a reply is matched to its request by the transport itself, so
    // that a late reply can never pass as another request's (Modbus TCP's
    // transaction id).
    virtual bool matchesReplies() const { return false; }
    // The endpoint text, e.g. "rtu-tcp://192.168.1.50:4001".
    virtual QString name() const = 0;

signals:
    void readyRead();
    void connected();
    // The open did not succeed; why, in Chinese.
    void connectFailed(const QString &why);
    // The open connection was closed by the far end or failed; why, in Chinese.
    void dropped(const QString &why);
};
