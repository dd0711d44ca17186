#include "acquisition/LogFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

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

QString WriteFailure(const QFileDevice &file)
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

namespace {
QString WithCrLf(QString lines)
{
    lines.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    lines.replace(QChar::LineSeparator, QLatin1Char('\n'));
    lines.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return lines;
}
} // namespace

QByteArray ExportContent(const QString &text)
{
    return Encode(QLatin1Char('"') + WithCrLf(text) + QStringLiteral("\"\r\n"));
}

QString WriteExport(const QString &path, const QString &text)
{
    ExportWriter writer;
    QString failure = writer.open(path);
    if (failure.isEmpty())
        failure = writer.write(text);
    if (failure.isEmpty())
        failure = writer.commit();
    return failure;
}

ExportWriter::ExportWriter() : m_encoder(QStringEncoder::System) {}

ExportWriter::~ExportWriter() { abandon(); }

bool ExportWriter::isOpen() const { return m_file && m_file->isOpen(); }

QString ExportWriter::open(const QString &path)
{
    abandon();
    if (path.trimmed().isEmpty())
        return QStringLiteral("文件路径为空");
    m_encoder.resetState();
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
    const QByteArray bytes = m_encoder.encode(WithCrLf(text));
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
