// Temperature reading, the timed log and the history page.

#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "acquisition/HistoryExporter.h"
#include "acquisition/HistoryLoader.h"
#include "acquisition/LogFile.h"
#include "acquisition/Temperatures.h"
#include "app/Messages.h"
#include "app/frmMain.h"
#include "link/SerialLink.h"

namespace {
int px(int twips) { return qRound(twips / 15.0); }
// Keys of the reading's turns on the line (see WhenLineFree).
constexpr int kTurnReading = 1;
constexpr int kTurnTick = 2;
} // namespace

struct frmMain::AcquisitionState : QObject {
    explicit AcquisitionState(frmMain *window) : QObject(window) {}

    // Whether the log last failed, and on which path the operator was told so.
    bool logFailing = false;
    QString logFailedPath;
    // txtFilePath's own tooltip, put back once the log is written again.
    QString filePathToolTip;
    acquisition::HistoryLoader *loader = nullptr;
    acquisition::HistoryExporter *exporter = nullptr;
    // Shared by the load and the export, which never run together.
    QProgressBar *progress = nullptr;

    bool exporting() const { return exporter && exporter->isExporting(); }
};

frmMain::AcquisitionState &frmMain::acquisition()
{
    if (!m_acquisition)
        m_acquisition = new AcquisitionState(this);
    return *m_acquisition;
}

// ---- Temperature reading ----------------------------------------------------

void frmMain::comDoOnce_Click()
{
    // One request at a time: a click while another request is out is run
    // once that one is answered or given up, instead of nesting a second wait.
    if (LineBusy()) {
        WhenLineFree(kTurnReading, [this] { comDoOnce_Click(); });
        return;
    }
    const acquisition::ReadingPlan plan =
        acquisition::PlanReading(txtStationID->text(), txtFunID->text(), txtStartID->text(), txtDataLength->text());
    if (plan.outcome == acquisition::ReadingPlan::Refused) {
        MsgBox(this, plan.message);
        return;
    }
    ReplyTargetIndex = 0;
    RequestKind = kKindTemperature;
    RequestStation = plan.values.station;
    RequestFunction = plan.values.function;
    RequestStart = plan.values.start;
    RequestCount = plan.values.count;
    if (plan.outcome == acquisition::ReadingPlan::Send) {
        ReadModule(RequestStation, RequestFunction, RequestStart, RequestCount);
        return;
    }
    MsgBox(this, plan.message);
}

void frmMain::cmdOneM_Click()
{
    const std::optional<int> period = acquisition::PollingPeriod(txtTimerSet[0]->text());
    if (!period) {
        MsgBox(this, acquisition::kMsgPollingPeriod);
        return;
    }
    lblCounter->setText(QStringLiteral("1"));
    RequestKind = kKindTemperature;
    CheckSave->setChecked(false);
    ReplyTargetIndex = 0;
    Timer1->setInterval(*period);
    Timer1->setEnabled(true);
}

void frmMain::cmdStopOnce_Click()
{
    Timer1->setEnabled(false);
    Timer2->setEnabled(false);
}

void frmMain::Timer1_Timer()
{
    // The reading runs from the event loop, never inside this tick: a timer
    // does not tick again while its own handler is still running, so a wait
    // inside it would swallow every tick that falls in it. Ticks that come
    // while a request is out make one reading once it ends, however many
    // fell meanwhile, counted when it runs. Waits never stack, and a period
    // shorter than the wait reads once per wait.
    WhenLineFree(
        kTurnTick,
        [this] {
            if (!Timer1->Enabled())
                return;
            lblCounter->setText(acquisition::NextCounter(lblCounter->text()));
            comDoOnce_Click();
        },
        false);
}

void frmMain::DecodeTemperatureReply(const QByteArray &ReplyBytes)
{
    SetForeColor(txtOutPut, Qt::red);
    OutputLine.clear();
    const acquisition::TemperatureReply reply =
        acquisition::DecodeTemperatures(ReplyBytes, ExpectedReplyLength, QLocale());
    for (const acquisition::BoxText &box : reply.boxes) {
        txtValue[box.index]->setText(box.text);
        SetForeColor(txtValue[box.index], Qt::black);
    }
    OutputLine = reply.outputLine;
    txtOutPut->setText(OutputLine);
    SetForeColor(txtOutPut, Qt::black);
    m_lastCelsius = reply.celsius;
}

