// Calibration: raw readings at the reference resistors, slope and offset,
// and writing them into the module.

#include <QLineEdit>
#include <QPlainTextEdit>

#include "app/Messages.h"
#include "app/Numbers.h"
#include "app/frmMain.h"
#include "calibration/Calibration.h"

using namespace calibration;

namespace {
// Sets the text off in messages, so that an empty or blank entry can still be seen.
QString quoted(const QString &text) { return QStringLiteral("“") + text + QStringLiteral("”"); }
} // namespace

// ---- Raw readings -----------------------------------------------------------------

namespace {
// Keys of the calibration's turns on the line (see WhenLineFree).
constexpr int kTurnSingleRead = 100; // + box index
// Box indexes 0..15 take keys 100 to 115 for single reads, so the two columns at 120 and 121 share
// no key with them.
constexpr int kTurnColumnRead = 120; // + column
// Slopes take 140 to 147 and offsets 148 to 155, which keeps clear of the batch start at 160.
constexpr int kTurnWrite = 140;      // + box index of the coefficient
constexpr int kTurnBatchStart = 160;
} // namespace

// Checks the entry boxes, stores the request in the Request* members and sends it through
// ReadModule. `start` and `count` come from the caller's plan; the matching boxes on the form are
// merely checked for being numeric. `channels` is the wording used in a refusal. A refusal returns
// before anything is sent, which cmdReadAllL_Click detects by the unchanged request id.
void frmMain::CalibrationRead(std::uint8_t start, std::uint8_t count, int targetIndex, const QString &channels)
{
    for (const QLineEdit *box : {txtDataLength, txtStartID, txtFunID, txtStationID}) {
        if (!numbers::IsNumeric(box->text())) {
            MsgBox(this, QStringLiteral("请输入正确的命令，命令、地址、数据长度等都应该是十六进制数据"));
            return;
        }
    }
    RequestKind = kKindCalibration;
    ReplyTargetIndex = static_cast<std::int16_t>(targetIndex);

    const auto station = numbers::WholeFloor(txtStationID->text(), 1, 250);
    if (!station) {
        MsgBox(this, QStringLiteral("请输入正确的地址、数据长度，地址和数据长度不能为0，数据长度值范围为1-21"));
        return;
    }
    // The range 0 to 255 makes the cast to one byte below lossless; the station is limited to 1 to
    // 250 in the same way.
    const auto function = numbers::WholeFloor(txtFunID->text(), 0, 255);
    if (!function) {
        MsgBox(this, QStringLiteral("功能码%1超出范围（0-255），%2的读数未读取").arg(quoted(txtFunID->text()), channels));
        return;
    }
    RequestStation = static_cast<std::uint8_t>(*station);
    RequestFunction = static_cast<std::uint8_t>(*function);
    RequestStart = start;
    RequestCount = count;
    // Red until the reply fills them: a box left red holds an older reading.
    for (int k = targetIndex; k < targetIndex + count && k < kChannels * 2; ++k)
        SetForeColor(txtValueR[static_cast<std::size_t>(k)], Qt::red);
    // Comes last because the members above describe the request and the target boxes must already
    // be red when the reply arrives.
    ReadModule(RequestStation, RequestFunction, RequestStart, RequestCount);
}

void frmMain::cmdReadR_Click(int Index)
{
    // Never a second wait inside another: the read runs once the line is free.
    if (LineBusy()) {
        // Queues the same click under the box's own key. When it runs it checks the line again, so
        // it can be put off more than once.
        WhenLineFree(kTurnSingleRead + Index, [this, Index] { cmdReadR_Click(Index); });
        return;
    }
    // Index 10, for example, lies in the second column and is reported as channel 10 % 8 + 1 = 3.
    const ReadPlan plan = SingleReadPlan(Index);
    CalibrationRead(plan.start, plan.count, plan.targetIndex, QStringLiteral("通道%1").arg(Index % kChannels + 1));
}

