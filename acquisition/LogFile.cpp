#include "acquisition/LogFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringEncoder>

namespace logfile {

QString TimeWithSecondsFormat(const QLocale &locale)
{
    // The long format is the one that carries seconds everywhere; its "t"
    // (time-zone name) would put "CET" or "UTC" into every log line.
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString result;
    bool quoted = false;
    for (QChar c : format) {
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        if (!quoted && c == QLatin1Char('t'))
            continue;
        result += c;
    }
    return result.simplified();
}

QString TimeStamp(const QDateTime &when, const QLocale &locale)
{
    return locale.toString(when.date(), QLocale::ShortFormat) + QLatin1Char(' ')
        + locale.toString(when.time(), TimeWithSecondsFormat(locale));
}

QString LogLine(const QString &timeStamp, const QString &output)
{
    return QLatin1Char('"') + timeStamp + QStringLiteral("   ") + output + QStringLiteral("   \"\r\n");
}

QByteArray Encode(const QString &text)
{
    QStringEncoder encoder(QStringEncoder::System);
    return encoder.encode(text);
}

namespace {

// Why a file could not be opened for writing, in the operator's words.
QString OpenFailure(const QString &path, const QFile &file)
{
    if (path.trimmed().isEmpty())
        return QStringLiteral("文件路径为空");
    const QFileInfo info(path);
    if (info.isDir())
        return QStringLiteral("该路径是一个文件夹");
    if (!info.absoluteDir().exists())
        return QStringLiteral("文件夹 %1 不存在").arg(QDir::toNativeSeparators(info.absolutePath()));
    if (file.error() == QFileDevice::PermissionsError)
        return QStringLiteral("没有写入权限");
    return QStringLiteral("无法打开文件（%1）").arg(file.errorString());
}

QString WriteFailure(const QFile &file)
{
    return QStringLiteral("写入失败，磁盘可能已满（%1）").arg(file.errorString());
}

// Writes all of content to an opened file, then flushes and closes it; the
// close is checked too, since a full disk often shows only there.
QString WriteAndClose(QFile &file, const QByteArray &content)
{
    if (file.write(content) != content.size()) {
        const QString failure = WriteFailure(file);
        file.close();
        return failure;
    }
    if (!file.flush()) {
        const QString failure = WriteFailure(file);
        file.close();
        return failure;
    }
    file.close();
    if (file.error() != QFileDevice::NoError)
        return WriteFailure(file);
    return {};
}

QString WriteFile(const QString &path, const QByteArray &content, QIODevice::OpenMode mode)
{
    if (path.trimmed().isEmpty())
        return QStringLiteral("文件路径为空");
    QFile file(path);
    if (!file.open(mode))
        return OpenFailure(path, file);
    return WriteAndClose(file, content);
}

} // namespace

QString AppendRecord(const QString &path, const QString &line)
{
    return WriteFile(path, Encode(line), QIODevice::WriteOnly | QIODevice::Append);
}

QString ClearFile(const QString &path)
{
    return WriteFile(path, kClearedContent, QIODevice::WriteOnly | QIODevice::Truncate);
}

QString ExportPath(const QString &chosen)
{
    return chosen.endsWith(QStringLiteral(".txt"), Qt::CaseSensitive) ? chosen : chosen + QStringLiteral(".txt");
}

QByteArray ExportContent(const QString &text)
{
    QString lines = text;
    lines.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    lines.replace(QChar::LineSeparator, QLatin1Char('\n'));
    lines.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return Encode(QLatin1Char('"') + lines + QStringLiteral("\"\r\n"));
}

QString WriteExport(const QString &path, const QString &text)
{
    return WriteFile(path, ExportContent(text), QIODevice::WriteOnly | QIODevice::Truncate);
}

} // namespace logfile
