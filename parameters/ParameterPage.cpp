/*
 * Builds two frames of boxes and buttons, turns clicks into requests to the calibration and
 * read-back controllers, and draws what their signals report. A click takes its input from the
 * boxes at once, checks it, and either shows a message or passes values on. Box colour is shared
 * state: red while a read is awaited or after MarkAllOld, black once a reply, a computation or the
 * operator fills the box. Readings and coefficients each use a 16-box array whose halves are 0..7
 * and 8..15. The modbusBoxes callback must be set before the first click that needs it, because
 * calling an empty std::function throws.
 */
#include "parameters/ParameterPage.h"

#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "acquisition/Temperatures.h"
#include "app/CommonDialog.h"
#include "app/ForeColor.h"
#include "app/Layout.h"
#include "app/Messages.h"
#include "app/Numbers.h"
#include "calibration/Calibration.h"
#include "calibration/CalibrationController.h"
#include "control/BatchGate.h"
#include "parameters/ParameterController.h"
#include "parameters/Parameters.h"

using namespace calibration;
using namespace layout;

namespace parameters {

namespace {

const QString kBadChannel = QStringLiteral("请输入正确的通道号，通道号应为1-8的整数");
const QString kFileFilter = QStringLiteral("txt|*.txt");

QString quoted(const QString &text) { return QStringLiteral("“") + text + QStringLiteral("”"); }

struct CountRequest {
    std::uint8_t station = 0;
    std::uint8_t function = 0;
};

// The station and function code of a count read as the Modbus boxes give
// them now; nullopt after telling the operator why not. `channels` names
// what the read was for.
std::optional<CountRequest> CountRequestNow(QWidget *window, const acquisition::ModbusBoxes &boxes,
                                            const QString &channels)
{
    // All four boxes must be numeric before one is interpreted, and the first that is not ends the
    // check with a single message. The count and start boxes are tested here but do not travel in
    // the request.
    for (const QString &text : {boxes.count, boxes.start, boxes.function, boxes.station}) {
        if (!numbers::IsNumeric(text)) {
            MsgBox(window, acquisition::kMsgNotNumeric);
            return std::nullopt;
        }
    }
    // A count read is a register read: its station rule and its message.
    const auto station = acquisition::StationOf(boxes.station);
    if (!station) {
        MsgBox(window, acquisition::kMsgStationOrCount);
        return std::nullopt;
    }
    // Limited to 0..255, the range of one byte, so the cast below cannot change the value; 256
    // ends in the message.
    const auto function = numbers::WholeFloor(boxes.function, 0, 255);
    if (!function) {
        MsgBox(window, QStringLiteral("功能码%1超出范围（0-255），%2的读数未读取").arg(quoted(boxes.function), channels));
        return std::nullopt;
    }
    return CountRequest{*station, static_cast<std::uint8_t>(*function)};
}

// With eight channels, index 2 gives box 2 for a slope and box 10 for an offset. A selector other
// than kSelectSlope counts as an offset.
int boxOf(std::uint8_t selector, int index) { return index + (selector == kSelectSlope ? 0 : kChannels); }

} // namespace

// The boxes are built before the controllers are connected, because the signal handlers write to
// them without a null check. The page keeps references to the controllers, the gate and the
// dialog, so all four must outlive it.
ParameterPage::ParameterPage(CalibrationController &calibration, ParameterController &readBack,
                             control::BatchGate &gate, CommonDialog &dialog, const QString &dialogFolder,
                             QWidget *parent)
    : QWidget(parent), m_calibration(calibration), m_readBack(readBack), m_gate(gate), m_dialog(dialog),
      m_dialogFolder(dialogFolder)
{
    buildCalibrationFrame();
    buildReadBackFrame();
    wireCalibration();
    wireReadBack();
}

// Row i stands at 360 + 480 * i and the horizontal rules at 240 + 480 * k, so channel 1 lies
// between 240 and 720 and channel 8 between 3600 and 4080. A new row step must change both loops
// and the lower end of the vertical rules.
void ParameterPage::buildCalibrationFrame()
{
    frame3 = frame(this, QStringLiteral("frame3"), QStringLiteral("校正参数读取与写入"), 0, 480, 15375, 4695);
    const QColor red(Qt::red);
    QFont heading(QStringLiteral("黑体"));
    heading.setPointSizeF(14.25);
    for (const auto &[caption, y] : {std::pair{QStringLiteral("低阻"), 480}, std::pair{QStringLiteral("高阻"), 2160}}) {
        QLabel *h = label(frame3, caption, 600, y);
        h->setFont(heading);
        h->setStyleSheet(QStringLiteral("color: red"));
        h->adjustSize();
        rule(frame3, 120, y + 360, 1800, y + 360 + 15, red);
    }
    label(frame3, QStringLiteral("0度时"), 240, 960);
    label(frame3, QStringLiteral("电阻"), 240, 1200);
    txtLow = textBox(frame3, QStringLiteral("txtLow"), QStringLiteral("100"), 720, 1200, 615, 270);
    label(frame3, QStringLiteral("325.2度时"), 240, 2640);
    label(frame3, QStringLiteral("高值"), 240, 3000);
    txtHigh = textBox(frame3, QStringLiteral("txtHigh"), QStringLiteral("220"), 720, 3000, 615, 270);
    // The operator cannot change this value, yet cmdCatalute_Click still reads its text for the
    // computation.
    txtHigh->setEnabled(false);

    const QColor ruleColor(0x80, 0x80, 0x80);
    for (int k = 0; k <= 8; ++k)
        rule(frame3, 1800, 240 + 480 * k, 14760, 240 + 480 * k + 15, ruleColor);
    for (int x : {1800, 2520, 14760})
        rule(frame3, x, 240, x + 15, 4080, ruleColor);

    // One pass builds a whole channel: the box at i belongs to the first resistor or the slope,
    // the one at 8 + i to the second resistor or the offset. For i = 2 these are boxes 2 and 10 of
    // channel 3.
    for (int i = 0; i < 8; ++i) {
        const int y = 360 + 480 * i;
        label(frame3, QStringLiteral("通道%1").arg(i + 1), 1920, y);
        Label2[i] = label(frame3, QStringLiteral("电阻100欧时"), 2760, y, QStringLiteral("Label2(%1)").arg(i));
        txtValueR[i] = textBox(frame3, QStringLiteral("txtValueR(%1)").arg(i), QStringLiteral("0"), 3960, y, 615, 270, true);
        cmdReadR[i] = button(frame3, QStringLiteral("cmdReadR(%1)").arg(i), QStringLiteral("读参数"), 4680, y, 855, 255);
        // Channel 8 has a second resistor of 221 ohms, the other seven have 127 ohms.
        Label10[i] = label(frame3, i < 7 ? QStringLiteral("电阻127欧时") : QStringLiteral("电阻221欧时"), 5700, y,
                           QStringLiteral("Label10(%1)").arg(i));
        txtValueR[8 + i] = textBox(frame3, QStringLiteral("txtValueR(%1)").arg(8 + i), QStringLiteral("0"), 6960, y, 615,
                                   270, true);
        cmdReadR[8 + i] = button(frame3, QStringLiteral("cmdReadR(%1)").arg(8 + i), QStringLiteral("读参数"), 7560, y,
                                 1095, 255);
        cmdCatalute[i] = button(frame3, QStringLiteral("cmdCatalute(%1)").arg(i), QStringLiteral("计算参数"), 8640, y,
                                1215, 255);
        label(frame3, QStringLiteral("斜率"), 9975, y);
        txtAlarmValue[i] = textBox(frame3, QStringLiteral("txtAlarmValue(%1)").arg(i), QStringLiteral("0"), 10440, y,
                                   855, 270);
        CmdWriteAlarmValue[i] = button(frame3, QStringLiteral("CmdWriteAlarmValue(%1)").arg(i), QStringLiteral("写斜率"),
                                       11340, y, 735, 255);
        label(frame3, QStringLiteral("偏移量"), 12195, y);
        txtAlarmValue[8 + i] = textBox(frame3, QStringLiteral("txtAlarmValue(%1)").arg(8 + i), QStringLiteral("0"),
                                       12840, y, 615, 270);
        Command5[i] = button(frame3, QStringLiteral("Command5(%1)").arg(i), QStringLiteral("写偏移量"), 13560, y, 975, 255);
    }
    cmdReadAllL[0] = button(frame3, QStringLiteral("cmdReadAllL(0)"), QStringLiteral("批量读"), 4680, 4200, 855, 375);
    cmdReadAllL[1] = button(frame3, QStringLiteral("cmdReadAllL(1)"), QStringLiteral("批量读"), 7680, 4200, 855, 375);
    cmdCataluteALL = button(frame3, QStringLiteral("cmdCataluteALL"), QStringLiteral("批量计算"), 8760, 4200, 1095, 375);
    CmdWriteAll = button(frame3, QStringLiteral("CmdWriteAll"), QStringLiteral("批量定入斜率"), 10440, 4200, 1815, 375);
    CmdWriteAlld = button(frame3, QStringLiteral("CmdWriteAlld"), QStringLiteral("批量定入斜率"), 12840, 4200, 1815, 375);
    // The wizard sits in the free space left of the batch buttons; its run checks the station at the click.
    cmdWizard = button(frame3, QStringLiteral("cmdWizard"), QStringLiteral("校准向导"), 2280, 4200, 1575, 375);
    connect(cmdWizard, &QPushButton::clicked, this, [this] {
        if (const auto station = StationOrTell())
            emit wizardRequested(*station);
    });

    // The index is captured by value, since the loop variable is gone when the click comes. The
    // page is the context object, so the connection ends with it.
    for (int i = 0; i < 16; ++i)
        connect(cmdReadR[i], &QPushButton::clicked, this, [this, i] { cmdReadR_Click(i); });
    for (int j = 0; j < 2; ++j)
        connect(cmdReadAllL[j], &QPushButton::clicked, this, [this, j] { cmdReadAllL_Click(j); });
    for (int k = 0; k < 8; ++k) {
        connect(cmdCatalute[k], &QPushButton::clicked, this, [this, k] { cmdCatalute_Click(k); });
        connect(CmdWriteAlarmValue[k], &QPushButton::clicked, this, [this, k] { CmdWriteAlarmValue_Click(k); });
        connect(Command5[k], &QPushButton::clicked, this, [this, k] { Command5_Click(k); });
    }
    // A value typed over a red (old) one is the operator's own: black.
    for (auto *boxes : {&txtValueR, &txtAlarmValue})
        for (QLineEdit *box : *boxes)
            connect(box, &QLineEdit::textEdited, this, [box] { SetForeColor(box, Qt::black); });
    connect(cmdCataluteALL, &QPushButton::clicked, this, &ParameterPage::cmdCataluteALL_Click);
    connect(CmdWriteAll, &QPushButton::clicked, this, &ParameterPage::CmdWriteAll_Click);
    connect(CmdWriteAlld, &QPushButton::clicked, this, &ParameterPage::CmdWriteAlld_Click);
}

void ParameterPage::buildReadBackFrame()
{
    Frame7 = frame(this, QStringLiteral("Frame7"), QStringLiteral("参数读取与导入导出"), 120, 5160, 15255, 2175);
    txtset = new QPlainTextEdit(Frame7);
    txtset->setObjectName(QStringLiteral("txtset"));
    txtset->setLineWrapMode(QPlainTextEdit::NoWrap);
    txtset->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    place(txtset, 120, 240, 5055, 1815);
    label(Frame7, QStringLiteral("当前通道"), 5880, 240);
    txtChannel = textBox(Frame7, QStringLiteral("txtChannel"), QStringLiteral("1"), 6720, 240, 615, 270);
    cmdReadAlarm = button(Frame7, QStringLiteral("cmdReadAlarm"), QStringLiteral("读参数"), 7200, 1080, 1575, 495);
    cmdReadAll = button(Frame7, QStringLiteral("cmdReadAll"), QStringLiteral("批量读出"), 9285, 1080, 1575, 495);
    Command1 = button(Frame7, QStringLiteral("Command1"), QStringLiteral("从文件导入"), 11355, 1080, 1575, 495);
    cmdSaveFile = button(Frame7, QStringLiteral("cmdSaveFile"), QStringLiteral("存储成文件"), 13440, 1080, 1575, 495);
    // Export and import stay behind hidden buttons; nothing shows them.
    Command1->setVisible(false);
    cmdSaveFile->setVisible(false);

    connect(cmdReadAlarm, &QPushButton::clicked, this, &ParameterPage::cmdReadAlarm_Click);
    connect(cmdReadAll, &QPushButton::clicked, this, &ParameterPage::cmdReadAll_Click);
    connect(cmdSaveFile, &QPushButton::clicked, this, &ParameterPage::cmdSaveFile_Click);
    connect(Command1, &QPushButton::clicked, this, &ParameterPage::Command1_Click);
}

// ---- What the controllers report ------------------------------------------------------
// The status frame, the command line and the temperature boxes are the
// window's; frmMain draws those parts of the same signals.

void ParameterPage::wireCalibration()
{
    // The index counts over both columns, so 9 is channel 2 at the second resistor. std::array
    // does not check it, so it has to be within 0..15.
    connect(&m_calibration, &CalibrationController::countsRead, this, [this](const QList<BoxText> &boxes) {
        for (const BoxText &box : boxes) {
            txtValueR[static_cast<std::size_t>(box.index)]->setText(box.text);
            // setText does not emit textEdited, so code that fills a box must also set its colour;
            // otherwise the new value would stay red.
            SetForeColor(txtValueR[static_cast<std::size_t>(box.index)], Qt::black);
        }
    });
    // countsNotRead needs no drawing: boxes without a reply stay red, their
    // text older than the read.
    connect(&m_calibration, &CalibrationController::batchCounter, this,
            [this](int counter) { txtChannel->setText(QString::number(counter)); });
    connect(&m_calibration, &CalibrationController::batchEnded, this, [this](const QString &, const QString &message) {
        if (!message.isEmpty())
            MsgBox(window(), message);
    });
}

void ParameterPage::wireReadBack()
{
    // Channels come 1-based: channel 3 uses slope box 2 and offset box 10. A channel outside 1..8
    // would reach a wrong box or leave the array.
    connect(&m_readBack, &ParameterController::reading, this, [this](int channel) {
        // Red until the reply fills them: a box left red holds an older value.
        SetForeColor(txtAlarmValue[channel - 1], Qt::red);
        SetForeColor(txtAlarmValue[channel + 7], Qt::red);
    });
    // One reply updates the two boxes of its channel, the accumulated list and the text shown. The
    // list is emptied by cmdReadAll_Click and StartWriteBatch, so single reads add lines one after
    // another.
    connect(&m_readBack, &ParameterController::readBack, this,
            [this](int channel, const QString &, Coefficients values, const QString &line) {
                QLineEdit *slopeBox = txtAlarmValue[channel - 1];
                QLineEdit *offsetBox = txtAlarmValue[channel + 7];
                // These are the integers as stored, not the scaled values: a slope of 1 shows as
                // 10000000.
                slopeBox->setText(QString::number(values.slope));
                offsetBox->setText(QString::number(values.offset));
                SetForeColor(slopeBox, Qt::black);
                SetForeColor(offsetBox, Qt::black);
                ParameterList += line;
                // The whole list replaces the box's text, edits by the operator included.
                ShowInTxtset(ParameterList);
            });
    // The counter goes into txtChannel, which cmdReadAlarm_Click reads as its channel, so a single
    // read after a batch takes the number left there unless the operator changes it.
    connect(&m_readBack, &ParameterController::batchCounter, this,
            [this](int counter) { txtChannel->setText(QString::number(counter)); });
    connect(&m_readBack, &ParameterController::batchEnded, this, [this](const QString &message) {
        if (!message.isEmpty())
            MsgBox(window(), message);
    });
}

// ---- Raw readings -----------------------------------------------------------------

void ParameterPage::cmdReadR_Click(int Index)
{
    const std::optional<CountRequest> request =
        CountRequestNow(window(), modbusBoxes(), QStringLiteral("通道%1").arg(Index % kChannels + 1));
    if (!request)
        return;
    // Index goes on unreduced, since 2 and 10 are the same channel at different resistors.
    m_calibration.readCount(request->station, request->function, Index);
    MarkCountsWaiting(SingleReadPlan(Index));
}

void ParameterPage::cmdReadAllL_Click(int Index)
{
    // Another batch running is said first, before the boxes are looked at.
    if (const QString refused = m_gate.refusal(CalibrationController::ColumnBatchName()); !refused.isEmpty()) {
        MsgBox(window(), refused);
        return;
    }
    const std::optional<CountRequest> request = CountRequestNow(window(), modbusBoxes(), QStringLiteral("通道1-8"));
    if (!request)
        return;
    if (const QString refusal = m_calibration.readColumn(request->station, request->function, Index);
        !refusal.isEmpty()) {
        // The controller can refuse even after the gate agreed. The return keeps the boxes from
        // turning red for a read that did not start.
        MsgBox(window(), refusal);
        return;
    }
    MarkCountsWaiting(BatchReadPlan(Index));
}

// Red is a notice, not a lock: the computation and write handlers take a box's text whatever its
// colour.
void ParameterPage::MarkAllOld()
{
    for (auto *boxes : {&txtValueR, &txtAlarmValue})
        for (QLineEdit *box : *boxes)
            SetForeColor(box, Qt::red);
}

void ParameterPage::MarkCountsWaiting(const ReadPlan &plan)
{
    emit countReadStarting();
    // A plan with targetIndex 8 and count 8 marks boxes 8..15; the kBoxes limit stops a longer
    // plan.
    for (int k = plan.targetIndex; k < plan.targetIndex + plan.count && k < kBoxes; ++k)
        SetForeColor(txtValueR[static_cast<std::size_t>(k)], Qt::red);
}

// ---- Coefficient computation ---------------------------------------------------------

void ParameterPage::cmdCatalute_Click(int Index)
{
    // The high reference comes before the low one, then the readings at the first and second
    // resistor; for Index 2 these are boxes 2 and 10.
    const Computation c = ComputeSingle(txtHigh->text(), txtLow->text(), txtValueR[Index]->text(),
                                        txtValueR[Index + kChannels]->text());
    if (c.problem == ComputeProblem::SpanNotPositive) {
        // This one box carries the window's own title, not "系统提示".
        MsgBox(window(), QStringLiteral("除数不能为零"), window()->windowTitle());
        return;
    }
    // Each failure returns before a coefficient box is touched, so the old values stay with their
    // colour. Channel numbers in messages are 1-based, hence Index + 1.
    if (c.problem != ComputeProblem::None) {
        MsgBox(window(), ComputeProblemText(Index + 1, c));
        return;
    }
    txtAlarmValue[Index]->setText(c.coefficients.slopeText);
    txtAlarmValue[Index + kChannels]->setText(c.coefficients.offsetText);
    SetForeColor(txtAlarmValue[Index], Qt::black);
    SetForeColor(txtAlarmValue[Index + kChannels], Qt::black);
}

// Works channel by channel, so one bad reading does not stop the others. Unlike the single
// computation it passes no reference values: txtLow and txtHigh have no influence here.
void ParameterPage::cmdCataluteALL_Click()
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
            // A channel reported here, like one skipped silently, keeps its earlier slope and
            // offset with the colour they had.
            notComputed << ComputeProblemText(k + 1, c);
        }
    }
    if (!notComputed.isEmpty())
        MsgBox(window(), QStringLiteral("批量计算时以下通道未计算：\n") + notComputed.join(QLatin1Char('\n')));
}

