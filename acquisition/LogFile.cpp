#include "acquisition/LogFile.h"

#include <functional>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "app/SaveFile.h"

#ifdef Q_OS_LINUX
#include <unistd.h>
#endif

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

namespace {

// Why a file could not be opened for writing, in the operator's words.
QString OpenFailure(const QString &path, QFileDevice::FileError error, const QString &errorString)
{
    if (path.trimmed().isEmpty())
        return QStringLiteral("文件路径为空");
    const QFileInfo info(path);
    if (info.isDir())
        return QStringLiteral("该路径是一个文件夹");
    if (!info.absoluteDir().exists())
        return QStringLiteral("文件夹 %1 不存在").arg(QDir::toNativeSeparators(info.absolutePath()));
    if (error == QFileDevice::PermissionsError)
        return QStringLiteral("没有写入权限");
    return QStringLiteral("无法打开文件（%1）").arg(errorString);
}

QString OpenFailure(const QString &path, const QFile &file) { return OpenFailure(path, file.error(), file.errorString()); }

QString WriteFailure(const QString &errorString)
{
    return QStringLiteral("写入失败，磁盘可能已满（%1）").arg(errorString);
}

QString WriteFailure(const QFileDevice &file) { return WriteFailure(file.errorString()); }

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

namespace {
bool isAscii(QStringView text)
{
    for (QChar c : text)
        if (c.unicode() >= 0x80)
            return false;
    return true;
}

// The encoding of the log last appended to, while the file is as that append
// left it: a log of a month would otherwise be read whole on every tick.
struct KnownLog {
    QString path;
    qint64 size = -1;
    QDateTime modified;
    textfiles::Encoding encoding = textfiles::Encoding::Utf8;
};
KnownLog knownLog;

textfiles::Encoding LogEncoding(const QString &path)
{
    const QFileInfo info(path);
    if (info.size() <= 0)
        return textfiles::Encoding::Utf8; // a new log
    if (knownLog.path == path && knownLog.size == info.size() && knownLog.modified == info.lastModified())
        return knownLog.encoding;
    return textfiles::DetectFile(path);
}

void RememberLog(const QString &path, textfiles::Encoding encoding)
{
    const QFileInfo info(path);
    knownLog = {path, info.size(), info.lastModified(), encoding};
}
} // namespace

namespace {
QString AppendEncoded(const QString &path, const QString &line,
               const std::function<std::optional<savefile::AppendFailure>(const QByteArray &)> &write)
{
    if (path.trimmed().isEmpty())
        return QStringLiteral("文件路径为空");
    // ASCII is the same bytes in either encoding; only another line needs to
    // know which one the log is in.
    const bool ascii = isAscii(line);
    const textfiles::Encoding encoding = ascii ? textfiles::Encoding::Utf8 : LogEncoding(path);
    const QByteArray bytes = ascii ? line.toLatin1() : textfiles::Encode(line, encoding);
    if (const std::optional<savefile::AppendFailure> failure = write(bytes)) {
        return failure->opening ? OpenFailure(path, failure->error, failure->errorString)
                                : WriteFailure(failure->errorString);
    }
    if (!ascii)
        RememberLog(path, encoding);
    return {};
}
} // namespace

QString AppendRecord(const QString &path, const QString &line)
{
    return AppendEncoded(path, line, [&path](const QByteArray &bytes) { return savefile::AppendWhole(path, bytes); });
}

QString AppendRecord(savefile::Appender &appender, const QString &path, const QString &line)
{
    return AppendEncoded(path, line, [&](const QByteArray &bytes) { return appender.append(path, bytes); });
}

QString ClearFile(const QString &path)
{
    return WriteFile(path, kClearedContent, QIODevice::WriteOnly | QIODevice::Truncate);
}

QString ExportPath(const QString &chosen)
{
    return chosen.endsWith(QStringLiteral(".txt"), Qt::CaseSensitive) ? chosen : chosen + QStringLiteral(".txt");
}

namespace {
// The characters a text document breaks lines at besides CR and LF.
constexpr char16_t kDocumentBreaks[] = {0x2029, 0xFDD0, 0xFDD1};
} // namespace

QString LineEndText(int blockState)
{
    if (blockState == '\r' || blockState == '\n')
        return QString(QChar(blockState));
    for (char16_t c : kDocumentBreaks)
        if (blockState == c)
            return QString(QChar(c));
    return QStringLiteral("\r\n");
}

int LineEndState(QStringView separator)
{
    if (separator.size() == 1)
        return separator[0].unicode();
    return kLineEndCrLf;
}

ExportWriter::ExportWriter() = default;

ExportWriter::~ExportWriter() { abandon(); }

bool ExportWriter::isOpen() const { return m_file && m_file->isOpen(); }

QString ExportWriter::open(const QString &path, textfiles::Encoding encoding)
{
    abandon();
    if (path.trimmed().isEmpty())
        return QStringLiteral("文件路径为空");
    m_encoder = textfiles::Encoder(encoding);
    m_written = 0;
    m_settled = 0;
    const QFileInfo info(path);
    // Renaming a temporary file over a device would replace the device.
    if (info.exists() && !info.isFile() && !info.isDir()) {
        m_file = std::make_unique<QFile>(path);
        if (!m_file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            const QString failure = OpenFailure(path, *static_cast<QFile *>(m_file.get()));
            m_file.reset();
            return failure;
        }
    } else {
        auto file = std::make_unique<QSaveFile>(path);
        if (!file->open(QIODevice::WriteOnly)) {
            QString failure;
            if (info.isDir())
                failure = QStringLiteral("该路径是一个文件夹");
            else if (!info.absoluteDir().exists())
                failure = QStringLiteral("文件夹 %1 不存在").arg(QDir::toNativeSeparators(info.absolutePath()));
            else if ((info.exists() && !info.isWritable()) || !QFileInfo(info.absolutePath()).isWritable())
                failure = QStringLiteral("没有写入权限");
            else
                failure = QStringLiteral("无法打开文件（%1）").arg(file->errorString());
            return failure;
        }
        m_file = std::move(file);
    }
    return put(QByteArrayLiteral("\""));
}

QString ExportWriter::put(const QByteArray &bytes)
{
    if (!isOpen())
        return QStringLiteral("文件未打开");
    if (m_file->write(bytes) != bytes.size()) {
        const QString failure = WriteFailure(*m_file);
        abandon();
        return failure;
    }
    m_written += bytes.size();
    return {};
}

QString ExportWriter::write(const QString &text)
{
    const QByteArray bytes = m_encoder.encode(text);
    return bytes.isEmpty() ? QString() : put(bytes);
}

QString ExportWriter::settle()
{
    if (!isOpen())
        return QStringLiteral("文件未打开");
    if (!m_file->flush()) {
        const QString failure = WriteFailure(*m_file);
        abandon();
        return failure;
    }
#ifdef Q_OS_LINUX
    // Only pacing: a failure here shows again, and is reported, at commit().
    if (const int fd = m_file->handle(); fd >= 0 && m_written > m_settled)
        ::fdatasync(fd);
#endif
    m_settled = m_written;
    return {};
}

QString ExportWriter::commit()
{
    QByteArray tail = m_encoder.encode(QStringView());
    tail += "\"\r\n";
    if (QString failure = put(tail); !failure.isEmpty())
        return failure;
    // The last buffered bytes are written here; a commit alone would not
    // tell that they failed.
    if (!m_file->flush()) {
        const QString failure = WriteFailure(*m_file);
        abandon();
        return failure;
    }
    QString failure;
    if (auto *save = qobject_cast<QSaveFile *>(m_file.get())) {
        if (!save->commit())
            failure = WriteFailure(*save);
    } else {
        m_file->close();
        if (failure.isEmpty() && m_file->error() != QFileDevice::NoError)
            failure = WriteFailure(*m_file);
    }
    m_file.reset();
    return failure;
}

void ExportWriter::abandon()
{
    if (!m_file)
        return;
    // A temporary file is removed; a device keeps what reached it.
    if (auto *save = qobject_cast<QSaveFile *>(m_file.get()))
        save->cancelWriting();
    m_file.reset();
}

} // namespace logfile
