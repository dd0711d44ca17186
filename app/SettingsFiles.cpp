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

namespace {
// The first `wanted` values of a settings file: all missing without a problem
// when the file does not exist, all missing with the reason when it cannot be read.
ValuesRead readFileValues(const QString &path, int wanted)
{
    const FileRead file = readWhole(path);
    if (!file.exists || !file.problem.isEmpty()) {
        ValuesRead none;
        none.values.fill(std::nullopt, wanted);
        none.problem = file.problem;
        return none;
    }
    return ReadValues(file.content, wanted);
}
} // namespace

CommRead ReadCommSet(const QString &path)
{
    CommRead result;
    const ValuesRead read = readFileValues(path, 2);
    result.values.port = read.values[0].value_or(result.values.port);
    result.values.baud = read.values[1].value_or(result.values.baud);
    result.problem = read.problem;
    return result;
}

ModRead ReadModSet(const QString &path)
{
    ModRead result;
    const ValuesRead read = readFileValues(path, 4);
    result.values.station = read.values[1].value_or(result.values.station);
    result.values.dataLength = read.values[2].value_or(result.values.dataLength);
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
