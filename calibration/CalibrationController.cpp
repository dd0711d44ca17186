/*
 * Sends count reads and coefficient writes over the bus and reports each outcome by signal, singly
 * or as a batch. A batch must first get the gate, and gives it back before its end is announced. A
 * column batch is a single request; a write batch sends channel by channel, driven by a pace timer
 * that waits while a write is still out. Each batch carries a serial, and a result whose serial is
 * not that of the running batch is still reported but leaves the batch state alone. Cancelling a
 * batch does not withdraw its request from the bus.
 */
#include "calibration/CalibrationController.h"

#include "bus/Bus.h"
#include "control/BatchGate.h"
#include "link/Frames.h"
#include "messages/CalibrationCountRead.h"
#include "messages/CoefficientWrite.h"

namespace calibration {

namespace {
// The map is ordered by channel, so failures of 5 and 2 are listed as 2, then 5. The result is
// empty when every entry is true, which callers use as "nothing to report".
QString channelList(const std::map<int, bool> &confirmed)
{
    QStringList channels;
    for (const auto &[channel, ok] : confirmed)
        if (!ok)
            channels << QStringLiteral("通道%1").arg(channel);
    return channels.join(QStringLiteral("、"));
}
} // namespace

CalibrationController::CalibrationController(bus::Bus &bus, control::BatchGate &gate, int pacingMs, QObject *parent)
    : QObject(parent), m_bus(bus), m_gate(gate), m_pacingMs(pacingMs)
{
    // Each coefficient has its own timer, and the tick passes on its selector so that onPace can
    // tell whether it belongs to the running batch.
    connect(&m_paceSlope, &VbTimer::Timer, this, [this] { onPace(kSelectSlope); });
    connect(&m_paceOffset, &VbTimer::Timer, this, [this] { onPace(kSelectOffset); });
}

QString CalibrationController::ColumnBatchName() { return QStringLiteral("批量读取校正读数"); }

QString CalibrationController::WriteBatchName(std::uint8_t selector)
{
    return QStringLiteral("批量写入") + CoefficientName(selector);
}

QString CalibrationController::runningBatch() const
{
    if (m_write)
        return WriteBatchName(m_write->selector);
    if (m_column)
        return ColumnBatchName();
    return {};
}

// ---- Count reads ------------------------------------------------------------------

void CalibrationController::readCount(std::uint8_t station, std::uint8_t function, int index)
{
    // An index outside 0..15 is dropped silently: no request and no signal.
    if (index < 0 || index >= kBoxes)
        return;
    // Serial 0 marks a read that belongs to no batch, so its result cannot end one.
    submitCount(station, function, SingleReadPlan(index), 0);
}

QString CalibrationController::readColumn(std::uint8_t station, std::uint8_t function, int column)
{
    if (column < 0 || column > 1)
        return {};
    // A non-empty text means the gate refused; it goes back to the caller and nothing is sent.
    if (const QString refusal = m_gate.tryStart(ColumnBatchName()); !refusal.isEmpty())
        return refusal;
    // Set before the request goes out, so that the result finds its batch even if it were
    // delivered at once.
    m_column = ColumnBatch{++m_serials};
    submitCount(station, function, BatchReadPlan(column), m_column->serial);
    return {};
}

void CalibrationController::submitCount(std::uint8_t station, std::uint8_t function, const ReadPlan &plan,
                                        quint64 batchSerial)
{
    // The operator's function code goes out as typed; only a function-3
    // reply is ever decoded, whatever was asked.
    const QByteArray frame = function == modbus::kReadHoldingRegisters
                                 ? message::count_read::Frame(station, plan)
                                 : modbus::ReadRequestFrame(station, function, plan.start, plan.count);
    // The plan is captured by value because the result comes after this call's arguments are gone.
    m_bus.submit(bus::RegisterRead(frame), this, [this, plan, batchSerial](const bus::Result &r) {
        std::optional<QList<BoxText>> boxes;
        if (r.valid())
            boxes = message::count_read::Decode(r.reply, plan);
        // No boxes means either a failed request or a valid reply that could not be decoded; the
        // latter is reported as a wrong function.
        if (boxes)
            emit countsRead(*boxes);
        else
            emit countsNotRead(plan.targetIndex, plan.count,
                               r.valid() ? modbus::ReplyStatusText(modbus::ReplyStatus::WrongFunction)
                                         : bus::FailureText(r));
        // Tested after the signals above, since a slot may have cancelled the batch. The serial
        // also keeps a late result of a cancelled batch from ending a newer one.
        if (batchSerial == 0 || !m_column || m_column->serial != batchSerial)
            return;
        // The batch is cleared and the gate released before batchEnded, so a slot on that signal
        // can start the next batch.
        m_column.reset();
        m_gate.end(ColumnBatchName());
        if (r.outcome == bus::Outcome::Cancelled) {
            emit batchEnded(ColumnBatchName(),
                            QStringLiteral("%1，%2已停止。").arg(bus::FailureText(r), ColumnBatchName()));
            return;
        }
        QString message;
        if (!boxes) {
            std::map<int, bool> unanswered;
            for (int k = 0; k < plan.count; ++k)
                unanswered[(plan.targetIndex + k) % kChannels + 1] = false;
            message = QStringLiteral("批量读取校正读数结束，以下通道没有收到有效应答，红色的读数不是本次读到的：%1")
                          .arg(channelList(unanswered));
        }
        emit batchEnded(ColumnBatchName(), message);
    });
}

// ---- Coefficient writes --------------------------------------------------------------

void CalibrationController::write(std::uint8_t station, std::uint8_t selector, int channel, std::uint32_t value)
{
    // Keeps the channel within the byte it is narrowed to and the value within the 24 bits the
    // frame carries. A bad argument is dropped without a signal.
    if (channel < 1 || channel > kChannels || value > kMaxCoefficient)
        return;
    submitWrite(station, selector, channel, value, 0);
}

quint64 CalibrationController::submitWrite(std::uint8_t station, std::uint8_t selector, int channel,
                                           std::uint32_t value, quint64 batchSerial)
{
    const QByteArray frame =
        message::coefficient_write::Frame(station, selector, static_cast<std::uint8_t>(channel), value);
    emit writing(selector, channel);
    return m_bus.submit(bus::Request(frame), this, [this, selector, channel, value, batchSerial](const bus::Result &r) {
        // A frame that was not sent is shown through unsent and then also reported as a failed
        // write below.
        if (r.outcome == bus::Outcome::NotSent)
            emit unsent(r.frame);
        if (r.valid())
            emit writeConfirmed(selector, channel, value);
        else
            emit writeFailed(selector, channel, value, bus::FailureText(r));
        if (batchSerial == 0 || !m_write || m_write->serial != batchSerial)
            return;
        // A channel written twice counts by its last write.
        m_write->pending.reset();
        m_write->confirmed[channel] = r.valid();
        if (r.outcome == bus::Outcome::Cancelled)
            cancel(bus::FailureText(r));
    });
}

QString CalibrationController::startWriteBatch(std::uint8_t station, std::uint8_t selector,
                                               const std::array<ValuePlan, kChannels> &values)
{
    if (const QString refusal = m_gate.tryStart(WriteBatchName(selector)); !refusal.isEmpty())
        return refusal;
    WriteBatch batch;
    batch.serial = ++m_serials;
    batch.station = station;
    batch.selector = selector;
    batch.values = values;
    // Must be in place before writeStep, which reads the values and the serial from it.
    m_write = std::move(batch);
    emit batchCounter(1);
    // Channel 1 at the click, and again at the first step.
    writeStep(1);
    VbTimer *pace = paceTimer(selector);
    pace->setInterval(m_pacingMs);
    pace->setEnabled(true);
    return {};
}

void CalibrationController::writeStep(int channel)
{
    const ValuePlan &value = m_write->values[static_cast<std::size_t>(channel - 1)];
    // A refused value sends nothing and leaves pending empty, so the next tick goes on. The
    // duplicate test is needed because channel 1 is visited twice.
    if (!value.ok()) {
        if (!m_write->refusals.contains(value.refusal))
            m_write->refusals << value.refusal;
        return;
    }
    // Set before submitting; set afterwards, it could overwrite the reset made by a result
    // delivered at once, and the batch would never advance.
    m_write->pending = channel;
    submitWrite(m_write->station, m_write->selector, channel, value.value, m_write->serial);
}

void CalibrationController::onPace(std::uint8_t selector)
{
    // A tick with no batch of this coefficient just stops its timer.
    if (!m_write || m_write->selector != selector) {
        paceTimer(selector)->setEnabled(false);
        return;
    }
    // The batch moves on only once its last write is confirmed or given up.
    if (m_write->pending)
        return;
    const int n = m_write->counter;
    // The step for channel 8 leaves the counter at 9. The tick after its answer then ends the
    // batch, so the last result is included in the message.
    if (n > kChannels) {
        emit batchCounter(kChannels);
        const QStringList missing = notWritten();
        endWriteBatch(missing.isEmpty() ? QString()
                                        : QStringLiteral("批量写入%1结束，以下通道未写入：\n").arg(CoefficientName(m_write->selector))
                                              + missing.join(QLatin1Char('\n')));
        return;
    }
    writeStep(n);
    m_write->counter = n + 1;
    emit batchCounter(n + 1);
}

QStringList CalibrationController::notWritten() const
{
    // A refused channel is never submitted and so never enters the confirmed map; no channel
    // appears in both parts.
    QStringList lines = m_write->refusals;
    if (const QString unconfirmed = channelList(m_write->confirmed); !unconfirmed.isEmpty())
        lines << QStringLiteral("%1的%2写入没有得到模块的确认应答").arg(unconfirmed, CoefficientName(m_write->selector));
    return lines;
}

void CalibrationController::endWriteBatch(const QString &message)
{
    paceTimer(m_write->selector)->setEnabled(false);
    // The name is taken before the reset because it needs the selector stored in the batch.
    const QString name = WriteBatchName(m_write->selector);
    m_write.reset();
    m_gate.end(name);
    emit batchEnded(name, message);
}

void CalibrationController::cancel(const QString &why)
{
    if (m_write) {
        // The write that is out is not confirmed now, whatever comes later.
        if (m_write->pending)
            m_write->confirmed[*m_write->pending] = false;
        const QStringList missing = notWritten();
        QString message = QStringLiteral("%1，%2已停止").arg(why, WriteBatchName(m_write->selector));
        message += missing.isEmpty() ? QStringLiteral("。")
                                     : QStringLiteral("；此前以下通道未写入：\n") + missing.join(QLatin1Char('\n'));
        endWriteBatch(message);
    }
    if (m_column) {
        m_column.reset();
        m_gate.end(ColumnBatchName());
        emit batchEnded(ColumnBatchName(), QStringLiteral("%1，%2已停止。").arg(why, ColumnBatchName()));
    }
}

} // namespace calibration