void frmMain::cmdReadAllL_Click(int Index)
{
    // Asked before the line is checked, so a refused batch is not queued. A queued one is asked
    // again when its turn comes.
    if (const QString refusal = BatchRefusal(Batch::CalibrationRead); !refusal.isEmpty()) {
        MsgBox(this, refusal);
        return;
    }
    if (LineBusy()) {
        WhenLineFree(kTurnColumnRead + Index, [this, Index] { cmdReadAllL_Click(Index); });
        return;
    }
    const ReadPlan plan = BatchReadPlan(Index);
    // Must be set before the request goes out: CalibrationReadEnded ignores a reply unless this
    // batch is marked as running.
    m_batch = Batch::CalibrationRead;
    m_batchAnswered.clear();
    // CalibrationRead returns nothing, so the request id before and after the call tells whether a
    // request was sent.
    const quint64 before = m_lastRequestId;
    CalibrationRead(plan.start, plan.count, plan.targetIndex, QStringLiteral("通道1-8"));
    // Refused before sending: nothing was asked, nothing to report. (A request
    // that went out ended the batch when it was settled.)
    if (m_lastRequestId == before)
        m_batch = Batch::None;
}

// Fills the boxes from `firstBox` on with the decoded counts and turns them black. A reply that
// DecodeCounts rejects changes nothing, so the boxes stay red from CalibrationRead.
void frmMain::DecodeCalibrationReply(const QByteArray &ReplyBytes, int firstBox)
{
    const auto boxes = DecodeCounts(ReplyBytes, ExpectedReplyLength, firstBox);
    if (!boxes)
        return;
    SetForeColor(txtOutPut, Qt::red);
    OutputLine.clear();
    for (const BoxText &box : *boxes) {
        txtValueR[static_cast<std::size_t>(box.index)]->setText(box.text);
        SetForeColor(txtValueR[static_cast<std::size_t>(box.index)], Qt::black);
    }
    txtOutPut->setText(OutputLine);
    SetForeColor(txtOutPut, Qt::black);
}

// Settles the column batch once its request has ended, with a valid reply or without; for a single
// read it does nothing.
void frmMain::CalibrationReadEnded(const modbus::OutstandingRequest &request, bool valid)
{
    if (m_batch != Batch::CalibrationRead)
        return;
    // A Modbus read reply has five bytes besides the data (station, function, byte count, two of
    // CRC) and two bytes per count: 21 expected bytes mean (21 - 5) / 2 = 8 counts.
    const int count = (request.expectedLength - 5) / 2;
    for (int k = 0; k < count; ++k)
        m_batchAnswered[(request.firstBox + k) % kChannels + 1] = valid;
    // Taken before the batch state is reset below. The reset in turn precedes the message, so that
    // a click handled while the box is open finds no batch running.
    const QString unanswered = UnansweredChannels();
    m_batch = Batch::None;
    m_batchAnswered.clear();
    if (!unanswered.isEmpty())
        MsgBox(this, QStringLiteral("批量读取校正读数结束，以下通道没有收到有效应答，红色的读数不是本次读到的：%1").arg(unanswered));
}

// ---- Coefficient computation ---------------------------------------------------------

void frmMain::cmdCatalute_Click(int Index)
{
    // The reading at the low reference is in box Index, the one at the high reference eight boxes
    // further on.
    const Computation c = ComputeSingle(txtHigh->text(), txtLow->text(), txtValueR[Index]->text(),
                                        txtValueR[Index + kChannels]->text());
    if (c.problem == ComputeProblem::SpanNotPositive) {
        // This one box carries the window's own title, not "系统提示".
        MsgBox(this, QStringLiteral("除数不能为零"), windowTitle());
        return;
    }
    if (c.problem != ComputeProblem::None) {
        MsgBox(this, ComputeProblemText(Index + 1, c));
        return;
    }
    // Slopes fill the first eight coefficient boxes and offsets the second eight; channel 3 has
    // boxes 2 and 10. On the refusals above, both keep their former text.
    txtAlarmValue[Index]->setText(c.coefficients.slopeText);
    txtAlarmValue[Index + kChannels]->setText(c.coefficients.offsetText);
    SetForeColor(txtAlarmValue[Index], Qt::black);
    SetForeColor(txtAlarmValue[Index + kChannels], Qt::black);
}

