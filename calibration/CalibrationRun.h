#pragma once
// One guided calibration of the eight channels of a module, as a state
// machine over the bus: the stored coefficients first, then as found at the
// low reference, the optional check point and the high reference
// (temperatures and raw counts, several readings averaged), a question when
// the as-found errors are implausible, the new coefficients written with echo
// and read back, and as left at every point. It asks for each change of
// reference through `prompt` and goes on at proceed(), asks before writing
// through `question` and goes on at answer(); afterwards it can write the
// as-found coefficients back (restore). Nothing here has a window.

#include <QObject>
#include <QString>
#include <cstdint>
#include <optional>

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
// "接入检查电阻 138.5Ω后点击继续".
QString CheckPrompt(double ohms);
// "通道1、2、5"; "无" for none.
QString ChannelList(const QList<int> &channels);

// What is implausible about the as-found errors before anything is written,
// in words; empty when nothing is. Gross: an error beyond grossFactor times
// the tolerance. Common: at some point every channel that measured (three at
// least) is out of tolerance by nearly the same error, which a wrong
// reference value gives and a module's own input stages do not.
QString PlausibilityProblem(const RunRecord &run);

// The temperature word 0xFFFF means both -0.1 degrees C and "no
// temperature". In a run it is -0.1 when the raw count of the same reply is a
// working converter value (1..65533), the count through the coefficients the
// module holds gives a temperature within 0.5 degrees C of -0.1, and the
// reference connected is within the gross limit of -0.1; nullopt otherwise.
std::optional<double> MinusTenthOrNothing(int rawCount, const std::optional<parameters::Coefficients> &held,
                                          double referenceCelsius, double grossLimit);

class CalibrationRun : public QObject {
    Q_OBJECT
public:
    enum class Step {
        Idle,
        ReadingOld,    // the stored coefficients, before anything is asked
        WaitLow,       // the operator connects the low reference
        AsFoundLow,
        WaitCheck,     // the third point, when there is one
        AsFoundCheck,
        WaitHigh,
        AsFoundHigh,
        Confirm,       // the as-found errors are implausible: nothing is written without an answer
        Adjusting,     // writes and read-backs, channel by channel
        AsLeftHigh,    // the high reference is still connected
        WaitCheckAgain,
        AsLeftCheck,
        WaitLowAgain,
        AsLeftLow,
        Finished,
        Cancelled,
        Failed,        // the module stopped answering
        Restoring,     // after the end: the as-found coefficients written back
    };
    // The answers to the question before the writes.
    enum class Answer { Adjust, VerifyOnly, Cancel };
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
    // The answer to `question`: write anyway, end as a verification, or cancel.
    void answer(Answer a);
    // After a run that wrote: writes the as-found coefficients back to the
    // channels that were written and reads them back; ends in the step the
    // run had, with `restored`. The refusal in words when there is nothing to
    // restore or the run is still going.
    QString restore();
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
    // Asked before the writes when the as-found errors are implausible.
    void question(const QString &text);
    void restored();
    void progress(const QString &text);
    void channelChanged(int channel);
    void stepChanged(calibration::CalibrationRun::Step step);
    void finished();

private:
    enum class Phase { FoundLow, FoundCheck, FoundHigh, LeftHigh, LeftCheck, LeftLow };
    void afterFound();
    void startAdjusting();
    std::optional<parameters::Coefficients> held(const ChannelRecord &c) const;
    double phaseCelsius() const;
    void restoreChannel(int index, int stage);
    void endRestore(const QString &why);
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
    std::array<double, 8> m_tempSquares{};
    std::array<int, 8> m_atLimit{}; // a count at the converter's limit, -1 for none
    std::array<int, 8> m_tempCount{};
    std::array<double, 8> m_rawSum{};
    std::array<int, 8> m_rawCount{};
    int m_misses = 0;
    bool m_pending = false;
    bool m_cancelRequested = false;
    bool m_holdsGate = false;
    Traffic m_traffic;
    Step m_endedAs = Step::Idle;
    QString m_summary;
};

} // namespace calibration