void frmMain::TemperatureReadEnded(bool valid)
{
    m_outputCurrent = valid;
    if (valid) {
        emit temperatureReading(QDateTime::currentDateTime(), m_lastCelsius);
        return;
    }
    // The line shown is the last one read, no longer what the module says.
    if (!txtOutPut->text().isEmpty())
        SetForeColor(txtOutPut, Qt::gray);
    emit temperatureReading(QDateTime::currentDateTime(), {});
}

// ---- Logging ----------------------------------------------------------------

void frmMain::cmdGetAndSave_Click()
{
    const std::optional<int> polling = acquisition::PollingPeriod(txtTimerSet[0]->text());
    if (!polling) {
        MsgBox(this, acquisition::kMsgPollingPeriod);
        return;
    }
    const std::optional<int> logging = acquisition::LoggingPeriod(txtTimerSet[1]->text());
    if (!logging) {
        MsgBox(this, acquisition::kMsgLoggingPeriod);
        return;
    }
    lblCounter->setText(QStringLiteral("1"));
    CheckSave->setChecked(true);
    Timer1->setInterval(*polling);
    Timer1->setEnabled(true);
    if (txtFilePath->text().isEmpty())
        txtFilePath->setText(DefaultLogPath());
    Timer2->setInterval(*logging);
    Timer2->setEnabled(true);
}

void frmMain::Timer2_Timer() { Dosave(); }

void frmMain::Dosave()
{
    AcquisitionState &state = acquisition();
    const QString path = txtFilePath->text();
    // A line is only logged as long as it is what the module said last: after
    // an unanswered read or with the port closed the temperature text stays
    // empty rather than repeating older values under a new time stamp.
    const QString temperatures = m_outputCurrent && MSComm1->PortOpen() ? txtOutPut->text() : QString();
    const QString line = logfile::LogLine(logfile::TimeStamp(QDateTime::currentDateTime(), QLocale()), temperatures);
    const QString failure = logfile::AppendRecord(path, line);
    if (failure.isEmpty()) {
        if (state.logFailing) {
            state.logFailing = false;
            state.logFailedPath.clear();
            SetForeColor(txtFilePath, Qt::black);
            txtFilePath->setToolTip(state.filePathToolTip);
        }
        return;
    }
    // Told once per path; the red path box keeps saying it until a line is
    // written again, and every tick keeps trying.
    if (state.logFailing && state.logFailedPath == path)
        return;
    const QString message =
        QStringLiteral("数据无法保存到文件 %1：%2。请检查文件路径，路径可用后将自动继续保存。")
            .arg(QDir::toNativeSeparators(path), failure);
    if (!state.logFailing)
        state.filePathToolTip = txtFilePath->toolTip();
    state.logFailing = true;
    state.logFailedPath = path;
    SetForeColor(txtFilePath, Qt::red);
    txtFilePath->setToolTip(message);
    MsgBox(this, message);
}

// ---- History page -------------------------------------------------------------

void frmMain::CommandChangeFile_Click()
{
    CommonDialog1.DialogTitle = QStringLiteral("打开文件");
    CommonDialog1.Filter = QStringLiteral("序列号文件 (*.txt)|*.txt|所有文件（*）|*.*");
    CommonDialog1.InitDir = DialogInitDir();
    CommonDialog1.Flags = dialog_flags::FileMustExist | dialog_flags::PathMustExist | dialog_flags::NoChangeDir
        | dialog_flags::HideReadOnly;
    if (!CommonDialog1.ShowOpen())
        return;
    txtFilePath->setText(CommonDialog1.FileName);
}

void frmMain::cmdClearTxt_Click()
{
    const QString path = txtFilePath->text();
    const QString failure = logfile::ClearFile(path);
    if (!failure.isEmpty())
        MsgBox(this, QStringLiteral("无法清空文件 %1：%2").arg(QDir::toNativeSeparators(path), failure));
}

bool frmMain::HistoryLoading() const { return m_acquisition && m_acquisition->loader && m_acquisition->loader->isLoading(); }

