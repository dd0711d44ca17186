#pragma once
// The serial port as a Transport: a device path, its line settings and the
// bytes both ways through QSerialPort. Unlike a network connection a device
// opens at once, so SerialLink calls openNow() and reads why it failed from
// openError() (OpenFailure sorts it); open() is the same, told through
// connected() or connectFailed() before it returns.
//
// A device that vanishes while open (a USB adapter pulled out, the far end of
// a pseudo-terminal gone) is closed from the event loop and told once by
// dropped(). clearInput() empties the device's own input too (tcflush): bytes
// the device holds and the port has not read yet go with the rest.

#include <QByteArray>
#include <QSerialPort>
#include <QString>
#include <optional>

#include "link/Transport.h"

namespace serialline {

struct LineSettings {
    qint32 baud = 0;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;
};

// "baud,parity,data,stop", e.g. "19200,N,8,1" (parity N, E, O, M or S; 5 to 8
// data bits; 1, 1.5 or 2 stop bits); nothing for any other text.
std::optional<LineSettings> Parse(const QString &text);

} // namespace serialline

class SerialTransport : public Transport {
    Q_OBJECT
public:
    explicit SerialTransport(QObject *parent = nullptr);
    ~SerialTransport() override;

    // The device the next open opens.
    void setDevice(const QString &path) { m_port.setPortName(path); }
    // Kept for the next open, and applied at once to an open port.
    void setLine(const serialline::LineSettings &line);
    // Only the rate, as a borrower changes it; false when refused.
    bool setBaudRate(qint32 baud) { return m_port.setBaudRate(baud); }

    // Opens the device with the line settings; false when it did not open
    // (openError, errorString tell why). Raises nothing.
    bool openNow();
    QSerialPort::SerialPortError openError() const { return m_port.error(); }
    QString errorString() const { return m_port.errorString(); }

    void open() override;
    void close() override;
    bool isOpen() const override { return m_port.isOpen(); }
    // Any bytes, unchanged; false when closed or not all were taken.
    bool write(const QByteArray &bytes) override;
    QByteArray readAll() override { return m_port.readAll(); }
    void clearInput() override;
    // Drops what was written and has not gone out yet.
    void clearOutput() { m_port.clear(QSerialPort::Output); }
    QString name() const override { return m_port.portName(); }

private:
    // The kept line settings onto the port, open or about to open.
    void applyLine();
    void onError(QSerialPort::SerialPortError error);
    void closeLost(const QString &why);

    QSerialPort m_port;
    serialline::LineSettings m_line;
    bool m_closingLost = false;
};
