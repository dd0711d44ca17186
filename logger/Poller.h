#pragma once
// Polls several modules through one bus, one transaction at a time, each at
// its own period. The module whose reading is due longest goes next, so a
// silent module costs only its time-out and the quiet line after it (as
// long again: a late reply must not pass as its own next reading) and never
// pushes another back by more than one turn. When the line cannot keep up with the periods, the
// modules are read in turn as fast as it allows, and that is said once.

#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QLocale>
#include <QObject>
#include <QString>
#include <QTimer>
#include <vector>

#include "bus/Bus.h"
#include "messages/TemperatureRead.h"

namespace logger {

struct PollTarget {
    QString name;
    std::uint8_t station = 0;
    int periodMs = 1000;
};

// One reading of one module, as the bus reported it.
struct Reading {
    int module = -1;          // index into the poller's targets
    quint64 serial = 0;       // counts the poller's readings, from 1
    bus::Result result;       // time, port, outcome
    bool valid = false;
    QString outputLine;       // the summary line the window shows and logs; valid only, and only while summaries are wanted
    message::temperature_read::Celsius celsius{}; // channel 1..8; valid only
};

// The bus time one answered eight-channel read takes at `baud`: the request,
// the reply and the module's turn-around, in milliseconds.
double ReadCostMs(int baud);
// How many readings a second the modules ask for.
double DemandPerSecond(const QList<PollTarget> &targets);
// The warning for a line that cannot read `targets` at their periods even
// when every module answers: empty when they fit, else the figures in words.
QString OverloadEstimate(const QList<PollTarget> &targets, int baud);
// The warning once the line fell behind, with the figures measured.
QString OverloadText(double demandPerSecond, double achievedPerSecond, int moduleCount, int baud);

class Poller : public QObject {
    Q_OBJECT
public:
    Poller(bus::Bus *bus, QObject *parent = nullptr);

    void setTargets(const QList<PollTarget> &targets, int replyMs, const QLocale &locale = QLocale());
    // Whether readings carry their summary line (the default). Without, only
    // the values are decoded: the logger makes a log line's text from the
    // reply when it writes the line, a few times less often than it reads.
    void setSummaries(bool wanted) { m_summaries = wanted; }
    const QList<PollTarget> &targets() const { return m_targets; }
    // Starts at once with every module due; stop() gives up the read on the wire.
    void start();
    void stop();
    bool running() const { return m_running; }
    // A read is on the wire.
    bool busy() const { return m_outstanding; }

    quint64 readings() const { return m_serial; }
    quint64 skippedTurns() const { return m_skipped; }

signals:
    void reading(const logger::Reading &reading);
    // Once per setTargets(): the line cannot keep the periods. The readings a
    // second the modules ask for, and those the line managed so far.
    void overloaded(double demandPerSecond, double achievedPerSecond);
    // The modules due have all been read and the line waits for the next
    // turn: what the readings lead to can go out now, in this wakeup.
    void caughtUp();

private:
    void pump();
    void onResult(int index, const bus::Result &result);

    bus::Bus *m_bus;
    QList<PollTarget> m_targets;
    std::vector<qint64> m_due; // on m_clock
    int m_replyMs = 200;
    QLocale m_locale;
    QElapsedTimer m_clock;
    QTimer m_timer;
    bool m_running = false;
    bool m_outstanding = false;
    bool m_readSinceCaughtUp = false;
    bool m_warned = false;
    bool m_summaries = true;
    quint64 m_serial = 0;
    quint64 m_serialAtStart = 0;
    quint64 m_skipped = 0;
    quint64 m_generation = 0;
};

} // namespace logger

Q_DECLARE_METATYPE(logger::Reading)
