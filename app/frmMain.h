#pragma once
// The one window of the tool. It owns every control, the serial port, the
// file dialog, the five timers and the request state for the whole run.
// Handlers are grouped by subsystem; each group's bodies live in that
// subsystem's folder (link/, acquisition/, calibration/, parameters/).

#include <QByteArray>
#include <QColor>
#include <QComboBox>
#include <QDateTime>
#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>

#include "app/ComboBox.h"
#include "app/CommonDialog.h"
#include "app/TextEncoding.h"
#include "app/VbTimer.h"
#include "bus/Bus.h"
#include "control/BatchGate.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class BusScanDialog;
class QTimer;
class SerialLink;
class TabStrip;

namespace acquisition {
class AcquisitionController;
struct TemperatureReading;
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

    // ---- Window-level request state -------------------------------------
    std::int16_t RequestKind = 0;
    std::int16_t ExpectedReplyLength = 0;
    QString CommandText;
    std::uint8_t RequestStation = 0;
    std::uint8_t RequestFunction = 0;
    std::uint8_t RequestStart = 0;
    std::uint8_t RequestCount = 0;
    std::int16_t ReplyTargetIndex = 0;
    QString OutputLine;
    QString ParameterList;
    std::int16_t StoredPort = 0;
    std::int16_t StoredBaud = 0;

    // RequestKind values.
    static constexpr std::int16_t kKindTemperature = 1;
    static constexpr std::int16_t kKindCalibration = 2;
    static constexpr std::int16_t kKindSlopeWrite = 16;
    static constexpr std::int16_t kKindOffsetWrite = 17;
    static constexpr std::int16_t kKindParameters = 18;

    // ---- Controls ---------------------------------------------------------
    TabStrip *SSTab1 = nullptr;
    QGroupBox *Frame1 = nullptr;
    QPlainTextEdit *txtState = nullptr;
    QLabel *Label7 = nullptr;
    QLineEdit *txtCommand = nullptr;

    // Page 0 "采集与存储"
    QGroupBox *Frame10 = nullptr;
    QLineEdit *txtStationID = nullptr;
    QLineEdit *txtStartID = nullptr;
    QLineEdit *txtFunID = nullptr;
    QLineEdit *txtDataLength = nullptr;
    QGroupBox *Frame6 = nullptr;
    QWidget *Picture2 = nullptr;
    QLabel *imgConnected = nullptr;
    QLabel *ImgYellow = nullptr;
    QLabel *imgNotConnected = nullptr;
    QLabel *lblCounter = nullptr;
    QGroupBox *Frame5 = nullptr;
    QLabel *Label3 = nullptr;
    ComboBox *Combo1 = nullptr;
    ComboBox *Combo2 = nullptr;
    QPushButton *cmdCom = nullptr;
    QToolButton *cmdFindModule = nullptr; // "查找模块", between Combo1 and "波特率"; enabled while the port is open
    QGroupBox *Frame2 = nullptr;
    std::array<QLineEdit *, 8> txtValue{};
    std::array<QLabel *, 8> lblValue{};
    std::array<QLabel *, 8> lblDanWei{};
    QLineEdit *txtOutPut = nullptr;
    QGroupBox *Frame11 = nullptr;
    QCheckBox *CheckSave = nullptr;
    std::array<QLineEdit *, 2> txtTimerSet{};
    QPushButton *comDoOnce = nullptr;
    QPushButton *cmdOneM = nullptr;
    QPushButton *cmdStopOnce = nullptr;
    QPushButton *cmdGetAndSave = nullptr;

    // Page 1 "历史数据"
    QLineEdit *txtFilePath = nullptr;
    QPlainTextEdit *TxtHistory = nullptr;
    QPushButton *CommandChangeFile = nullptr;
    QPushButton *cmdClearTxt = nullptr;
    QPushButton *cmdOpenFile = nullptr;
    QPushButton *CmdToExcel = nullptr;

