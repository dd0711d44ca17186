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
QString quoted(const QString &text) { return QStringLiteral("“") + text + QStringLiteral("”"); }
} // namespace

// ---- Raw readings -----------------------------------------------------------------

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
    const auto function = numbers::WholeFloor(txtFunID->text(), 0, 255);
    if (!function) {
        MsgBox(this, QStringLiteral("功能码%1超出范围（0-255），%2的读数未读取").arg(quoted(txtFunID->text()), channels));
        return;
    }
    RequestStation = static_cast<std::uint8_t>(*station);
    RequestFunction = static_cast<std::uint8_t>(*function);
    RequestStart = start;
    RequestCount = count;
    ReadModule(RequestStation, RequestFunction, RequestStart, RequestCount);
}

void frmMain::cmdReadR_Click(int Index)
{
    const ReadPlan plan = SingleReadPlan(Index);
    CalibrationRead(plan.start, plan.count, plan.targetIndex, QStringLiteral("通道%1").arg(Index % kChannels + 1));
}

void frmMain::cmdReadAllL_Click(int Index)
{
    const ReadPlan plan = BatchReadPlan(Index);
    CalibrationRead(plan.start, plan.count, plan.targetIndex, QStringLiteral("通道1-8"));
}

void frmMain::DecodeCalibrationReply(const QByteArray &ReplyBytes)
{
    const auto boxes = DecodeCounts(ReplyBytes, ExpectedReplyLength, ReplyTargetIndex);
    if (!boxes)
        return;
    SetForeColor(txtOutPut, Qt::red);
    OutputLine.clear();
    for (const BoxText &box : *boxes)
        txtValueR[static_cast<std::size_t>(box.index)]->setText(box.text);
    txtOutPut->setText(OutputLine);
    SetForeColor(txtOutPut, Qt::black);
}

// ---- Coefficient computation ---------------------------------------------------------

void frmMain::cmdCatalute_Click(int Index)
{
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
    txtAlarmValue[Index]->setText(c.coefficients.slopeText);
    txtAlarmValue[Index + kChannels]->setText(c.coefficients.offsetText);
}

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
    const QLineEdit *valueBox =
        index >= 0 && index < kChannels ? txtAlarmValue[index + (selector == kSelectSlope ? 0 : kChannels)] : nullptr;
    const WritePlan plan =
        PlanWrite(selector, index, txtStationID->text(), valueBox ? valueBox->text() : QString());
    if (!plan.refusal.isEmpty())
        return plan.refusal;

    Timer2->setEnabled(false);
    txtState->clear();
    MarkTemperaturesWaiting();
    RequestKind = selector == kSelectSlope ? kKindSlopeWrite : kKindOffsetWrite;
    CommandText.clear();
    SendWithoutWait(plan.frame, kWriteReplyLength);
    return {};
}

void frmMain::CmdWriteAlarmValue_Click(int Index)
{
    const QString refusal = WriteCoefficient(kSelectSlope, Index);
    if (!refusal.isEmpty())
        MsgBox(this, refusal);
}

void frmMain::Command5_Click(int Index)
{
    const QString refusal = WriteCoefficient(kSelectOffset, Index);
    if (!refusal.isEmpty())
        MsgBox(this, refusal);
}

namespace {
int batchSlot(std::uint8_t selector) { return selector == kSelectSlope ? 0 : 1; }
} // namespace

void frmMain::StartWriteBatch(VbTimer *timer, std::uint8_t selector, bool timerFirst)
{
    QStringList &refusals = m_writeBatchRefusals[batchSlot(selector)];
    refusals.clear();
    txtset->clear();
    ParameterList.clear();
    txtChannel->setText(QStringLiteral("1"));
    const auto startTimer = [timer] {
        timer->setInterval(kBatchIntervalMs);
        timer->setEnabled(true);
    };
    if (timerFirst)
        startTimer();
    const QString refusal = WriteCoefficient(selector, 0);
    if (!refusal.isEmpty())
        refusals << refusal;
    if (!timerFirst)
        startTimer();
}

void frmMain::WriteBatchTick(VbTimer *timer, std::uint8_t selector)
{
    QStringList &refusals = m_writeBatchRefusals[batchSlot(selector)];
    const QString name = CoefficientName(selector);
    const QString counter = txtChannel->text();
    const auto n = numbers::ParseNumber(counter);
    // The counter is shared with the other batches and can be typed over; a
    // text that names no channel ends this batch instead of running on for ever.
    const double index = n ? numbers::RoundHalfEven(*n - 1) : -1;
    QString ending;
    if (n && *n > kChannels) {
        txtChannel->setText(QStringLiteral("8"));
        if (!refusals.isEmpty())
            ending = QStringLiteral("批量写入%1结束，以下通道未写入：").arg(name);
    } else if (!n || index < 0 || index >= kChannels) {
        ending = QStringLiteral("通道计数%1不是1-8之间的通道号，批量写入%2已停止").arg(quoted(counter), name);
        if (!refusals.isEmpty())
            ending += QStringLiteral("；此前以下通道未写入：");
    } else {
        const QString refusal = WriteCoefficient(selector, static_cast<int>(index));
        if (!refusal.isEmpty() && !refusals.contains(refusal))
            refusals << refusal;
        txtChannel->setText(numbers::GeneralText(*n + 1));
        return;
    }
    timer->setEnabled(false);
    if (!refusals.isEmpty())
        ending += QLatin1Char('\n') + refusals.join(QLatin1Char('\n'));
    refusals.clear();
    if (!ending.isEmpty())
        MsgBox(this, ending);
}

void frmMain::CmdWriteAll_Click() { StartWriteBatch(Timer4, kSelectSlope, false); }

void frmMain::CmdWriteAlld_Click() { StartWriteBatch(Timer5, kSelectOffset, true); }

void frmMain::Timer4_Timer() { WriteBatchTick(Timer4, kSelectSlope); }

void frmMain::Timer5_Timer() { WriteBatchTick(Timer5, kSelectOffset); }
