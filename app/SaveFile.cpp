#include "app/SaveFile.h"

#include <QFile>
#include <QSaveFile>

#include <atomic>
#include <sys/stat.h>

namespace savefile {

QString WriteWhole(const QString &path, QByteArrayView content)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    if (file.write(content.data(), content.size()) != content.size()) {
        const QString failure = file.errorString();
        file.cancelWriting();
        return failure;
    }
    return Commit(file);
}

QString Commit(QSaveFile &file)
{
    // commit() alone does not notice a failure while the last buffered bytes
    // are written out; flush() does.
    if (!file.flush()) {
        const QString failure = file.errorString();
        file.cancelWriting();
        return failure;
    }
    if (!file.commit())
        return file.errorString();
    return {};
}

std::optional<AppendFailure> AppendWhole(const QString &path, QByteArrayView record, QByteArrayView headerIfEmpty)
{
    // Unbuffered: a failed write leaves nothing behind in a buffer that would
    // be written again when the file is cut back or closed.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return AppendFailure{true, file.error(), file.errorString()};
    const qint64 before = file.size();
    const QByteArray bytes = (before == 0 ? headerIfEmpty.toByteArray() : QByteArray()) + record.toByteArray();
    if (file.write(bytes) != bytes.size()) {
        const AppendFailure failure{false, file.error(), file.errorString()};
        if (!file.resize(before)) {
            file.close();
            QFile::resize(path, before);
        }
        return failure;
    }
    // A full disk may show only when the file is closed.
    file.close();
    if (file.error() != QFileDevice::NoError) {
        const AppendFailure failure{false, file.error(), file.errorString()};
        QFile::resize(path, before);
        return failure;
    }
    return std::nullopt;
}

namespace {
// Files held open at once by all appenders. A logger of many modules holds
// one for each; past this many the others are opened for each record, so
// that descriptors remain for the lines and the network.
constexpr int kMostHeld = 256;
std::atomic<int> heldFiles{0};
} // namespace

Appender::Appender() = default;

Appender::~Appender() { close(); }

void Appender::close()
{
    if (!m_file)
        return;
    m_file->close();
    m_file.reset();
    m_path.clear();
    --heldFiles;
}

bool Appender::holds(const QString &path)
{
    if (!m_file)
        return false;
    struct stat st {};
    if (path == m_path && ::stat(QFile::encodeName(path).constData(), &st) == 0 && st.st_dev == m_device
        && st.st_ino == m_inode)
        return true;
    close();
    return false;
}

std::optional<AppendFailure> Appender::append(const QString &path, QByteArrayView record)
{
    if (m_file && m_path != path)
        close();
    if (!m_file) {
        if (heldFiles.load() >= kMostHeld)
            return AppendWhole(path, record);
        auto file = std::make_unique<QFile>(path);
        // Unbuffered, as in AppendWhole.
        if (!file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
            return AppendFailure{true, file->error(), file->errorString()};
        struct stat st {};
        if (::fstat(file->handle(), &st) != 0) {
            const AppendFailure failure{true, QFileDevice::OpenError, qt_error_string(errno)};
            return failure;
        }
        m_file = std::move(file);
        m_path = path;
        m_device = st.st_dev;
        m_inode = st.st_ino;
        ++heldFiles;
    }
    const qint64 written = m_file->write(record.data(), record.size());
    if (written == record.size())
        return std::nullopt;
    const AppendFailure failure{false, m_file->error(), m_file->errorString()};
    // What did get in is cut off again: appended at the end, it is the end.
    if (written > 0)
        m_file->resize(m_file->size() - written);
    close();
    return failure;
}

} // namespace savefile
