/*
 * Keeps COM numbers as the lines of a text file together with lookup maps, so that changing one
 * entry leaves the other lines as they were written. Load() decodes the file and Parse() fills the
 * lines, their ends and the maps; Assign(), SetEndpoint() and RemoveEndpoint() change lines and
 * maps together; Text() joins the lines again for Save(). A number belongs to an adapter or to a
 * network endpoint, not to both. Content that could not be read or reproduced exactly sets
 * m_unwritable, and Save() then refuses.
 */
#include "link/PortAssignments.h"

#include <QFile>
#include <QRegularExpression>

#include "app/SaveFile.h"
#include "link/Endpoint.h"

const QString PortAssignments::kFileName = QStringLiteral("comports.txt");

namespace {
const QString kHeader = QStringLiteral(
    "# COM numbers of serial adapters, kept for good: COMn, blanks, the adapter's name\n"
    "# under /dev (serial/by-id/... or, for an adapter without a serial number,\n"
    "# serial/by-path/...). A number freed here goes to the next new adapter.\n"
    "# A network port: COMn=rtu-tcp://host:port or COMn=modbus-tcp://host:port.");
}

bool PortAssignments::IsValidIdentity(const QString &identity)
{
    if (identity.isEmpty() || identity.startsWith(QLatin1Char('/')))
        return false;
    // An empty part fails as well, so "a//b" and "a/" are rejected like "../x", while
    // "serial/by-id/x" passes. A valid name cannot climb out of the folder it is appended to.
    const QStringList parts = identity.split(QLatin1Char('/'));
    for (const QString &part : parts)
        if (part.isEmpty() || part == QLatin1String("..") || part == QLatin1String("."))
            return false;
    return true;
}

PortAssignments PortAssignments::Parse(const QString &text, QStringList *problems)
{
    static const QRegularExpression line(QStringLiteral(R"(^COM(\d{1,3})\s+(\S.*)$)"),
                                         QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression network(QStringLiteral(R"(^COM(\d{1,3})\s*=\s*(.*)$)"),
                                            QRegularExpression::CaseInsensitiveOption);
    PortAssignments table;
    // Each line keeps its own end, so that a file written back is the file read.
    for (qsizetype start = 0; start < text.size();) {
        // A text of "COM1 a", CRLF, "COM2 b" becomes two lines with the ends CRLF and empty.
        // Testing lf > start keeps the look at the character before it inside the current line.
        const qsizetype lf = text.indexOf(QLatin1Char('\n'), start);
        const qsizetype end = lf < 0 ? text.size() : lf;
        const bool crlf = lf > start && text[lf - 1] == QLatin1Char('\r');
        table.m_lines << text.mid(start, end - start - (crlf ? 1 : 0));
        table.m_ends << (lf < 0 ? QString() : crlf ? QStringLiteral("\r\n") : QStringLiteral("\n"));
        start = lf < 0 ? text.size() : lf + 1;
    }
    // The first end found becomes the style for lines added later. A file without one leaves
    // m_newline at its initial value.
    for (const QString &end : std::as_const(table.m_ends))
        if (!end.isEmpty()) {
            table.m_newline = end;
            break;
        }
    for (int i = 0; i < table.m_lines.size(); ++i) {
        QString trimmed = table.m_lines[i].trimmed();
        if (i == 0 && trimmed.startsWith(QChar(0xFEFF))) // a byte order mark, kept in the line
            trimmed = trimmed.mid(1).trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#')))
            continue;
        // A line reported here stays in m_lines and is written back by Text(); it is only absent
        // from the maps. Of two lines with the same number, the first one counts.
        const auto problem = [&](const QString &why) {
            if (problems)
                problems->append(QStringLiteral("第 %1 行（%2）%3").arg(i + 1).arg(trimmed, why));
        };
        // Tried before the adapter pattern, which would also match "COM5 = x" and take "= x" for a
        // device name.
        if (const QRegularExpressionMatch n = network.match(trimmed); n.hasMatch()) {
            const int port = n.captured(1).toInt();
            QString why;
            const auto where = endpoint::Parse(n.captured(2), &why);
            if (port < 1 || port > kLastPort)
                problem(QStringLiteral("的端口号不在 1～255 之间"));
            else if (!where)
                problem(QStringLiteral("的网络端口%1").arg(why));
            else if (!where->network())
                problem(QStringLiteral("：设备请写成“COM号 设备名”，等号后只写网络端口"));
            else if (table.m_byNumber.contains(port) || table.m_endpoints.contains(port))
                problem(QStringLiteral("的端口号前面已经用过"));
            else {
                // The map holds the endpoint in its formatted spelling, while the line keeps the
                // user's own. The line's index is remembered so that SetEndpoint() and
                // RemoveEndpoint() can find it.
                table.m_endpoints.insert(port, endpoint::Format(*where));
                table.m_endpointLine.insert(port, i);
            }
            continue;
        }
        const QRegularExpressionMatch m = line.match(trimmed);
        if (!m.hasMatch()) {
            problem(QStringLiteral("不是“COM号 设备名”"));
            continue;
        }
        const int port = m.captured(1).toInt();
        const QString identity = m.captured(2).trimmed();
        if (port < 1 || port > kLastPort)
            problem(QStringLiteral("的端口号不在 1～255 之间"));
        else if (!IsValidIdentity(identity))
            problem(QStringLiteral("的设备名不是设备目录下的相对路径"));
        else if (table.m_byNumber.contains(port) || table.m_endpoints.contains(port))
            problem(QStringLiteral("的端口号前面已经用过"));
        else if (table.m_byIdentity.contains(identity))
            problem(QStringLiteral("的设备前面已经有端口号"));
        else {
            table.m_byNumber.insert(port, identity);
            table.m_byIdentity.insert(identity, port);
        }
    }
    return table;
}

QString PortAssignments::Text() const
{
    QString text;
    for (int i = 0; i < m_lines.size(); ++i) {
        text += m_lines[i];
        // A last line without an end gets one only when a line follows it.
        if (!m_ends[i].isEmpty())
            text += m_ends[i];
        else if (i + 1 < m_lines.size())
            text += m_newline;
    }
    return text;
}

PortAssignments PortAssignments::Load(const QString &path, QString *problem)
{
    PortAssignments unread;
    QFile file(path);
    // A missing file is an ordinary empty table that may be saved. The failures below return a
    // table that refuses saving, so a file that was not read is not overwritten.
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly)) {
        unread.m_unwritable = QStringLiteral("无法读取（%1）").arg(file.errorString());
        return unread;
    }
    if (file.size() > kMaxFileBytes) {
        unread.m_unwritable = QStringLiteral("大于 %1 字节，不是端口号文件").arg(kMaxFileBytes);
        return unread;
    }
    const QByteArray bytes = file.read(kMaxFileBytes + 1);
    if (file.error() != QFileDevice::NoError) {
        unread.m_unwritable = QStringLiteral("无法读取（%1）").arg(file.errorString());
        return unread;
    }
    const textfiles::Decoded decoded = textfiles::Decode(bytes);
    QStringList problems;
    PortAssignments table = Parse(decoded.text, &problems);
    table.m_encoding = decoded.encoding;
    // Bytes that are valid in neither encoding would come back changed.
    if (textfiles::Encode(decoded.text, decoded.encoding) != bytes)
        table.m_unwritable = QStringLiteral("含有既不是 UTF-8 也不是 GB18030 的字节，改写会改变它们");
    if (problem)
        *problem = problems.join(QLatin1String("；"));
    return table;
}

