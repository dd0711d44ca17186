/*
 * Reads and writes small settings files of comma-separated 16-bit numbers and words what was wrong
 * with them. A bounded read of the file is split into optional values; the readers put those over
 * the default settings and note which came from the file. A missing file gives the defaults with
 * no problem text, while an unreadable or malformed one also gives a reason. The report functions
 * run afterwards and return an empty text when there is nothing to tell.
 */
#include "app/SettingsFiles.h"

#include "app/SaveFile.h"

#include <QFile>
#include <QFileInfo>

namespace settings {

namespace {
bool isBlank(char c) { return c == ' ' || c == '\t'; }
// Line ends may stand before a value and also end one, but they are not blanks: a comma at the
// start of the next line is not joined to the value before it and yields an empty value.
bool isSkipped(char c) { return isBlank(c) || c == '\r' || c == '\n'; }
bool isTerminator(char c) { return c == ',' || isSkipped(c); }

void addProblem(QString &problems, const QString &problem)
{
    if (!problems.isEmpty())
        problems += QStringLiteral("；");
    problems += problem;
}
} // namespace

// The result holds exactly `wanted` entries on every path, so callers index it unchecked. A bad
// value leaves nullopt in its place and reading goes on; text after the last wanted value is not
// looked at.
ValuesRead ReadValues(const QByteArray &content, int wanted, bool cut)
{
    ValuesRead result;
    const auto beyondTheRead = [&](int n) {
        result.values.resize(wanted, std::nullopt);
        addProblem(result.problem, QStringLiteral("文件过长（超过%1字节），第%2个数值不在开头的%1字节之内")
                                       .arg(content.size())
                                       .arg(n));
    };
    qsizetype pos = 0;
    for (int n = 1; n <= wanted; ++n) {
        while (pos < content.size() && isSkipped(content[pos]))
            ++pos;
        if (pos >= content.size()) {
            // With a cut read, running out of bytes does not prove that the values are missing, so
            // the message differs.
            if (cut) {
                beyondTheRead(n);
                break;
            }
            result.values.append(std::nullopt);
            addProblem(result.problem, QStringLiteral("只有%1个数值，应有%2个").arg(n - 1).arg(wanted));
            result.values.resize(wanted, std::nullopt);
            break;
        }
        const qsizetype start = pos;
        while (pos < content.size() && !isTerminator(content[pos]))
            ++pos;
        // At the true end of the file a last value needs no separator; only a cut read makes it
        // doubtful.
        if (cut && pos >= content.size()) {
            // The value may go on in the part not read: "192" of "19200".
            beyondTheRead(n);
            break;
        }
        const QByteArray token = content.mid(start, pos - start);
        // Blanks and the comma after a value are one separator: "4 ,19200" is two values.
        qsizetype after = pos;
        while (after < content.size() && isBlank(content[after]))
            ++after;
        // One comma is consumed per value. In "4,,19200" the second value is therefore empty and
        // reported as not an integer, and 19200 is the third. This step also moves past the comma
        // that an empty value stopped at.
        if (after < content.size() && content[after] == ',')
            pos = after + 1;
        bool ok = false;
        const int value = token.toInt(&ok, 10);
        // toInt accepts a leading "+", which these files do not allow, so it is refused here.
        const bool plain = !token.isEmpty() && !token.startsWith('+');
        if (!ok || !plain) {
            result.values.append(std::nullopt);
            // At most 20 bytes of the text are quoted, which keeps the message short.
            addProblem(result.problem,
                       QStringLiteral("第%1个数值“%2”不是整数").arg(n).arg(QString::fromLatin1(token.left(20))));
        } else if (value < -32768 || value > 32767) {
            result.values.append(std::nullopt);
            addProblem(result.problem, QStringLiteral("第%1个数值%2超出范围（-32768～32767）").arg(n).arg(value));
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
    bool cut = false; // the file goes on beyond content
    QString problem;
};

FileRead readWhole(const QString &path)
{
    FileRead read;
    QFile file(path);
    // Asked before opening, so that a missing file (exists false, no problem) is told apart from
    // one that cannot be opened.
    read.exists = file.exists();
    if (!read.exists)
        return read;
    if (!file.open(QIODevice::ReadOnly)) {
        read.problem = QStringLiteral("无法读取（%1）").arg(file.errorString());
        return read;
    }
    read.content = file.read(kSettingsReadLimit);
    // Asked while the file is still open: bytes left after the limited read mean that the content
    // is incomplete.
    read.cut = !file.atEnd();
    if (file.error() != QFileDevice::NoError)
        read.problem = QStringLiteral("无法读取（%1）").arg(file.errorString());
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
    return ReadValues(file.content, wanted, file.cut);
}
} // namespace

CommRead ReadCommSet(const QString &path)
{
    CommRead result;
    const ValuesRead read = readFileValues(path, 2);
    // The flags are taken from the optionals because value_or below hides whether a default was
    // used. Usability is not judged here: a port of 300 counts as read and is left to
    // CommRefusals.
    result.portRead = read.values[0].has_value();
    result.baudRead = read.values[1].has_value();
    result.values.port = read.values[0].value_or(result.values.port);
    result.values.baud = read.values[1].value_or(result.values.baud);
    result.problem = read.problem;
    return result;
}

ModRead ReadModSet(const QString &path)
{
    ModRead result;
    // Four values are expected though only the second and third are used: "7,3,16,0" gives station
    // 3 and data length 16. With "7,3,16" both are still taken, but the missing fourth is reported
    // as a problem.
    const ValuesRead read = readFileValues(path, 4);
    result.stationRead = read.values[1].has_value();
    result.dataLengthRead = read.values[2].has_value();
    result.values.station = read.values[1].value_or(result.values.station);
    result.values.dataLength = read.values[2].value_or(result.values.dataLength);
    result.problem = read.problem;
    return result;
}

namespace {
// "串口号COM5取自文件" or "串口号使用设计值COM4".
QString Source(const QString &what, const QString &value, bool fromFile)
{
    return fromFile ? QStringLiteral("%1%2取自文件").arg(what, value) : QStringLiteral("%1使用设计值%2").arg(what, value);
}
} // namespace

QString CommReport(const QString &path, const CommRead &read, const CommRefusals &refused)
{
    QString problems = read.problem;
    if (refused.port)
        addProblem(problems, QStringLiteral("串口号%1不可用（应为1～255）").arg(refused.refusedPort));
    if (refused.baud)
        addProblem(problems, QStringLiteral("波特率%1不可用（应大于0）").arg(refused.refusedBaud));
    if (problems.isEmpty())
        return {};
    const CommSettings design;
    // A refused value was read but is not in use, so the report names the design value in its
    // place.
    const bool portFromFile = read.portRead && !refused.port;
    const bool baudFromFile = read.baudRead && !refused.baud;
    // The multi-argument arg() replaces all places in one pass, so a "%2" inside the path or the
    // quoted text is not taken for a placeholder.
    return QStringLiteral("串口设置文件 %1 有误：%2。%3，%4。")
        .arg(path, problems,
             Source(QStringLiteral("串口号"), QStringLiteral("COM%1").arg(portFromFile ? read.values.port : design.port),
                    portFromFile),
             Source(QStringLiteral("波特率"), QString::number(baudFromFile ? read.values.baud : design.baud), baudFromFile));
}

QString ModReport(const QString &path, const ModRead &read)
{
    if (read.problem.isEmpty())
        return {};
    // No design object is needed as in CommReport: read.values already holds the default wherever
    // a value was not read.
    return QStringLiteral("通讯参数文件 %1 有误：%2。%3，%4。")
        .arg(path, read.problem,
             Source(QStringLiteral("设备地址"), QString::number(read.values.station), read.stationRead),
             Source(QStringLiteral("数据长度"), QString::number(read.values.dataLength), read.dataLengthRead));
}

QByteArray CommSetContent(std::int16_t port, std::int16_t baud)
{
    // Port 4 and baud 19200 give "4,19200" and a line end, which ReadValues takes as the end of
    // the second value.
    return QByteArray::number(port) + ',' + QByteArray::number(baud) + "\r\n";
}

QString WriteCommSet(const QString &path, std::int16_t port, std::int16_t baud)
{
    return savefile::WriteWhole(path, CommSetContent(port, baud));
}

} // namespace settings
