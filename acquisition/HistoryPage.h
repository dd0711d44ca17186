#pragma once
// The page "历史数据": the log's path, the loaded history text, and the
// buttons to choose, clear, open and export the file. The log's path is
// confirmed here (Enter, "选择文件"); a log line that cannot be written turns
// the path box red until one is written again.

#include <QWidget>

class CommonDialog;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace acquisition {

class AcquisitionController;
class HistoryExporter;
class HistoryLoader;

class HistoryPage : public QWidget {
    Q_OBJECT
public:
    // `dialog` is the window's file dialog; `dialogFolder` its start folder;
    // `defaultLogPath` the log's path when the box is empty.
    HistoryPage(AcquisitionController &controller, CommonDialog &dialog, const QString &dialogFolder,
                const QString &defaultLogPath, QWidget *parent);

    QLineEdit *txtFilePath = nullptr;
    QPlainTextEdit *TxtHistory = nullptr;
    QPushButton *CommandChangeFile = nullptr;
    QPushButton *cmdClearTxt = nullptr;
    QPushButton *cmdOpenFile = nullptr;
    QPushButton *CmdToExcel = nullptr;

    // The path in txtFilePath, the default put in first when it is empty.
    QString LogPathOrDefault();
    // The log path in txtFilePath is confirmed (Enter, "选择文件").
    void TakeLogPath();
    // One log line now (Timer2's tick).
    void Dosave();
    void CommandChangeFile_Click();
    void cmdClearTxt_Click();
    void cmdOpenFile_Click();
    void CmdToExcel_Click();
    // True while "打开文件" is still filling TxtHistory.
    bool HistoryLoading() const;

private:
    bool Exporting() const;
    // Shared by the load and the export, which never run together.
    QProgressBar *Progress();

    AcquisitionController &m_controller;
    CommonDialog &m_dialog;
    QString m_dialogFolder;
    QString m_defaultLogPath;
    // Whether the log last failed, and on which path the operator was told so.
    bool m_logFailing = false;
    QString m_logFailedPath;
    // txtFilePath's own tooltip, put back once the log is written again.
    QString m_filePathToolTip;
    HistoryLoader *m_loader = nullptr;
    HistoryExporter *m_exporter = nullptr;
    QProgressBar *m_progress = nullptr;
};

} // namespace acquisition
