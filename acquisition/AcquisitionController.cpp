/*
 * Sends temperature requests over the bus, singly or from the poll timer, and turns each result
 * into a TemperatureReading. Both kinds share submit(), whose callback stores the reading in
 * m_last, updates m_unlogged when the request is the logged one, and only then emits readingTaken,
 * so that slots see the new state. writeLogLine() later takes its text from m_unlogged.
 * startLogging() needs the same request as startLoop(), or the loop's readings do not reach the
 * log.
 */
#include "acquisition/AcquisitionController.h"

#include "acquisition/LogFile.h"

namespace acquisition {

AcquisitionController::AcquisitionController(bus::Bus &bus, QObject *parent) : QObject(parent), m_bus(bus)
{
    qRegisterMetaType<acquisition::TemperatureReading>();
    connect(&m_poll, &VbTimer::Timer, this, &AcquisitionController::onPollTick);
}

void AcquisitionController::readOnce(const RequestValues &request) { submit(request, false); }

void AcquisitionController::startLoop(const RequestValues &request, int periodMs)
{
    m_loopRequest = request;
    m_tickPending = false;
    m_poll.setInterval(periodMs);
    m_poll.setEnabled(true);
}

void AcquisitionController::stopLoop()
{
    m_poll.setEnabled(false);
    m_tickPending = false;
}

void AcquisitionController::onPollTick()
{
    // Ticks do not pile up. With a period of 1000 ms and a reply that takes 3500 ms, the tick at
    // 1000 sends, those at 2000, 3000 and 4000 only set the flag, and the reply at 4500 starts one
    // new reading.
    if (m_loopReadOut) {
        m_tickPending = true;
        return;
    }
    emit ticked();
    submit(m_loopRequest, true);
}

void AcquisitionController::submit(const RequestValues &request, bool fromLoop)
{
    if (fromLoop)
        m_loopReadOut = true;
    emit readingQueued();
    const QByteArray frame = message::temperature_read::Frame(request);
    m_bus.submit(bus::RegisterRead(frame), this, [this, request, fromLoop](const bus::Result &result) {
        TemperatureReading reading;
        reading.time = result.time;
        reading.port = result.port;
        reading.request = request;
        reading.outcome = result.outcome;
        if (result.valid())
            reading.decoded = message::temperature_read::Decode(result.reply, request, QLocale());
        else
            reading.failure = bus::FailureText(result);
        m_last = reading;
        // The log has no station or register column: only the logged
        // request's readings go into it, and only while the latest one holds.
        if (request == m_logRequest) {
            if (reading.valid())
                m_unlogged = reading;
            else
                m_unlogged.reset();
        }
        if (fromLoop)
            m_loopReadOut = false;
        emit readingTaken(reading);
        // m_loopReadOut has to be false by now, otherwise onPollTick() would only set the flag
        // again and send nothing.
        if (fromLoop && m_tickPending && m_poll.isTicking()) {
            m_tickPending = false;
            onPollTick();
        }
    });
}

void AcquisitionController::startLogging(const QString &path, int periodMs, const RequestValues &request)
{
    m_logPath = path;
    m_logRequest = request;
    // Only readings completed from now on go into the log.
    m_unlogged.reset();
    m_log.setInterval(periodMs);
    m_log.setEnabled(true);
    m_logging = true;
    emit loggingChanged(true);
}

void AcquisitionController::stopLogging()
{
    m_log.setEnabled(false);
    const bool was = m_logging;
    m_logging = false;
    if (was)
        emit loggingChanged(false);
}

bool AcquisitionController::current() const
{
    const bus::PortId now = m_bus.port();
    return m_last && m_last->valid() && now.session != 0 && m_last->port == now;
}

void AcquisitionController::forget()
{
    m_unlogged.reset();
    // This makes valid(), and with it current(), false, while last() still returns the old values.
    if (m_last)
        m_last->outcome = bus::Outcome::Cancelled;
}

QString AcquisitionController::writeLogLine(const QDateTime &now)
{
    const bus::PortId port = m_bus.port();
    QString temperatures;
    if (m_unlogged && port.session != 0 && m_unlogged->port == port)
        temperatures = m_unlogged->decoded.logText;
    const QString failure =
        logfile::AppendRecord(m_logPath, logfile::LogLine(logfile::TimeStamp(now, QLocale()), temperatures));
    // A reading is logged once; the next line waits for a new one.
    if (failure.isEmpty())
        m_unlogged.reset();
    // After a failure m_unlogged is kept, so the next line can still carry that reading.
    return failure;
}

} // namespace acquisition
