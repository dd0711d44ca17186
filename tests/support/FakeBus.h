/*
 * submit() queues a transaction and arms a zero-delay timer; each shot takes one entry off the
 * front, works out its result and hands it to finish(), which calls the submitter back and then
 * emits finished(). Since no answer comes from within submit(), the caller has its id before its
 * callback runs. cancelAll() empties the queue through the same finish().
 */
#pragma once
// The bus with a scripted module behind it: every transaction is answered at
// once from the event loop by `respond`, so controllers' batches run in
// milliseconds. The frames sent are kept in order.

#include <QList>
#include <QPointer>
#include <QTimer>
#include <deque>
#include <functional>
#include <optional>

#include "bus/Bus.h"

namespace testsupport {

class FakeBus : public bus::Bus {
public:
    // The module's answer to a frame: its reply bytes, or nullopt for silence.
    std::function<std::optional<QByteArray>(const QByteArray &frame)> respond;
    QList<QByteArray> frames;
    bus::PortId openPort{3, QStringLiteral("/dev/fake"), 1};
    bool open = true;

    quint64 submit(const bus::Transaction &t, QObject *context, bus::Done done) override
    {
        m_queue.push_back({++m_id, t, context, context != nullptr, std::move(done)});
        schedule();
        return m_id;
    }
    void cancelAll() override
    {
        // The queue is emptied before the callbacks run, so a transaction submitted from one of
        // them waits in the new queue and is not cancelled with the rest.
        auto dropped = std::move(m_queue);
        m_queue.clear();
        for (auto &e : dropped) {
            bus::Result r;
            r.outcome = bus::Outcome::Cancelled;
            finish(e, r);
        }
    }
    bool idle() const override { return m_queue.empty(); }
    bus::PortId port() const override { return open ? openPort : bus::PortId{}; }

private:
    struct Entry {
        quint64 id;
        bus::Transaction t;
        QPointer<QObject> context;
        // Tells a submitter that gave no context from one whose context has been destroyed, since
        // the pointer is null in both cases; only the latter loses its callback.
        bool hasContext;
        bus::Done done;
    };
    void schedule()
    {
        if (m_scheduled)
            return;
        m_scheduled = true;
        QTimer::singleShot(0, this, [this] {
            // Cleared before finish(), so that a callback which submits again can arm the next
            // shot; the schedule() at the end then does nothing.
            m_scheduled = false;
            if (m_queue.empty())
                return;
            Entry e = std::move(m_queue.front());
            m_queue.pop_front();
            bus::Result r;
            if (!open) {
                r.outcome = bus::Outcome::NotSent;
            } else {
                frames << e.t.frame;
                emit sent(e.t.frame, openPort);
                // With no script set, the frame still counts as sent and ends as NoReply.
                const std::optional<QByteArray> reply = respond ? respond(e.t.frame) : std::nullopt;
                if (!reply) {
                    r.outcome = bus::Outcome::NoReply;
                } else {
                    r.reply = *reply;
                    r.status = modbus::CheckReply(*reply, e.t.expected);
                    r.outcome = r.status == modbus::ReplyStatus::Valid       ? bus::Outcome::Valid
                                : r.status == modbus::ReplyStatus::Exception ? bus::Outcome::Exception
                                                                             : bus::Outcome::Damaged;
                    emit received(*reply);
                }
            }
            finish(e, r);
            if (!m_queue.empty())
                schedule();
        });
    }
    void finish(Entry &e, bus::Result r)
    {
        r.id = e.id;
        r.frame = e.t.frame;
        r.time = QDateTime::currentDateTime();
        r.port = port();
        if (e.done && (!e.hasContext || e.context))
            e.done(r);
        emit finished(r);
    }
    std::deque<Entry> m_queue;
    quint64 m_id = 0;
    bool m_scheduled = false;
};

} // namespace testsupport
