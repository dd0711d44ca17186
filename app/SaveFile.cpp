#include "app/SaveFile.h"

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

} // namespace savefile