// Computes the eight channels from their two readings. Unlike cmdCatalute_Click, it does not pass
// the contents of txtHigh and txtLow to the computation.
void frmMain::cmdCataluteALL_Click()
{
    // Equal or falling readings are skipped silently; only what cannot be
    // read at all is reported, once, after every channel had its turn.
    QStringList notComputed;
    for (int k = 0; k < kChannels; ++k) {
        const Computation c = ComputeBatch(txtValueR[k]->text(), txtValueR[k + kChannels]->text());
        if (c.problem == ComputeProblem::None) {
            txtAlarmValue[k]->setText(c.coefficients.slopeText);
            txtAlarmValue[k + kChannels]->setText(c.coefficients.offsetText);
            SetForeColor(txtAlarmValue[k], Qt::black);
            SetForeColor(txtAlarmValue[k + kChannels], Qt::black);
        } else if (c.problem != ComputeProblem::SpanNotPositive) {
            notComputed << ComputeProblemText(k + 1, c);
        }
    }
    if (!notComputed.isEmpty())
        MsgBox(this, QStringLiteral("批量计算时以下通道未计算：\n") + notComputed.join(QLatin1Char('\n')));
}

// ---- Coefficient writes ------------------------------------------------------------

QString frmMain::WriteCoefficient(std::uint8_t selector, int index)
{
    // An index outside 0..7 gets no box, so the array is not read out of bounds; PlanWrite then
    // receives an empty text together with that index.
    const QLineEdit *valueBox =
        index >= 0 && index < kChannels ? txtAlarmValue[index + (selector == kSelectSlope ? 0 : kChannels)] : nullptr;
    const WritePlan plan =
        PlanWrite(selector, index, txtStationID->text(), valueBox ? valueBox->text() : QString());
    // Returned before shared state is touched. The caller decides whether to show the refusal at
    // once or collect it for the end of a batch.
    if (!plan.refusal.isEmpty())
        return plan.refusal;

    txtState->clear();
    MarkTemperaturesWaiting();
    // WriteEnded tells slope from offset writes by the request's kind, so this is set before
    // sending.
    RequestKind = selector == kSelectSlope ? kKindSlopeWrite : kKindOffsetWrite;
    CommandText.clear();
    // Does not wait for the echo; the outcome comes later through WriteEnded, under channel index
    // + 1.
    SendWithoutWait(plan.frame, kWriteReplyLength, index + 1);
    return {};
}

// Records the outcome for the running batch of the same kind. A write that ends while no such
// batch runs leaves the record alone.
void frmMain::WriteEnded(const modbus::OutstandingRequest &request, bool valid)
{
    const Batch batch = request.kind == kKindSlopeWrite ? Batch::SlopeWrite : Batch::OffsetWrite;
    // A channel written twice counts by its last write.
    if (m_batch == batch && request.channel >= 1)
        m_batchAnswered[request.channel] = valid;
}

namespace {
// Gives slope and offset batches separate refusal lists.
int batchSlot(std::uint8_t selector) { return selector == kSelectSlope ? 0 : 1; }
} // namespace

void frmMain::CmdWriteAlarmValue_Click(int Index)
{
    if (LineBusy()) {
        WhenLineFree(kTurnWrite + Index, [this, Index] { CmdWriteAlarmValue_Click(Index); });
        return;
    }
    const QString refusal = WriteCoefficient(kSelectSlope, Index);
    if (!refusal.isEmpty())
        MsgBox(this, refusal);
}

void frmMain::Command5_Click(int Index)
{
    if (LineBusy()) {
        WhenLineFree(kTurnWrite + kChannels + Index, [this, Index] { Command5_Click(Index); });
        return;
    }
    const QString refusal = WriteCoefficient(kSelectOffset, Index);
    if (!refusal.isEmpty())
        MsgBox(this, refusal);
}

