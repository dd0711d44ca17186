/*
 * Connects the page's path box, history text and buttons to the controller, the loader and the
 * exporter. Two paths are in play: a log line goes to the path the controller holds, which changes
 * here only when the path box is confirmed, while opening and clearing take the box's text as it
 * stands. A load or an export begins in its click handler, which then locks the open and export
 * buttons; the worker's finished() signal hides the shared progress bar and unlocks them.
 */
#include "acquisition/HistoryPage.h"

#include <QDateTime>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

#include "acquisition/AcquisitionController.h"
#include "acquisition/HistoryExporter.h"
#include "acquisition/HistoryLoader.h"
#include "acquisition/LogFile.h"
#include "app/CommonDialog.h"
#include "app/ForeColor.h"
#include "app/Layout.h"
#include "app/Messages.h"

using namespace layout;

namespace acquisition {

// Builds just the fixed controls. The loader, the exporter and the progress bar are made at first
// use, so their pointers may still be null in any other method.
HistoryPage::HistoryPage(AcquisitionController &controller, CommonDialog &dialog, const QString &dialogFolder,
                         const QString &defaultLogPath, QWidget *parent)
    : QWidget(parent), m_controller(controller), m_dialog(dialog), m_dialogFolder(dialogFolder),
      m_defaultLogPath(defaultLogPath)
{
    label(this, QStringLiteral("文件路径"), 120, 480, QStringLiteral("Label1"));
    txtFilePath = textBox(this, QStringLiteral("txtFilePath"), QString(), 960, 480, 13215, 270);
    TxtHistory = new QPlainTextEdit(this);
    TxtHistory->setObjectName(QStringLiteral("TxtHistory"));
    TxtHistory->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    place(TxtHistory, 120, 840, 14055, 6615);
    CommandChangeFile = button(this, QStringLiteral("CommandChangeFile"), QStringLiteral("选择文件"), 14280, 1440, 975, 375);
    cmdClearTxt = button(this, QStringLiteral("cmdClearTxt"), QStringLiteral("清空文件"), 14280, 1920, 975, 375);
    cmdOpenFile = button(this, QStringLiteral("cmdOpenFile"), QStringLiteral("打开文件"), 14280, 2400, 975, 375);
    CmdToExcel = button(this, QStringLiteral("CmdToExcel"), QStringLiteral("生成TXT"), 14280, 2880, 975, 375);

    // Typing alone does not move the log: until Enter is pressed, lines keep going to the path
    // confirmed before.
    connect(txtFilePath, &QLineEdit::returnPressed, this, &HistoryPage::TakeLogPath);
    connect(CommandChangeFile, &QPushButton::clicked, this, &HistoryPage::CommandChangeFile_Click);
    connect(cmdClearTxt, &QPushButton::clicked, this, &HistoryPage::cmdClearTxt_Click);
    connect(cmdOpenFile, &QPushButton::clicked, this, &HistoryPage::cmdOpenFile_Click);
    connect(CmdToExcel, &QPushButton::clicked, this, &HistoryPage::CmdToExcel_Click);
}

QString HistoryPage::LogPathOrDefault()
{
    // A path of blanks counts as filled in and is returned as it is. Putting in the default does
    // not confirm it; the controller learns of it only through TakeLogPath().
    if (txtFilePath->text().isEmpty())
        txtFilePath->setText(m_defaultLogPath);
    return txtFilePath->text();
}

void HistoryPage::TakeLogPath() { m_controller.setLogPath(txtFilePath->text()); }

// ---- The timed log ------------------------------------------------------------

void HistoryPage::Dosave()
{
    // Taken before the write, to compare with the path last reported and to name in the message.
    const QString path = m_controller.logPath();
    const QString failure = m_controller.writeLogLine(QDateTime::currentDateTime());
    if (failure.isEmpty()) {
        // Colour and tooltip are restored only after a failure, as m_filePathToolTip holds nothing
        // of use before one. Forgetting the failed path means that a later failure on the same
        // path is told again.
        if (m_logFailing) {
            m_logFailing = false;
            m_logFailedPath.clear();
            SetForeColor(txtFilePath, Qt::black);
            txtFilePath->setToolTip(m_filePathToolTip);
        }
        return;
    }
    // Told once per path; the red path box keeps saying it until a line is
    // written again, and every tick keeps trying.
    if (m_logFailing && m_logFailedPath == path)
        return;
    const QString message =
        QStringLiteral("数据无法保存到文件 %1：%2。请检查文件路径，路径可用后将自动继续保存。")
            .arg(QDir::toNativeSeparators(path), failure);
    // Saved on the first failure only. If path A fails and then path B, the tooltip already holds
    // A's message, and saving it would lose the box's own.
    if (!m_logFailing)
        m_filePathToolTip = txtFilePath->toolTip();
    // Set before the message is shown, so that a tick arriving while it is open finds this path
    // already told and returns.
    m_logFailing = true;
    m_logFailedPath = path;
    SetForeColor(txtFilePath, Qt::red);
    txtFilePath->setToolTip(message);
    MsgBox(window(), message);
}

// ---- The file ---------------------------------------------------------------------

void HistoryPage::CommandChangeFile_Click()
{
    m_dialog.DialogTitle = QStringLiteral("打开文件");
    m_dialog.Filter = QStringLiteral("序列号文件 (*.txt)|*.txt|所有文件（*）|*.*");
    m_dialog.InitDir = m_dialogFolder;
    m_dialog.Flags = dialog_flags::FileMustExist | dialog_flags::PathMustExist | dialog_flags::NoChangeDir
        | dialog_flags::HideReadOnly;
    if (!m_dialog.ShowOpen())
        return;
    // setText() does not emit returnPressed, so the new path has to be confirmed by the call
    // below.
    txtFilePath->setText(m_dialog.FileName);
    TakeLogPath();
}

void HistoryPage::cmdClearTxt_Click()
{
    // Acts on the file alone; text already loaded into TxtHistory stays.
    const QString path = txtFilePath->text();
    const QString failure = logfile::ClearFile(path);
    if (!failure.isEmpty())
        MsgBox(window(), QStringLiteral("无法清空文件 %1：%2").arg(QDir::toNativeSeparators(path), failure));
}

bool HistoryPage::HistoryLoading() const { return m_loader && m_loader->isLoading(); }

bool HistoryPage::Exporting() const { return m_exporter && m_exporter->isExporting(); }

QProgressBar *HistoryPage::Progress()
{
    if (!m_progress) {
        m_progress = new QProgressBar(this);
        m_progress->setGeometry(px(14280), px(3480), px(975), px(300));
        m_progress->setRange(0, 100);
        m_progress->hide();
    }
    return m_progress;
}

void HistoryPage::cmdOpenFile_Click()
{
    if (HistoryLoading() || Exporting())
        return;
    // Made once and kept, so that the signals are connected once; connecting on every click would
    // repeat the handler and its message.
    if (!m_loader) {
        m_loader = new HistoryLoader(TxtHistory, this);
        // Progress() also creates the bar here, which the handler and the code below use directly
        // through m_progress.
        connect(m_loader, &HistoryLoader::progress, Progress(), &QProgressBar::setValue);
        connect(m_loader, &HistoryLoader::finished, this, [this](const QString &failure) {
            m_progress->hide();
            cmdOpenFile->setEnabled(true);
            CmdToExcel->setEnabled(true);
            // The text loaded before the error stays in the box, which the loader has made
            // editable again.
            if (!failure.isEmpty())
                MsgBox(window(), QStringLiteral("文件 %1 未能完整打开：%2")
                                 .arg(QDir::toNativeSeparators(m_loader->property("path").toString()), failure));
        });
    }
    const QString path = txtFilePath->text();
    // A refused start leaves the old text in place and emits no finished(), so the buttons must
    // not be locked before this check.
    const QString failure = m_loader->start(path);
    if (!failure.isEmpty()) {
        MsgBox(window(), QStringLiteral("无法打开文件 %1：%2").arg(QDir::toNativeSeparators(path), failure));
        return;
    }
    // Early enough after start(): the loader emits finished() only from its timer, once control is
    // back in the event loop.
    m_loader->setProperty("path", path);
    m_progress->setToolTip(QStringLiteral("正在加载文件"));
    m_progress->setValue(0);
    m_progress->show();
    // A second load or an export of half a text must wait for this one.
    cmdOpenFile->setEnabled(false);
    CmdToExcel->setEnabled(false);
}

void HistoryPage::CmdToExcel_Click()
{
    if (HistoryLoading() || Exporting())
        return;
    m_dialog.InitDir = m_dialogFolder;
    m_dialog.Filter = QStringLiteral("txt|*.txt");
    m_dialog.Flags = dialog_flags::OverwritePrompt;
    m_dialog.DefaultExt = QStringLiteral("txt");
    const bool chosen = m_dialog.ShowSave();
    // The dialog is shared, and choosing a log file does not set DefaultExt itself, so it is
    // cleared here whether or not a file was chosen.
    m_dialog.DefaultExt.clear();
    if (!chosen)
        return;
    if (!m_exporter) {
        m_exporter = new HistoryExporter(TxtHistory, this);
        connect(m_exporter, &HistoryExporter::progress, Progress(), &QProgressBar::setValue);
        connect(m_exporter, &HistoryExporter::finished, this, [this](const QString &failure) {
            m_progress->hide();
            cmdOpenFile->setEnabled(true);
            CmdToExcel->setEnabled(true);
            if (!failure.isEmpty())
                MsgBox(window(), QStringLiteral("无法生成文件 %1：%2")
                                 .arg(QDir::toNativeSeparators(m_exporter->property("path").toString()), failure));
        });
    }
    // May differ from the name chosen: "a.log" becomes "a.log.txt". Messages name the path really
    // written.
    const QString path = logfile::ExportPath(m_dialog.FileName);
    // Set before start(), unlike for a load, because finished() may be emitted inside start() and
    // its handler reads this path.
    m_exporter->setProperty("path", path);
    m_progress->setToolTip(QStringLiteral("正在生成文件"));
    m_progress->setValue(0);
    // A text that fits in one slice is written before start() returns.
    // What was loaded goes back in the encoding it was read in; a text never
    // loaded is new, and new files are UTF-8.
    const textfiles::Encoding encoding = m_loader ? m_loader->encoding() : textfiles::Encoding::Utf8;
    const QString failure = m_exporter->start(path, encoding);
    if (!failure.isEmpty()) {
        MsgBox(window(), QStringLiteral("无法生成文件 %1：%2").arg(QDir::toNativeSeparators(path), failure));
        return;
    }
    // The export is already over and finished() has been handled. Locking the buttons now would
    // leave them locked, as no further signal would come to release them.
    if (!m_exporter->isExporting())
        return;
    m_progress->show();
    // A load would change the text under the export, and a second export
    // would race the first to the disk.
    cmdOpenFile->setEnabled(false);
    CmdToExcel->setEnabled(false);
}

} // namespace acquisition
