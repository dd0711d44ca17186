// Reading the stored coefficients back, and the list's export and import.

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "app/Messages.h"
#include "app/Numbers.h"
#include "app/frmMain.h"
#include "parameters/Parameters.h"

namespace {

constexpr int kBatchStepMs = 500;

const QString kBadChannel = QStringLiteral("请输入正确的通道号，通道号应为1-8的整数");
const QString kBadStation = QStringLiteral("请输入正确的站号，站号应为0-255的数字");
const QString kBatchStopped = QStringLiteral("。批量读出已停止。");
const QString kFileFilter = QStringLiteral("txt|*.txt");
// The single read's turn on the line (see WhenLineFree).
constexpr int kTurnSingleRead = 200;

std::optional<int> ChannelIn(const QLineEdit *box)
{
    const auto channel = numbers::WholeRounded(box->text(), parameters::kFirstChannel, parameters::kLastChannel);
    return channel ? std::optional<int>(static_cast<int>(*channel)) : std::nullopt;
}

} // namespace

// Why the station or channel shown cannot be asked for; empty when both fit
// the frame and the coefficient boxes.
QString frmMain::ParameterRefusal() const
{
    if (!numbers::WholeRounded(txtStationID->text(), 0, 255))
        return kBadStation;
    if (!ChannelIn(txtChannel))
        return kBadChannel;
    return QString();
}

// The single read. A refused station or channel is reported and changes
// nothing; returns whether the request went out (or would have, port closed).
bool frmMain::ReadParameterOnce()
{
    if (const QString refusal = ParameterRefusal(); !refusal.isEmpty()) {
        MsgBox(this, refusal);
        return false;
    }
    const auto station = static_cast<std::uint8_t>(*numbers::WholeRounded(txtStationID->text(), 0, 255));
    const auto channel = static_cast<std::uint8_t>(*ChannelIn(txtChannel));

    txtState->clear();
    MarkTemperaturesWaiting();
    RequestKind = kKindParameters;
    CommandText.clear();
    // Red until the reply fills them: a box left red holds an older value.
    SetForeColor(txtAlarmValue[channel - 1], Qt::red);
    SetForeColor(txtAlarmValue[channel + 7], Qt::red);
    // The reply is filed under the channel asked for, whatever txtChannel
    // says when it comes.
    SendWithoutWait(parameters::ReadRequestFrame(station, channel), parameters::kReplyLength, channel,
                    txtChannel->text());
    return true;
}

void frmMain::ParameterReadEnded(const modbus::OutstandingRequest &request, bool valid)
{
    if (m_batch == Batch::ParameterRead && request.channel >= parameters::kFirstChannel)
        m_batchAnswered[request.channel] = valid;
}

void frmMain::EndParameterBatch(const QString &message)
{
    Timer3->setEnabled(false);
    m_batch = Batch::None;
    const QString unanswered = UnansweredChannels();
    m_batchAnswered.clear();
    QString text = message.isEmpty() ? QString() : message + kBatchStopped;
    if (!unanswered.isEmpty()) {
        if (!text.isEmpty())
            text += QLatin1Char('\n');
        text += QStringLiteral("以下通道没有读到有效应答，红色的数值不是本次读到的：%1").arg(unanswered);
    }
    if (!text.isEmpty())
        MsgBox(this, text);
}

void frmMain::ShowInTxtset(const QString &text, textfiles::Encoding encoding)
{
    txtset->setPlainText(text);
    m_txtsetExact = text;
    m_txtsetShown = txtset->toPlainText();
    m_txtsetEncoding = encoding;
}

void frmMain::cmdReadAlarm_Click()
{
    // The list gets the line of the channel asked for, in turn with the
    // requests of a running batch.
    if (LineBusy()) {
        WhenLineFree(kTurnSingleRead, [this] { cmdReadAlarm_Click(); });
        return;
    }
    ReadParameterOnce();
}

