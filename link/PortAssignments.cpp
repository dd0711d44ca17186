#include "link/PortAssignments.h"

#include <QFile>
#include <QRegularExpression>

#include "app/SaveFile.h"

const QString PortAssignments::kFileName = QStringLiteral("comports.txt");

namespace {
const QString kHeader = QStringLiteral(
    "# COM numbers of serial adapters, kept for good: COMn, blanks, the adapter's name\n"
    "# under /dev (serial/by-id/... or, for an adapter without a serial number,\n"
    "# serial/by-path/...). A number freed here goes to the next new adapter.");
}

bool PortAssignments::IsValidIdentity(const QString &identity)
{
    if (identity.isEmpty() || identity.startsWith(QLatin1Char('/')))
        return false;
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
    PortAssignments table;
    QString body = text;
    body.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    if (body.endsWith(QLatin1Char('\n')))
        body.chop(1);
    if (!body.isEmpty())
        table.m_lines = body.split(QLatin1Char('\n'));
    for (int i = 0; i < table.m_lines.size(); ++i) {
        const QString trimmed = table.m_lines[i].trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#')))
            continue;
        const auto problem = [&](const QString &why) {
            if (problems)
                problems->append(QStringLiteral("第 %1 行（%2）%3").arg(i + 1).arg(trimmed, why));
        };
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
        else if (table.m_byNumber.contains(port))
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
    QString text = m_lines.join(QLatin1Char('\n'));
    if (!text.isEmpty())
        text += QLatin1Char('\n');
    return text;
}

PortAssignments PortAssignments::Load(const QString &path, QString *problem)
{
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly)) {
        if (problem)
            *problem = file.errorString();
        return {};
    }
    QStringList problems;
    PortAssignments table = Parse(QString::fromUtf8(file.readAll()), &problems);
    if (problem)
        *problem = problems.join(QLatin1String("；"));
    return table;
}

QString PortAssignments::Save(const QString &path) const
{
    return savefile::WriteWhole(path, Text().toUtf8());
}

int PortAssignments::Assign(const QString &identity, const std::set<int> &taken)
{
    if (const int held = NumberOf(identity))
        return held;
    if (!IsValidIdentity(identity))
        return 0;
    for (int port = kFirstAssigned; port <= kLastPort; ++port) {
        if (taken.count(port) || m_byNumber.contains(port))
            continue;
        if (m_lines.isEmpty())
            m_lines << kHeader.split(QLatin1Char('\n'));
        m_lines << QStringLiteral("COM%1  %2").arg(port).arg(identity);
        m_byNumber.insert(port, identity);
        m_byIdentity.insert(identity, port);
        return port;
    }
    return 0;
}
