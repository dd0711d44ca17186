#pragma once
// "校准向导": the dialog that leads a technician through one calibration run
// of the eight channels of a module (CalibrationRun), keeps the run in
// calibrations.csv and writes its certificate. It knows the window only by
// what it is given: the bus, the batch gate, the station and the data folder.

#include <QDialog>
#include <QPointer>
#include <array>
#include <cstdint>
#include <optional>

#include "calibration/CalibrationRun.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTableWidget;

namespace control {
class BatchGate;
}

namespace wizard {

// The set-up a technician keeps from run to run, in wizard.set in the data
// folder: key=value lines, UTF-8.
struct Remembered {
    QString operatorName;
    QString lowOhms = QStringLiteral("100");
    QString lowCertificate;
    QString highOhms = QStringLiteral("221");
    QString highCertificate;
    QString tolerance = QStringLiteral("A"); // iec60751::Tolerance::key()
    QString checkOhms;                       // empty: no third point
    QString checkCertificate;
    QString lowU, highU, checkU;             // the references' expanded uncertainties, ohm
    QString lowDue, highDue, checkDue;       // yyyy-MM-dd
    QString resolution = QStringLiteral("0.1");
    QString grossFactor = QStringLiteral("5");
    QString rule = QStringLiteral("simple"); // or "guard"
    QString adjust = QStringLiteral("all");  // "oot", "none"
    QString labName, labAddress, customer;
};
inline const QString kRememberedFileName = QStringLiteral("wizard.set");
Remembered ReadRemembered(const QString &path);
QByteArray RememberedContent(const Remembered &r);

class CalibrationWizard : public QDialog {
    Q_OBJECT
public:
    static constexpr int kReadings = 5;

    CalibrationWizard(bus::Bus &bus, control::BatchGate &gate, const QString &dataFolder, QWidget *parent = nullptr);
    ~CalibrationWizard() override;

    // The module the next run calibrates (the window checks its station box at the click).
    void setStation(std::uint8_t station);
    std::uint8_t station() const { return m_station; }

    // For tests and the window: the run under way or last ended (null before the first).
    calibration::CalibrationRun *run() const { return m_run; }
    QString recordPath() const;
    QString promptText() const;
    QString statusText() const;
    // False while a run that changed the module has no row in the record yet.
    bool recorded() const { return m_recorded; }

    void reject() override;

private:
    void buildUi();
    void start();
    void proceed();
    void cancel();
    void saveCertificate();
    void reprintCertificate();
    void writeCertificateOf(const calibration::RunRecord &record);
    void appendRecord();
    void restoreFound();
    void onRestored();
    void onQuestion(const QString &text);
    void answer(calibration::CalibrationRun::Answer a);
    void setPrompt(const QString &text);
    void setStatus(const QString &text);
    void loadReferences();
    void editReferences();
    QString referencesPath() const;
    void onPrompt(const QString &text);
    void onStep();
    void onFinished();
    void showChannel(int channel);
    void refreshRecordList();
    void updateButtons();
    void setSetupEnabled(bool on);
    std::optional<calibration::RunSetup> readSetup();

    bus::Bus &m_bus;
    control::BatchGate &m_gate;
    QString m_dataFolder;
    std::uint8_t m_station = 2;
    QPointer<calibration::CalibrationRun> m_run;
    bool m_recorded = false;
    bool m_recordPending = false; // an append failed: the retry button is offered
    calibration::RunRecord m_pending; // what is still to be appended
    QList<calibration::Reference> m_references; // the register, as the choices list it
    QString m_expiredWarned;      // the warning given for the set-up of the last click

    QLineEdit *m_operator = nullptr;
    QLineEdit *m_serial = nullptr;
    QLineEdit *m_lowOhms = nullptr;
    QLineEdit *m_lowCertificate = nullptr;
    QLineEdit *m_highOhms = nullptr;
    QLineEdit *m_highCertificate = nullptr;
    QLineEdit *m_checkOhms = nullptr;
    QLineEdit *m_checkCertificate = nullptr;
    QLineEdit *m_lowU = nullptr;
    QLineEdit *m_highU = nullptr;
    QLineEdit *m_checkU = nullptr;
    QLineEdit *m_lowDue = nullptr;
    QLineEdit *m_highDue = nullptr;
    QLineEdit *m_checkDue = nullptr;
    QLineEdit *m_resolution = nullptr;
    QLineEdit *m_grossFactor = nullptr;
    QComboBox *m_rule = nullptr;
    QComboBox *m_adjust = nullptr;
    QLineEdit *m_labName = nullptr;
    QLineEdit *m_labAddress = nullptr;
    QLineEdit *m_customer = nullptr;
    QLineEdit *m_ambient = nullptr;
    QComboBox *m_lowChoice = nullptr;   // from the register of reference resistors
    QComboBox *m_highChoice = nullptr;
    QComboBox *m_checkChoice = nullptr;
    QPushButton *m_register = nullptr;
    QComboBox *m_tolerance = nullptr;
    QLineEdit *m_toleranceValue = nullptr;
    QLabel *m_stationLabel = nullptr;
    QLabel *m_prompt = nullptr;
    QLabel *m_status = nullptr;
    QTableWidget *m_table = nullptr;
    QListWidget *m_records = nullptr;
    QPushButton *m_start = nullptr;
    QPushButton *m_continue = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_certificate = nullptr;
    QPushButton *m_adjustAnyway = nullptr;
    QPushButton *m_verifyOnly = nullptr;
    QPushButton *m_restore = nullptr;
    QPushButton *m_retryRecord = nullptr;
    QPushButton *m_reprint = nullptr;
};

} // namespace wizard
