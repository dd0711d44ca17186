#include "logger/Config.h"

#include <algorithm>
#include <iterator>

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringView>
#include <QSysInfo>
#include <functional>
#include <optional>

#include "acquisition/Temperatures.h"

namespace logger {

namespace {

constexpr int kBauds[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

std::optional<int> WholeNumber(const QString &text, int low, int high)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
    if (!digits.match(text).hasMatch())
        return std::nullopt;
    const int n = text.toInt();
    if (n < low || n > high)
        return std::nullopt;
    return n;
}

std::optional<bool> Boolean(const QString &text)
{
    const QString t = text.toLower();
    if (t == QLatin1String("true") || t == QLatin1String("yes") || t == QLatin1String("on") || t == QLatin1String("1"))
        return true;
    if (t == QLatin1String("false") || t == QLatin1String("no") || t == QLatin1String("off") || t == QLatin1String("0"))
        return false;
    return std::nullopt;
}

// Seconds with up to three decimals, as milliseconds.
std::optional<int> Seconds(const QString &text, int lowMs, int highMs)
{
    static const QRegularExpression decimal(QStringLiteral("^[0-9]{1,6}(\\.[0-9]{1,3})?$"));
    if (!decimal.match(text).hasMatch())
        return std::nullopt;
    const int ms = qRound(text.toDouble() * 1000.0);
    if (ms != 0 && (ms < lowMs || ms > highMs))
        return std::nullopt;
    return ms;
}

bool IsTopicPart(const QString &text)
{
    return !text.isEmpty() && !text.contains(QLatin1Char('+')) && !text.contains(QLatin1Char('#'))
        && !text.startsWith(QLatin1Char('/')) && !text.endsWith(QLatin1Char('/'))
        && !text.contains(QLatin1String("//")) && !text.contains(QChar(0));
}

// One group's keys: each key's reader takes the value and says what is
// wrong with it (empty: taken).
using KeyReader = std::function<QString(const QString &value)>;

struct Reader {
    ParseResult result;
    ModuleConfig *module = nullptr;
    QHash<QString, KeyReader> keys;
    QHash<QString, int> seen; // key -> line, within the current group
    QHash<QString, int> groups;
    bool stationSet = false;

    void problem(int line, const QString &text) { result.problems.append({line, text}); }

    void endModule()
    {
        if (module && !stationSet)
            problem(module->line, QStringLiteral("模块 %1 缺少 station（站号 1-250）").arg(module->name));
        module = nullptr;
        stationSet = false;
    }

    // The keys up to the next group are read but not taken.
    void refuseGroup()
    {
        endModule();
        keys.clear();
        seen.clear();
        keys.insert(QString(), {});
    }

