/*
 * Reads stored coefficients over the bus, one channel at a time or as a batch paced by a timer.
 * Single and batch reads share submit(), whose callback reports the outcome by signal and, for a
 * batch read, records it in m_batch. The timer asks for the next channel only when that record
 * shows no read pending. A batch holds the gate from its start until end() releases it.
 */
#include "parameters/ParameterController.h"

#include <QStringList>

#include "bus/Bus.h"
#include "control/BatchGate.h"
#include "messages/CoefficientReadBack.h"

namespace parameters {

ParameterController::ParameterController(bus::Bus &bus, control::BatchGate &gate, int pacingMs, QObject *parent)
    : QObject(parent), m_bus(bus), m_gate(gate), m_pacingMs(pacingMs)
{
    // Lets the coefficients travel through queued signal connections.
    qRegisterMetaType<parameters::Coefficients>();
    connect(&m_pace, &VbTimer::Timer, this, &ParameterController::onPace);
}

QString ParameterController::BatchName() { return QStringLiteral("批量读出参数"); }

void ParameterController::readOne(std::uint8_t station, int channel, const QString &channelText)
{
    if (channel < kFirstChannel || channel > kLastChannel)
        return;
    submit(station, channel, channelText, 0);
}

QString ParameterController::startBatch(std::uint8_t station)
{
    if (const QString refusal = m_gate.tryStart(BatchName()); !refusal.isEmpty())
        return refusal;
    Batch batch;
    // Counted up before use, so batch serials begin at 1 and 0 is left to mean a single read.
    batch.serial = ++m_serials;
    batch.station = station;
    m_batch = batch;
    emit batchCounter(kFirstChannel);
    // Set before submit(), so that an outcome arriving during that call is not overwritten by a
    // later "pending".
    m_batch->pending = true;
    submit(station, kFirstChannel, QString::number(kFirstChannel), m_batch->serial);
    m_pace.setInterval(m_pacingMs);
    m_pace.setEnabled(true);
    return {};
}

void ParameterController::submit(std::uint8_t station, int channel, const QString &channelText, quint64 batchSerial)
{
    const auto ch = static_cast<std::uint8_t>(channel);
    emit reading(channel);
    m_bus.submit(bus::Request(message::coefficient_read::Frame(station, ch)), this,
                 [this, channel, channelText, batchSerial](const bus::Result &r) {
                     if (r.outcome == bus::Outcome::NotSent)
                         emit unsent(r.frame);
                     std::optional<Coefficients> values;
                     if (r.valid())
                         values = message::coefficient_read::Decode(r.reply);
                     if (values)
                         emit readBack(channel, channelText, *values,
                                       ListLine(channelText, QString::number(values->slope),
                                                QString::number(values->offset)));
                     else
                         emit readBackFailed(channel, bus::FailureText(r));
                     // Single reads stop here, and so do late results of an earlier batch: a reply
                     // to batch 1 cannot mark a channel of batch 2.
                     if (batchSerial == 0 || !m_batch || m_batch->serial != batchSerial)
                         return;
                     m_batch->pending = false;
                     m_batch->answered[channel] = values.has_value();
                     // A cancelled request ends the whole batch; other failures only mark their
                     // channel, and the batch goes on.
                     if (r.outcome == bus::Outcome::Cancelled)
                         cancel(bus::FailureText(r));
                 });
}

void ParameterController::onPace()
{
    if (!m_batch) {
        m_pace.setEnabled(false);
        return;
    }
    // The batch moves on only once its last read is answered or given up.
    if (m_batch->pending)
        return;
    // The end is found on a tick after channel 8 has its outcome, not in the callback.
    if (m_batch->channel >= kLastChannel) {
        end(QString());
        return;
    }
    const int next = ++m_batch->channel;
    emit batchCounter(next);
    m_batch->pending = true;
    submit(m_batch->station, next, QString::number(next), m_batch->serial);
}

void ParameterController::cancel(const QString &why)
{
    if (!m_batch)
        return;
    // The read that is out counts as unanswered, whatever comes later.
    if (m_batch->pending)
        m_batch->answered[m_batch->channel] = false;
    end(QStringLiteral("%1，%2已停止。").arg(why, BatchName()));
}

// Common end of finished and cancelled batches. The map is ordered, so failures at 5 and 3 are
// listed as 3, 5.
void ParameterController::end(const QString &message)
{
    m_pace.setEnabled(false);
    QStringList unanswered;
    for (const auto &[channel, ok] : m_batch->answered)
        if (!ok)
            unanswered << QStringLiteral("通道%1").arg(channel);
    // The batch is cleared and the gate released before batchEnded goes out, so a receiver may
    // start another batch.
    m_batch.reset();
    m_gate.end(BatchName());
    QString text = message;
    if (!unanswered.isEmpty()) {
        if (!text.isEmpty())
            text += QLatin1Char('\n');
        text += QStringLiteral("以下通道没有读到有效应答，红色的数值不是本次读到的：%1")
                    .arg(unanswered.join(QStringLiteral("、")));
    }
    emit batchEnded(text);
}

} // namespace parameters
