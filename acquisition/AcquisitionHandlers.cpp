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

#include "acquisition/AcquisitionController.h"
#include "acquisition/HistoryExporter.h"
#include "acquisition/HistoryLoader.h"
#include "acquisition/LogFile.h"
#include "acquisition/Temperatures.h"
#include "app/Messages.h"
#include "app/frmMain.h"
#include "link/SerialLink.h"

namespace {
// Converts at 15 twips to the pixel, rounded: px(975) is 65 and px(300) is 20.
int px(int twips) { return qRound(twips / 15.0); }
} // namespace

// What the window has to remember about log failures and the history page. It is a child of the
// window, and the loader and the exporter are made as its children, so they are all deleted with
// the window.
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

// Makes the state on the first call. Code that only asks a question, such as HistoryLoading(),
// tests m_acquisition itself and so creates nothing.
frmMain::AcquisitionState &frmMain::acquisition()
{
    if (!m_acquisition)
        m_acquisition = new AcquisitionState(this);
    return *m_acquisition;
}

// ---- Temperature reading ----------------------------------------------------

void frmMain::comDoOnce_Click()
{
    const acquisition::ReadingPlan plan =
        acquisition::PlanReading(txtStationID->text(), txtFunID->text(), txtStartID->text(), txtDataLength->text());
    if (plan.outcome == acquisition::ReadingPlan::Refused) {
        MsgBox(this, plan.message);
        return;
    }
    // A plan that is neither Refused nor Send still gets this far: its values are stored in the
    // Request fields although no reading follows. That is why the outcome is tested twice, with
    // the assignments in between.
    ReplyTargetIndex = 0;
    RequestKind = kKindTemperature;
    RequestStation = plan.values.station;
    RequestFunction = plan.values.function;
    RequestStart = plan.values.start;
    RequestCount = plan.values.count;
    if (plan.outcome != acquisition::ReadingPlan::Send) {
        MsgBox(this, plan.message);
        return;
    }
    // Old output is emptied only once a reading is sure to be queued; after a message it stays on
    // display.
    CommandText.clear();
    txtState->clear();
    Acquisition->readOnce(plan.values);
}

namespace {
// The loop reads what the entries say when it is started; a refusal is told
// then, once, instead of at every tick.
std::optional<acquisition::RequestValues> LoopRequest(const frmMain &w)
{
    const acquisition::ReadingPlan plan = acquisition::PlanReading(w.txtStationID->text(), w.txtFunID->text(),
                                                                   w.txtStartID->text(), w.txtDataLength->text());
    // The loop needs a plan that can be sent, so here both kinds of failing plan end the same way,
    // with the message and no request.
    if (plan.outcome != acquisition::ReadingPlan::Send) {
        MsgBox(const_cast<frmMain *>(&w), plan.message);
        return std::nullopt;
    }
    return plan.values;
}

// A loop that never ticks would log nothing but time stamps.
std::optional<int> LoopPeriod(frmMain &w)
{
    const std::optional<int> period = acquisition::PollingPeriod(w.txtTimerSet[0]->text());
    // Text that gives no period and a period of 0 are refused with the same message, so callers
    // get either nothing or a nonzero number.
    if (!period || *period == 0) {
        MsgBox(&w, acquisition::kMsgPollingPeriod);
        return std::nullopt;
    }
    return period;
}
} // namespace

void frmMain::cmdOneM_Click()
{
    // The period and the request are both checked before anything is changed, so a refusal leaves
    // a running loop, the counter and CheckSave as they were.
    const std::optional<int> period = LoopPeriod(*this);
    if (!period)
        return;
    const std::optional<acquisition::RequestValues> request = LoopRequest(*this);
    if (!request)
        return;
    lblCounter->setText(QStringLiteral("1"));
    RequestKind = kKindTemperature;
    CheckSave->setChecked(false);
    ReplyTargetIndex = 0;
    Acquisition->startLoop(*request, *period);
}

void frmMain::cmdStopOnce_Click()
{
    // This ends the ticking, not a reading that is already with the bus: that one still completes
    // and is reported through readingTaken.
    Acquisition->stopLoop();
    Acquisition->stopLogging();
    CheckSave->setChecked(false);
}

