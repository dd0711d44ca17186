#pragma once
// The page "采集与存储": the Modbus boxes (Frame10), the temperature boxes
// (Frame2) with their summary line, and the loop and log buttons (Frame11).
// Its handlers take the boxes at the click and hand the values to the
// acquisition controller; the readings it reports are drawn here. The lamps
// (Frame6) and the port settings (Frame5) sit on this page too, but they are
// the window's panels, placed here by frmMain.

#include <QDateTime>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>

#include "acquisition/ModbusBoxes.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace acquisition {

class AcquisitionController;
struct RequestValues;
struct TemperatureReading;

class AcquisitionPage : public QWidget {
    Q_OBJECT
public:
    AcquisitionPage(AcquisitionController &controller, QWidget *parent);

    QGroupBox *Frame10 = nullptr;
    QLineEdit *txtStationID = nullptr;
    QLineEdit *txtStartID = nullptr;
    QLineEdit *txtFunID = nullptr;
    QLineEdit *txtDataLength = nullptr;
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

    // The log's path as confirmed now (the history page's box, the default
    // put in when it is empty); set by frmMain.
    std::function<QString()> confirmedLogPath;

    // The four Modbus boxes as they read now.
    ModbusBoxes modbusBoxes() const;
    // "使用" of a found module: its station into the box.
    void setStation(int station);

    void comDoOnce_Click();
    void cmdOneM_Click();
    void cmdStopOnce_Click();
    void cmdGetAndSave_Click();
    // Draws a reading into the boxes and the summary line.
    void ShowTemperatureReading(const acquisition::TemperatureReading &reading);
    // All eight temperature boxes red: a request is out.
    void MarkTemperaturesWaiting();
    // The summary line is no longer what the module says: grey.
    void GreyOutput();
    // A count reply leaves the summary line empty.
    void ClearOutput();
    // Whether txtOutPut shows the reply of the last temperature read: false
    // once a read got no valid reply or the port closed (the line is greyed
    // and a log line carries no temperature text).
    bool OutputLineCurrent() const;

signals:
    // A single reading is about to go out: the status frame starts empty.
    void singleReadingStarting();
    // A loop starts: its counter starts again at 1.
    void loopStarting();
    // Once per temperature read that was sent (or would have been, port
    // closed): the decoded temperature of each box in degrees Celsius, or
    // nullopt where there is none (65535, a box the reply did not reach, or
    // no valid reply at all). `when` is when the outcome was known.
    void temperatureReading(const QDateTime &when, const std::array<std::optional<double>, 8> &celsius);

private:
    // The loop reads what the entries say when it is started; a refusal is
    // told then, once, instead of at every tick.
    std::optional<RequestValues> LoopRequest();
    // A loop that never ticks would log nothing but time stamps.
    std::optional<int> LoopPeriod();

    AcquisitionController &m_controller;
};

} // namespace acquisition
