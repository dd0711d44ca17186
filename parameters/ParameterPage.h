#pragma once
// The page "参数设置": the calibration frame (frame3: raw readings at the
// reference resistors, slope and offset, their writes and batches, "校准向导")
// and the read-back frame (Frame7: one channel's or all channels' stored
// coefficients as a list, its export and import). One page, because the two
// frames share their boxes: a read-back fills the slope and offset boxes, the
// write batches count in txtChannel and clear the list.
//
// Handlers read the boxes at the click and hand the values to the
// calibration and read-back controllers; what those report is drawn here.
// Nothing reads a box later.

#include <QWidget>
#include <array>
#include <cstdint>
#include <optional>
#include <functional>

#include "acquisition/ModbusBoxes.h"
#include "app/TextEncoding.h"

class CommonDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace calibration {
class CalibrationController;
struct ReadPlan;
}
namespace control {
class BatchGate;
}

namespace parameters {

class ParameterController;

class ParameterPage : public QWidget {
    Q_OBJECT
public:
    // `dialog` is the window's file dialog, `dialogFolder` its start folder.
    ParameterPage(calibration::CalibrationController &calibration, ParameterController &readBack,
                  control::BatchGate &gate, CommonDialog &dialog, const QString &dialogFolder, QWidget *parent);

    // frame3 "校正参数读取与写入"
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
    // Frame7 "参数读取与导入导出"
    QGroupBox *Frame7 = nullptr;
    QPlainTextEdit *txtset = nullptr;
    QLineEdit *txtChannel = nullptr;
    QPushButton *cmdReadAlarm = nullptr;
    QPushButton *cmdReadAll = nullptr;
    QPushButton *Command1 = nullptr;
    QPushButton *cmdSaveFile = nullptr;

    // The list read back so far, one line per channel, CR LF kept.
    QString ParameterList;

    // The Modbus boxes of the page "采集与存储" as they read now; set by frmMain.
    std::function<acquisition::ModbusBoxes()> modbusBoxes;

    // Calibration
    void cmdReadR_Click(int Index);
    void cmdReadAllL_Click(int Index);
    void cmdCatalute_Click(int Index);
    void cmdCataluteALL_Click();
    void CmdWriteAlarmValue_Click(int Index);
    void Command5_Click(int Index);
    void CmdWriteAll_Click();
    void CmdWriteAlld_Click();
    // Read-back and transfer
    void cmdReadAlarm_Click();
    void cmdReadAll_Click();
    void cmdSaveFile_Click();
    void Command1_Click();

    // The port changed: no count or coefficient box says what the module on
    // it holds. All turn red (their text stays, as old), as the temperature
    // boxes do, so that "批量计算" and "批量写入" cannot carry one module's
    // values into another unseen.
    void MarkAllOld();

signals:
    // A count read is out: the status frame starts empty and the temperature
    // boxes wait with this page's boxes.
    void countReadStarting();
    // "校准向导" for the station the Modbus box gave at the click.
    void wizardRequested(std::uint8_t station);

private:
    // The station box's module, or nullopt after its message: a write, a
    // read-back and the wizard address one module or none.
    std::optional<std::uint8_t> StationOrTell();
    void buildCalibrationFrame();
    void buildReadBackFrame();
    void wireCalibration();
    void wireReadBack();
    // A count read is out: its own boxes wait, red until a reply fills them
    // (a box left red holds an older reading).
    void MarkCountsWaiting(const calibration::ReadPlan &plan);
    void WriteCoefficient(std::uint8_t selector, int index);
    void StartWriteBatch(std::uint8_t selector);
    // A list read back is new text (UTF-8); an imported one keeps its file's encoding.
    void ShowInTxtset(const QString &text, textfiles::Encoding encoding = textfiles::Encoding::Utf8);

    calibration::CalibrationController &m_calibration;
    ParameterController &m_readBack;
    control::BatchGate &m_gate;
    CommonDialog &m_dialog;
    QString m_dialogFolder;
    QString m_txtsetExact;  // the text last put into txtset, CR LF kept
    QString m_txtsetShown;  // what txtset showed for it
    textfiles::Encoding m_txtsetEncoding = textfiles::Encoding::Utf8; // the encoding of the text's file
};

} // namespace parameters
