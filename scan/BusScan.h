#pragma once
// Finding a module whose station and baud rate are unknown: for each baud
// rate, each station is asked for register 0 (function 3, count 1), one probe
// at a time through the bus master, at that rate for that probe only. A
// reply that passes the reply checks, a normal one or an exception, is a
// module found; damaged bytes are noise, silence is nobody. A probe ends as
// soon as its reply is complete, or after the request's wire time and the
// reply time-out of its rate.
//
// The scan is one batch: it holds the batch gate while it runs, so no other
// batch starts, and the window starts it only when nothing else is out on the
// bus. When it ends the bus puts the line back on the port's own rate.

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <cstdint>

#include "bus/Bus.h"
#include "bus/LineTiming.h"
#include "link/ReplyCheck.h"

namespace control {
class BatchGate;
}

namespace scan {

using bus::FrameGapMs;
using bus::WireMs;

inline constexpr int kFirstScanStation = 1;
inline constexpr int kLastScanStation = 247;
inline constexpr int kMinReplyTimeoutMs = 10;
inline constexpr int kMaxReplyTimeoutMs = 1000;

// The name the scan holds the batch gate under (and the dialog's title).
inline const QString &ScanName()
{
    static const QString name = QStringLiteral("查找模块");
    return name;
}

// The reply time-out of one probe at `baud` when the operator does not set
// one: 60 ms at 19200 and faster, 100 ms at 9600, longer at slower rates.
int DefaultReplyTimeoutMs(int baud);

struct ScanRate {
    int baud = 19200;
    int replyTimeoutMs = 60;
};

struct ScanPlan {
    int firstStation = kFirstScanStation;
    int lastStation = kLastScanStation;
    QList<ScanRate> rates;  // scanned in this order
    bool stopAtFirst = false;
};

// What keeps a plan from running, in words for the operator; empty when none.
QString PlanProblem(const ScanPlan &plan);
int ProbeCount(const ScanPlan &plan);
// How long the plan takes when nobody answers, in ms.
qint64 SilentScanMs(const ScanPlan &plan);

// The probe of `station` at `rate`: a read of register 0, count 1, at the
// rate's baud; its reply time-out runs from the last byte sent. After a
// silent probe the line has been quiet far longer than a frame gap, and the
// bus keeps that gap after any bytes it heard, so no guard is added. The
// window does not show the probes (the dialog does).
bus::Transaction ProbeTransaction(int station, const ScanRate &rate);

struct ScanHit {
    int station = 0;
    int baud = 0;
    modbus::ReplyStatus status = modbus::ReplyStatus::Valid;  // Valid or Exception
    std::uint16_t firstWord = 0;                              // register 0 (channel 1); Valid only
    std::uint8_t exceptionCode = 0;                           // Exception only
    QByteArray reply;
};

enum class ScanEnd {
    Completed,     // every probe of the plan ran
    StoppedAtFirst,
    Cancelled,     // by the operator, or the bus dropped the probe
    PortLost,      // the port closed or changed under the scan
};

class BusScan : public QObject {
    Q_OBJECT
public:
    // gate: may be null (no other batches to keep out).
    explicit BusScan(bus::Bus &bus, control::BatchGate *gate = nullptr, QObject *parent = nullptr);
    ~BusScan() override;

    // Starts the plan; the refusal in words when it cannot (bad plan, port
    // closed, the bus or the batch gate busy), empty when the scan runs.
    QString start(const ScanPlan &plan);
    // Stops a running scan at once; finished(Cancelled) follows. A probe
    // still on the wire ends on the bus by itself and is not counted.
    void cancel();
    // Cancels a running scan and forgets its results (another port).
    void clear();
    bool running() const { return m_running; }

    QList<ScanHit> hits() const { return m_hits; }
    int probesDone() const { return m_done; }
    int probesTotal() const { return ProbeCount(m_plan); }
    // Time since start; frozen at the end of the scan.
    qint64 elapsedMs() const;

signals:
    // A probe goes out: station and baud, and how many probes came before it.
    void probing(int station, int baud, int done, int total);
    void found(const scan::ScanHit &hit);
    void finished(scan::ScanEnd how);

private:
    void sendProbe();
    void onResult(const bus::Result &result);
    void finish(ScanEnd how);
    const ScanRate &rate() const { return m_plan.rates[m_rateIndex]; }

    bus::Bus &m_bus;
    control::BatchGate *m_gate;
    ScanPlan m_plan;
    bool m_running = false;
    quint64 m_run = 0;        // counts starts, so a probe of an ended run is ignored
    quint64 m_session = 0;    // the port's open the scan started on
    int m_rateIndex = 0;
    int m_station = 0;
    int m_done = 0;
    QList<ScanHit> m_hits;
    QElapsedTimer m_clock;
    qint64 m_elapsedAtEnd = 0;
};

} // namespace scan

Q_DECLARE_METATYPE(scan::ScanHit)
Q_DECLARE_METATYPE(scan::ScanEnd)
