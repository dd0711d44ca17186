/*
 * Turns the text of a serial device path or a network address into an Endpoint and back. Parse()
 * trims the text, refuses blanks inside it, then lets a leading slash or one of two schemes pick
 * the kind; for a network kind ParseHostPort() splits host from port and has the address or name
 * checked. A refusal leaves its reason through fail() and ends as nullopt. The checks are on the
 * text alone: no name is resolved and no device opened.
 */
#include "link/Endpoint.h"

#include <QRegularExpression>
#include <QStringList>

namespace endpoint {

namespace {

const QString kRtuTcp = QStringLiteral("rtu-tcp://");
const QString kModbusTcp = QStringLiteral("modbus-tcp://");

// Returns false so that a bool parser can refuse and give its reason in one statement; a null
// `why` drops the reason.
bool fail(QString *why, const QString &text)
{
    if (why)
        *why = text;
    return false;
}

// Four numbers 0..255 with dots, no leading zeros.
bool IsIpv4(const QString &text)
{
    // split() keeps empty parts, so "1..2.3" has four parts and is refused below for the empty
    // one.
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    for (const QString &part : parts) {
        if (part.isEmpty() || part.size() > 3 || (part.size() > 1 && part.startsWith(QLatin1Char('0'))))
            return false;
        bool ok = false;
        if (part.toInt(&ok) > 255 || !ok)
            return false;
    }
    return true;
}

// Eight groups of up to four hex digits, one "::" standing for zeros, an IPv4
// address as the last two (RFC 4291).
bool IsIpv6(const QString &text)
{
    static const QRegularExpression group(QStringLiteral("^[0-9A-Fa-f]{1,4}$"));
    if (text.count(QLatin1String("::")) > 1 || text.contains(QLatin1String(":::")))
        return false;
    // Without "::" the whole text becomes head and tail stays empty; for "::" alone both are empty
    // and no group is counted.
    const qsizetype gap = text.indexOf(QLatin1String("::"));
    const QString head = gap < 0 ? text : text.left(gap);
    const QString tail = gap < 0 ? QString() : text.mid(gap + 2);
    int groups = 0;
    for (const QString &side : {head, tail}) {
        if (side.isEmpty())
            continue;
        const QStringList parts = side.split(QLatin1Char(':'));
        for (int i = 0; i < parts.size(); ++i) {
            if (i == parts.size() - 1 && parts[i].contains(QLatin1Char('.')) && (side == tail || gap < 0)) {
                if (!IsIpv4(parts[i]))
                    return false;
                groups += 2;
            } else if (group.match(parts[i]).hasMatch()) {
                ++groups;
            } else {
                return false;
            }
        }
    }
    return gap < 0 ? groups == 8 : groups <= 7;
}

// A host name by RFC 1123: labels of letters, digits and hyphens, 1..63 long,
// not starting or ending with a hyphen; at most 253 in all.
bool IsHostName(const QString &host)
{
    // One character, or a first and a last one with up to 61 between them: 63 at most.
    static const QRegularExpression label(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?$"));
    if (host.isEmpty() || host.size() > 253)
        return false;
    // One closing dot is allowed, as in "plc.local."; of two, the second leaves an empty label,
    // which fails. The dot is cut from this copy only, so the endpoint keeps it.
    QString h = host;
    if (h.endsWith(QLatin1Char('.')))
        h.chop(1);
    for (const QString &part : h.split(QLatin1Char('.')))
        if (!label.match(part).hasMatch())
            return false;
    // All digits and dots is meant as an IPv4 address: checked as one.
    static const QRegularExpression numeric(QStringLiteral("^[0-9.]+$"));
    if (numeric.match(h).hasMatch()) {
        return IsIpv4(h);
    }
    return true;
}

// Writes host and port to `e` only after both have passed, so a refusal leaves them untouched. The
// caller sets the kind.
bool ParseHostPort(const QString &rest, Endpoint &e, QString *why)
{
    QString host;
    QString port;
    if (rest.startsWith(QLatin1Char('['))) {
        const qsizetype close = rest.indexOf(QLatin1Char(']'));
        if (close < 0)
            return fail(why, QStringLiteral("IPv6 地址缺少“]”"));
        host = rest.mid(1, close - 1);
        const QString after = rest.mid(close + 1);
        if (!after.startsWith(QLatin1Char(':')))
            return fail(why, QStringLiteral("缺少端口号（主机:端口）"));
        port = after.mid(1);
        if (!IsIpv6(host))
            return fail(why, QStringLiteral("“%1”不是 IPv6 地址").arg(host));
    } else {
        // The last colon is taken so that an IPv6 address without brackets can be recognised:
        // "fd00::7:502" gives the host "fd00::7", whose own colons lead to the hint about
        // brackets. That test has to come before IsHostName(), which would refuse it with a vaguer
        // reason.
        const qsizetype colon = rest.lastIndexOf(QLatin1Char(':'));
        if (colon < 0)
            return fail(why, QStringLiteral("缺少端口号（主机:端口）"));
        host = rest.left(colon);
        port = rest.mid(colon + 1);
        if (host.isEmpty())
            return fail(why, QStringLiteral("缺少主机名或 IP 地址"));
        if (host.contains(QLatin1Char(':')))
            return fail(why, QStringLiteral("IPv6 地址要写在方括号里，例如 [fd00::7]:502"));
        if (!IsHostName(host))
            return fail(why, QStringLiteral("“%1”不是主机名或 IP 地址").arg(host));
    }
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
    if (port.isEmpty())
        return fail(why, QStringLiteral("缺少端口号（主机:端口）"));
    // The pattern keeps out signs and numbers too long for toInt(); what fails it becomes -1 and
    // is refused by the same range test as 0 or 70000. Leading zeros pass: "00502" is port 502.
    const int number = digits.match(port).hasMatch() ? port.toInt() : -1;
    if (number < 1 || number > 65535)
        return fail(why, QStringLiteral("端口号“%1”不在 1～65535 之间").arg(port));
    e.host = host;
    e.port = static_cast<quint16>(number);
    return true;
}

} // namespace

// Looser than Parse(): "rtu-tcp:host" counts as network here although Parse() refuses it for the
// missing slashes.
bool LooksLikeNetwork(const QString &text)
{
    const QString t = text.trimmed();
    return t.startsWith(QLatin1String("rtu-tcp:"), Qt::CaseInsensitive)
           || t.startsWith(QLatin1String("modbus-tcp:"), Qt::CaseInsensitive) || t.contains(QLatin1String("://"));
}

std::optional<Endpoint> Parse(const QString &text, QString *why)
{
    const QString t = text.trimmed();
    Endpoint e;
    if (t.isEmpty()) {
        fail(why, QStringLiteral("是空的"));
        return std::nullopt;
    }
    for (const QChar c : t)
        if (c.isSpace() || c.category() == QChar::Other_Control) {
            fail(why, QStringLiteral("含有空白或控制字符"));
            return std::nullopt;
        }
    // A leading slash settles the kind, so a bad path is refused here and never tried as a network
    // address. The test for a closing slash also refuses "/" alone.
    if (t.startsWith(QLatin1Char('/'))) {
        if (t.contains(QLatin1String("/../")) || t.endsWith(QLatin1String("/..")) || t.endsWith(QLatin1Char('/'))) {
            fail(why, QStringLiteral("不是设备路径"));
            return std::nullopt;
        }
        e.kind = Kind::Device;
        e.path = t;
        return e;
    }
    QString rest;
    if (t.startsWith(kRtuTcp, Qt::CaseInsensitive)) {
        e.kind = Kind::RtuTcp;
        rest = t.mid(kRtuTcp.size());
    } else if (t.startsWith(kModbusTcp, Qt::CaseInsensitive)) {
        e.kind = Kind::ModbusTcp;
        rest = t.mid(kModbusTcp.size());
    } else {
        fail(why, t.contains(QLatin1String("://"))
                      ? QStringLiteral("只认 rtu-tcp:// 和 modbus-tcp:// 两种网络端口")
                      : QStringLiteral("不是 rtu-tcp://主机:端口、modbus-tcp://主机:端口 或 /dev/… 设备路径"));
        return std::nullopt;
    }
    if (rest.endsWith(QLatin1Char('/')))
        rest.chop(1);
    if (rest.contains(QLatin1Char('/')) || rest.contains(QLatin1Char('@')) || rest.contains(QLatin1Char('?'))) {
        fail(why, QStringLiteral("只能写“主机:端口”，不能带路径、用户名或参数"));
        return std::nullopt;
    }
    if (!ParseHostPort(rest, e, why))
        return std::nullopt;
    return e;
}

// Among hosts that Parse() accepts, only an IPv6 address holds a colon, so the colon decides on
// brackets. They keep its colons apart from the port's: "fd00::7" and 502 give "[fd00::7]:502".
QString Format(const Endpoint &e)
{
    if (e.kind == Kind::Device)
        return e.path;
    const QString host = e.host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(e.host) : e.host;
    return (e.kind == Kind::RtuTcp ? kRtuTcp : kModbusTcp) + host + QLatin1Char(':') + QString::number(e.port);
}

// For display only: Parse() refuses this text because of the blanks in it.
QString Description(const Endpoint &e)
{
    if (e.kind == Kind::Device)
        return e.path;
    const QString host = e.host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(e.host) : e.host;
    return QStringLiteral("%1 %2:%3")
        .arg(e.kind == Kind::RtuTcp ? QStringLiteral("RTU over TCP") : QStringLiteral("Modbus TCP"), host)
        .arg(e.port);
}

} // namespace endpoint
