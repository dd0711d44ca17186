#pragma once
// The serial port as the window uses it: a port number, line settings, open
// and close, a receive buffer with a threshold, and one receive event raised
// on the window's thread once at least RThreshold bytes wait.
//
// Port n is "COMn" on Windows. Elsewhere PortMap decides which device n is
// (a ports/COMn entry in the data folder, the adapter remembered under n, or
// a real /dev/ttyS<n-1>); new adapters get their numbers as they appear.
//
// A number comports.txt gives to a network endpoint ("COM20=rtu-tcp://…",
// "COM21=modbus-tcp://…"), or an endpoint given with setEndpoint, is reached
// through a network Transport (link/RtuTcpTransport, link/ModbusTcpTransport)
// instead of the serial one (link/SerialTransport); everything above sees the
// same port. Its connection is
// made in the background: setPortOpen(true) starts it and returns false with
// LastFailure() Connecting; when it is made, openChanged(true) and
// deviceRestored() follow, as for an adapter that was plugged in. A
// connection that cannot be made or drops is tried again after 0.5 s, 1 s,
// 2 s … up to kMaxReconnectMs, shown as a lost device is (openChanged(false),
// deviceLost()), and every step is told by networkNotice.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <optional>

#include "link/Endpoint.h"
#include "link/OpenFailure.h"
#include "link/PortMap.h"
#include "link/SerialTransport.h"

class DeviceWatcher;

class SerialLink : public QObject {
    Q_OBJECT
public:
    // CommEvent values.
    static constexpr int comEvReceive = 2;

    // programDir: the data folder, which holds ports/ and comports.txt.
    explicit SerialLink(const QString &programDir, QObject *parent = nullptr);
    ~SerialLink() override;

    // The device path port n maps to (it may not exist; empty when nothing
    // stands for n).
    QString DevicePath(int port) const;
    // The ports/COMn entry of port n, whether or not it exists.
    QString LinkPath(int port) const;
    // What port n stands for now, e.g. "COM5  FT232R USB UART (ttyUSB0)";
    // empty when nothing is attached as n.
    QString PortLabel(int port) const;
    const PortMap &Ports() const { return m_ports; }

    // Port number for the next open; refuses 0, negatives and numbers above
    // 255 (returns false and keeps the old number), and refuses any change
    // while the port is open.
    bool setCommPort(int port);
    int CommPort() const { return m_port; }
    // A port named by its device path instead of a number (PortMap::ResolvePath):
    // CommPort() is 0 until setCommPort chooses a number again. Refused while
    // the port is open.
    bool setDevicePath(const QString &devicePath);
    QString GivenPath() const { return m_devicePath; }
    // A port named by its endpoint text for a program without comports.txt:
    // "rtu-tcp://host:port", "modbus-tcp://host:port" or a device path (as
    // setDevicePath). CommPort() is 0 until setCommPort chooses a number
    // again. Refused for bad text and while the port is open.
    bool setEndpoint(const QString &text);
    QString GivenEndpoint() const;
    // A port reached through a transport the program made (a gateway that
    // connected to the logger: link/GatewayTransport), which the link takes
    // over: opened, reconnected and shown as a network endpoint's is.
    // CommPort() is 0 until setCommPort chooses a number again. Refused
    // while the port is open.
    bool setTransport(Transport *transport);
    // The port (number, path or endpoint) is reached over the network.
    bool IsNetwork() const;
    // The transport matches each reply to its request itself (Modbus TCP),
    // so no late reply can be taken for another request's.
    bool MatchesReplies() const;
    // A line reached over the network keeps its rate: only SettingsBaud() is
    // possible for a transaction or a borrower.
    bool RateAdjustable() const { return !IsNetwork(); }
    static constexpr int kFirstReconnectMs = 500;
    static constexpr int kMaxReconnectMs = 10000;

    // "baud,parity,data,stop", e.g. "19200,N,8,1"; refuses malformed text.
    bool setSettings(const QString &settings);
    QString Settings() const { return m_settings; }
    // The baud rate of Settings, kept as a number: the bus master asks for it on every transaction.
    int SettingsBaud() const { return m_settingsBaud; }

    // true opens, false closes; returns whether the request was carried out.
    bool setPortOpen(bool open);
    bool PortOpen() const;
    // Why the last open failed, in the system's words (for logs).
    QString LastError() const { return m_lastError; }
    // Why the last open failed, sorted into a cause the operator can act on.
    const OpenFailure &LastFailure() const { return m_lastFailure; }

    void setInputMode(int mode) { m_inputMode = mode; }
    int InputMode() const { return m_inputMode; }
    void setInputLen(int length) { m_inputLen = length < 0 ? 0 : length; }
    int InputLen() const { return m_inputLen; }
    // Setting 0 discards everything received and not yet taken.
    void setInBufferCount(int count);
    int InBufferCount();
    // Setting 0 discards bytes not yet sent.
    void setOutBufferCount(int count);
    void setSThreshold(int threshold) { m_sThreshold = threshold; }
    void setRThreshold(int threshold);
    int RThreshold() const { return m_rThreshold; }