    void startGroup(int line, const QString &group)
    {
        endModule();
        keys.clear();
        seen.clear();
        if (groups.contains(group)) {
            problem(line, QStringLiteral("组 [%1] 重复（第 %2 行已有）").arg(group).arg(groups.value(group)));
            keys.insert(QString(), {}); // the repeat's keys are read but not taken
            return;
        }
        groups.insert(group, line);
        Config &c = result.config;
        if (group == QLatin1String("bus")) {
            keys.insert(QStringLiteral("port"), [&c](const QString &v) -> QString {
                static const QRegularExpression com(QStringLiteral("^[Cc][Oo][Mm]([0-9]{1,3})$"));
                const auto m = com.match(v);
                if (m.hasMatch()) {
                    const int n = m.captured(1).toInt();
                    if (n < 1 || n > 255)
                        return QStringLiteral("端口号应为 COM1 到 COM255");
                    c.port = QStringLiteral("COM%1").arg(n);
                    c.portNumber = n;
                    return {};
                }
                if (!v.startsWith(QLatin1Char('/')) || v.endsWith(QLatin1Char('/')))
                    return QStringLiteral("port 应为 COM 号（如 COM3）或设备路径（如 /dev/ttyUSB0）");
                c.port = v;
                c.portNumber = 0;
                return {};
            });
            keys.insert(QStringLiteral("baud"), [&c](const QString &v) -> QString {
                const auto baud = WholeNumber(v, 1, 115200);
                if (!baud || std::find(std::begin(kBauds), std::end(kBauds), *baud) == std::end(kBauds))
                    return QStringLiteral("baud 应为 1200、2400、4800、9600、19200、38400、57600 或 115200");
                c.baud = *baud;
                return {};
            });
            keys.insert(QStringLiteral("offline_after_s"), [&c](const QString &v) -> QString {
                const auto ms = Seconds(v, 1000, 86400000);
                if (!ms || *ms == 0)
                    return QStringLiteral("offline_after_s 应为 1 到 86400 之间的秒数");
                c.offlineAfterMs = *ms;
                return {};
            });
            keys.insert(QStringLiteral("timeout_ms"), [&c](const QString &v) -> QString {
                const auto ms = WholeNumber(v, 20, 5000);
                if (!ms)
                    return QStringLiteral("timeout_ms 应为 20 到 5000 之间的整数");
                c.replyMs = *ms;
                return {};
            });
        } else if (group == QLatin1String("mqtt")) {
            MqttConfig &q = c.mqtt;
            auto text = [](QString &field) {
                return [&field](const QString &v) -> QString {
                    field = v;
                    return {};
                };
            };
            keys.insert(QStringLiteral("host"), text(q.host));
            keys.insert(QStringLiteral("ca_file"), text(q.caFile));
            keys.insert(QStringLiteral("user"), text(q.user));
            keys.insert(QStringLiteral("password_file"), text(q.passwordFile));
            keys.insert(QStringLiteral("port"), [&q](const QString &v) -> QString {
                const auto port = WholeNumber(v, 1, 65535);
                if (!port)
                    return QStringLiteral("port 应为 1 到 65535 之间的整数");
                q.port = *port;
                return {};
            });
            keys.insert(QStringLiteral("prefix"), [&q](const QString &v) -> QString {
                if (!IsTopicPart(v))
                    return QStringLiteral("prefix 不能为空，不能含 + 或 #，不能以 / 开头或结尾");
                q.prefix = v;
                return {};
            });
            keys.insert(QStringLiteral("discovery_prefix"), [&q](const QString &v) -> QString {
                if (!IsTopicPart(v))
                    return QStringLiteral("discovery_prefix 不能为空，不能含 + 或 #，不能以 / 开头或结尾");
                q.discoveryPrefix = v;
                return {};
            });
            keys.insert(QStringLiteral("discovery"), [&q](const QString &v) -> QString {
                const auto b = Boolean(v);
                if (!b)
                    return QStringLiteral("discovery 应为 true 或 false");
                q.discovery = *b;
                return {};
            });
            keys.insert(QStringLiteral("client_id"), [&q](const QString &v) -> QString {
                // Empty: the default, made from the host name below.
                static const QRegularExpression id(QStringLiteral("^[A-Za-z0-9_.-]{0,64}$"));
                if (!id.match(v).hasMatch())
                    return QStringLiteral("client_id 应为不超过 64 个字母、数字、_、. 或 -");
                q.clientId = v;
                return {};
            });
            keys.insert(QStringLiteral("keepalive_s"), [&q](const QString &v) -> QString {
                const auto s = WholeNumber(v, 5, 3600);
                if (!s)
                    return QStringLiteral("keepalive_s 应为 5 到 3600 之间的整数");
                q.keepAliveS = *s;
                return {};
            });
            keys.insert(QStringLiteral("queue"), [&q](const QString &v) -> QString {
                const auto n = WholeNumber(v, 1, 1000000);
                if (!n)
                    return QStringLiteral("queue 应为 1 到 1000000 之间的整数");
                q.queue = *n;
                return {};
            });
        } else if (group.startsWith(QLatin1String("module/"))) {
            const QString name = group.mid(7);
            if (!IsModuleName(name)) {
                problem(line, QStringLiteral("模块名称“%1”只能由字母、数字、_ 和 - 组成").arg(name));
                keys.insert(QString(), {});
                return;
            }
            c.modules.append(ModuleConfig());
            module = &c.modules.last();
            module->name = name;
            module->line = line;
            ModuleConfig *m = module;
            keys.insert(QStringLiteral("station"), [this, m](const QString &v) -> QString {
                const auto station = acquisition::StationOf(v);
                if (!station)
                    return QStringLiteral("station 应为 1 到 250 之间的站号");
                m->station = *station;
                stationSet = true;
                return {};
            });
            keys.insert(QStringLiteral("poll_ms"), [m](const QString &v) -> QString {
                const auto ms = WholeNumber(v, 50, 3600000);
                if (!ms)
                    return QStringLiteral("poll_ms 应为 50 到 3600000 之间的整数（毫秒）");
                m->pollMs = *ms;
                return {};
            });
            keys.insert(QStringLiteral("log_s"), [m](const QString &v) -> QString {
                const auto ms = Seconds(v, 100, 86400000);
                if (!ms)
                    return QStringLiteral("log_s 应为 0（不记录）或 0.1 到 86400 之间的秒数");
                m->logMs = *ms;
                return {};
            });
            keys.insert(QStringLiteral("log"), [m](const QString &v) -> QString {
                if (v.isEmpty() || v.endsWith(QLatin1Char('/')) || QFileInfo(v).fileName() == QLatin1String(".")
                    || QFileInfo(v).fileName() == QLatin1String(".."))
                    return QStringLiteral("log 应为文件名或文件路径");
                m->log = v;
                return {};
            });
            keys.insert(QStringLiteral("daily"), [m](const QString &v) -> QString {
                const auto b = Boolean(v);
                if (!b)
                    return QStringLiteral("daily 应为 true 或 false");
                m->daily = *b;
                return {};
            });
        } else {
            problem(line, QStringLiteral("未知的组 [%1]（可用：[bus]、[mqtt]、[module/名称]）").arg(group));
            keys.insert(QString(), {});
        }
    }

