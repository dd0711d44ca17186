#pragma once
// The one window of the tool. It composes: the tab strip with its five
// pages, the status frame (Frame1: txtState, txtCommand), the lamps and the
// port settings, the serial port and the bus master on it, the subsystems'
// controllers with their timers, and the batch gate; it starts the tool
// (Form_Load) and wires them together. The pages own their controls and
// their thin handlers.

#include <QDateTime>
#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <optional>

#include "acquisition/AcquisitionPage.h"
#include "acquisition/HistoryPage.h"
#include "app/AboutPage.h"
#include "app/CommonDialog.h"
#include "app/ComboBox.h"
#include "app/ForeColor.h"
#include "app/LampPanel.h"
#include "app/PortPanel.h"
#include "app/VbTimer.h"
#include "control/BatchGate.h"
#include "parameters/ParameterPage.h"

class BusScanDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class SerialLink;
class TabStrip;

namespace acquisition {
class AcquisitionController;
}
namespace bus {
class BusMaster;
}
namespace calibration {
class CalibrationController;
}
namespace parameters {
class ParameterController;
}
namespace trend {
class TrendPage;
}

class frmMain : public QWidget {
    Q_OBJECT
public:
    // programDir: the folder of comm.set, ModSet.set, the log, txt/ and
    // ports/, as datafolder::ForThisProgram() decides it for the program.
    explicit frmMain(const QString &programDir, QWidget *parent = nullptr);
    ~frmMain() override;

    QString ProgramDir() const { return m_programDir; }

    // The port settings in use: read from comm.set at start-up (a value the
    // port refuses replaced by the design value), written by "保存设置".
    std::int16_t StoredPort = 0;
    std::int16_t StoredBaud = 0;

    // ---- The shell's controls --------------------------------------------------
    TabStrip *SSTab1 = nullptr;
    QGroupBox *Frame1 = nullptr;
    QPlainTextEdit *txtState = nullptr;
    QLabel *Label7 = nullptr;
    QLineEdit *txtCommand = nullptr;
    // On the page "采集与存储", but the window's: the lamps (Frame6) and the
    // port settings (Frame5).
    LampPanel *panelLamps = nullptr;
    PortPanel *panelPort = nullptr;

    // ---- The pages ----------------------------------------------------------------
    acquisition::AcquisitionPage *pageAcquisition = nullptr; // "采集与存储"
    acquisition::HistoryPage *pageHistory = nullptr;         // "历史数据"
    parameters::ParameterPage *pageParameters = nullptr;     // "参数设置"
    AboutPage *pageAbout = nullptr;                          // "关于软件"
    trend::TrendPage *pageTrend = nullptr;                   // "趋势曲线", fed with every temperature reading

    // The "查找模块" dialog, made at the first click and kept with its results.
    BusScanDialog *dlgFindModule = nullptr;

    // ---- Components -------------------------------------------------------------
    SerialLink *MSComm1 = nullptr;
    // The one sender on MSComm1: every request of every page goes through it.
    bus::BusMaster *Bus = nullptr;
    // One batch at a time, for every page and dialog.
    control::BatchGate Gate;
    // Temperature reading and logging; Timer1 and Timer2 are its timers.
    acquisition::AcquisitionController *Acquisition = nullptr;
    // Count reads, coefficient writes and their batches; Timer4 and Timer5 are its timers.
    calibration::CalibrationController *Calibration = nullptr;
    // The read-back of one channel and its batch; Timer3 is its timer.
    parameters::ParameterController *Parameters = nullptr;
    CommonDialog CommonDialog1{this};
    VbTimer *Timer1 = nullptr;
    VbTimer *Timer2 = nullptr;
    VbTimer *Timer3 = nullptr;
    VbTimer *Timer4 = nullptr;
    VbTimer *Timer5 = nullptr;

    // The dialogs' start folder: the program's directory followed by "/txt/".
    QString DialogInitDir() const;
    QString DefaultLogPath() const;

    // ---- Start-up and port settings ---------------------------------------------
    void Form_Load();
    void Combo1_Click();
    void cmdCom_Click();
    // "网络端口…": the dialog that gives COM numbers to network ports.
    void cmdNetwork_Click();

    // ---- The line and the batches -------------------------------------------------
    // A request is out or queued, or the line is quiet after an unanswered one.
    bool LineBusy() const;
    // One batch at a time: the calibration read batch ("批量读"), the slope
    // and offset write batches and the parameter read-back batch. The name of
    // the one running ("批量写入斜率", ...), empty when none runs. The bus
    // scan refuses to start while one runs.
    QString RunningBatchName() const;
    bool BatchRunning() const { return !RunningBatchName().isEmpty(); }

    // ---- Finding the module on the bus (scan/) ------------------------------------
    void cmdFindModule_Click();
    // Why a scan may not run now (port closed, a loop, a log, a batch or a
    // read under way), empty when it may.
    QString BusScanRefusal() const;
    // "使用": the found module's station and baud rate into the boxes and the port.
    void UseFoundModule(int station, int baud);

signals:
    // Every temperature reading the page "采集与存储" draws (see
    // AcquisitionPage::temperatureReading); the trend page takes them.
    void temperatureReading(const QDateTime &when, const std::array<std::optional<double>, 8> &celsius);

private:
    void buildLayout();
    void wireEvents();
    // What every request shows in the status frame and the lamps.
    void WireBus();
    // The parts of the controllers' outcomes that are the window's: the
    // status frame, the command line, the temperature boxes.
    void WireControllers();
    void reportSettingsProblems(const QString &commReport, const QString &modReport);
    // Opens the port number now set; warns and returns false when it cannot.
    bool OpenChosenPort();
    void onDeviceLost();
    // Another port: nothing queued goes out, a running batch ends, and
    // nothing read on the old port passes for current.
    void PortChanging();
    // A port change ends the running batch, whichever it is.
    void EndBatchForPortChange();
    // Combo1's list and tooltip tell which device each number stands for now.
    void ShowPortDevices();
    // A request is about to go out: the status frame starts empty and the
    // temperature boxes wait.
    void RequestStarting();

    QString m_programDir;
};