// ---- Coefficient writes ------------------------------------------------------------

void ParameterPage::WriteCoefficient(std::uint8_t selector, int index)
{
    // Guards the split of the array: with index 8 a slope would come from channel 1's offset box,
    // and an offset from box 16, past the end.
    if (index < 0 || index >= kChannels)
        return;
    // The value of the click goes out, however long the write waits its turn.
    const WritePlan plan =
        PlanWrite(selector, index, modbusBoxes().station, txtAlarmValue[boxOf(selector, index)]->text());
    if (!plan.refusal.isEmpty()) {
        MsgBox(window(), plan.refusal);
        return;
    }
    // The controller counts channels from 1, so index 2 goes out as channel 3.
    m_calibration.write(plan.station, selector, index + 1, plan.value);
}

void ParameterPage::CmdWriteAlarmValue_Click(int Index) { WriteCoefficient(kSelectSlope, Index); }

void ParameterPage::Command5_Click(int Index) { WriteCoefficient(kSelectOffset, Index); }

std::optional<std::uint8_t> ParameterPage::StationOrTell()
{
    const std::optional<std::uint8_t> station = acquisition::StationOf(modbusBoxes().station);
    if (!station)
        MsgBox(window(), acquisition::kMsgStation);
    return station;
}

// The gate and the station are checked before the list is cleared, so a refusal by either leaves
// it as it was.
void ParameterPage::StartWriteBatch(std::uint8_t selector)
{
    if (const QString refused = m_gate.refusal(CalibrationController::WriteBatchName(selector)); !refused.isEmpty()) {
        MsgBox(window(), refused);
        return;
    }
    const auto station = StationOrTell();
    if (!station)
        return;
    // Every channel's value as its box holds it now; a value that cannot be
    // written is skipped and named when the batch ends.
    std::array<ValuePlan, kChannels> values;
    // All the texts are planned up front, so typing during the batch does not alter what it
    // writes.
    for (int k = 0; k < kChannels; ++k)
        values[static_cast<std::size_t>(k)] = PlanValue(selector, k, txtAlarmValue[boxOf(selector, k)]->text());
    // clear() leaves m_txtsetShown at the earlier text, so BoxTextForFile then sees a change and
    // an export takes the empty box, not the old list.
    txtset->clear();
    ParameterList.clear();
    if (const QString refusal = m_calibration.startWriteBatch(*station, selector, values); !refusal.isEmpty())
        MsgBox(window(), refusal);
}

