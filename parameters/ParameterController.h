#pragma once
// Reading the stored coefficients back, without a window: one channel, or
// channels 1 to 8 as the batch "批量读出参数". Inputs come with the call as
// they were at the click; outcomes leave as signals with values. The reply
// names no channel, so each result goes to the channel its own request asked
// for (captured when it was submitted), never to the channel that is current
// when it arrives.

#include <QObject>
#include <QString>
#include <cstdint>
#include <map>
#include <optional>

#include "app/VbTimer.h"
#include "parameters/Parameters.h"

namespace bus {
class Bus;
}
namespace control {
class BatchGate;
}

namespace parameters {

inline constexpr int kBatchStepMs = 500;

class ParameterController : public QObject {
    Q_OBJECT
public:
    // `pacingMs`: the time between two steps of the batch.
    ParameterController(bus::Bus &bus, control::BatchGate &gate, int pacingMs = kBatchStepMs,
                        QObject *parent = nullptr);

    static QString BatchName(); // "批量读出参数"

    // "读参数": channel 1..8; `channelText` is what the list line calls it
    // (the text of txtChannel at the click).
    void readOne(std::uint8_t station, int channel, const QString &channelText);
    // "批量读出": channel 1 at once, then 2..8 one step per pacing interval,
    // each only after the one before has its outcome. Returns the gate's
    // refusal, empty when it started.
    QString startBatch(std::uint8_t station);

    // The timer that paces the batch (the window's Timer3): idle until the
    // batch starts, disabled when it ends.
    VbTimer *paceTimer() { return &m_pace; }

    bool batchRunning() const { return m_batch.has_value(); }
    // Ends a running batch now: batchEnded names it after `why`, and the
    // channels not read.
    void cancel(const QString &why);

signals:
    // A read-back was sent (or queued) for `channel`: its boxes wait.
    void reading(int channel);
    // A read-back found the port closed: the frame it would have sent.
    void unsent(const QByteArray &frame);
    // A valid reply for `channel`, and its line of the read-back list.
    void readBack(int channel, const QString &channelText, parameters::Coefficients values, const QString &line);
    // No valid reply for `channel`; `why` in the words of the status line.
    void readBackFailed(int channel, const QString &why);
    // The channel the batch is at (txtChannel): 1 at its start, then 2..8.
    void batchCounter(int counter);
    // The batch is over; `message` names the channels without a valid reply
    // (empty: all read).
    void batchEnded(const QString &message);

private:
    struct Batch {
        quint64 serial = 0;
        std::uint8_t station = 0;
        int channel = 1;               // the channel asked for last
        bool pending = false;          // its read is out
        std::map<int, bool> answered;  // channel -> valid reply
    };

    void submit(std::uint8_t station, int channel, const QString &channelText, quint64 batchSerial);
    void onPace();
    void end(const QString &message);

    bus::Bus &m_bus;
    control::BatchGate &m_gate;
    int m_pacingMs;
    VbTimer m_pace;
    quint64 m_serials = 0;
    std::optional<Batch> m_batch;
};

} // namespace parameters

Q_DECLARE_METATYPE(parameters::Coefficients)