namespace {
QProgressBar *HistoryProgress(QProgressBar *&progress, QWidget *page)
{
    if (!progress) {
        progress = new QProgressBar(page);
        progress->setGeometry(px(14280), px(3480), px(975), px(300));
        progress->setRange(0, 100);
        progress->hide();
    }
    return progress;
}
} // namespace

void frmMain::cmdOpenFile_Click()
{
    if (HistoryLoading() || (m_acquisition && m_acquisition->exporting()))
        return;
    AcquisitionState &state = acquisition();
    if (!state.loader) {
        state.loader = new acquisition::HistoryLoader(TxtHistory, &state);
        connect(state.loader, &acquisition::HistoryLoader::progress,
                HistoryProgress(state.progress, CmdToExcel->parentWidget()), &QProgressBar::setValue);
        connect(state.loader, &acquisition::HistoryLoader::finished, this, [this](const QString &failure) {
            AcquisitionState &s = acquisition();
            s.progress->hide();
            cmdOpenFile->setEnabled(true);
            CmdToExcel->setEnabled(true);
            if (!failure.isEmpty())
                MsgBox(this, QStringLiteral("文件 %1 未能完整打开：%2")
                                 .arg(QDir::toNativeSeparators(s.loader->property("path").toString()), failure));
        });
    }
    const QString path = txtFilePath->text();
    const QString failure = state.loader->start(path);
    if (!failure.isEmpty()) {
        MsgBox(this, QStringLiteral("无法打开文件 %1：%2").arg(QDir::toNativeSeparators(path), failure));
        return;
    }
    state.loader->setProperty("path", path);
    state.progress->setToolTip(QStringLiteral("正在加载文件"));
    state.progress->setValue(0);
    state.progress->show();
    // A second load or an export of half a text must wait for this one.
    cmdOpenFile->setEnabled(false);
    CmdToExcel->setEnabled(false);
}

void frmMain::CmdToExcel_Click()
{
    if (HistoryLoading() || (m_acquisition && m_acquisition->exporting()))
        return;
    CommonDialog1.InitDir = DialogInitDir();
    CommonDialog1.Filter = QStringLiteral("txt|*.txt");
    CommonDialog1.Flags = dialog_flags::OverwritePrompt;
    CommonDialog1.DefaultExt = QStringLiteral("txt");
    const bool chosen = CommonDialog1.ShowSave();
    CommonDialog1.DefaultExt.clear();
    if (!chosen)
        return;
    AcquisitionState &state = acquisition();
    if (!state.exporter) {
        state.exporter = new acquisition::HistoryExporter(TxtHistory, &state);
        connect(state.exporter, &acquisition::HistoryExporter::progress,
                HistoryProgress(state.progress, CmdToExcel->parentWidget()), &QProgressBar::setValue);
        connect(state.exporter, &acquisition::HistoryExporter::finished, this, [this](const QString &failure) {
            AcquisitionState &s = acquisition();
            s.progress->hide();
            cmdOpenFile->setEnabled(true);
            CmdToExcel->setEnabled(true);
            if (!failure.isEmpty())
                MsgBox(this, QStringLiteral("无法生成文件 %1：%2")
                                 .arg(QDir::toNativeSeparators(s.exporter->property("path").toString()), failure));
        });
    }
    const QString path = logfile::ExportPath(CommonDialog1.FileName);
    state.exporter->setProperty("path", path);
    state.progress->setToolTip(QStringLiteral("正在生成文件"));
    state.progress->setValue(0);
    // A text that fits in one slice is written before start() returns.
    // What was loaded goes back in the encoding it was read in; a text never
    // loaded is new, and new files are UTF-8.
    const textfiles::Encoding encoding = state.loader ? state.loader->encoding() : textfiles::Encoding::Utf8;
    const QString failure = state.exporter->start(path, encoding);
    if (!failure.isEmpty()) {
        MsgBox(this, QStringLiteral("无法生成文件 %1：%2").arg(QDir::toNativeSeparators(path), failure));
        return;
    }
    if (!state.exporter->isExporting())
        return;
    state.progress->show();
    // A load would change the text under the export, and a second export
    // would race the first to the disk.
    cmdOpenFile->setEnabled(false);
    CmdToExcel->setEnabled(false);
}
