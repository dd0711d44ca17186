#include "app/SaveFile.h"

#include <QFile>
#include <QSaveFile>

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

} // namespace savefile
