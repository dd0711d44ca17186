#pragma once
// One guided calibration of the eight channels of a module, as a state
// machine over the bus: the stored coefficients first, then as found at the
// low and the high reference (temperatures and raw counts, several readings
// averaged), the new coefficients written with echo and read back, and as
// left at both references. It asks for each change of reference through
// `prompt` and goes on at proceed(); nothing here has a window.

#include <QObject>
#include <QString>
#include <cstdint>

#include "bus/Bus.h"
#include "calibration/CalibrationRecord.h"

namespace control {
class BatchGate;
}

namespace calibration {

inline const QString kWizardName = QStringLiteral("校准向导");

// "接入低阻 100Ω后点击继续", "接入高阻 221Ω后点击继续".
QString LowPrompt(double ohms);
QString HighPrompt(double ohms);
// "通道1、2、5"; "无" for none.
QString ChannelList(const QList<int> &channels);

class CalibrationRun : public QObject {
    Q_OBJECT
public:
    enum class Step {
        Idle,
        ReadingOld,    // the stored coefficients, before anything is asked
        WaitLow,       // the operator connects the low reference
        AsFoundLow,
        WaitHigh,
        AsFoundHigh,
        Adjusting,     // writes and read-backs, channel by channel
        AsLeftHigh,    // the high reference is still connected
        WaitLowAgain,
        AsLeftLow,
        Finished,
        Cancelled,
        Failed,        // the module stopped answering
    };
    // Attempts per transaction: one repeat after a miss, then the module
    // counts as no longer answering.
    static constexpr int kAttempts = 2;

    // Frames sent, by kind, for the bus time of a run.
    struct Traffic {
        int reads = 0;     // 16-register reads (temperatures and raw counts)
        int writes = 0;    // coefficient writes
        int readBacks = 0; // coefficient reads
    };

    // `gate` (may be null) is taken for the whole run under kWizardName.
    CalibrationRun(bus::Bus &bus, control::BatchGate *gate, const RunSetup &setup, QObject *parent = nullptr);
    ~CalibrationRun() override;

    // Starts the run; the refusal in words when it cannot (another batch
    // runs, the references are not PT100 values, the readings count is bad).
    QString start();
    // The reference asked for is connected.
    void proceed();
    // Sends nothing more; the transaction on the wire is still heard out, so
    // that what the module has stored is known. Ends in Cancelled.
    void cancel();

    Step step() const { return m_step; }
    bool waitingForOperator() const;
    bool ended() const;
    const RunRecord &record() const { return m_record; }
    RunRecord &record() { return m_record; }
    Traffic traffic() const { return m_traffic; }
    // The closing words: the verdict, or what was written and what was kept.
    QString summary() const { return m_summary; }
    // Channels by how far their writes got.
    QList<int> channelsIn(WriteState state) const;

signals:
    void prompt(const QString &text);
    void progress(const QString &text);
    void channelChanged(int channel);
    void stepChanged(calibration::CalibrationRun::Step step);
    void finished();

private:
    enum class Phase { FoundLow, FoundHigh, LeftHigh, LeftLow };
    void setStep(Step step);
    void readOld(int channel);
    void beginReadings(Phase phase);
    void readOnce();
    void onReading(const bus::Result &r);
    void endReadings();
    void adjust(int index);
    void writeCoefficient(int index, std::uint8_t selector);
    void readBack(int index);
    void submit(const bus::Transaction &t, std::function<void(const bus::Result &)> next);
    // A miss (no reply, damaged, not sent) repeats `retry` once; a second one ends the run.
    bool missed(const bus::Result &r, const std::function<void()> &retry);
    void fail(const QString &why);
    void finish(Step step);

    bus::Bus &m_bus;
    control::BatchGate *m_gate;
    RunRecord m_record;
    Step m_step = Step::Idle;
    Phase m_phase = Phase::FoundLow;
    int m_readingsDone = 0;
    std::array<double, 8> m_tempSum{};
    std::array<int, 8> m_tempCount{};
    std::array<double, 8> m_rawSum{};
    std::array<int, 8> m_rawCount{};
    int m_misses = 0;
    bool m_pending = false;
    bool m_cancelRequested = false;
    bool m_holdsGate = false;
    Traffic m_traffic;
    QString m_summary;
};

} // namespace calibration