QString PortAssignments::Save(const QString &path) const
{
    // The stored reason is returned as the error text and the file is left alone.
    if (!m_unwritable.isEmpty())
        return m_unwritable;
    return savefile::WriteWhole(path, textfiles::Encode(Text(), m_encoding));
}

int PortAssignments::Assign(const QString &identity, const std::set<int> &taken)
{
    // A number already held is returned before `taken` is looked at, so an adapter keeps it even
    // when it is in that set.
    if (const int held = NumberOf(identity))
        return held;
    if (!IsValidIdentity(identity))
        return 0;
    // The lowest free number wins. If the first candidate is in `taken`, the second has an adapter
    // and the third an endpoint, the fourth is given. When none is left the result is 0, as for an
    // invalid name.
    for (int port = kFirstAssigned; port <= kLastPort; ++port) {
        if (taken.count(port) || m_byNumber.contains(port) || m_endpoints.contains(port))
            continue;
        // A table without any line gets the explanatory header first. It is split because m_lines
        // and m_ends run in parallel and need one entry each per line.
        if (m_lines.isEmpty())
            for (const QString &header : kHeader.split(QLatin1Char('\n'))) {
                m_lines << header;
                m_ends << m_newline;
            }
        m_lines << QStringLiteral("COM%1  %2").arg(port).arg(identity);
        m_ends << m_newline;
        m_byNumber.insert(port, identity);
        m_byIdentity.insert(identity, port);
        return port;
    }
    return 0;
}

QString PortAssignments::SetEndpoint(int port, const QString &text)
{
    // All checks come before the first change, so a returned message means the table is as it was.
    // An empty result means success.
    if (port < 1 || port > kLastPort)
        return QStringLiteral("端口号 COM%1 不在 1～255 之间").arg(port);
    QString why;
    const auto where = endpoint::Parse(text, &why);
    if (!where)
        return QStringLiteral("“%1”%2").arg(text.trimmed(), why);
    if (!where->network())
        return QStringLiteral("“%1”不是网络端口：请写 rtu-tcp://主机:端口 或 modbus-tcp://主机:端口").arg(text.trimmed());
    if (m_byNumber.contains(port))
        return QStringLiteral("COM%1 已经分配给串口适配器 %2").arg(port).arg(m_byNumber.value(port));
    const QString line = QStringLiteral("COM%1=%2").arg(port).arg(endpoint::Format(*where));
    if (const auto held = m_endpointLine.constFind(port); held != m_endpointLine.cend()) {
        // Replaced in place: the line keeps its position and its own line end.
        m_lines[*held] = line;
    } else {
        if (m_lines.isEmpty())
            for (const QString &header : kHeader.split(QLatin1Char('\n'))) {
                m_lines << header;
                m_ends << m_newline;
            }
        // A last line without an end gets one before the new line.
        if (!m_ends.isEmpty() && m_ends.last().isEmpty())
            m_ends.last() = m_newline;
        m_lines << line;
        m_ends << m_newline;
        // In a table that was empty, the four header lines take indexes 0 to 3 and this line gets
        // 4.
        m_endpointLine.insert(port, static_cast<int>(m_lines.size()) - 1);
    }
    m_endpoints.insert(port, endpoint::Format(*where));
    return {};
}

bool PortAssignments::RemoveEndpoint(int port)
{
    const auto held = m_endpointLine.constFind(port);
    if (held == m_endpointLine.cend())
        return false;
    // Copied because the map entry behind `held` is removed below, before the index is used for
    // the last time.
    const int index = *held;
    m_lines.removeAt(index);
    m_ends.removeAt(index);
    m_endpoints.remove(port);
    m_endpointLine.remove(port);
    for (auto it = m_endpointLine.begin(); it != m_endpointLine.end(); ++it)
        if (*it > index)
            --*it;
    return true;
}