void frmMain::cmdReadAll_Click()
{
    if (const QString refusal = BatchRefusal(Batch::ParameterRead); !refusal.isEmpty()) {
        MsgBox(this, refusal);
        return;
    }
    // A refused station would be refused again on every tick: one message
    // ends the batch instead, before the list that is shown is thrown away.
    if (!numbers::WholeRounded(txtStationID->text(), 0, 255)) {
        EndParameterBatch(kBadStation);
        return;
    }
    m_batch = Batch::ParameterRead;
    m_batchAnswered.clear();
    ShowInTxtset(QString());
    ParameterList.clear();
    txtChannel->setText(QStringLiteral("1"));
    WhenLineFree(kTurnSingleRead + 1, [this] {
        if (m_batch == Batch::ParameterRead)
            ReadParameterOnce();
    });
    Timer3->setInterval(kBatchStepMs);
    Timer3->setEnabled(true);
}

void frmMain::Timer3_Timer()
{
    // The batch moves on only once its last read is answered or given up
    // (and never while another request is out).
    SettleIfExpired();
    if (LineBusy())
        return;
    const std::optional<double> n = numbers::ParseNumber(txtChannel->text());
    if (!n) {
        EndParameterBatch(kBadChannel);
        return;
    }
    if (*n >= parameters::kLastChannel) {
        EndParameterBatch(QString());
        return;
    }
    txtChannel->setText(numbers::GeneralText(*n + 1));
    if (const QString refusal = ParameterRefusal(); !refusal.isEmpty()) {
        EndParameterBatch(refusal);
        return;
    }
    ReadParameterOnce();
}

void frmMain::DecodeParameterReply(const QByteArray &ReplyBytes, int channel, const QString &channelText)
{
    // Too short to hold both values: nothing to file, so no line either.
    if (ReplyBytes.size() < parameters::kReplyMinimumLength)
        return;
    // A channel the boxes cannot hold gets neither values nor a line.
    if (channel < parameters::kFirstChannel || channel > parameters::kLastChannel)
        return;
    QLineEdit *slopeBox = txtAlarmValue[channel - 1];
    QLineEdit *offsetBox = txtAlarmValue[channel + 7];
    if (const auto values = parameters::DecodeReply(ReplyBytes)) {
        slopeBox->setText(QString::number(values->slope));
        offsetBox->setText(QString::number(values->offset));
        SetForeColor(slopeBox, Qt::black);
        SetForeColor(offsetBox, Qt::black);
    }
    ParameterList += parameters::ListLine(channelText, slopeBox->text(), offsetBox->text());
    ShowInTxtset(ParameterList);
}

void frmMain::cmdSaveFile_Click()
{
    // The dialog is shared: a title left by another use would mislead here.
    CommonDialog1.DialogTitle.clear();
    CommonDialog1.InitDir = DialogInitDir();
    CommonDialog1.Flags = dialog_flags::OverwritePrompt;
    CommonDialog1.Filter = kFileFilter;
    CommonDialog1.DefaultExt = QStringLiteral("txt");
    const bool chosen = CommonDialog1.ShowSave();
    CommonDialog1.DefaultExt.clear();
    if (!chosen)
        return;
    const QString path = parameters::WithTxtExtension(CommonDialog1.FileName);

    const QByteArray content = parameters::ExportContent(
        parameters::BoxTextForFile(m_txtsetExact, m_txtsetShown, txtset->toPlainText()), m_txtsetEncoding);
    // An export that silently fails would look like a saved list.
    if (const QString failure = parameters::WriteListFile(path, content); !failure.isEmpty())
        MsgBox(this, QStringLiteral("参数文件 %1 保存失败：%2").arg(QDir::toNativeSeparators(path), failure));
}

void frmMain::Command1_Click()
{
    CommonDialog1.DialogTitle.clear();
    CommonDialog1.InitDir = DialogInitDir();
    CommonDialog1.Flags = dialog_flags::OverwritePrompt;
    CommonDialog1.Filter = kFileFilter;
    if (!CommonDialog1.ShowOpen())
        return;
    const QString path = parameters::WithTxtExtension(CommonDialog1.FileName);

    textfiles::Decoded imported;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        if (file.error() == QFileDevice::NoError)
            imported = parameters::ImportText(bytes);
    }
    ShowInTxtset(imported.text, imported.encoding);
}