void ParameterPage::CmdWriteAll_Click() { StartWriteBatch(kSelectSlope); }

void ParameterPage::CmdWriteAlld_Click() { StartWriteBatch(kSelectOffset); }

// ---- Read-back ----------------------------------------------------------------------

void ParameterPage::ShowInTxtset(const QString &text, textfiles::Encoding encoding)
{
    txtset->setPlainText(text);
    m_txtsetExact = text;
    // Read back after setPlainText, since the box turns CR LF into LF. Comparing a later text with
    // m_txtsetExact instead would report a change the operator never made.
    m_txtsetShown = txtset->toPlainText();
    m_txtsetEncoding = encoding;
}

void ParameterPage::cmdReadAlarm_Click()
{
    const auto station = StationOrTell();
    if (!station)
        return;
    // Rounding means that the number can differ from the text in the box, so readOne gets both.
    // The limits 1..8 are applied before the cast to int.
    const auto channel = numbers::WholeRounded(txtChannel->text(), kFirstChannel, kLastChannel);
    if (!channel) {
        MsgBox(window(), kBadChannel);
        return;
    }
    // The reply is filed under the channel and the text asked for now,
    // whatever txtChannel says when it comes.
    m_readBack.readOne(*station, static_cast<int>(*channel), txtChannel->text());
}