    // Page 2 "参数设置"
    QGroupBox *frame3 = nullptr;
    QLineEdit *txtLow = nullptr;
    QLineEdit *txtHigh = nullptr;
    std::array<QLabel *, 8> Label2{};
    std::array<QLabel *, 8> Label10{};
    std::array<QLineEdit *, 16> txtValueR{};
    std::array<QPushButton *, 16> cmdReadR{};
    std::array<QPushButton *, 8> cmdCatalute{};
    std::array<QLineEdit *, 16> txtAlarmValue{};
    std::array<QPushButton *, 8> CmdWriteAlarmValue{};
    std::array<QPushButton *, 8> Command5{};
    std::array<QPushButton *, 2> cmdReadAllL{};
    QPushButton *cmdCataluteALL = nullptr;
    QPushButton *CmdWriteAll = nullptr;
    QPushButton *CmdWriteAlld = nullptr;
    QPushButton *cmdWizard = nullptr; // "校准向导"
    QGroupBox *Frame7 = nullptr;
    QPlainTextEdit *txtset = nullptr;
    QLineEdit *txtChannel = nullptr;
    QPushButton *cmdReadAlarm = nullptr;
    QPushButton *cmdReadAll = nullptr;
    QPushButton *Command1 = nullptr;
    QPushButton *cmdSaveFile = nullptr;

    // Page 3 "关于软件"
    QLabel *Picture1 = nullptr;
    QLabel *Picture3 = nullptr;

    // The "查找模块" dialog, made at the first click and kept with its results.
    BusScanDialog *dlgFindModule = nullptr;

    // Page 4 "趋势曲线": its own widget, fed with every temperature reading.
    trend::TrendPage *pageTrend = nullptr;

    // Components
    SerialLink *MSComm1 = nullptr;
    // The one sender on MSComm1: every request of every page goes through it.
    bus::BusMaster *Bus = nullptr;
    // One batch at a time, for every page and dialog.
    control::BatchGate Gate;
    // Temperature reading and logging; Timer1 and Timer2 are its timers.
    acquisition::AcquisitionController *Acquisition = nullptr;
    CommonDialog CommonDialog1{this};
    VbTimer *Timer1 = nullptr;
    VbTimer *Timer2 = nullptr;
    VbTimer *Timer3 = nullptr;
    VbTimer *Timer4 = nullptr;
    VbTimer *Timer5 = nullptr;

    // ---- Shared helpers ---------------------------------------------------
    // Makes `lamp` the visible one of the three stacked status lamps.
    void BringToFront(QLabel *lamp);
    // The lamp currently in front.
    QLabel *FrontLamp() const;
    static void SetForeColor(QLineEdit *box, const QColor &color);
    static QColor ForeColor(const QLineEdit *box);
    // All eight temperature boxes red: a request is out.
    void MarkTemperaturesWaiting();
    // The dialogs' start folder: the program's directory followed by "/txt/".
    QString DialogInitDir() const;
    QString DefaultLogPath() const;

    // ---- Application shell: start-up and port settings (app/) --------------
    void Form_Load();
    void Combo1_Click();
    void cmdCom_Click();
    void OpenOnComm();

    // ---- Modbus link (link/) -----------------------------------------------
    // A request is out or queued, or the line is quiet after an unanswered one.
    bool LineBusy() const;

    // One batch at a time: the calibration read batch ("批量读"), the slope
    // and offset write batches and the parameter read-back batch. The name of
    // the one running ("批量写入斜率", ...), empty when none runs. The bus
    // scan refuses to start while one runs.
    QString RunningBatchName() const;
    bool BatchRunning() const { return !RunningBatchName().isEmpty(); }

