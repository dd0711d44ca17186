// Reading the stored coefficients back, and the list's export and import. The
// read-back handlers take the station and channel at the click and hand them
// to the read-back controller; its outcomes are drawn into the boxes and the
// list here.

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "app/Messages.h"
#include "app/Numbers.h"
#include "app/frmMain.h"
#include "acquisition/Temperatures.h"
#include "link/Frames.h"
#include "parameters/ParameterController.h"
#include "parameters/Parameters.h"

namespace {

const QString kBadChannel = QStringLiteral("请输入正确的通道号，通道号应为1-8的整数");
const QString kFileFilter = QStringLiteral("txt|*.txt");

} // namespace

void frmMain::WireParameters()
{
    connect(Parameters, &parameters::ParameterController::reading, this, [this](int channel) {
        txtState->clear();
        MarkTemperaturesWaiting();
        // Red until the reply fills them: a box left red holds an older value.
        SetForeColor(txtAlarmValue[channel - 1], Qt::red);
        SetForeColor(txtAlarmValue[channel + 7], Qt::red);
    });
    connect(Parameters, &parameters::ParameterController::unsent, this,
            [this](const QByteArray &frame) { txtCommand->setText(modbus::RequestText(frame)); });
    connect(Parameters, &parameters::ParameterController::readBack, this,
            [this](int channel, const QString &, parameters::Coefficients values, const QString &line) {
                QLineEdit *slopeBox = txtAlarmValue[channel - 1];
                QLineEdit *offsetBox = txtAlarmValue[channel + 7];
                slopeBox->setText(QString::number(values.slope));
                offsetBox->setText(QString::number(values.offset));
                SetForeColor(slopeBox, Qt::black);
                SetForeColor(offsetBox, Qt::black);
                ParameterList += line;
                ShowInTxtset(ParameterList);
            });
    connect(Parameters, &parameters::ParameterController::readBackFailed, this, [this](int channel, const QString &why) {
        txtState->appendPlainText(QStringLiteral("通道%1的参数读取失败：%2").arg(channel).arg(why));
    });
    connect(Parameters, &parameters::ParameterController::batchCounter, this,
            [this](int counter) { txtChannel->setText(QString::number(counter)); });
    connect(Parameters, &parameters::ParameterController::batchEnded, this, [this](const QString &message) {
        if (!message.isEmpty())
            MsgBox(this, message);
    });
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
    const auto station = acquisition::StationOf(txtStationID->text());
    if (!station) {
        MsgBox(this, acquisition::kMsgStation);
        return;
    }
    const auto channel =
        numbers::WholeRounded(txtChannel->text(), parameters::kFirstChannel, parameters::kLastChannel);
    if (!channel) {
        MsgBox(this, kBadChannel);
        return;
    }
    // The reply is filed under the channel and the text asked for now,
    // whatever txtChannel says when it comes.
    Parameters->readOne(*station, static_cast<int>(*channel), txtChannel->text());
}

void frmMain::cmdReadAll_Click()
{
    const QString name = parameters::ParameterController::BatchName();
    if (Gate.busy()) {
        MsgBox(this, Gate.tryStart(name));
        return;
    }
    // The station is taken once, now; a refused one starts nothing and
    // leaves the list that is shown.
    const auto station = acquisition::StationOf(txtStationID->text());
    if (!station) {
        MsgBox(this, acquisition::kMsgStation);
        return;
    }
    ShowInTxtset(QString());
    ParameterList.clear();
    if (const QString refusal = Parameters->startBatch(*station); !refusal.isEmpty())
        MsgBox(this, refusal);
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
