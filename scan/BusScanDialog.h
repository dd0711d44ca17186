#pragma once
// "查找模块": the dialog that runs a bus scan (scan/BusScan) and lists the
// modules it finds. It only collects the range, shows progress and results,
// and hands a chosen module back through useModule; whether a scan may start
// is asked of the window through the refusal check.

#include <QDialog>
#include <QList>
#include <functional>

#include "scan/BusScan.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTreeWidget;

class BusScanDialog : public QDialog {
    Q_OBJECT
public:
    // bauds: the rates offered (the window's baud-rate list), scanned in order.
    // The scan sends through `bus` and holds `gate` (may be null) while it runs.
    BusScanDialog(bus::Bus &bus, control::BatchGate *gate, const QList<int> &bauds, QWidget *parent = nullptr);
    ~BusScanDialog() override;

    // Asked before each start: why a scan may not run now, empty when it may.
    void setRefusalCheck(std::function<QString()> check) { m_refusal = std::move(check); }
    // Asked of the plan before each start (a line whose rate cannot change
    // refuses other rates): why it may not run, empty when it may.
    void setPlanCheck(std::function<QString(const scan::ScanPlan &)> check) { m_planCheck = std::move(check); }

    scan::BusScan &scan() { return m_scan; }
    // The plan the controls describe.
    scan::ScanPlan Plan() const;
    // Another port: a running scan ends and its results go; the range stays.
    void clear();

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
    // The scan ended, however.
    void scanEnded();

private:
    void onProbing(int station, int baud, int done, int total);
    void onFound(const scan::ScanHit &hit);
    void onFinished(scan::ScanEnd how);
    void updateControls();
    void updateEstimate();

    scan::BusScan m_scan;
    QList<int> m_bauds;
    std::function<QString(const scan::ScanPlan &)> m_planCheck;
    std::function<QString()> m_refusal;
};
