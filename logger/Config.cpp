/*
 * Reads the logger's configuration text into a Config and collects every problem with its line
 * instead of stopping at the first. ParseConfig drives a Reader line by line: a group line fills a
 * table of key readers, each key=value line is handed to its reader, and checks between groups run
 * once the whole text is read. It works on text alone, so its path checks compare names as
 * written. CheckPlaces comes afterwards with the parsed Config and asks the file system about
 * links, existing files and devices. LogPath gives the file a module writes on a given day, and
 * the path checks build on it.
 */
#include "logger/Config.h"

#include <algorithm>
#include <iterator>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QStringView>
#include <QSysInfo>
#include <functional>
#include <optional>

#include "link/Gateway.h"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace logger {

namespace {

// A baud= value must equal one of these: 10000 lies inside the range tested first, but is still
// refused.
constexpr int kBauds[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

// Digits only, so a sign, a space, a fraction or an empty text gives no value. Nine digits at most
// keep toInt() from overflowing: the largest, 999999999, fits a 32-bit int. Leading zeros pass, so
// "007" is 7. Both limits are included.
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

// Any case is taken, so "Yes" and "ON" are true. Another word gives no value rather than false,
// which lets the caller report a typo instead of switching something off.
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
    // Six digits before the point keep the result within an int: 999999.999 s is 999999999 ms.
    static const QRegularExpression decimal(QStringLiteral("^[0-9]{1,6}(\\.[0-9]{1,3})?$"));
    if (!decimal.match(text).hasMatch())
        return std::nullopt;
    // Rounded, not cut, because a decimal fraction is rarely exact in a double and cutting could
    // lose a millisecond.
    const int ms = qRound(text.toDouble() * 1000.0);
    // Zero passes whatever the lower limit is, since log_s=0 means no log. A key that cannot be
    // zero has to refuse it itself, as offline_after_s does.
    if (ms != 0 && (ms < lowMs || ms > highMs))
        return std::nullopt;
    return ms;
}

// Levels inside the text are fine ("plant/oven"), but not an empty level or the MQTT wildcards +
// and #, which may not stand in a topic that is published to. NUL is forbidden in MQTT strings.
bool IsTopicPart(const QString &text)
{
    return !text.isEmpty() && !text.contains(QLatin1Char('+')) && !text.contains(QLatin1Char('#'))
        && !text.startsWith(QLatin1Char('/')) && !text.endsWith(QLatin1Char('/'))
        && !text.contains(QLatin1String("//")) && !text.contains(QChar(0));
}

// A broker's name or address: no spaces, no URL parts.
bool IsHostName(const QString &text)
{
    static const QRegularExpression host(QStringLiteral("^[^\\s/?#@]{1,253}$"));
    return host.match(text).hasMatch();
}

// A listen= value: "9000" (on 127.0.0.1), "0.0.0.0:9000" or "[::1]:9000";
// an IP address as the C library reads one, never a name to look up.
std::optional<std::pair<QString, int>> ListenAddress(const QString &text)
{
    // A bare number is tried first and stays on the loopback address, so listening to other
    // machines takes an address written out.
    if (const auto port = WholeNumber(text, 1, 65535))
        return std::pair{QStringLiteral("127.0.0.1"), *port};
    static const QRegularExpression v4(QStringLiteral("^([0-9.]+):([0-9]{1,5})$"));
    static const QRegularExpression v6(QStringLiteral("^\\[([0-9A-Fa-f:.]+)\\]:([0-9]{1,5})$"));
    auto match = v4.match(text);
    const bool four = match.hasMatch();
    if (!four)
        match = v6.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    // The patterns only split the text; inet_pton decides whether it is an address. "1.2.3:9000"
    // matches the first pattern and is refused here, because inet_pton wants all four parts. The
    // 16 bytes hold either family, and their content is not used: the text itself is returned,
    // without the brackets of an IPv6 address.
    const QByteArray address = match.captured(1).toLatin1();
    unsigned char bytes[16];
    if (::inet_pton(four ? AF_INET : AF_INET6, address.constData(), bytes) != 1)
        return std::nullopt;
    // Five digits can still be too large: 70000 passes the pattern and fails here.
    const auto port = WholeNumber(match.captured(2), 1, 65535);
    if (!port)
        return std::nullopt;
    return std::pair{match.captured(1), *port};
}

// The files the programs keep in the data folder, which no log may be.
const QStringList &OwnFiles()
{
    // Names relative to the data folder. LogValueProblem compares them with the value as written,
    // CheckPlaces with the resolved path, so a new file that the programs keep there has to be
    // added to this list to be protected by both.
    static const QStringList files{QStringLiteral("logger.conf"),   QStringLiteral("comports.txt"),
                                   QStringLiteral("comm.set"),      QStringLiteral("ModSet.set"),
                                   QStringLiteral("wizard.set"),    QStringLiteral("calibrations.csv"),
                                   QStringLiteral("dataGet.txt"),   QStringLiteral("alarms.csv")};
    return files;
}

// Why `log` (a log= value) cannot be a log as written, or empty. Absolute
// paths are weighed against log_dir once the whole file is read.
QString LogValueProblem(const QString &log)
{
    // A trailing slash or a last part of "." or ".." names a folder, not a file. This looks at the
    // value as written, because cleanPath below would remove the evidence: "logs/" would become
    // "logs".
    if (log.isEmpty() || log.endsWith(QLatin1Char('/')) || QFileInfo(log).fileName() == QLatin1String(".")
        || QFileInfo(log).fileName() == QLatin1String(".."))
        return QStringLiteral("log 应为文件名或文件路径");
    if (log.size() > 1024)
        return QStringLiteral("log 太长（最多 1024 个字符）");
    // Linux file systems limit a name in bytes, not characters: 100 Chinese characters are 300
    // bytes in UTF-8 and are refused, although the whole value is far below 1024 characters.
    for (const QString &part : log.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (part.toUtf8().size() > 255)
            return QStringLiteral("log 的文件名或目录名太长（每段最多 255 字节）");
    // Everything after this sees the cleaned path, so "a/../alarms.csv" is recognised as
    // alarms.csv and "a/../../x" as "../x", outside the data folder.
    const QString clean = QDir::cleanPath(log);
    if (QDir::isAbsolutePath(clean))
        return {};
    if (clean == QLatin1String("..") || clean.startsWith(QLatin1String("../")))
        return QStringLiteral("log 不能用 .. 指到数据目录之外；要写到别处，请在 [logger] 的 log_dir 中允许该目录并写绝对路径");
    if (clean == QLatin1String("ports") || clean.startsWith(QLatin1String("ports/")))
        return QStringLiteral("ports/ 是程序的串口目录，不能用作记录文件");
    // Compared without regard to case, and only at the top of the data folder: "Alarms.CSV" is
    // refused, "old/alarms.csv" is not.
    for (const QString &own : OwnFiles())
        if (clean.compare(own, Qt::CaseInsensitive) == 0)
            return QStringLiteral("%1 是程序自己的文件，不能用作记录文件").arg(own);
    const QString suffix = QFileInfo(clean).suffix().toLower();
    if (suffix == QLatin1String("conf") || suffix == QLatin1String("set"))
        return QStringLiteral("记录文件不能是配置文件（.%1）").arg(suffix);
    return {};
}

// Where a module's log goes, as far as collisions go: a folder, a file name
// and whether the name carries the day.
struct LogPlace {
    QString dir;
    QString file;
    bool daily = false;
    QString full() const { return dir.isEmpty() ? file : dir + QLatin1Char('/') + file; }
};

// Cleaned first, so "logs//oven.txt" and "logs/oven.txt" give the same place: folder "logs", file
// "oven.txt". A name without a slash gets an empty folder, which stands for the data folder.
LogPlace PlaceOf(const QString &path, bool daily)
{
    const QString clean = QDir::cleanPath(path);
    const qsizetype slash = clean.lastIndexOf(QLatin1Char('/'));
    return {slash < 0 ? QString() : clean.left(slash), clean.mid(slash + 1), daily};
}

// Whether `daily` (the name of a daily log) makes `name` on some day.
bool DailyMakes(const QString &daily, const QString &name)
{
    // Splits the name where LogPath puts the day. "oven.txt" becomes "oven", a dash, the day and
    // ".txt"; with no dot, or only a leading one as in ".log", the day goes at the end.
    const qsizetype dot = daily.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > 0 ? daily.left(dot) : daily;
    const QString ext = dot > 0 ? daily.mid(dot) : QString();
    // Both parts are escaped, since a module's file name may hold characters that mean something
    // in a pattern. They go in with one two-argument arg(), so a "%2" inside the base name is not
    // taken for a placeholder.
    const QRegularExpression made(QStringLiteral("^%1-[0-9]{4}-[0-9]{2}-[0-9]{2}%2$")
                                      .arg(QRegularExpression::escape(base), QRegularExpression::escape(ext)));
    return made.match(name).hasMatch();
}

// Whether two modules' logs would ever be one file, or one the other's folder.
bool Collide(const LogPlace &a, const LogPlace &b)
{
    // Different folders can still clash: a fixed log "logs" and another at "logs/oven.txt" would
    // need "logs" to be a file and a folder at once. The added slash keeps "logs2/oven.txt" out of
    // it. A daily log is left out because its bare name is not the name that gets written.
    if (a.dir != b.dir) {
        const auto holds = [](const LogPlace &file, const LogPlace &other) {
            return !file.daily && (other.dir == file.full() || other.dir.startsWith(file.full() + QLatin1Char('/')));
        };
        return holds(a, b) || holds(b, a);
    }
    // Two logs of the same kind meet only under the same name, as two daily ones get the same day
    // added. With one of each kind, the fixed name must not be one that the daily log makes: daily
    // "oven.txt" against a fixed "oven-yyyy-MM-dd.txt" with digits in place of the letters.
    if (a.daily == b.daily)
        return a.file == b.file;
    return a.daily ? DailyMakes(a.file, b.file) : DailyMakes(b.file, a.file);
}

// Why two colliding logs collide, after "the same as": nothing when they are one file.
QString CollisionText(const LogPlace &a, const LogPlace &b)
{
    if (a.dir != b.dir)
        return QStringLiteral("目录（一个记录文件是另一个的目录）");
    if (a.daily != b.daily)
        return QStringLiteral("（每日文件的某一天与另一个的固定文件名相同）");
    return {};
}

// `path` with its links resolved as far as it exists; the rest cleaned.
QString Resolved(const QString &path)
{
    // Climbs from the path to the nearest ancestor that exists, keeping the parts passed in
    // `rest`. With /data a link to /mnt/d and no logs folder yet, /data/logs/oven.txt climbs
    // twice, rest is "logs/oven.txt", and the result is /mnt/d/logs/oven.txt. An empty result
    // means unknown, and callers must not take it for a place.
    QString existing = QDir::cleanPath(path);
    QString rest;
    while (!existing.isEmpty()) {
        const QFileInfo info(existing);
        // exists() follows links and is false for a dangling one, so without isSymLink() such a
        // link would be passed over as a plain missing name and its target would go unnoticed.
        if (info.exists() || info.isSymLink()) {
            const QString canonical = info.canonicalFilePath();
            if (canonical.isEmpty())
                return {}; // a dangling link: where it would write is not known
            return rest.isEmpty() ? canonical : QDir::cleanPath(canonical + QLatin1Char('/') + rest);
        }
        // A relative path with no existing part runs out of slashes and stays unknown. An absolute
        // one always ends at "/", which exists.
        const qsizetype slash = existing.lastIndexOf(QLatin1Char('/'));
        if (slash < 0)
            return {};
        rest = rest.isEmpty() ? existing.mid(slash + 1) : existing.mid(slash + 1) + QLatin1Char('/') + rest;
        existing = slash == 0 ? QStringLiteral("/") : existing.left(slash);
    }
    return {};
}

// Both paths should be resolved or cleaned alike beforehand, as this compares text. The folder
// itself does not count as inside, and the added slash keeps /data2/x out of /data. The root needs
// its own case, since "/" plus a slash would match nothing. An unknown (empty) path is never
// inside, so a failed Resolved() leads to a refusal.
bool Inside(const QString &path, const QString &folder)
{
    if (path.isEmpty() || folder.isEmpty())
        return false;
    return folder == QLatin1String("/") || path.startsWith(folder + QLatin1Char('/'));
}

// One group's keys: each key's reader takes the value and says what is
// wrong with it (empty: taken).
using KeyReader = std::function<QString(const QString &value)>;

// The state of one pass over the text. `keys` tells what may come next: empty before the first
// group, the current group's readers inside a good group, or a single entry with an empty name
// inside a refused one. No real key is empty, because ParseConfig refuses a line that starts with
// "=". The readers write straight into `result` and `lone`, so the Reader has to stay in place
// while they are in use.
struct Reader {
    ParseResult result;
    ModuleConfig *module = nullptr;
    QHash<QString, KeyReader> keys;
    QHash<QString, int> seen; // key -> line, within the current group
    QHash<QString, int> groups;
    QString group; // the group being read
    bool stationSet = false;
    BusConfig lone; // [bus]
    int loneLine = 0;

    void problem(int line, const QString &text) { result.problems.append({line, text}); }

    // A missing station shows only when the module's group is over, so this runs at each new group
    // line and once more after the last line. Without that last call the final module would go
    // unchecked. Resetting stationSet keeps one module's station from counting for the next.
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

    // The keys of [bus] and [bus/NAME], into `b` (which stays where it is while the file is read).
    void AddBusKeys(BusConfig *b)
    {
        // Taken in order: a COM number, then anything with "://", then a device path. "com03" is
        // stored as "COM3" with number 3, so different spellings of one port compare equal later.
        // A portNumber of 0 marks a path or a network endpoint, and the later checks use it to
        // tell the kinds apart.
        keys.insert(QStringLiteral("port"), [b](const QString &v) -> QString {
            static const QRegularExpression com(QStringLiteral("^[Cc][Oo][Mm]([0-9]{1,3})$"));
            const auto m = com.match(v);
            if (m.hasMatch()) {
                const int n = m.captured(1).toInt();
                if (n < 1 || n > 255)
                    return QStringLiteral("端口号应为 COM1 到 COM255");
                b->port = QStringLiteral("COM%1").arg(n);
                b->portNumber = n;
                return {};
            }
            if (v.contains(QLatin1String("://"))) {
                if (!IsNetworkEndpoint(v))
                    return QStringLiteral("网络端口应写成 rtu-tcp://主机:端口 或 modbus-tcp://主机:端口（端口 1-65535）");
                b->port = v;
                b->portNumber = 0;
                return {};
            }
            if (!v.startsWith(QLatin1Char('/')) || v.endsWith(QLatin1Char('/')))
                return QStringLiteral("port 应为 COM 号（如 COM3）、设备路径（如 /dev/ttyUSB0）或网络端口（如 rtu-tcp://192.168.1.50:4001）");
            b->port = v;
            b->portNumber = 0;
            return {};
        });
        keys.insert(QStringLiteral("baud"), [b](const QString &v) -> QString {
            const auto baud = WholeNumber(v, 1, 115200);
            if (!baud || std::find(std::begin(kBauds), std::end(kBauds), *baud) == std::end(kBauds))
                return QStringLiteral("baud 应为 1200、2400、4800、9600、19200、38400、57600 或 115200");
            b->baud = *baud;
            return {};
        });
        keys.insert(QStringLiteral("offline_after_s"), [b](const QString &v) -> QString {
            // Seconds() lets 0 through below its lower limit, so zero is refused separately here.
            const auto ms = Seconds(v, 1000, 86400000);
            if (!ms || *ms == 0)
                return QStringLiteral("offline_after_s 应为 1 到 86400 之间的秒数");
            b->offlineAfterMs = *ms;
            return {};
        });
        keys.insert(QStringLiteral("gateway"), [b](const QString &v) -> QString {
            QString why;
            const auto bytes = gateway::PacketBytes(v, &why);
            if (!bytes)
                return QStringLiteral("gateway 应为网关的登记包（文本，或 hex: 加十六进制字节）：%1").arg(why);
            b->gateway = *bytes;
            return {};
        });
        keys.insert(QStringLiteral("timeout_ms"), [b](const QString &v) -> QString {
            const auto ms = WholeNumber(v, 20, 5000);
            if (!ms)
                return QStringLiteral("timeout_ms 应为 20 到 5000 之间的整数");
            b->replyMs = *ms;
            return {};
        });
    }

    // The table of readers is emptied before anything is appended to the lists. The old readers
    // hold pointers to the last line or module, and appending to a list may move its elements, so
    // they must be gone by then.
    void startGroup(int line, const QString &group)
    {
        endModule();
        keys.clear();
        seen.clear();
        this->group.clear();
        if (groups.contains(group)) {
            problem(line, QStringLiteral("组 [%1] 重复（第 %2 行已有）").arg(group).arg(groups.value(group)));
            keys.insert(QString(), {}); // the repeat's keys are read but not taken
            return;
        }
        // Noted before the name is checked, so repeating a group with a bad name is reported as a
        // repeat. The line is noted in the Config too, where lineOf() finds it for the checks that
        // run later.
        groups.insert(group, line);
        this->group = group;
        result.config.lines.insert(group, line);
        Config &c = result.config;
        if (group == QLatin1String("bus")) {
            loneLine = line;
            AddBusKeys(&lone);
        } else if (group.startsWith(QLatin1String("bus/"))) {
            // The name follows the four characters of "bus/". The limit of 32 is tighter than the
            // 64 that IsModuleName allows.
            const QString name = group.mid(4);
            if (!IsModuleName(name) || name.size() > 32) {
                problem(line, QStringLiteral("线路名称“%1”只能由字母、数字、_ 和 - 组成，最多 32 个字符").arg(name.left(40)));
                keys.insert(QString(), {});
                return;
            }
            BusConfig b;
            b.name = name;
            b.line = line;
            c.buses.append(b);
            AddBusKeys(&c.buses.last());
        } else if (group == QLatin1String("mqtt")) {
            MqttConfig &q = c.mqtt;
            // Makes a reader that stores the value unchecked. It keeps a reference to the field in
            // the Config, not to anything local, so it may outlive this function. Whether the
            // named files exist and can be read is asked in CheckPlaces.
            auto text = [](QString &field) {
                return [&field](const QString &v) -> QString {
                    field = v;
                    return {};
                };
            };
            keys.insert(QStringLiteral("host"), [&q](const QString &v) -> QString {
                // Empty: no publishing.
                if (!v.isEmpty() && !IsHostName(v))
                    return QStringLiteral("host 应为代理的主机名或 IP 地址（不含空格、/、?、# 或 @）");
                q.host = v;
                return {};
            });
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
            if (name.size() > 64) {
                problem(line, QStringLiteral("模块名称最多 64 个字符（“%1…”）").arg(name.left(20)));
                keys.insert(QString(), {});
                return;
            }
            if (!IsModuleName(name)) {
                problem(line, QStringLiteral("模块名称“%1”只能由字母、数字、_ 和 - 组成").arg(name));
                keys.insert(QString(), {});
                return;
            }
            // Each module group needs a "[" in the text, so the room ParseConfig reserved covers
            // every append here and the modules stay where they are.
            c.modules.append(ModuleConfig());
            module = &c.modules.last();
            module->name = name;
            module->line = line;
            ModuleConfig *m = module;
            keys.insert(QStringLiteral("station"), [this, m](const QString &v) -> QString {
                stationSet = true; // given: a wrong one is told as wrong, not as missing
                // Whole numbers only: a fraction or an exponent is a typo
                // that would address another module.
                const auto station = WholeNumber(v, 1, 250);
                if (!station)
                    return QStringLiteral("station 应为 1 到 250 之间的整数站号");
                m->station = static_cast<std::uint8_t>(*station);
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
                // Only a relative path is fully judged here. An absolute one has to be compared
                // with log_dir, and the [logger] group may come later in the file.
                if (const QString wrong = LogValueProblem(v); !wrong.isEmpty())
                    return wrong;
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
            keys.insert(QStringLiteral("bus"), [m](const QString &v) -> QString {
                if (!IsModuleName(v))
                    return QStringLiteral("bus 应为一个 [bus/名称] 组的名称");
                m->bus = v;
                return {};
            });
            keys.insert(QStringLiteral("channels"), [m](const QString &v) -> QString {
                // A successful ChannelList has at least one bit set, so a module cannot be left
                // without channels by this key.
                const auto mask = ChannelList(v);
                if (!mask)
                    return QStringLiteral("channels 应为 1 到 8 的通道号，如 1-6 或 1,3,5-8");
                m->channels = *mask;
                return {};
            });
            // Makes the keys ch1 to ch8. `ch` is captured by value, so each reader keeps its own
            // number, and the names are stored from index 0: ch3 goes to index 2.
            for (int ch = 1; ch <= kChannels; ++ch)
                keys.insert(QStringLiteral("ch%1").arg(ch), [m, ch](const QString &v) -> QString {
                    if (v.size() > 32)
                        return QStringLiteral("通道名称最多 32 个字符");
                    if (v.contains(QLatin1Char('"')) || v.contains(QLatin1Char('\\')))
                        return QStringLiteral("通道名称不能含 \" 或 \\");
                    m->channelNames[static_cast<std::size_t>(ch - 1)] = v;
                    return {};
                });
            // Adds the limits' keys to the same table. How the limits fit together is judged after
            // the whole file is read, through AlarmConfigProblems, since the keys may come in any
            // order.
            AddAlarmKeys(keys, &m->alarm);
        } else if (group == QLatin1String("logger")) {
            keys.insert(QStringLiteral("log_dir"), [&c](const QString &v) -> QString {
                static const QStringList system{QStringLiteral("/bin"),  QStringLiteral("/boot"), QStringLiteral("/dev"),
                                                QStringLiteral("/etc"),  QStringLiteral("/lib"),  QStringLiteral("/lib64"),
                                                QStringLiteral("/proc"), QStringLiteral("/sbin"), QStringLiteral("/sys"),
                                                QStringLiteral("/usr")};
                // Cleaned before the comparison, so "/var/../etc/logs" is seen as /etc/logs and
                // refused. The added slash in the loop lets "/development" pass although it begins
                // with "/dev". Links are not followed here; CheckPlaces does that for each log.
                const QString clean = QDir::cleanPath(v);
                if (!QDir::isAbsolutePath(clean) || clean.contains(QLatin1String("/../")) || clean.endsWith(QLatin1String("/..")))
                    return QStringLiteral("log_dir 应为绝对路径的目录");
                if (clean == QLatin1String("/"))
                    return QStringLiteral("log_dir 不能是根目录 /");
                for (const QString &dir : system)
                    if (clean == dir || clean.startsWith(dir + QLatin1Char('/')))
                        return QStringLiteral("log_dir 不能在系统目录 %1 之下").arg(dir);
                c.logDir = clean;
                return {};
            });
        } else if (group == QLatin1String("metrics")) {
            AddMetricsKeys(keys, &c.metrics);
        } else if (group == QLatin1String("gateways")) {
            GatewaysConfig &g = c.gateways;
            keys.insert(QStringLiteral("listen"), [&g](const QString &v) -> QString {
                const auto where = ListenAddress(v);
                if (!where)
                    return QStringLiteral("listen 应为端口（1-65535，只在 127.0.0.1 上听），或 IP 地址:端口，例如 0.0.0.0:9000");
                g.listen = v;
                g.address = where->first;
                g.port = where->second;
                return {};
            });
            keys.insert(QStringLiteral("heartbeat"), [&g](const QString &v) -> QString {
                QString why;
                const auto bytes = gateway::PacketBytes(v, &why);
                if (!bytes)
                    return QStringLiteral("heartbeat 应为网关的心跳包（文本，或 hex: 加十六进制字节）：%1").arg(why);
                g.heartbeat = *bytes;
                return {};
            });
        } else {
            problem(line, QStringLiteral("未知的组 [%1]（可用：[bus]、[bus/名称]、[gateways]、[mqtt]、[metrics]、[logger]、[module/名称]）").arg(group));
            keys.insert(QString(), {});
        }
    }

    void keyValue(int line, const QString &key, const QString &value)
    {
        // One report for the refused group is enough. Without this, each key below it would add a
        // problem of its own.
        if (keys.contains(QString()))
            return; // inside a group already refused
        if (keys.isEmpty()) {
            problem(line, QStringLiteral("%1 不属于任何组（先写 [bus]、[mqtt]、[logger] 或 [module/名称]）").arg(key));
            return;
        }
        const auto reader = keys.constFind(key);
        if (reader == keys.constEnd()) {
            QStringList known = keys.keys();
            known.sort();
            problem(line, QStringLiteral("未知的键 %1（此组可用：%2）").arg(key, known.join(QStringLiteral("、"))));
            return;
        }
        // The first value stays. A repeat is refused even when the first value was wrong, because
        // the key is noted before its reader runs.
        if (seen.contains(key)) {
            problem(line, QStringLiteral("键 %1 重复（第 %2 行已有）").arg(key).arg(seen.value(key)));
            return;
        }
        seen.insert(key, line);
        // Noted as "group/key", for example "module/oven/log", the form lineOf() looks up. A key
        // with a refused value is noted too, so its presence here says that it was written, not
        // that it was taken.
        result.config.lines.insert(group + QLatin1Char('/') + key, line);
        if (const QString wrong = (*reader)(value); !wrong.isEmpty())
            problem(line, QStringLiteral("%1（“%2”）").arg(wrong, value.size() > 80 ? value.left(80) + QStringLiteral("…") : value));
    }
};

// Removes one pair of quotes and leaves a single quote mark alone. The value was trimmed before,
// so quotes are the way to keep spaces at its ends; "" gives an empty value. No escapes are read.
QString Unquoted(const QString &value)
{
    if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
        return value.mid(1, value.size() - 2);
    return value;
}

} // namespace

// Letters of any script count, so 烤箱 is a valid name, but no space, dot or slash. The name
// therefore fits as one level of a topic and as a file name. At 64 characters of up to 3 bytes
// each, it takes 192 bytes, and with a day (11) and ".txt" (4) it comes to 207, below the 255 a
// file name may have.
bool IsModuleName(const QString &name)
{
    if (name.isEmpty() || name.size() > 64)
        return false;
    for (QChar ch : name)
        if (!ch.isLetterOrNumber() && ch != QLatin1Char('_') && ch != QLatin1Char('-'))
            return false;
    return true;
}

// An ASCII name is its own key. Otherwise the ASCII characters are kept and a hash of the whole
// name is added: 烤箱2 gives "2_" and eight hex digits, 烤箱 the eight digits alone. Without the hash,
// two names that differ only in their Chinese characters would get one key. Eight digits do not
// rule out equal keys, so ParseConfig compares them when discovery is on. Changing this gives
// existing modules new identities.
QString ModuleKey(const QString &name)
{
    static const QRegularExpression ascii(QStringLiteral("^[A-Za-z0-9_-]+$"));
    if (ascii.match(name).hasMatch())
        return name;
    QString slug;
    for (QChar ch : name)
        if (ch.unicode() < 0x80 && (ch.isLetterOrNumber() || ch == QLatin1Char('_') || ch == QLatin1Char('-')))
            slug += ch;
    // The name as typed by any input method: one form for one name.
    const QByteArray hash = QCryptographicHash::hash(name.normalized(QString::NormalizationForm_C).toUtf8(),
                                                     QCryptographicHash::Sha256)
                                .toHex()
                                .left(8);
    return slug.isEmpty() ? QString::fromLatin1(hash) : slug + QLatin1Char('_') + QString::fromLatin1(hash);
}

QString DefaultClientId(const QString &host, const QString &port, const QString &configPath)
{
    QString id = QStringLiteral("tq7140k-logger-") + host;
    const QString name = QFileInfo(configPath).completeBaseName();
    if (port.isEmpty()) {
        // Several lines: the configuration stands for them, whatever lines it gets.
        id += QLatin1Char('-') + (name.isEmpty() ? QStringLiteral("logger") : name);
    } else {
        // "COM3"; "/dev/ttyUSB1" → "ttyUSB1"; "/dev/pts/3" → "pts_3"; "rtu-tcp://h:4001" → "rtu-tcp___h_4001".
        id += QLatin1Char('-') + (port.startsWith(QLatin1String("/dev/")) ? port.mid(5) : port);
        if (!name.isEmpty() && name != QLatin1String("logger"))
            id += QLatin1Char('-') + name;
    }
    static const QRegularExpression other(QStringLiteral("[^A-Za-z0-9_.-]"));
    id.replace(other, QStringLiteral("_"));
    if (id.size() <= 64)
        return id;
    // Cut, and told apart from another line cut the same way by a hash of the whole.
    const QByteArray hash = QCryptographicHash::hash(id.toUtf8(), QCryptographicHash::Sha256).toHex().left(8);
    // 55 characters, a dash and 8 hex digits make exactly 64, the limit that client_id= has too.
    // The hash is taken before the cut, so names that differ only in the part lost still come out
    // different.
    return id.left(55) + QLatin1Char('-') + QString::fromLatin1(hash);
}

// The scheme may be in any case, and an IPv6 host needs brackets so that its colons are not taken
// for the port's. The pattern admits five digits, so the range is tested afterwards: 70000 is
// refused.
bool IsNetworkEndpoint(const QString &port)
{
    static const QRegularExpression form(
        QStringLiteral("^(rtu-tcp|modbus-tcp)://(\\[[0-9A-Fa-f:.]+\\]|[A-Za-z0-9._-]+):([0-9]{1,5})$"),
        QRegularExpression::CaseInsensitiveOption);
    const auto m = form.match(port);
    if (!m.hasMatch())
        return false;
    const int number = m.captured(3).toInt();
    return number >= 1 && number <= 65535;
}

// Lets callers treat one line and several alike. Without [bus/NAME] groups, the single line is
// built from the Config's own fields and has an empty name, matching the empty `bus` of its
// modules. A single line from [bus] carries no gateway, which ParseConfig refuses there.
QList<BusConfig> Config::busList() const
{
    if (!buses.isEmpty())
        return buses;
    BusConfig lone;
    lone.port = port;
    lone.portNumber = portNumber;
    lone.baud = baud;
    lone.replyMs = replyMs;
    lone.offlineAfterMs = offlineAfterMs;
    lone.line = lines.value(QStringLiteral("bus"), 0);
    return {lone};
}

// Channels count from 1, and the number must be 1 to 8: it is not checked before it is used as an
// index.
QString ModuleConfig::channelName(int channel) const
{
    const QString &own = channelNames[static_cast<std::size_t>(channel - 1)];
    return own.isEmpty() ? QStringLiteral("通道%1").arg(channel) : own;
}

// True once the user has said something about the channels: 0xFF is all eight chosen, so any other
// mask counts, and so does a single name.
bool ModuleConfig::channelsDescribed() const
{
    return channels != 0xFF || std::any_of(channelNames.begin(), channelNames.end(), [](const QString &n) { return !n.isEmpty(); });
}

// One bit per channel, channel 1 lowest. "1,3,5-8" gives 0x01, 0x04 and 0xF0, together 0xF5.
// Repeats and overlaps do no harm, as bits are only set. A range written backwards is refused. So
// is an empty item, which covers "1,,3" and an empty text, so a result is never 0.
std::optional<std::uint8_t> ChannelList(const QString &text)
{
    static const QRegularExpression item(QStringLiteral("^\\s*([1-8])\\s*(?:-\\s*([1-8])\\s*)?$"));
    std::uint8_t mask = 0;
    const QStringList parts = text.split(QLatin1Char(','));
    for (const QString &part : parts) {
        const auto m = item.match(part);
        if (!m.hasMatch())
            return std::nullopt;
        const int from = m.captured(1).toInt();
        const int to = m.captured(2).isEmpty() ? from : m.captured(2).toInt();
        if (to < from)
            return std::nullopt;
        for (int ch = from; ch <= to; ++ch)
            mask = static_cast<std::uint8_t>(mask | (1u << (ch - 1)));
    }
    return mask;
}

// The reverse of ChannelList, with neighbours joined: 0xF5 gives "1,3,5-8", and overlapping ranges
// come back as one. An empty mask gives an empty text, which ChannelList would not read back.
QString ChannelListText(std::uint8_t channels)
{
    QStringList parts;
    for (int ch = 1; ch <= kChannels;) {
        if (!((channels >> (ch - 1)) & 1)) {
            ++ch;
            continue;
        }
        int end = ch;
        // Bit `end` counts from 0 and so belongs to channel end + 1: the loop moves on while the
        // next channel is also chosen. For 0xF5 at channel 5, bits 5, 6 and 7 are set and end
        // stops at 8.
        while (end < kChannels && ((channels >> end) & 1))
            ++end;
        parts << (end == ch ? QString::number(ch) : QStringLiteral("%1-%2").arg(ch).arg(end));
        ch = end + 1;
    }
    return parts.join(QLatin1Char(','));
}

// A key that was not written falls back to its group's line, and an unknown group to 0, which
// ProblemTexts shows without a line number. A check can therefore ask for the key it is about
// without knowing whether it was given.
int Config::lineOf(const QString &group, const QString &key) const
{
    if (!key.isEmpty())
        if (const auto it = lines.constFind(group + QLatin1Char('/') + key); it != lines.constEnd())
            return it.value();
    return lines.value(group, 0);
}

ParseResult ParseConfig(const QByteArray &text, const QString &configPath)
{
    Reader r;
    // The number the first USB adapter gets.
    r.result.config.port = QStringLiteral("COM3");
    r.result.config.portNumber = 3;
    // The list grows while reading; module pointers must stay valid.
    r.result.config.modules.reserve(text.count('[') + 1);
    // Stateless makes a character cut off at the end of the text an error, instead of input that
    // waits for more.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString whole = utf8.decode(text);
    if (utf8.hasError()) {
        // The first line that is not UTF-8 (a file saved as GB18030, say).
        const QList<QByteArray> raw = text.split('\n');
        // Splitting the bytes at line feeds cannot cut a character, since that byte does not occur
        // inside a longer UTF-8 sequence. Each line can thus be decoded on its own, and the first
        // that fails is the one to report.
        int bad = 0;
        for (int i = 0; i < raw.size() && bad == 0; ++i) {
            QStringDecoder one(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            const QString decoded = one.decode(raw[i]);
            if (one.hasError())
                bad = i + 1;
        }
        r.problem(bad, QStringLiteral("不是 UTF-8 文本（请以 UTF-8 编码保存文件）"));
        // Nothing has been read yet, so the result holds the port set above, no modules and this
        // one problem.
        return r.result;
    }
    const QStringList lines = whole.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        const int number = i + 1;
        // Trimming also removes the carriage return of a file saved with CR LF. A comment has to
        // fill its line: a ; or # after a value belongs to the value, so a name may contain them.
        const QString line = lines[i].trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (std::any_of(line.cbegin(), line.cend(),
                        [](QChar ch) { return (ch.unicode() < 0x20 && ch != QLatin1Char('\t')) || ch.unicode() == 0x7f; })) {
            r.problem(number, QStringLiteral("含有控制字符（如 NUL），不是文本"));
            // Its key was given, wrongly: not missing as well.
            if (line.section(QLatin1Char('='), 0, 0).trimmed() == QLatin1String("station"))
                r.stationSet = true;
            continue;
        }
        if (line.startsWith(QLatin1Char('['))) {
            // Fewer than three characters means "[]", with no name inside. After a broken group
            // line the following keys are refused as well; otherwise they would be taken into the
            // group before it, and a station meant for a new module could land in the previous
            // one.
            if (!line.endsWith(QLatin1Char(']')) || line.size() < 3) {
                r.problem(number, QStringLiteral("组名应写成 [名称]：%1").arg(line));
                r.refuseGroup();
                continue;
            }
            r.startGroup(number, line.mid(1, line.size() - 2).trimmed());
            continue;
        }
        // The first "=" divides the line, so the value may contain more of them. At position 0
        // there is no key.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0) {
            r.problem(number, QStringLiteral("应为 键=值 的形式：%1").arg(line.left(80)));
            continue;
        }
        r.keyValue(number, line.left(eq).trimmed(), Unquoted(line.mid(eq + 1).trimmed()));
    }
    r.endModule();

    Config &c = r.result.config;
    // The single line's values replace the port set at the start, whether or not a [bus] group was
    // read. With several lines these fields remain filled, but busList() then returns the list
    // instead.
    c.port = r.lone.port;
    c.portNumber = r.lone.portNumber;
    c.baud = r.lone.baud;
    c.replyMs = r.lone.replyMs;
    c.offlineAfterMs = r.lone.offlineAfterMs;
    // Reported only when nothing else is wrong, because a module group refused for its name
    // already explains why there is none.
    if (c.modules.isEmpty() && r.result.problems.isEmpty())
        r.problem(0, QStringLiteral("没有模块：至少需要一个 [module/名称] 组和它的 station"));
    // Several lines: every module names its own, every line has a module, no two lines one port.
    if (!c.buses.isEmpty() && r.loneLine > 0)
        r.problem(r.loneLine, QStringLiteral("[bus] 与 [bus/名称] 不能同时使用：有多条线路时请把 [bus] 也写成 [bus/名称]，并在每个模块中写 bus=名称"));
    QHash<QString, const BusConfig *> busByName;
    QHash<QString, QString> ports; // the port as compared -> the line's name
    for (const BusConfig &b : std::as_const(c.buses)) {
        // Two groups spelled exactly alike were refused while reading, so a match in lower case
        // can only differ in case.
        if (busByName.contains(b.name.toLower())) {
            r.problem(b.line, QStringLiteral("线路 %1 与线路 %2 只有大小写不同").arg(b.name, busByName.value(b.name.toLower())->name));
            continue;
        }
        busByName.insert(b.name.toLower(), &b);
        if (!b.gateway.isEmpty())
            continue; // a gateway's line has no port: checked below
        // COM ports already have one spelling, network endpoints are compared in lower case
        // because host names ignore it, and paths are cleaned so that "/dev//ttyUSB0" equals
        // "/dev/ttyUSB0". Two different links to one device are not seen here; CheckPlaces
        // resolves them.
        const QString key = b.portNumber != 0 ? b.port
            : IsNetworkEndpoint(b.port)      ? b.port.toLower()
                                             : QDir::cleanPath(b.port);
        if (ports.contains(key))
            r.problem(c.lineOf(QStringLiteral("bus/") + b.name, QStringLiteral("port")),
                      QStringLiteral("线路 %1 与线路 %2 用的是同一个端口 %3").arg(b.name, ports.value(key), b.port));
        else
            ports.insert(key, b.name);
    }
    // Gateways: each line its own registration, named instead of a port, with a place to listen.
    if (r.lone.gateway.size() > 0)
        r.problem(c.lineOf(QStringLiteral("bus"), QStringLiteral("gateway")),
                  QStringLiteral("gateway= 只能写在 [bus/名称] 组中：请把 [bus] 写成 [bus/名称]，并在模块中写 bus=名称"));
    QHash<QByteArray, QString> registrations; // registration -> the line's name
    bool anyGateway = false;
    for (const BusConfig &b : std::as_const(c.buses)) {
        if (b.gateway.isEmpty())
            continue;
        anyGateway = true;
        const QString group = QStringLiteral("bus/") + b.name;
        const int gatewayLine = c.lineOf(group, QStringLiteral("gateway"));
        // Asks whether port= was written, not what the line's port is, since the field may hold a
        // value that nobody wrote.
        if (c.lines.contains(group + QStringLiteral("/port")))
            r.problem(gatewayLine, QStringLiteral("线路 %1 同时写了 port= 和 gateway=：经网关连入的线路没有端口，请删去其中一个").arg(b.name));
        if (registrations.contains(b.gateway))
            r.problem(gatewayLine, QStringLiteral("线路 %1 与线路 %2 的网关登记包相同（%3）")
                                       .arg(b.name, registrations.value(b.gateway), gateway::PacketText(b.gateway)));
        else
            registrations.insert(b.gateway, b.name);
        if (!c.gateways.enabled())
            r.problem(gatewayLine, QStringLiteral("线路 %1 经网关连入，但没有 [gateways] 组的 listen=（网关连到哪里）").arg(b.name));
    }
    // Waits until there are no other problems: a gateway= whose packet was refused leaves its line
    // without one, and this message would then be misleading.
    if (c.gateways.enabled() && !anyGateway && r.result.problems.isEmpty())
        r.problem(c.lineOf(QStringLiteral("gateways"), QStringLiteral("listen")),
                  QStringLiteral("[gateways] 有 listen=，但没有线路写 gateway=；不用时请删去或注释掉"));
    if (!c.gateways.heartbeat.isEmpty() && !c.gateways.enabled())
        r.problem(c.lineOf(QStringLiteral("gateways"), QStringLiteral("heartbeat")),
                  QStringLiteral("有 heartbeat= 却没有 listen="));
    // Only the port numbers are compared, so the same port on two different addresses is refused
    // as well.
    if (c.gateways.enabled() && c.metrics.enabled() && c.gateways.port == c.metrics.port)
        r.problem(c.lineOf(QStringLiteral("gateways"), QStringLiteral("listen")),
                  QStringLiteral("网关与指标（[metrics]）用的是同一个端口 %1").arg(c.gateways.port));
    QSet<QString> busesUsed;
    for (const ModuleConfig &m : std::as_const(c.modules)) {
        // Gives the module's own line when it has no bus= key.
        const int busLine = c.lineOf(QStringLiteral("module/") + m.name, QStringLiteral("bus"));
        if (c.buses.isEmpty()) {
            if (!m.bus.isEmpty())
                r.problem(busLine, QStringLiteral("模块 %1 的线路 %2 不存在（没有 [bus/%2] 组）").arg(m.name, m.bus));
        } else if (m.bus.isEmpty()) {
            r.problem(m.line, QStringLiteral("模块 %1 没有写 bus=：有多条线路时每个模块都要写它所在的线路").arg(m.name));
        } else if (const BusConfig *b = busByName.value(m.bus.toLower()); !b || b->name != m.bus) {
            r.problem(busLine, QStringLiteral("模块 %1 的线路 %2 不存在（没有 [bus/%2] 组）").arg(m.name, m.bus));
        } else {
            busesUsed.insert(m.bus);
        }
    }
    // A misspelled bus= brings up two problems: the module's line does not exist, and the intended
    // one has no module.
    for (const BusConfig &b : std::as_const(c.buses))
        if (!busesUsed.contains(b.name))
            r.problem(b.line, QStringLiteral("线路 %1 上没有模块（没有模块写 bus=%1）；不用的线路请删去或注释掉").arg(b.name));
    QHash<QString, QString> stations; // line and station -> module
    QList<std::pair<LogPlace, QString>> logs; // where each module's log goes, and the module
    QHash<QString, QString> keys; // Home Assistant's part of a module's identity, lower case -> module
    for (const ModuleConfig &m : c.modules) {
        for (const AlarmKeyProblem &p : AlarmConfigProblems(m.alarm))
            r.problem(c.lineOf(QStringLiteral("module/") + m.name, p.key), p.text);
        // One station once per line; two lines may each have a station 2.
        if (m.station != 0) {
            const QString station = m.bus + QLatin1Char('/') + QString::number(m.station);
            if (stations.contains(station))
                r.problem(m.line, QStringLiteral("站号 %1 已属于模块 %2").arg(m.station).arg(stations.value(station)));
            else
                stations.insert(station, m.name);
        }
        // Home Assistant makes entity ids in lower case: "Oven" and "oven" would be one.
        if (c.mqtt.enabled() && c.mqtt.discovery) {
            const QString key = ModuleKey(m.name).toLower();
            if (keys.contains(key))
                r.problem(m.line, QStringLiteral("模块 %1 在 Home Assistant 中的标识（%2）与模块 %3 的相同；请换一个名称")
                                      .arg(m.name, ModuleKey(m.name), keys.value(key)));
            else
                keys.insert(key, m.name);
        }
        // A module that records nothing writes no file, so its path cannot clash with another's.
        if (m.logMs == 0)
            continue;
        const int logLine = c.lineOf(QStringLiteral("module/") + m.name, QStringLiteral("log"));
        if (QDir::isAbsolutePath(m.log)) {
            if (c.logDir.isEmpty()) {
                r.problem(logLine, QStringLiteral("log 为绝对路径 %1：记录文件默认只写在数据目录中；"
                                                  "要写到别处，请在 [logger] 组中写 log_dir=该目录")
                                       .arg(m.log));
                continue;
            }
            // The cleaned path is compared, so /srv/logs/../x counts as /srv/x and lies outside
            // /srv/logs. Links are not followed here: CheckPlaces asks where the file really ends
            // up.
            if (!Inside(QDir::cleanPath(m.log), c.logDir)) {
                r.problem(logLine, QStringLiteral("log 为 %1，不在 [logger] 的 log_dir（%2）之下").arg(m.log, c.logDir));
                continue;
            }
        }
        // The default name must stay the one LogPath uses, or the comparison would be about a file
        // that is not written.
        const LogPlace place = PlaceOf(m.log.isEmpty() ? m.name + QStringLiteral(".txt") : m.log, m.daily);
        for (const auto &[other, owner] : std::as_const(logs))
            if (Collide(place, other)) {
                r.problem(m.line, QStringLiteral("模块 %1 的记录文件与模块 %2 的相同%3").arg(m.name, owner, CollisionText(place, other)));
                // One clash per module is enough to tell. The place is still added below, so later
                // modules are compared with it too.
                break;
            }
        logs.append({place, m.name});
    }
    const QString passwordFileKey = QStringLiteral("password_file");
    if (!c.mqtt.passwordFile.isEmpty() && c.mqtt.user.isEmpty())
        r.problem(c.lineOf(QStringLiteral("mqtt"), passwordFileKey),
                  QStringLiteral("有 password_file 却没有 user：密码只随用户名一起发送，请写上 user"));
    // One client name per line: a broker drops the older of two connections with the same name.
    if (c.mqtt.clientId.isEmpty())
        c.mqtt.clientId = DefaultClientId(QSysInfo::machineHostName(), c.buses.isEmpty() ? c.port : QString(), configPath);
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

// Without a log= value the module's name is used. A daily log gets the day before its extension:
// oven.txt becomes oven-yyyy-MM-dd.txt. DailyMakes describes the same names as a pattern, so the
// two have to change together.
QString LogPath(const ModuleConfig &module, const QString &dataDir, const QDate &date)
{
    QString file = module.log.isEmpty() ? module.name + QStringLiteral(".txt") : module.log;
    if (module.daily) {
        const QString day = date.toString(QStringLiteral("yyyy-MM-dd"));
        const qsizetype slash = file.lastIndexOf(QLatin1Char('/'));
        const qsizetype dot = file.lastIndexOf(QLatin1Char('.'));
        // The dot must come after the first character of the file name. In "sub.d/oven" the dot is
        // at 3 and the slash at 5, so it belongs to the folder and the day goes at the end; the
        // leading dot of ".log" is not an extension either.
        if (dot > slash + 1)
            file.insert(dot, QLatin1Char('-') + day);
        else
            file += QLatin1Char('-') + day;
    }
    // An absolute file is returned as it is; only a relative one is placed in the data folder.
    return QDir(dataDir).absoluteFilePath(file);
}

// Resolves both folders on every call. A caller with many paths can resolve them once with
// ResolvedPath and use LogOutsideFolders directly.
QString LogOutsideProblem(const QString &path, const QString &dataDir, const QString &logDir)
{
    return LogOutsideFolders(path, Resolved(dataDir), logDir.isEmpty() ? QString() : Resolved(logDir));
}

QString ResolvedPath(const QString &path) { return Resolved(path); }

// An empty answer means that the path may be written. The folders must already be resolved,
// because the path is resolved here and the comparison is textual: with a link left in a folder, a
// file inside it would seem to lie outside.
QString LogOutsideFolders(const QString &path, const QString &resolvedDataDir, const QString &resolvedLogDir)
{
    const QString resolved = Resolved(path);
    if (resolved.isEmpty())
        return QStringLiteral("路径经过一个指向不存在之处的链接，无法确定写到哪里");
    if (Inside(resolved, resolvedDataDir) || (!resolvedLogDir.isEmpty() && Inside(resolved, resolvedLogDir)))
        return {};
    return resolvedLogDir.isEmpty()
        ? QStringLiteral("实际在 %1，不在数据目录 %2 之中").arg(resolved, resolvedDataDir)
        : QStringLiteral("实际在 %1，既不在数据目录 %2 也不在 log_dir（%3）之中").arg(resolved, resolvedDataDir, resolvedLogDir);
}

// stat() follows links, so a name under /dev/serial/by-id is judged by the device behind it. A
// missing path, an ordinary file and a block device are all refused.
bool IsSerialDevice(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    const unsigned major = ::major(st.st_rdev);
    const unsigned minor = ::minor(st.st_rdev);
    // /dev/tty, /dev/console, /dev/ptmx; the virtual consoles tty0..tty63.
    if (major == 5 || (major == 4 && minor < 64))
        return false;
    // The pseudo-terminals' far ends (/dev/pts/N), which sysfs does not list.
    if (major >= 136 && major <= 143)
        return true;
    // The kernel lists each character device here by its numbers, as a link to its place in the
    // device tree. For a serial port that place contains a tty folder, as in …/tty/ttyUSB0, while
    // /dev/null leads elsewhere. Without an entry the path is empty and the answer is no.
    const QString device = QFileInfo(QStringLiteral("/sys/dev/char/%1:%2").arg(major).arg(minor)).canonicalFilePath();
    return device.contains(QLatin1String("/tty/"));
}

// Asks the file system what ParseConfig could not tell from the text, so the answer can change
// while the configuration stays the same. It changes nothing on disk. A missing log or serial
// device is no problem, but a missing CA or password file is one when MQTT is on.
QList<Problem> CheckPlaces(const Config &config, const QString &dataDir, const QString &configPath,
                           const QString &programPath)
{
    QList<Problem> problems;
    const QString data = Resolved(dataDir);
    const QString configFile = Resolved(configPath);
    const QString program = Resolved(programPath);

    // Each log where it would be written today, its folder's links resolved.
    QList<std::pair<LogPlace, QString>> logs;
    for (const ModuleConfig &m : config.modules) {
        if (m.logMs == 0)
            continue;
        const int line = config.lineOf(QStringLiteral("module/") + m.name, QStringLiteral("log"));
        const QString path = LogPath(m, dataDir, QDate::currentDate());
        const QString resolved = Resolved(path);
        const auto refuse = [&](const QString &text) {
            problems.append({line, QStringLiteral("模块 %1 的记录文件 %2 %3").arg(m.name, path, text)});
        };
        // This comes first because it refuses a path that cannot be resolved. After it, `resolved`
        // is not empty and cannot equal a configuration or program path that is empty for the same
        // reason.
        if (const QString outside = LogOutsideProblem(path, dataDir, config.logDir); !outside.isEmpty()) {
            refuse(outside);
            continue;
        }
        if (resolved == configFile) {
            refuse(QStringLiteral("就是配置文件 %1，不能用作记录文件").arg(configPath));
            continue;
        }
        if (!program.isEmpty() && resolved == program) {
            refuse(QStringLiteral("是程序本身，不能用作记录文件"));
            continue;
        }
        // The same rule as in LogValueProblem, now on the real path: it also catches an absolute
        // log= and a link that lead to one of these files.
        bool own = Inside(resolved, data + QStringLiteral("/ports"));
        for (const QString &file : OwnFiles())
            own = own || resolved.compare(data + QLatin1Char('/') + file, Qt::CaseInsensitive) == 0;
        if (own) {
            refuse(QStringLiteral("是程序自己的文件，不能用作记录文件"));
            continue;
        }
        // A file that does not exist yet is fine. An existing folder, device or pipe is refused
        // here rather than when the first record is written.
        const QFileInfo info(resolved);
        if (info.exists() && !info.isFile()) {
            refuse(QStringLiteral("不是普通文件（是目录或设备）"));
            continue;
        }
        // The folder resolved, the name as the module would write it.
        const LogPlace place{QFileInfo(resolved).path(), QFileInfo(m.log.isEmpty() ? m.name + QStringLiteral(".txt") : m.log).fileName(),
                             m.daily};
        // The comparison of ParseConfig again, with real folders: two logs that reach one folder
        // by different links differ as text and meet only here.
        for (const auto &[other, owner] : std::as_const(logs))
            if (Collide(place, other)) {
                problems.append({m.line, QStringLiteral("模块 %1 的记录文件与模块 %2 的相同%3").arg(m.name, owner, CollisionText(place, other))});
                break;
            }
        logs.append({place, m.name});
    }

    // The files the broker's connection needs.
    const auto readable = [&](const QString &key, const QString &path, const QString &what) {
        // No path means the option is not used. Opening the file for reading tests the permissions
        // of the user who runs this check; the file is closed again when `file` goes out of scope.
        if (path.isEmpty())
            return;
        const int line = config.lineOf(QStringLiteral("mqtt"), key);
        const QFileInfo info(path);
        QString why;
        if (!info.exists())
            why = QStringLiteral("不存在");
        else if (!info.isFile())
            why = QStringLiteral("不是普通文件");
        else if (QFile file(path); !file.open(QIODevice::ReadOnly))
            why = QStringLiteral("无法读取（%1）").arg(file.errorString());
        if (!why.isEmpty())
            problems.append({line, QStringLiteral("%1 %2 %3").arg(what, path, why)});
    };
    if (config.mqtt.enabled()) {
        readable(QStringLiteral("ca_file"), config.mqtt.caFile, QStringLiteral("CA 文件"));
        readable(QStringLiteral("password_file"), config.mqtt.passwordFile, QStringLiteral("密码文件"));
    }

    // A port given by its path: what is there must be a serial line, and two lines not one device.
    QHash<QString, QString> devices;
    for (const BusConfig &b : config.busList()) {
        if (b.portNumber != 0 || IsNetworkEndpoint(b.port))
            continue;
        const int line = config.lineOf(b.name.isEmpty() ? QStringLiteral("bus") : QStringLiteral("bus/") + b.name, QStringLiteral("port"));
        // A path that does not exist passes, so an unplugged adapter does not make the
        // configuration wrong. Only something that exists and is not a serial line is refused.
        if (QFileInfo::exists(b.port) && !IsSerialDevice(b.port)) {
            problems.append({line, QStringLiteral("%1 不是串口设备").arg(b.port)});
            continue;
        }
        // A link under /dev/serial/by-id and /dev/ttyUSB0 can be one device, which shows once both
        // are resolved. A missing device resolves to nothing and is skipped; otherwise two
        // unplugged adapters would count as the same one.
        const QString device = QFileInfo(b.port).canonicalFilePath();
        if (device.isEmpty())
            continue;
        if (devices.contains(device))
            problems.append({line, QStringLiteral("线路 %1 的 %2 与线路 %3 是同一个设备 %4").arg(b.name, b.port, devices.value(device), device)});
        else
            devices.insert(device, b.name);
    }
    return problems;
}

} // namespace logger
