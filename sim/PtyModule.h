#pragma once
// The simulated module on a pseudo-terminal, linked as <programDir>/ports/COM<n>
// so that the tool opens it as port n. Event driven on the caller's thread.
//
// In a test:
//     QTemporaryDir dir;
//     sim::PtyModule sim(dir.path(), 12);
//     QVERIFY2(sim.start(), qPrintable(sim.errorString()));
//     // the tool built with program directory dir.path() now finds port 12;
//     // sim.module() sets resistances, faults, station; the signals and
//     // counters tell what went over the line.
//     QSignalSpy replies(&sim, &sim::PtyModule::replySent);
// The destructor closes the pseudo-terminal and removes the link.
//
// As a fake USB adapter for tests, the terminal is linked where udev links a
// real one:
//     sim::PtyModule adapter(sim::PtyModule::AtLink{root + "/serial/by-id/usb-…-if00-port0"});
//
// It never replaces an entry it did not make, but for a link to a
// pseudo-terminal that is gone (left by a simulator that was killed).

#include "sim/Module.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <memory>
#include <vector>

class QSocketNotifier;
class QTimer;

namespace sim {

class PtyModule : public QObject {
    Q_OBJECT
public:
    PtyModule(const QString &programDir, int port, QObject *parent = nullptr);
    struct AtLink {
        QString path;
    };
    explicit PtyModule(const AtLink &link, QObject *parent = nullptr);
    ~PtyModule() override;

    // Opens a pseudo-terminal and links it; false (with errorString()) when that
    // fails, or when the link's name is another's.
    bool start();
    // Closes the pseudo-terminal and removes the link.
    void stop();
    bool isRunning() const { return m_master >= 0; }

    // The device disappears as a pulled-out adapter does: the pseudo-terminal
    // closes (the tool's side reads EIO / hang-up). The link stays, dangling,
    // unless keepLink is false.
    void vanish(bool keepLink = true);
    // A new pseudo-terminal under the same name, linked anew (a fresh link
    // renamed over the name, even when the terminal number is the old one):
    // the tool takes a name made anew as the same device coming back, and a
    // new terminal under an unchanged link as another one.
    bool reappear();

    Module &module() { return m_module; }
    const Module &module() const { return m_module; }

    // ---- Several stations on one line ---------------------------------------
    // A bus of modules on the one terminal, as on an RS-485 line: every
    // module hears every frame and only the one addressed answers, each with
    // its own values, baud rate and faults. module() is the first station.
    // Adds a module with that station; nullptr when the station is taken.
    Module *addStation(std::uint8_t station);
    // The module answering as `station` now; nullptr when there is none.
    Module *station(std::uint8_t station);
    // Every module on the line, module() first.
    QList<Module *> modules();

    QString linkPath() const { return m_linkPath; }
    QString devicePath() const { return m_slavePath; }  // the /dev/pts/N behind the link
    int port() const { return m_port; } // 0 for a fake adapter
    QString errorString() const { return m_error; }

    int requestsReceived() const { return m_requests; }
    int repliesSent() const { return m_replies; }
    void resetCounters() { m_requests = m_replies = 0; }

signals:
    // Every complete request frame, answered or not (other station, bad CRC included).
    void requestReceived(const QByteArray &frame);
    // Bytes written in answer, faults applied, at the moment they are written.
    void replySent(const QByteArray &bytes);
    // Bytes that arrived (before framing), for the program's log.
    void bytesReceived(const QByteArray &bytes);
    // Bytes that arrived while the tool's line rate differs from the module's
    // own: noise to the module, never answered.
    void wrongBaudRate(int lineBaud);
    void vanished();
    void reappeared();

private:
    bool openPty();
    void closePty();
    bool linkTo(const QString &target);
    void removeLink();
    void onReadable();
    void onWritable();
    void send(const QByteArray &bytes);
    // Every module that hears the line's rate answers the frame (faults,
    // late replies included); false when a slot made the device vanish.
    bool answerOnBus(const QByteArray &frame, int lineBaud, quint64 generation);
    bool anyHears(int lineBaud) const;
    // Reads the rate the tool set on its end of the terminal (the master's
    // termios calls act on the slave side, which carries the tool's settings).
    int updateBaudRate();
    void init();

    Module m_module;
    std::vector<std::unique_ptr<Module>> m_moreStations;
    QString m_programDir;
    int m_port;
    QString m_linkPath;
    QString m_slavePath;
    QString m_linkedTo;
    QString m_error;
    int m_master = -1;
    int m_slaveKeeper = -1;  // our own slave descriptor keeps the master readable between the tool's opens
    quint64 m_generation = 0;  // late replies of a vanished pty must not reach its successor
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    QTimer *m_hangupRetry = nullptr;
    QByteArray m_pendingOut;
    QElapsedTimer m_clock;
    int m_requests = 0;
    int m_replies = 0;
};

} // namespace sim