// A valid reading fills just the boxes listed in decoded.boxes; the others keep their text and
// colour. A reading without a value touches no box and only greys the summary line, so the last
// good values stay readable.
void frmMain::ShowTemperatureReading(const acquisition::TemperatureReading &reading)
{
    if (reading.valid()) {
        SetForeColor(txtOutPut, Qt::red);
        for (const acquisition::BoxText &box : reading.decoded.boxes) {
            txtValue[box.index]->setText(box.text);
            SetForeColor(txtValue[box.index], Qt::black);
        }
        OutputLine = reading.decoded.outputLine;
        txtOutPut->setText(OutputLine);
        SetForeColor(txtOutPut, Qt::black);
        emit temperatureReading(reading.time, reading.decoded.byChannel);
        return;
    }
    // The line shown is the last one read, no longer what the module says.
    if (!txtOutPut->text().isEmpty())
        SetForeColor(txtOutPut, Qt::gray);
    // A cancelled reading says nothing about the module, so listeners hear nothing of it. Other
    // failures are passed on with their time and no values, so that a listener can show a gap at
    // that moment.
    if (reading.outcome != bus::Outcome::Cancelled)
        emit temperatureReading(reading.time, {});
}

bool frmMain::OutputLineCurrent() const { return Acquisition->current(); }

// ---- Logging ----------------------------------------------------------------

void frmMain::cmdGetAndSave_Click()
{
    const std::optional<int> polling = LoopPeriod(*this);
    if (!polling)
        return;
    const std::optional<int> logging = acquisition::LoggingPeriod(txtTimerSet[1]->text());
    if (!logging) {
        MsgBox(this, acquisition::kMsgLoggingPeriod);
        return;
    }
    const std::optional<acquisition::RequestValues> request = LoopRequest(*this);
    if (!request)
        return;
    lblCounter->setText(QStringLiteral("1"));
    CheckSave->setChecked(true);
    // An empty box gets the default path written into it first, so the operator can see which file
    // is used.
    if (txtFilePath->text().isEmpty())
        txtFilePath->setText(DefaultLogPath());
    Acquisition->startLoop(*request, *polling);
    Acquisition->startLogging(txtFilePath->text(), *logging);
}

// The controller looks up its path for each line it writes, so a running log goes on in the new
// file from its next line.
void frmMain::TakeLogPath() { Acquisition->setLogPath(txtFilePath->text()); }

// Writes one log line and keeps the warning in step with the result. If path A fails, the message
// appears once and the box turns red; if the path is changed to B and that fails too, the message
// appears again for B; the first line written after that turns the box black and restores its
// tooltip.
void frmMain::Dosave()
{
    AcquisitionState &state = acquisition();
    const QString path = Acquisition->logPath();
    const QString failure = Acquisition->writeLogLine(QDateTime::currentDateTime());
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
    // The tooltip is saved only on the step from working to failing. When B fails after A, the box
    // already carries the message about A, and saving that would lose the real tooltip.
    if (!state.logFailing)
        state.filePathToolTip = txtFilePath->toolTip();
    // Recorded before the message box opens, so that a log tick arriving while it is open returns
    // above instead of opening another one.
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
    TakeLogPath();
}

void frmMain::cmdClearTxt_Click()
{
    // Works on the file named in the box, which can differ from the log's own path until
    // TakeLogPath() has run.
    const QString path = txtFilePath->text();
    const QString failure = logfile::ClearFile(path);
    if (!failure.isEmpty())
        MsgBox(this, QStringLiteral("无法清空文件 %1：%2").arg(QDir::toNativeSeparators(path), failure));
}

// Each pointer is tested before it is followed, so before the first load the answer is simply
// false.
bool frmMain::HistoryLoading() const { return m_acquisition && m_acquisition->loader && m_acquisition->loader->isLoading(); }

namespace {
// Makes the bar on first use and stores it through the reference, so the load and the export get
// the same one whichever runs first. It sits at pixel 952, 232 and measures 65 by 20.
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
    // Both jobs work on TxtHistory and share one bar, so neither may start while the other runs.
    if (HistoryLoading() || (m_acquisition && m_acquisition->exporting()))
        return;
    AcquisitionState &state = acquisition();
    // The loader is made once and reused. The connections belong inside this block: made again at
    // each click, they would show one failure several times.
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
    // Kept for the finished handler, because the box may name another file by the time the load
    // ends.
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
    // The dialog object is shared with CommandChangeFile_Click(), which sets no extension of its
    // own. Clearing it before the test for a cancelled dialog covers both ways out.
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
    // Has to be set before start(): a short text is finished inside that call, and the finished
    // handler reads the property to name the file in its message.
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
    // The finished handler has already run, and has told any failure. Showing the bar or disabling
    // the buttons now would leave them that way, as no further finished signal is due.
    if (!state.exporter->isExporting())
        return;
    state.progress->show();
    // A load would change the text under the export, and a second export
    // would race the first to the disk.
    cmdOpenFile->setEnabled(false);
    CmdToExcel->setEnabled(false);
}