    // ---- Temperature acquisition and logging (acquisition/) ---------------
    // Whether txtOutPut shows the reply of the last temperature read: false
    // once a read got no valid reply or the port closed (the line is greyed
    // and Dosave logs an empty temperature text).
    bool OutputLineCurrent() const;
    void comDoOnce_Click();
    void cmdOneM_Click();
    void cmdStopOnce_Click();
    // Draws a reading into the boxes and the summary line.
    void ShowTemperatureReading(const acquisition::TemperatureReading &reading);
    void cmdGetAndSave_Click();
    // One log line now (Timer2's tick).
    void Dosave();
    // The log path in txtFilePath is confirmed (Enter, "选择文件").
    void TakeLogPath();
    void CommandChangeFile_Click();
    void cmdClearTxt_Click();
    void cmdOpenFile_Click();
    void CmdToExcel_Click();
    // True while "打开文件" is still filling TxtHistory.
    bool HistoryLoading() const;

    // ---- Calibration (calibration/) ---------------------------------------
    // Count reads, coefficient writes and their batches; Timer4 and Timer5
    // are its timers. The handlers hand it what the boxes say at the click
    // and draw its outcomes.
    calibration::CalibrationController *Calibration = nullptr;
    void cmdReadR_Click(int Index);
    void cmdReadAllL_Click(int Index);
    void cmdCatalute_Click(int Index);
    void cmdCataluteALL_Click();
    void CmdWriteAlarmValue_Click(int Index);
    void Command5_Click(int Index);
    void CmdWriteAll_Click();
    void CmdWriteAlld_Click();

    // ---- Parameter read-back and transfer (parameters/) -------------------
    // The read-back of one channel and its batch; Timer3 is its timer.
    parameters::ParameterController *Parameters = nullptr;
    void cmdReadAlarm_Click();
    void cmdReadAll_Click();
    void cmdSaveFile_Click();
    void Command1_Click();

    // ---- Finding the module on the bus (scan/) ------------------------------
    void cmdFindModule_Click();
    // Why a scan may not run now (port closed, a loop, a log, a batch or a
    // read under way), empty when it may.
    QString BusScanRefusal() const;
    // "使用": the found module's station and baud rate into the boxes and the port.
    void UseFoundModule(int station, int baud);

signals:
    // Once per temperature read that was sent (or would have been, port
    // closed): the decoded temperature of each box in degrees Celsius, or
    // nullopt where there is none (65535, a box the reply did not reach, or
    // no valid reply at all). `when` is when the outcome was known.
    void temperatureReading(const QDateTime &when, const std::array<std::optional<double>, 8> &celsius);

private:
    void buildLayout();
    void buildPage0(QWidget *page);
    void buildPage1(QWidget *page);
    void buildPage2(QWidget *page);
    void buildPage3(QWidget *page);
    void wireEvents();
    void WireBus();
    void reportSettingsProblems(const QString &commReport, const QString &modReport);
    // Opens the port number now set; warns and returns false when it cannot.
    bool OpenChosenPort();
    void onDeviceLost();
    // Another port: nothing queued goes out, a running batch ends, and
    // nothing read on the old port passes for current.
    void PortChanging();
    // A port change ends the running batch, whichever it is.
    void EndBatchForPortChange();
    // A port change clears what the bus scan found.
    void ClearFoundModules();
    // Combo1's list and tooltip tell which device each number stands for now.
    void ShowPortDevices();

    QString m_programDir;


    // ---- Subsystem state (each group owned by its subsystem) ----------------
    // acquisition/
    struct AcquisitionState; // logging failure, history loading, a deferred click; a child of the window
    AcquisitionState *m_acquisition = nullptr;
    AcquisitionState &acquisition();
    // calibration/
    // Draws the calibration controller's outcomes into the page.
    void WireCalibration();
    void WriteCoefficient(std::uint8_t selector, int index);
    void StartWriteBatch(std::uint8_t selector);
    // parameters/
    // Draws the read-back controller's outcomes into the page.
    void WireParameters();
    // A list read back is new text (UTF-8); an imported one keeps its file's encoding.
    void ShowInTxtset(const QString &text, textfiles::Encoding encoding = textfiles::Encoding::Utf8);
    QString m_txtsetExact;  // the text last put into txtset, CR LF kept
    QString m_txtsetShown;  // what txtset showed for it
    textfiles::Encoding m_txtsetEncoding = textfiles::Encoding::Utf8; // the encoding of the text's file
};
