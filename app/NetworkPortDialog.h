#pragma once
// "网络端口…": gives COM numbers to network ports in comports.txt
// ("COM20=rtu-tcp://192.168.1.50:4001", "COM21=modbus-tcp://10.0.0.7:502"),
// so that the port choice, comm.set and every page take them as they take a
// serial port. Adds, edits and removes such a line (the file is written whole,
// its other lines kept as they are) and tests an entry: a connection of its
// own and one temperature read through a bus master, the outcome shown. The
// window's own port is not touched; after a change the window reads the
// numbers again (portsEdited).

#include <QDialog>
#include <cstdint>
#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTimer;
class SerialLink;
namespace bus {
class BusMaster;
}

class NetworkPortDialog : public QDialog {
    Q_OBJECT
public:
    // programDir: the data folder that holds comports.txt; station: the
    // module the test reads (the window's station box).
    NetworkPortDialog(const QString &programDir, std::uint8_t station, QWidget *parent = nullptr);
    ~NetworkPortDialog() override;

    void setStation(std::uint8_t station) { m_station = station; }
    // The window's own port: an entry it has open now is not tested with a
    // second connection (many serial servers take one client and would drop
    // the window's).
    void setWindowLink(const SerialLink *link) { m_windowLink = link; }
    // The test's connection is given up after this long.
    static constexpr int kTestTimeoutMs = 8000;
    // The numbers the window's "串口号" lists.
    static constexpr int kWindowPorts = 25;

    QListWidget *lstPorts = nullptr; // the network lines of comports.txt
    QSpinBox *spnNumber = nullptr;   // COM number 1..255
    QComboBox *cboKind = nullptr;    // "RTU over TCP" / "Modbus TCP"
    QLineEdit *txtHost = nullptr;
    QSpinBox *spnTcpPort = nullptr;
    QPushButton *cmdSave = nullptr;
    QPushButton *cmdRemove = nullptr;
    QPushButton *cmdTest = nullptr;
    QPushButton *cmdClose = nullptr;
    QLabel *lblStatus = nullptr;     // the last outcome; its text is also its accessible description

    // The endpoint the controls describe ("rtu-tcp://host:port").
    QString EndpointText() const;
    bool Testing() const { return m_testLink != nullptr; }

signals:
    // comports.txt was written.
    void portsEdited();

private:
    void load();
    void onSelected();
    void cmdSave_Click();
    void cmdRemove_Click();
    void cmdTest_Click();
    void endTest(const QString &outcome);
    void showStatus(const QString &text);
    // The problem with the controls' entry in words, empty when none.
    QString entryProblem() const;
    QString path() const;

    QString m_programDir;
    std::uint8_t m_station;
    const SerialLink *m_windowLink = nullptr;
    std::unique_ptr<bus::BusMaster> m_testMaster;
    std::unique_ptr<SerialLink> m_testLink;
    QTimer *m_testTimer = nullptr;
};
