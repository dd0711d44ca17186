/*
 * Collects the logger's figures and renders them as one text in the Prometheus exposition format.
 * Two feeds fill it: onReading() keeps outcome counts and the latest temperatures per module, and
 * the handlers set up by watchLine() keep a histogram of transaction times per line. Both are
 * stored by name, and text() looks them up by the names in the current configuration. Alarm and
 * MQTT figures are not stored here but read from the Logger while rendering. setConfig() starts
 * the server from a library loaded at run time and hands it text() as a callback.
 */
#include "logger/Metrics.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>

#include "alarm/Alarm.h"
#include "bus/BusMaster.h"
#include "logger/Journal.h"
#include "logger/Logger.h"
#include "logger/MqttPublisher.h"

namespace logger {

// Escapes backslash, double quote and line feed, which would otherwise end or break a quoted label
// value. Working character by character keeps an added backslash from being escaped again.
QString LabelValue(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else if (c == QLatin1Char('"'))
            out += QStringLiteral("\\\"");
        else if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else
            out += c;
    }
    return out;
}

Metrics::Metrics(Logger *logger, QObject *parent) : QObject(parent), m_logger(logger) {}

// `name` is called at each outcome, not once here, so a time is booked under the name the line has
// then. It must give the configured line name, as text() looks the histogram up by that.
void Metrics::watchLine(bus::Bus *master, std::function<QString()> name)
{
    // One transaction on the wire at a time per line: its time runs from the frame sent to its outcome.
    struct Wire {
        // Meaningful only while `onWire` is true.
        QElapsedTimer sent;
        bool onWire = false;
    };
    // Shared by both handlers below, so it lives as long as either connection does.
    auto wire = std::make_shared<Wire>();
    connect(master, &bus::Bus::sent, this, [wire] {
        wire->sent.start();
        wire->onWire = true;
    });
    connect(master, &bus::Bus::finished, this, [this, wire, name](const bus::Result &result) {
        // An outcome without a frame sent before it has no start time, and a cancelled one says
        // nothing about the line's speed. Clearing the flag keeps a later outcome from being
        // measured from this start.
        if (!wire->onWire || result.outcome == bus::Outcome::NotSent || result.outcome == bus::Outcome::Cancelled) {
            wire->onWire = false;
            return;
        }
        wire->onWire = false;
        const double s = wire->sent.nsecsElapsed() / 1e9;
        Histogram &h = m_lines[name()];
        ++h.count;
        h.seconds += s;
        // Buckets are cumulative: a time raises each bucket whose bound is at least as large. One
        // above all bounds is only in `count`, which text() writes as the +Inf bucket.
        for (std::size_t i = 0; i < kTransactionBuckets.size(); ++i)
            if (s <= kTransactionBuckets[i])
                ++h.buckets[i];
    });
}

Metrics::~Metrics() = default;

void Metrics::setConfig(const MetricsConfig &config)
{
    // Needs a running server to return early, so applying the same settings again retries after a
    // failed start.
    if (m_server && config == m_config)
        return;
    m_config = config;
    // The old server goes before a new one is made, so the two never compete for the same port.
    m_server.reset();
    m_port = 0;
    if (!config.enabled())
        return;
    // The server's module: beside the program (a build), or in the package's library folder.
    if (!m_module) {
        // The library is looked for until it has loaded once, then kept for later calls.
        const QString dir = QCoreApplication::applicationDirPath();
        for (const QString &place : {dir, QDir(dir).filePath(QStringLiteral("../" TQ_LIBDIR "/tq7140k/plugins"))}) {
            auto module = std::make_unique<QLibrary>(QDir(place).filePath(QLatin1String(kMetricsModule)));
            if (module->load()) {
                m_module = std::move(module);
                break;
            }
        }
    }
    // resolve() gives null when the function is absent, so that case and a missing library end in
    // the same message.
    const auto make = m_module ? reinterpret_cast<MakeMetricsServer>(m_module->resolve(kMakeMetricsServer)) : nullptr;
    if (!make) {
        Say(kErr, QStringLiteral("指标服务的模块 %1.so 没有找到或无法载入（应在程序旁或 …/%2/tq7140k/plugins 中）；不提供指标，其余照常运行")
                      .arg(QLatin1String(kMetricsModule), QStringLiteral(TQ_LIBDIR)));
        return;
    }
    m_server.reset(make(config.address, quint16(config.port), [this] { return text(); }));
    m_port = m_server->port();
    // Port 0 means the server is not listening. Dropping it also keeps the early return above from
    // taking it for a running one.
    if (m_port == 0) {
        m_server.reset();
        Say(kErr, QStringLiteral("指标服务无法在 %1 监听（端口被占用或地址不属于本机）；不提供指标，其余照常运行")
                      .arg(config.listen));
        return;
    }
    Say(kInfo, QStringLiteral("指标服务：http://%1/metrics").arg(config.listen));
}

