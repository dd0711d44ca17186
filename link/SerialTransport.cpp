#include "link/SerialTransport.h"

#include <QStringList>

#include <algorithm>
#include <iterator>
#include <utility>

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
    static constexpr std::pair<char, QSerialPort::Parity> kParities[] = {
        {'N', QSerialPort::NoParity},   {'E', QSerialPort::EvenParity}, {'O', QSerialPort::OddParity},
        {'M', QSerialPort::MarkParity}, {'S', QSerialPort::SpaceParity}};
    const QString parity = parts[1].trimmed().toUpper();
    const auto p = std::find_if(std::begin(kParities), std::end(kParities), [&parity](const auto &entry) {
        return parity == QLatin1Char(entry.first);
    });
    if (p == std::end(kParities))
        return std::nullopt;
    s.parity = p->second;
    const int data = parts[2].trimmed().toInt(&ok);
    if (!ok || data < 5 || data > 8)
        return std::nullopt;
    s.dataBits = static_cast<QSerialPort::DataBits>(data);
    static constexpr std::pair<QLatin1StringView, QSerialPort::StopBits> kStopBits[] = {
        {QLatin1StringView("1"), QSerialPort::OneStop},
        {QLatin1StringView("1.5"), QSerialPort::OneAndHalfStop},
        {QLatin1StringView("2"), QSerialPort::TwoStop}};
    const QString stop = parts[3].trimmed();
    const auto b = std::find_if(std::begin(kStopBits), std::end(kStopBits),
                                [&stop](const auto &entry) { return stop == entry.first; });
    if (b == std::end(kStopBits))
        return std::nullopt;
    s.stopBits = b->second;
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
    if (m_port.isOpen())
        applyLine();
}

void SerialTransport::applyLine()
{
    m_port.setBaudRate(m_line.baud);
    m_port.setParity(m_line.parity);
    m_port.setDataBits(m_line.dataBits);
    m_port.setStopBits(m_line.stopBits);
}

bool SerialTransport::openNow()
{
    m_closingLost = false;
    applyLine();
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
