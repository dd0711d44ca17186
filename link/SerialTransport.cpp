#include "link/SerialTransport.h"

#include <QStringList>

namespace serialline {

std::optional<LineSettings> Parse(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 4)
        return std::nullopt;
    LineSettings s;
    bool ok = false;
    s.baud = parts[0].trimmed().toInt(&ok);
    if (!ok || s.baud <= 0)
        return std::nullopt;
    const QString parity = parts[1].trimmed().toUpper();
    if (parity == QLatin1String("N"))
        s.parity = QSerialPort::NoParity;
    else if (parity == QLatin1String("E"))
        s.parity = QSerialPort::EvenParity;
    else if (parity == QLatin1String("O"))
        s.parity = QSerialPort::OddParity;
    else if (parity == QLatin1String("M"))
        s.parity = QSerialPort::MarkParity;
    else if (parity == QLatin1String("S"))
        s.parity = QSerialPort::SpaceParity;
    else
        return std::nullopt;
    const int data = parts[2].trimmed().toInt(&ok);
    if (!ok || data < 5 || data > 8)
        return std::nullopt;
    s.dataBits = static_cast<QSerialPort::DataBits>(data);
    const QString stop = parts[3].trimmed();
    if (stop == QLatin1String("1"))
        s.stopBits = QSerialPort::OneStop;
    else if (stop == QLatin1String("1.5"))
        s.stopBits = QSerialPort::OneAndHalfStop;
    else if (stop == QLatin1String("2"))
        s.stopBits = QSerialPort::TwoStop;
    else
        return std::nullopt;
    return s;
}

} // namespace serialline

SerialTransport::SerialTransport(QObject *parent) : Transport(parent)
{
    connect(&m_port, &QSerialPort::readyRead, this, &Transport::readyRead);
    connect(&m_port, &QSerialPort::errorOccurred, this, &SerialTransport::onError);
}

SerialTransport::~SerialTransport()
{
    // Closing here, not in ~QSerialPort, keeps errorOccurred from reaching a
    // half-destroyed object.
    m_port.disconnect(this);
    m_port.close();
}

void SerialTransport::setLine(const serialline::LineSettings &line)
{
    m_line = line;
    if (!m_port.isOpen())
        return;
    m_port.setBaudRate(line.baud);
    m_port.setParity(line.parity);
    m_port.setDataBits(line.dataBits);
    m_port.setStopBits(line.stopBits);
}

bool SerialTransport::openNow()
{
    m_closingLost = false;
    m_port.setBaudRate(m_line.baud);
    m_port.setParity(m_line.parity);
    m_port.setDataBits(m_line.dataBits);
    m_port.setStopBits(m_line.stopBits);
    m_port.setFlowControl(QSerialPort::NoFlowControl);
    return m_port.open(QIODevice::ReadWrite);
}

void SerialTransport::open()
{
    close();
    if (openNow())
        emit connected();
    else
        emit connectFailed(m_port.errorString());
}

void SerialTransport::close()
{
    m_closingLost = false;
    if (m_port.isOpen())
        m_port.close();
}

bool SerialTransport::write(const QByteArray &bytes)
{
    if (!m_port.isOpen() || m_port.write(bytes) != bytes.size())
        return false;
    // Handed to the device now, without blocking: a request is short, and
    // otherwise it waits a turn of the event loop for the port to say it
    // is writable. The port then still waits to hear that it is writable,
    // only to find nothing left to write: a second flush, with everything
    // handed over, ends that wait, which would otherwise cost a turn of the
    // event loop for every request while its reply is on its way.
    if (m_port.flush() && m_port.bytesToWrite() == 0)
        m_port.flush();
    return true;
}

void SerialTransport::clearInput()
{
    if (!m_port.isOpen())
        return;
    m_port.clear(QSerialPort::Input);
    m_port.readAll();
}

void SerialTransport::onError(QSerialPort::SerialPortError error)
{
    // A vanished device makes QSerialPort report ReadError over and over
    // while it still claims to be open; close at the first one.
    if (error != QSerialPort::ReadError && error != QSerialPort::ResourceError)
        return;
    if (!m_port.isOpen() || m_closingLost)
        return;
    // Closed from the event loop, not inside QSerialPort's own read handler,
    // which goes on reading after it reports the error.
    m_closingLost = true;
    const QString why = m_port.errorString();
    QMetaObject::invokeMethod(this, [this, why] { closeLost(why); }, Qt::QueuedConnection);
}

void SerialTransport::closeLost(const QString &why)
{
    // An open or close since the error has settled it already.
    if (!m_closingLost)
        return;
    m_closingLost = false;
    if (!m_port.isOpen())
        return;
    m_port.close();
    emit dropped(why);
}
