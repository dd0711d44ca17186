#pragma once
// The temperature reading and the log, without a window: single readings,
// the polling loop (Timer1) and the timed log (Timer2). Every reading is a
// value (time, port, station, request, outcome, decoded words); the boxes,
// the summary line, the chart and the log are all drawn from it, never from
// each other.

#include <QDateTime>
#include <QLocale>
#include <QObject>
#include <optional>

#include "app/VbTimer.h"
#include "bus/Bus.h"
#include "messages/TemperatureRead.h"

namespace acquisition {

struct TemperatureReading {
    QDateTime time;                // when the outcome was known
    bus::PortId port;              // the port the request went out on
    RequestValues request;         // station, function, first register, count
    bus::Outcome outcome = bus::Outcome::NoReply;
    QString failure;               // why there is no value, in the status line's words
    message::temperature_read::Decoded decoded; // empty unless valid

    bool valid() const { return outcome == bus::Outcome::Valid; }
};

class AcquisitionController : public QObject {
    Q_OBJECT
public:
    explicit AcquisitionController(bus::Bus &bus, QObject *parent = nullptr);

    // Timer1 paces the loop, Timer2 the log.
    VbTimer *pollTimer() { return &m_poll; }
    VbTimer *logTimer() { return &m_log; }

    // One reading of `request` (already checked), queued behind whatever is out.
    void readOnce(const RequestValues &request);
    // The loop reads `request`, as it was when the loop was started, every
    // `periodMs`. A tick while the loop's own reading is still out makes
    // one reading once that ends, however many fell meanwhile.
    void startLoop(const RequestValues &request, int periodMs);
    void stopLoop();

    // The log goes to `path` every `periodMs`, with the readings of
    // `request` (the loop's, started with it).
    void startLogging(const QString &path, int periodMs, const RequestValues &request);
    void stopLogging();
    // Between startLogging() and stopLogging().
    bool logging() const { return m_logging; }
    QString logPath() const { return m_logPath; }
    void setLogPath(const QString &path) { m_logPath = path; }

    // Writes one log line now: the time stamp and the channels of the logged
    // request's reading completed since the last line on the port open now
    // ("n#:value", channel n from register n-1 of a function-3 read), else
    // the time stamp alone; alone too when that request's latest reading
    // failed. Returns why the line could not be written, empty when it was.
    QString writeLogLine(const QDateTime &now);

    // The last reading, valid or not.
    const std::optional<TemperatureReading> &last() const { return m_last; }
    // Whether the last reading is the module's word on the port open now.
    bool current() const;
    // The port was switched, closed or lost: nothing read so far is current.
    void forget();

signals:
    // A reading was handed to the bus (the boxes wait for it).
    void readingQueued();
    // A loop tick runs its reading.
    void ticked();
    // Every reading's outcome, exactly once.
    void readingTaken(const acquisition::TemperatureReading &reading);
    // The log started or stopped ("存储数据" shows it).
    void loggingChanged(bool on);

private:
    void onPollTick();
    void submit(const RequestValues &request, bool fromLoop);

    bus::Bus &m_bus;
    VbTimer m_poll;
    VbTimer m_log;
    RequestValues m_loopRequest;
    bool m_loopReadOut = false;
    bool m_tickPending = false;
    QString m_logPath;
    bool m_logging = false;
    RequestValues m_logRequest;
    std::optional<TemperatureReading> m_last;
    // The logged request's reading the next log line may carry; taken by
    // that line, dropped when a later reading of that request fails.
    std::optional<TemperatureReading> m_unlogged;
};

} // namespace acquisition

Q_DECLARE_METATYPE(acquisition::TemperatureReading)
