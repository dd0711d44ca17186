#include "app/SettingsFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace settings {

namespace {
bool isSkipped(char c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t'; }
bool isTerminator(char c) { return c == ',' || c == ' ' || c == '\r' || c == '\n' || c == '\t'; }
} // namespace

ValuesRead ReadValues(const QByteArray &content, int wanted)
{
    ValuesRead result;
    qsizetype pos = 0;
    for (int n = 1; n <= wanted; ++n) {
        while (pos < content.size() && isSkipped(content[pos]))
            ++pos;
        if (pos >= content.size()) {
            result.values.append(std::nullopt);
            if (result.problem.isEmpty())
                result.problem = QStringLiteral("只有%1个数值，应有%2个").arg(n - 1).arg(wanted);
            continue;
        }
        const qsizetype start = pos;
        while (pos < content.size() && !isTerminator(content[pos]))
            ++pos;
        const QByteArray token = content.mid(start, pos - start);
        if (pos < content.size() && content[pos] == ',')
            ++pos;
        bool ok = false;
        const int value = token.toInt(&ok, 10);
        const bool plain = !token.isEmpty() && !token.startsWith('+');
        if (!ok || !plain) {
            result.values.append(std::nullopt);
            if (result.problem.isEmpty())
                result.problem = QStringLiteral("第%1个数值“%2”不是整数").arg(n).arg(QString::fromLatin1(token.left(20)));
        } else if (value < -32768 || value > 32767) {
            result.values.append(std::nullopt);
            if (result.problem.isEmpty())
                result.problem = QStringLiteral("第%1个数值%2超出范围（-32768～32767）").arg(n).arg(value);
        } else {
            result.values.append(static_cast<std::int16_t>(value));
        }
    }
    return result;
}

namespace {
struct FileRead {
    QByteArray content;
    bool exists = false;
    QString problem;
};

FileRead readWhole(const QString &path)
{
    FileRead read;
    QFile file(path);
    read.exists = file.exists();
    if (!read.exists)
        return read;
    if (!file.open(QIODevice::ReadOnly)) {
        read.problem = QStringLiteral("无法读取（%1）").arg(file.errorString());
        return read;
    }
    read.content = file.read(4096); // both files are a line long; never load a huge file
    return read;
}
} // namespace

CommRead ReadCommSet(const QString &path)
{
    CommRead result;
    const FileRead file = readWhole(path);
    if (!file.exists)
        return result;
    if (!file.problem.isEmpty()) {
        result.problem = file.problem;
        return result;
    }
    const ValuesRead read = ReadValues(file.content, 2);
    if (read.values[0])
        result.values.port = *read.values[0];
    if (read.values[1])
        result.values.baud = *read.values[1];
    result.problem = read.problem;
    return result;
}

ModRead ReadModSet(const QString &path)
{
    ModRead result;
    const FileRead file = readWhole(path);
    if (!file.exists)
        return result;
    if (!file.problem.isEmpty()) {
        result.problem = file.problem;
        return result;
    }
    const ValuesRead read = ReadValues(file.content, 4);
    if (read.values[1])
        result.values.station = *read.values[1];
    if (read.values[2])
        result.values.dataLength = *read.values[2];
    result.problem = read.problem;
    return result;
}

QByteArray CommSetContent(std::int16_t port, std::int16_t baud)
{
    return QByteArray::number(port) + ',' + QByteArray::number(baud) + "\r\n";
}

QString WriteCommSet(const QString &path, std::int16_t port, std::int16_t baud)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    file.write(CommSetContent(port, baud));
    if (!file.commit())
        return file.errorString();
    return {};
}

} // namespace settings