// Resets the batch's record, sends channel 1 and starts the timer whose ticks do the rest.
// `timerFirst` changes just the order of those last two steps.
void frmMain::StartWriteBatch(VbTimer *timer, std::uint8_t selector, bool timerFirst)
{
    const Batch batch = selector == kSelectSlope ? Batch::SlopeWrite : Batch::OffsetWrite;
    if (const QString refusal = BatchRefusal(batch); !refusal.isEmpty()) {
        MsgBox(this, refusal);
        return;
    }
    m_batch = batch;
    m_batchAnswered.clear();
    QStringList &refusals = m_writeBatchRefusals[batchSlot(selector)];
    refusals.clear();
    txtset->clear();
    ParameterList.clear();
    // This text is the batch's position, read back by WriteBatchTick. As it stays at 1 after the
    // immediate write, the first tick writes channel 1 a second time.
    txtChannel->setText(QStringLiteral("1"));
    const auto startTimer = [timer] {
        timer->setInterval(kBatchIntervalMs);
        timer->setEnabled(true);
    };
    if (timerFirst)
        startTimer();
    // Channel 1 at once, or as soon as the request that is out has ended.
    WhenLineFree(kTurnBatchStart, [this, selector, batch] {
        // The turn may come after the batch has ended or another has begun; then nothing is
        // written.
        if (m_batch != batch)
            return;
        const QString refusal = WriteCoefficient(selector, 0);
        // Looked up again because this code can run after StartWriteBatch has returned, when its
        // local reference is gone.
        QStringList &list = m_writeBatchRefusals[batchSlot(selector)];
        if (!refusal.isEmpty() && !list.contains(refusal))
            list << refusal;
    });
    if (!timerFirst)
        startTimer();
}

// One step per tick. Counters 1 to 8 each write that channel and add one; the tick that finds 9
// ends the batch and reports.
void frmMain::WriteBatchTick(VbTimer *timer, std::uint8_t selector)
{
    // The batch moves on only once its last write is confirmed or given up
    // (and never while another request is out).
    SettleIfExpired();
    // The counter stays as it is, so the next tick tries the same channel again.
    if (LineBusy())
        return;
    QStringList &refusals = m_writeBatchRefusals[batchSlot(selector)];
    const QString name = CoefficientName(selector);
    const QString counter = txtChannel->text();
    const auto n = numbers::ParseNumber(counter);
    // The counter is shared with the other batches and can be typed over; a
    // text that names no channel ends this batch instead of running on for ever.
    const double index = n ? numbers::RoundHalfEven(*n - 1) : -1;
    // A copy, because the unconfirmed channels are added for the report but do not belong in the
    // list of refusals.
    QStringList notWritten = refusals;
    if (const QString unconfirmed = UnansweredChannels(); !unconfirmed.isEmpty())
        notWritten << QStringLiteral("%1的%2写入没有得到模块的确认应答").arg(unconfirmed, name);
    QString ending;
    // Reached with counter 9 after channel 8 was written. The display goes back to 8, and there is
    // no message if nothing is left to report.
    if (n && *n > kChannels) {
        txtChannel->setText(QStringLiteral("8"));
        if (!notWritten.isEmpty())
            ending = QStringLiteral("批量写入%1结束，以下通道未写入：").arg(name);
    } else if (!n || index < 0 || index >= kChannels) {
        ending = QStringLiteral("通道计数%1不是1-8之间的通道号，批量写入%2已停止").arg(quoted(counter), name);
        if (!notWritten.isEmpty())
            ending += QStringLiteral("；此前以下通道未写入：");
    } else {
        const QString refusal = WriteCoefficient(selector, static_cast<int>(index));
        if (!refusal.isEmpty() && !refusals.contains(refusal))
            refusals << refusal;
        txtChannel->setText(numbers::GeneralText(*n + 1));
        return;
    }
    // The timer stops and the batch is released before the message, so no further tick can write
    // or report while the box is open.
    timer->setEnabled(false);
    m_batch = Batch::None;
    m_batchAnswered.clear();
    if (!notWritten.isEmpty())
        ending += QLatin1Char('\n') + notWritten.join(QLatin1Char('\n'));
    refusals.clear();
    if (!ending.isEmpty())
        MsgBox(this, ending);
}

// Sends channel 1 before starting the timer; the offset batch below starts its timer first.
void frmMain::CmdWriteAll_Click() { StartWriteBatch(Timer4, kSelectSlope, false); }

void frmMain::CmdWriteAlld_Click() { StartWriteBatch(Timer5, kSelectOffset, true); }

void frmMain::Timer4_Timer() { WriteBatchTick(Timer4, kSelectSlope); }

void frmMain::Timer5_Timer() { WriteBatchTick(Timer5, kSelectOffset); }