    void keyValue(int line, const QString &key, const QString &value)
    {
        if (keys.contains(QString()))
            return; // inside a group already refused
        if (keys.isEmpty()) {
            problem(line, QStringLiteral("%1 不属于任何组（先写 [bus]、[mqtt] 或 [module/名称]）").arg(key));
            return;
        }
        const auto reader = keys.constFind(key);
        if (reader == keys.constEnd()) {
            QStringList known = keys.keys();
            known.sort();
            problem(line, QStringLiteral("未知的键 %1（此组可用：%2）").arg(key, known.join(QStringLiteral("、"))));
            return;
        }
        if (seen.contains(key)) {
            problem(line, QStringLiteral("键 %1 重复（第 %2 行已有）").arg(key).arg(seen.value(key)));
            return;
        }
        seen.insert(key, line);
        if (const QString wrong = (*reader)(value); !wrong.isEmpty())
            problem(line, QStringLiteral("%1（“%2”）").arg(wrong, value));
    }
};

QString Unquoted(const QString &value)
{
    if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
        return value.mid(1, value.size() - 2);
    return value;
}

} // namespace

bool IsModuleName(const QString &name)
{
    if (name.isEmpty() || name.size() > 64)
        return false;
    for (QChar ch : name)
        if (!ch.isLetterOrNumber() && ch != QLatin1Char('_') && ch != QLatin1Char('-'))
            return false;
    return true;
}

ParseResult ParseConfig(const QByteArray &text)
{
    Reader r;
    // The number the first USB adapter gets.
    r.result.config.port = QStringLiteral("COM3");
    r.result.config.portNumber = 3;
    // The list grows while reading; module pointers must stay valid.
    r.result.config.modules.reserve(text.count('[') + 1);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString whole = utf8.decode(text);
    if (utf8.hasError()) {
        r.problem(0, QStringLiteral("文件不是 UTF-8 文本"));
        return r.result;
    }
    const QStringList lines = whole.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        const int number = i + 1;
        const QString line = lines[i].trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            if (!line.endsWith(QLatin1Char(']')) || line.size() < 3) {
                r.problem(number, QStringLiteral("组名应写成 [名称]：%1").arg(line));
                r.refuseGroup();
                continue;
            }
            r.startGroup(number, line.mid(1, line.size() - 2).trimmed());
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0) {
            r.problem(number, QStringLiteral("应为 键=值 的形式：%1").arg(line));
            continue;
        }
        r.keyValue(number, line.left(eq).trimmed(), Unquoted(line.mid(eq + 1).trimmed()));
    }
    r.endModule();

    Config &c = r.result.config;
    if (c.modules.isEmpty() && r.result.problems.isEmpty())
        r.problem(0, QStringLiteral("没有模块：至少需要一个 [module/名称] 组和它的 station"));
    QHash<int, QString> stations;
    QHash<QString, QString> logs;
    for (const ModuleConfig &m : c.modules) {
        if (m.station != 0) {
            if (stations.contains(m.station))
                r.problem(m.line, QStringLiteral("站号 %1 已属于模块 %2").arg(m.station).arg(stations.value(m.station)));
            else
                stations.insert(m.station, m.name);
        }
        if (m.logMs == 0)
            continue;
        const QString key = QDir::cleanPath(LogPath(m, QStringLiteral("/"), QDate(2000, 1, 1)));
        if (logs.contains(key))
            r.problem(m.line, QStringLiteral("模块 %1 的记录文件与模块 %2 的相同").arg(m.name, logs.value(key)));
        else
            logs.insert(key, m.name);
    }
    // One client name per machine: a broker drops the older of two connections with the same name.
    if (c.mqtt.clientId.isEmpty()) {
        QString host = QSysInfo::machineHostName();
        host.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_.-]")), QStringLiteral("_"));
        c.mqtt.clientId = (QStringLiteral("tq7140k-logger-") + host).left(64);
    }
    return r.result;
}

QStringList ProblemTexts(const QString &fileName, const QList<Problem> &problems)
{
    QStringList texts;
    for (const Problem &p : problems) {
        if (p.line > 0)
            texts << QStringLiteral("%1 第 %2 行：%3").arg(fileName).arg(p.line).arg(p.text);
        else
            texts << QStringLiteral("%1：%2").arg(fileName, p.text);
    }
    return texts;
}

QString LogPath(const ModuleConfig &module, const QString &dataDir, const QDate &date)
{
    QString file = module.log.isEmpty() ? module.name + QStringLiteral(".txt") : module.log;
    if (module.daily) {
        const QString day = date.toString(QStringLiteral("yyyy-MM-dd"));
        const qsizetype slash = file.lastIndexOf(QLatin1Char('/'));
        const qsizetype dot = file.lastIndexOf(QLatin1Char('.'));
        if (dot > slash + 1)
            file.insert(dot, QLatin1Char('-') + day);
        else
            file += QLatin1Char('-') + day;
    }
    return QDir(dataDir).absoluteFilePath(file);
}

} // namespace logger
