#pragma once
// Finding a module whose station and baud rate are unknown: for each baud
// rate the port is switched to it, and each station is asked for register 0
// (function 3, count 1). A reply that passes the reply checks, a normal one
// or an exception, is a module found. A probe ends as soon as its reply is
// complete, or after the reply time-out of its baud rate; the scan runs from
// timer and receive events only, and keeps at least 3.5 character times of
// silence on the line between frames.
//
// While it runs the scan borrows the port (SerialLink::Lend), so the window's
// receive handler never sees its replies and its requests never reach the
// line; at the end, however it ends, the port goes back at its own baud rate.

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>

#include "link/ReplyCheck.h"

class SerialLink;

namespace modbus {

inline constexpr int kFirstScanStation = 1;
inline constexpr int kLastScanStation = 247;
inline constexpr int kMinReplyTimeoutMs = 10;
inline constexpr int kMaxReplyTimeoutMs = 1000;

// The reply time-out of one probe at `baud` when the operator does not set
// one: 60 ms at 19200 and faster, 100 ms at 9600, longer at slower rates.
int DefaultReplyTimeoutMs(int baud);
// Time `characters` take on the wire at `baud` (11 bits each), in ms.
double WireMs(int characters, int baud);
// The silence that separates two frames: 3.5 character times, in whole ms.
int FrameGapMs(int baud);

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

struct ScanHit {
    int station = 0;
    int baud = 0;
    ReplyStatus status = ReplyStatus::Valid;  // Valid or Exception
    std::uint16_t firstWord = 0;              // register 0 (channel 1); Valid only
    std::uint8_t exceptionCode = 0;           // Exception only
    QByteArray reply;
};

enum class ScanEnd {
    Completed,     // every probe of the plan ran
    StoppedAtFirst,
    Cancelled,
    PortLost,      // the port closed under the scan
};

class BusScan : public QObject {
    Q_OBJECT
public:
    explicit BusScan(SerialLink &link, QObject *parent = nullptr);
    ~BusScan() override;

    // Starts the plan; the refusal in words when it cannot (bad plan, port
    // closed or already lent), empty when the scan runs.
    QString start(const ScanPlan &plan);
    // Stops a running scan at once; finished(Cancelled) follows.
    void cancel();
    bool running() const { return m_state != State::Idle; }

    QList<ScanHit> hits() const { return m_hits; }
    int probesDone() const { return m_done; }
    int probesTotal() const { return ProbeCount(m_plan); }
    // Time since start; frozen at the end of the scan.
    qint64 elapsedMs() const;

signals:
    // A probe goes out: station and baud, and how many probes came before it.
    void probing(int station, int baud, int done, int total);
    void found(const modbus::ScanHit &hit);
    void finished(modbus::ScanEnd how);

private:
    enum class State { Idle, Gap, Waiting };

    void beginRate();
    void sendProbe();
    void onData();
    void onTimer();
    void endProbe(bool moduleFound);
    void startGap();
    void finish(ScanEnd how);
    void onOpenChanged(bool open);
    const ScanRate &rate() const { return m_plan.rates[m_rateIndex]; }

    SerialLink &m_link;
    ScanPlan m_plan;
    State m_state = State::Idle;
    int m_rateIndex = 0;
    int m_station = 0;
    int m_done = 0;
    bool m_extended = false;  // the time-out was stretched once for a reply under way
    int m_gapRestarts = 0;
    ExpectedReply m_expected;
    QByteArray m_reply;
    QList<ScanHit> m_hits;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_elapsedAtEnd = 0;
};

} // namespace modbus