void Metrics::onReading(const Reading &reading)
{
    const auto &modules = m_logger->config().modules;
    // The index refers to the current module list; a reading outside it is ignored.
    if (reading.module < 0 || reading.module >= modules.size())
        return;
    ModuleFigures &f = m_modules[modules[reading.module].name];
    // The outcome's number is the index into the counters, and text() relies on the same
    // numbering.
    const auto outcome = static_cast<std::size_t>(reading.result.outcome);
    if (outcome < f.outcomes.size())
        ++f.outcomes[outcome];
    f.answered = reading.valid;
    // A failed reading empties the temperatures, so no stale value is served.
    f.celsius = reading.valid ? reading.celsius : message::temperature_read::Celsius{};
}

QByteArray Metrics::text() const
{
    QString out;
    out.reserve(8192);
    const auto &modules = m_logger->config().modules;
    const AlarmWatch *alarms = m_logger->alarms();
    auto labels = [](const ModuleConfig &m) {
        QString text = QStringLiteral("module=\"%1\",station=\"%2\"").arg(LabelValue(m.name)).arg(m.station);
        if (!m.bus.isEmpty())
            text += QStringLiteral(",bus=\"%1\"").arg(LabelValue(m.bus));
        return text;
    };
    auto channelLabels = [&](const ModuleConfig &m, int ch) {
        return labels(m) + QStringLiteral(",channel=\"%1\",name=\"%2\"")
                               .arg(ch)
                               .arg(LabelValue(m.name + QLatin1Char(' ') + m.channelName(ch)));
    };

    out += QStringLiteral("# HELP tq7140k_temperature_celsius The channel's temperature as the module last sent it; "
                          "absent while the module or channel has no value.\n"
                          "# TYPE tq7140k_temperature_celsius gauge\n");
    for (const ModuleConfig &m : modules) {
        const auto it = m_modules.constFind(m.name);
        if (it == m_modules.constEnd() || !it->answered)
            continue;
        // Channels count from 1, the array from 0: channel 1 is element 0. A channel without a
        // value gets no line rather than a zero.
        for (int ch = 1; ch <= alarms::kChannels; ++ch)
            if (const auto &v = it->celsius[static_cast<std::size_t>(ch - 1)]; v && m.chosen(ch))
                out += QStringLiteral("tq7140k_temperature_celsius{%1} %2\n").arg(channelLabels(m, ch)).arg(*v, 0, 'f', 1);
    }

    // Must stay in the order of bus::Outcome and have a name for each counter, as the counter's
    // index picks the name.
    static const char *const outcomeNames[] = {"valid", "exception", "damaged", "no_reply", "not_sent", "cancelled"};
    out += QStringLiteral("# HELP tq7140k_readings_total Readings of the module by outcome.\n"
                          "# TYPE tq7140k_readings_total counter\n");
    for (const ModuleConfig &m : modules) {
        // A module not read yet gets default figures here, so its series are present from the
        // start.
        const ModuleFigures f = m_modules.value(m.name);
        for (std::size_t i = 0; i < f.outcomes.size(); ++i)
            out += QStringLiteral("tq7140k_readings_total{%1,outcome=\"%2\"} %3\n")
                       .arg(labels(m), QLatin1String(outcomeNames[i]))
                       .arg(f.outcomes[i]);
    }

    out += QStringLiteral("# HELP tq7140k_bus_transaction_seconds Time from a frame sent to its outcome.\n"
                          "# TYPE tq7140k_bus_transaction_seconds histogram\n");
    // Per line: labelled bus="NAME" with [bus/NAME] lines, unlabelled for the lone [bus].
    for (const BusConfig &b : m_logger->config().busList()) {
        const Histogram h = m_lines.value(b.name);
        // A line named hall1 gives {bus="hall1",le="…"}; one without a name gives {le="…"}, and
        // its sum and count carry no braces at all.
        const QString bus = b.name.isEmpty() ? QString() : QStringLiteral("bus=\"%1\"").arg(LabelValue(b.name));
        const QString sep = bus.isEmpty() ? QString() : QStringLiteral(",");
        for (std::size_t i = 0; i < kTransactionBuckets.size(); ++i)
            out += QStringLiteral("tq7140k_bus_transaction_seconds_bucket{%1%2le=\"%3\"} %4\n")
                       .arg(bus, sep)
                       .arg(kTransactionBuckets[i])
                       .arg(h.buckets[i]);
        out += QStringLiteral("tq7140k_bus_transaction_seconds_bucket{%1%2le=\"+Inf\"} %3\n").arg(bus, sep).arg(h.count);
        const QString braces = bus.isEmpty() ? QString() : QLatin1Char('{') + bus + QLatin1Char('}');
        // Twelve digits, because the default six would turn 12345.678 into 12345.7 and hide short
        // transactions once the sum has grown.
        out += QStringLiteral("tq7140k_bus_transaction_seconds_sum%1 %2\n").arg(braces).arg(h.seconds, 0, 'g', 12);
        out += QStringLiteral("tq7140k_bus_transaction_seconds_count%1 %2\n").arg(braces).arg(h.count);
    }

    const MqttPublisher *mqtt = m_logger->mqtt();
    out += QStringLiteral("# HELP tq7140k_mqtt_queued Readings waiting for the broker's acknowledgement.\n"
                          "# TYPE tq7140k_mqtt_queued gauge\n"
                          "tq7140k_mqtt_queued %1\n"
                          "# HELP tq7140k_mqtt_dropped_total Readings dropped because the queue was full.\n"
                          "# TYPE tq7140k_mqtt_dropped_total counter\n"
                          "tq7140k_mqtt_dropped_total %2\n"
                          "# HELP tq7140k_mqtt_connected Whether the broker is connected (absent without MQTT).\n"
                          "# TYPE tq7140k_mqtt_connected gauge\n")
               .arg(mqtt ? mqtt->queued() : 0)
               .arg(mqtt ? mqtt->dropped() : 0);
    // Without MQTT the queue figures above are 0, but this sample is left out.
    if (mqtt)
        out += QStringLiteral("tq7140k_mqtt_connected %1\n").arg(mqtt->connected() ? 1 : 0);

    out += QStringLiteral("# HELP tq7140k_alarm 1 while an alarm of the channel is in force.\n"
                          "# TYPE tq7140k_alarm gauge\n");
    // Gathered apart and appended after the loop, since the lines of one metric must stay
    // together.
    QString states = QStringLiteral("# HELP tq7140k_alarm_state The channel's alarm state: 1 for the one it is in.\n"
                                    "# TYPE tq7140k_alarm_state gauge\n");
    // Alarm channels are found by module index, so both lists must have the same order; the
    // shorter one ends the loop, and without alarms it does not run.
    for (int i = 0; alarms && i < modules.size() && i < alarms->moduleCount(); ++i) {
        const ModuleConfig &m = modules[i];
        for (int ch = 1; ch <= alarms::kChannels; ++ch) {
            if (!AlarmSensorWanted(m, ch))
                continue;
            const alarms::Channel &c = alarms->channel(i, ch);
            out += QStringLiteral("tq7140k_alarm{%1} %2\n").arg(channelLabels(m, ch)).arg(alarms::InAlarm(c) ? 1 : 0);
            // One line per state: a channel in High gives 1 for that state and 0 for the other
            // three.
            for (const auto s : {alarms::State::Normal, alarms::State::High, alarms::State::Low, alarms::State::NoData})
                states += QStringLiteral("tq7140k_alarm_state{%1,state=\"%2\"} %3\n")
                              .arg(channelLabels(m, ch), alarms::StateKey(s))
                              .arg(c.state == s ? 1 : 0);
        }
    }
    out += states;
    return out.toUtf8();
}

} // namespace logger
