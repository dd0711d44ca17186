#pragma once
// "查找模块": the dialog that runs a bus scan (link/BusScan) and lists the
// modules it finds. It only collects the range, shows progress and results,
// and hands a chosen module back through useModule; whether a scan may start
// is asked of the window through the refusal check.

#include <QDialog>
#include <QList>
#include <functional>

#include "link/BusScan.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTreeWidget;
class SerialLink;

class BusScanDialog : public QDialog {
    Q_OBJECT
public:
    // bauds: the rates offered (the window's baud-rate list), scanned in order.
    BusScanDialog(SerialLink &link, const QList<int> &bauds, QWidget *parent = nullptr);
    ~BusScanDialog() override;

    // Asked before each start: why a scan may not run now, empty when it may.
    void setRefusalCheck(std::function<QString()> check) { m_refusal = std::move(check); }

    modbus::BusScan &scan() { return m_scan; }
    // The plan the controls describe.
    modbus::ScanPlan Plan() const;

    // Result list columns.
    enum Column { ColStation, ColBaud, ColReading };

    QSpinBox *spnFirstStation = nullptr;
    QSpinBox *spnLastStation = nullptr;
    QList<QCheckBox *> chkBaud;         // one per offered rate
    QList<QSpinBox *> spnReplyTimeout;  // ms, beside each rate
    QCheckBox *chkStopAtFirst = nullptr;
    QLabel *lblEstimate = nullptr;
    QProgressBar *prgScan = nullptr;
    QLabel *lblStatus = nullptr;
    QTreeWidget *lstFound = nullptr;
    QPushButton *cmdStart = nullptr;
    QPushButton *cmdCancel = nullptr;
    QPushButton *cmdUse = nullptr;

    void cmdStart_Click();
    void cmdCancel_Click();
    void cmdUse_Click();
    // Closing the dialog (Esc, the window's close button) cancels a running scan.
    void reject() override;

signals:
    // The operator chose this module.
    void useModule(int station, int baud);
    // The scan ended, however, and the port is the window's again.
    void scanEnded();

private:
    void onProbing(int station, int baud, int done, int total);
    void onFound(const modbus::ScanHit &hit);
    void onFinished(modbus::ScanEnd how);
    void updateControls();
    void updateEstimate();

    modbus::BusScan m_scan;
    QList<int> m_bauds;
    std::function<QString()> m_refusal;
};
