#pragma once
// The calibration's traffic with the module, without a window: the raw count
// reads (one box, or a whole column as the batch "批量读"), single coefficient
// writes and the slope and offset write batches. Every input comes with the
// call, as it was at the click; every outcome leaves as a signal with values.
// A result is routed by the transaction it answers (captured when it was
// submitted), never by what happens to be current when it arrives, so a late
// or failed reply can never land in another channel's boxes.

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <map>
#include <optional>

#include "app/VbTimer.h"
#include "calibration/Calibration.h"

namespace bus {
class Bus;
struct Result;
} // namespace bus
namespace control {
class BatchGate;
}

namespace calibration {

class CalibrationController : public QObject {
    Q_OBJECT
public:
    // `pacingMs`: the time between two steps of a write batch.
    CalibrationController(bus::Bus &bus, control::BatchGate &gate, int pacingMs = kBatchIntervalMs,
                          QObject *parent = nullptr);

    // The names the gate knows the batches by.
    static QString ColumnBatchName();                      // "批量读取校正读数"
    static QString WriteBatchName(std::uint8_t selector);  // "批量写入斜率", "批量写入偏移量"

    // cmdReadR(index), index 0..15: channel index % 8 + 1's count into box `index`.
    void readCount(std::uint8_t station, std::uint8_t function, int index);
    // cmdReadAllL(column): the eight counts into the low (0) or high (1)
    // column, as a batch. Returns the gate's refusal, empty when it started.
    QString readColumn(std::uint8_t station, std::uint8_t function, int column);

    // One coefficient write of `value` to channel 1..8.
    void write(std::uint8_t station, std::uint8_t selector, int channel, std::uint32_t value);
    // "批量写入斜率"/"批量写入偏移量": `values[k]` is channel k + 1's value
    // (or why it cannot be written) as its box held it at the click. Channel
    // 1 goes at once and again at the first step, then 2..8, one step per
    // pacing interval, each only after the one before has its outcome.
    // Returns the gate's refusal, empty when it started.
    QString startWriteBatch(std::uint8_t station, std::uint8_t selector, const std::array<ValuePlan, kChannels> &values);

    // The timers that pace the slope and the offset batch (the window's
    // Timer4 and Timer5): idle until their batch starts, disabled when it ends.
    VbTimer *paceTimer(std::uint8_t selector) { return selector == kSelectSlope ? &m_paceSlope : &m_paceOffset; }

    // The batch of this controller that runs, empty when none.
    QString runningBatch() const;
    // Ends a running batch now: batchEnded names it after `why`.
    void cancel(const QString &why);

signals:
    // The boxes a valid count reply fills (txtValueR indexes and texts).
    void countsRead(const QList<calibration::BoxText> &boxes);
    // Boxes firstBox..firstBox+count-1 got nothing from their read; `why` in
    // the words of the status line.
    void countsNotRead(int firstBox, int count, const QString &why);
    // A write goes to the bus (single, or a batch step).
    void writing(int selector, int channel);
    // A write found the port closed: the frame it would have sent.
    void unsent(const QByteArray &frame);
    // A write's outcome: the module echoed it, or did not, and why.
    void writeConfirmed(int selector, int channel, quint32 value);
    void writeFailed(int selector, int channel, quint32 value, const QString &why);
    // The channel counter a write batch shows (txtChannel): 1 at its start,
    // n + 1 after step n, 8 at its end.
    void batchCounter(int counter);
    // A batch is over; `message` names what it could not do (empty: all done).
    void batchEnded(const QString &name, const QString &message);

private:
    struct WriteBatch {
        quint64 serial = 0;
        std::uint8_t station = 0;
        std::uint8_t selector = 0;
        std::array<ValuePlan, kChannels> values{};
        int counter = 1;                  // the channel of the next step; 9: the batch is through
        std::optional<int> pending;       // the channel whose write is out
        std::map<int, bool> confirmed;    // channel -> its last write was echoed
        QStringList refusals;             // channels not sent, and why, once each
    };
    struct ColumnBatch {
        quint64 serial = 0;
    };

    void submitCount(std::uint8_t station, std::uint8_t function, const ReadPlan &plan, quint64 batchSerial);
    quint64 submitWrite(std::uint8_t station, std::uint8_t selector, int channel, std::uint32_t value,
                        quint64 batchSerial);
    void writeStep(int channel);
    void onPace(std::uint8_t selector);
    void endWriteBatch(const QString &message);
    QStringList notWritten() const;

    bus::Bus &m_bus;
    control::BatchGate &m_gate;
    int m_pacingMs;
    VbTimer m_paceSlope;
    VbTimer m_paceOffset;
    quint64 m_serials = 0;
    std::optional<WriteBatch> m_write;
    std::optional<ColumnBatch> m_column;
};

} // namespace calibration
