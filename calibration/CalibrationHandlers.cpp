// Calibration: raw readings at the reference resistors, slope and offset,
// and writing them into the module. A handler reads the boxes at the click
// and hands the values to the calibration controller; what the controller
// reports is drawn into the boxes here. Nothing reads a box later.

#include <QLineEdit>
#include <QPlainTextEdit>

#include "acquisition/Temperatures.h"
#include "app/Messages.h"
#include "app/Numbers.h"
#include "app/frmMain.h"
#include "calibration/Calibration.h"
#include "calibration/CalibrationController.h"
#include "link/Frames.h"

using namespace calibration;

namespace {
QString quoted(const QString &text) { return QStringLiteral("“") + text + QStringLiteral("”"); }

struct CountRequest {
    std::uint8_t station = 0;
    std::uint8_t function = 0;
};

// The station and function code of a count read as the Modbus boxes give
// them now; nullopt after telling the operator why not. `channels` names
// what the read was for.
std::optional<CountRequest> CountRequestNow(frmMain &w, const QString &channels)
{
    for (const QLineEdit *box : {w.txtDataLength, w.txtStartID, w.txtFunID, w.txtStationID}) {
        if (!numbers::IsNumeric(box->text())) {
            MsgBox(&w, acquisition::kMsgNotNumeric);
            return std::nullopt;
        }
    }
    // A count read is a register read: its station rule and its message.
    const auto station = acquisition::StationOf(w.txtStationID->text());
    if (!station) {
        MsgBox(&w, acquisition::kMsgStationOrCount);
        return std::nullopt;
    }
    const auto function = numbers::WholeFloor(w.txtFunID->text(), 0, 255);
    if (!function) {
        MsgBox(&w, QStringLiteral("功能码%1超出范围（0-255），%2的读数未读取").arg(quoted(w.txtFunID->text()), channels));
        return std::nullopt;
    }
    return CountRequest{*station, static_cast<std::uint8_t>(*function)};
}
} // namespace

void frmMain::WireCalibration()
{
    connect(Calibration, &CalibrationController::countsRead, this, [this](const QList<BoxText> &boxes) {
        // A count reply leaves the temperature summary empty.
        SetForeColor(txtOutPut, Qt::red);
        OutputLine.clear();
        for (const BoxText &box : boxes) {
            txtValueR[static_cast<std::size_t>(box.index)]->setText(box.text);
            SetForeColor(txtValueR[static_cast<std::size_t>(box.index)], Qt::black);
        }
        txtOutPut->setText(OutputLine);
        SetForeColor(txtOutPut, Qt::black);
    });
    // countsNotRead needs no drawing: boxes without a reply stay red, their
    // text older than the read.
    connect(Calibration, &CalibrationController::writing, this, [this] {
        txtState->clear();
        MarkTemperaturesWaiting();
    });
    connect(Calibration, &CalibrationController::unsent, this,
            [this](const QByteArray &frame) { txtCommand->setText(modbus::RequestText(frame)); });
    connect(Calibration, &CalibrationController::writeFailed, this,
            [this](int selector, int channel, quint32, const QString &why) {
                txtState->appendPlainText(QStringLiteral("通道%1的%2写入失败：%3")
                                              .arg(channel)
                                              .arg(CoefficientName(static_cast<std::uint8_t>(selector)), why));
            });
    connect(Calibration, &CalibrationController::batchCounter, this,
            [this](int counter) { txtChannel->setText(QString::number(counter)); });
    connect(Calibration, &CalibrationController::batchEnded, this, [this](const QString &, const QString &message) {
        if (!message.isEmpty())
            MsgBox(this, message);
    });
}

// ---- Raw readings -----------------------------------------------------------------

namespace {
// A count read is out: the temperature boxes and its own boxes wait, red
// until a reply fills them (a box left red holds an older reading).
void MarkCountsWaiting(frmMain &w, const ReadPlan &plan)
{
    w.txtState->clear();
    w.MarkTemperaturesWaiting();
    for (int k = plan.targetIndex; k < plan.targetIndex + plan.count && k < kBoxes; ++k)
        frmMain::SetForeColor(w.txtValueR[static_cast<std::size_t>(k)], Qt::red);
}
} // namespace

void frmMain::cmdReadR_Click(int Index)
{
    const std::optional<CountRequest> request =
        CountRequestNow(*this, QStringLiteral("通道%1").arg(Index % kChannels + 1));
    if (!request)
        return;
    Calibration->readCount(request->station, request->function, Index);
    MarkCountsWaiting(*this, SingleReadPlan(Index));
}

void frmMain::cmdReadAllL_Click(int Index)
{
    // Another batch running is said first, before the boxes are looked at.
    if (Gate.busy()) {
        MsgBox(this, Gate.tryStart(CalibrationController::ColumnBatchName()));
        return;
    }
    const std::optional<CountRequest> request = CountRequestNow(*this, QStringLiteral("通道1-8"));
    if (!request)
        return;
    if (const QString refusal = Calibration->readColumn(request->station, request->function, Index);
        !refusal.isEmpty()) {
        MsgBox(this, refusal);
        return;
    }
    MarkCountsWaiting(*this, BatchReadPlan(Index));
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
    SetForeColor(txtAlarmValue[Index], Qt::black);
    SetForeColor(txtAlarmValue[Index + kChannels], Qt::black);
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

namespace {
int boxOf(std::uint8_t selector, int index) { return index + (selector == kSelectSlope ? 0 : kChannels); }
} // namespace

void frmMain::WriteCoefficient(std::uint8_t selector, int index)
{
    if (index < 0 || index >= kChannels)
        return;
    // The value of the click goes out, however long the write waits its turn.
    const WritePlan plan =
        PlanWrite(selector, index, txtStationID->text(), txtAlarmValue[boxOf(selector, index)]->text());
    if (!plan.refusal.isEmpty()) {
        MsgBox(this, plan.refusal);
        return;
    }
    Calibration->write(plan.station, selector, index + 1, plan.value);
}

void frmMain::CmdWriteAlarmValue_Click(int Index) { WriteCoefficient(kSelectSlope, Index); }

void frmMain::Command5_Click(int Index) { WriteCoefficient(kSelectOffset, Index); }

void frmMain::StartWriteBatch(std::uint8_t selector)
{
    const QString name = CalibrationController::WriteBatchName(selector);
    if (Gate.busy()) {
        MsgBox(this, Gate.tryStart(name));
        return;
    }
    const auto station = acquisition::StationOf(txtStationID->text());
    if (!station) {
        MsgBox(this, acquisition::kMsgStation);
        return;
    }
    // Every channel's value as its box holds it now; a value that cannot be
    // written is skipped and named when the batch ends.
    std::array<ValuePlan, kChannels> values;
    for (int k = 0; k < kChannels; ++k)
        values[static_cast<std::size_t>(k)] = PlanValue(selector, k, txtAlarmValue[boxOf(selector, k)]->text());
    txtset->clear();
    ParameterList.clear();
    if (const QString refusal = Calibration->startWriteBatch(*station, selector, values); !refusal.isEmpty())
        MsgBox(this, refusal);
}

void frmMain::CmdWriteAll_Click() { StartWriteBatch(kSelectSlope); }

void frmMain::CmdWriteAlld_Click() { StartWriteBatch(kSelectOffset); }