void ParameterPage::cmdReadAll_Click()
{
    if (const QString refused = m_gate.refusal(ParameterController::BatchName()); !refused.isEmpty()) {
        MsgBox(window(), refused);
        return;
    }
    // The station is taken once, now; a refused one starts nothing and
    // leaves the list that is shown.
    const auto station = StationOrTell();
    if (!station)
        return;
    // ShowInTxtset is used rather than clear(), so that the remembered text goes too and the
    // encoding returns to UTF-8 after an import.
    ShowInTxtset(QString());
    // Emptied before startBatch, because the reply handler appends to it and old lines would
    // otherwise precede the new ones.
    ParameterList.clear();
    if (const QString refusal = m_readBack.startBatch(*station); !refusal.isEmpty())
        MsgBox(window(), refusal);
}

// ---- The list's export and import ------------------------------------------------------

void ParameterPage::cmdSaveFile_Click()
{
    // The dialog is shared: a title left by another use would mislead here.
    m_dialog.DialogTitle.clear();
    m_dialog.InitDir = m_dialogFolder;
    m_dialog.Flags = dialog_flags::OverwritePrompt;
    m_dialog.Filter = kFileFilter;
    m_dialog.DefaultExt = QStringLiteral("txt");
    const bool chosen = m_dialog.ShowSave();
    // Reset before the test for cancel, so both ways out leave the shared dialog without it;
    // Command1_Click does not set this field itself.
    m_dialog.DefaultExt.clear();
    if (!chosen)
        return;
    const QString path = WithTxtExtension(m_dialog.FileName);

    // An unedited box exports the exact text, an edited one its own. The encoding stays that of
    // the last ShowInTxtset call, even after editing.
    const QByteArray content =
        ExportContent(BoxTextForFile(m_txtsetExact, m_txtsetShown, txtset->toPlainText()), m_txtsetEncoding);
    // An export that silently fails would look like a saved list.
    if (const QString failure = WriteListFile(path, content); !failure.isEmpty())
        MsgBox(window(), QStringLiteral("参数文件 %1 保存失败：%2").arg(QDir::toNativeSeparators(path), failure));
}

void ParameterPage::Command1_Click()
{
    m_dialog.DialogTitle.clear();
    m_dialog.InitDir = m_dialogFolder;
    m_dialog.Flags = dialog_flags::OverwritePrompt;
    m_dialog.Filter = kFileFilter;
    if (!m_dialog.ShowOpen())
        return;
    const QString path = WithTxtExtension(m_dialog.FileName);

    textfiles::Decoded imported;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        // readAll cannot report an error itself, so a read that broke off part-way is recognised
        // here, and its partial bytes are not decoded.
        if (file.error() == QFileDevice::NoError)
            imported = ImportText(bytes);
    }
    // An import does not change ParameterList, so the next read-back reply shows the accumulated
    // list in place of the imported text.
    ShowInTxtset(imported.text, imported.encoding);
}

} // namespace parameters