    // Sends the bytes unchanged, in order, without waiting. False when closed.
    bool Output(const QByteArray &bytes);
    // Removes and returns the oldest waiting bytes, at most InputLen (0: all).
    QByteArray Input();

    // The cause of the OnComm being handled.
    int CommEvent() const { return m_commEvent; }

    // Raises OnComm with another cause (line events); also used by tests.
    void raiseCommEvent(int commEvent);

    // After the device of the open port vanished, the port looks for it where
    // it was found before (the same ports/COMn entry, the same adapter by its
    // stable name, or the same ttyS), when the device folder changes and every
    // kRecoveryPollMs, and reopens it with the same settings when that very
    // device is back (PortMap::SameDevice: the same USB serial number, not
    // another adapter in the same socket; not another terminal that took the
    // lost one's number), under whatever tty name it now has. An open that
    // failed because nothing is attached as the port waits the same way for
    // the device that first stands for it. Any open, close or port change by
    // the program ends the search.
    static constexpr int kRecoveryPollMs = 500;
    bool Recovering() const;

    // What is wrong with comports.txt (it cannot be read or written, or lines
    // were not taken), in sentences for the operator; empty when nothing is.
    QString PortsProblem() const { return m_ports.Problem(); }
    // comports.txt was written by the program (the network port dialog): the
    // numbers are read again, and portsChanged follows.
    void portsEdited() { onDevicesChanged(); }

    // ---- The port lent to one borrower (the bus scan) ----------------------
    // While the port is lent, OnComm is never raised and Output refuses, so
    // the window's request path neither sends nor takes in a byte of the
    // borrower's traffic. The borrower sends with LentOutput, hears each
    // arrival through lentDataReceived, takes the bytes with LentInput and may
    // change the baud rate without touching Settings. Closing the port (by
    // the program or a vanished device) ends the loan.
    // Lend: false when the port is closed or already lent.
    bool Lend();
    // Ends the loan: both buffers emptied, the line back on Settings.
    void Return();
    bool Lent() const { return m_lent; }
    bool setLentBaudRate(int baud);
    bool LentOutput(const QByteArray &bytes);
    QByteArray LentInput();
    // Drops every byte heard so far, those the device holds unread too: a
    // borrower calls it just before a request goes out, when nothing heard
    // yet can be that request's reply.
    void DiscardLentInput();

signals:
    void OnComm();
    // Bytes arrived while the port is lent.
    void lentDataReceived();
    // The port opened or closed (by the program, a vanished device or its return).
    void openChanged(bool open);
    // The open port closed because its device failed or vanished.
    void deviceLost();
    // The vanished device came back and the port is open again; also when a
    // port that found nothing attached at its open opened by itself.
    void deviceRestored();
    // A new problem with comports.txt (see PortsProblem), raised from the
    // event loop once per problem, so that one found while the link is being
    // made still reaches a receiver connected afterwards.
    void portsProblem(const QString &text);
    // Serial devices came or went: PortLabel may tell something else now.
    void portsChanged();
    // A network port connecting, connected, lost or tried again, in a
    // sentence for the status text and the journal.
    void networkNotice(const QString &text);

private:
    void pullFromDevice();
    void onReadyRead();
    void checkThreshold();
    bool openDevice(const PortTarget &target);
    void tryRecover();
    void onSerialLost();
    void onDevicesChanged();
    void refreshPorts();

    PortTarget target() const;
    QString portName() const;
    bool serialOpen() const { return m_serial.isOpen(); }
    bool netOpen() const;
    // The open port's transport, serial or network; null when closed.
    Transport *carrier();
    bool writeDevice(const QByteArray &bytes);
    void clearDeviceInput();
    void startNetwork(const endpoint::Endpoint &where);
    void openNetwork();
    void dropGivenTransport();
    void stopNetwork();
    void onNetConnected();
    void onNetFailed(const QString &why);
    void onNetDropped(const QString &why);
    void scheduleReconnect();

    PortMap m_ports;
    QString m_devicePath; // a port named by its path; empty: by m_port
    DeviceWatcher *m_watcher = nullptr;
    QTimer m_lookAgain; // for a new adapter that udev has not named yet
    SerialTransport m_serial; // the port when it stands for a serial device
    QByteArray m_in;
    QString m_settings = QStringLiteral("9600,N,8,1");
    int m_settingsBaud = 9600;
    QString m_lastError;
    OpenFailure m_lastFailure;
    int m_port = 1;
    int m_inputMode = 0;
    int m_inputLen = 0;
    int m_sThreshold = 0;
    int m_rThreshold = 0;
    int m_commEvent = 0;
    QTimer m_recovery;
    bool m_lent = false;
    // What the open port was reached through and what it found there: a
    // port lost is only reopened on that device again, never on another.
    DeviceTrace m_trace;
    QString m_reportedProblem;
    std::optional<endpoint::Endpoint> m_givenEndpoint; // setEndpoint's network endpoint
    Transport *m_net = nullptr;  // the network port's transport, kept while its endpoint stays
    bool m_givenTransport = false; // m_net came from setTransport
    bool m_netWanted = false;    // the program asked for the network port open
    QTimer m_reconnect;
    int m_reconnectMs = kFirstReconnectMs;
};
