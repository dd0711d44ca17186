#pragma once
// The bus master: the only sender on the serial link. It takes transactions
// in order, puts one at a time on the wire, checks what comes back against
// what that transaction's frame calls for, and reports one outcome for each.
//
// The modules' replies carry no register and no channel, so a reply that
// arrives after its request was given up would look like the next one's.
// After a transaction ends without an answer the line therefore stays quiet
// for a guard time (as long as that transaction's reply time, longer while
// bytes keep coming), and the input is emptied right before every send. The
// guard ends early when the reply it waits for comes whole, and none follows
// a reply of the station asked that came whole with only its CRC wrong.
// A transaction given up before its window ran out (cancelled, or the port
// closed under it) is guarded for the rest of its window and the guard. The
// guard outlives a close of the port: when the port opens again before it
// would have ended, the line stays quiet for what is left of it.
//
// While a transaction waits, a whole frame with a good CRC that is not its
// reply (another station's, or the answer to a request given up) is passed
// over whole and shown as bytes that answer nothing; the transaction keeps
// waiting for its own reply until its time-out. When none comes and such a
// frame was the station asked's own, that frame is the outcome (Damaged).
//
// Every frame also waits until the line has been quiet for 3.5 character
// times (after a reply or noise; the bus takes that silence as the end of a
// frame), and a rate set for single transactions goes back to the port's
// settings as soon as nothing more is queued.

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <deque>
#include <optional>

#include "bus/Bus.h"

#include "link/SerialLink.h"

namespace bus {

class BusMaster : public Bus {
    Q_OBJECT
public:
    // Bytes still arriving during a guard extend it by at least this much.
    static constexpr int kQuietMs = 50;
    // Of bytes that answer nothing, the last this many are shown.
    static constexpr int kMaxShownStray = 256;

    // The link stays the caller's; the master borrows it whenever it is open.
    explicit BusMaster(SerialLink *link, QObject *parent = nullptr);
    ~BusMaster() override;

    quint64 submit(const Transaction &t, QObject *context, Done done) override;
    void cancelAll() override;
    bool idle() const override;
    PortId port() const override { return m_port; }

    SerialLink *link() const { return m_link.data(); }
    // A transaction is on the wire, or the line is kept quiet after one.
    bool lineHeld() const { return m_state != State::Idle; }

private:
    struct Entry {
        quint64 id = 0;
        Transaction t;
        QPointer<QObject> context;
        bool hasContext = false;
        Done done;
    };
    enum class State { Idle, OnWire, Guard, Gap };

    void schedulePump();
    void pumpWhenDue();
    // Starts the wait for the silence the next request needs; false when the line is quiet enough.
    bool waitForQuiet(const Entry &next);
    void pump();
    void onBytes();
    void onTimer();
    void onOpenChanged(bool open);
    // Ends the transaction on the wire with `outcome` and starts the guard
    // unless it got its reply.
    void finishCurrent(Outcome outcome, modbus::ReplyStatus status, const QByteArray &bytes);
    void deliver(Entry &entry, Result result);
    void enterGuard(int ms);
    // The guard after a transaction given up ends early once its reply came
    // whole: `heard` is what came of it before the time-out.
    void awaitLateReply(const modbus::ExpectedReply &expected, const QByteArray &heard);
    bool lateReplyCame(const QByteArray &bytes);
    // Bytes that answer nothing, shown as such.
    void showStray(const QByteArray &bytes);
    void restoreLineRate();
    int settingsBaud() const;
    int lineBaud() const { return m_lineBaud ? m_lineBaud : settingsBaud(); }
    // How long the line has been quiet (neither our frame nor a byte heard).
    qint64 quietMs() const;

    QPointer<SerialLink> m_link; // may go before the master (both children of one window)
    std::deque<Entry> m_queue;
    std::optional<Entry> m_current;
    QByteArray m_in;          // bytes heard for the transaction on the wire
    QByteArray m_stray;       // bytes heard since the last send that no transaction takes
    QByteArray m_passedOver;  // the last whole frame of the station asked that its transaction did not take
    bool m_lastShown = true;  // the last transaction sent is shown (its late bytes too)
    bool m_taken = false;     // its outcome is already reported (a full window runs on)
    bool m_answered = false;  // the module answered it (valid or exception)
    State m_state = State::Idle;
    QTimer m_timer;
    QElapsedTimer m_guardClock;
    QElapsedTimer m_lineClock;  // since the last frame sent or byte heard
    int m_lineBusyMs = 0;       // the wire time of that frame
    int m_guardMs = 0;
    modbus::ExpectedReply m_lateFor; // the reply the guard waits out; length 0: none
    QByteArray m_late;        // bytes heard in the guard
    // Until when the line is owed quiet by a guard the port's close cut short.
    QDeadlineTimer m_quietAfterClose;
    bool m_pumpScheduled = false;
    quint64 m_lastId = 0;
    quint64 m_sessions = 0;
    int m_lineBaud = 0;       // a rate set for one transaction; 0: the settings' rate
    PortId m_port;
};

} // namespace bus
