#pragma once
// Small files written whole: the old file stays until the new one is
// complete on the disk.

#include <QByteArrayView>
#include <QString>

class QSaveFile;

namespace savefile {

// Writes `content` to `path` through a save file; returns why it failed, or
// an empty text when the new file has replaced the old one.
QString WriteWhole(const QString &path, QByteArrayView content);

// Ends a save file written piece by piece: flushes the last buffered bytes
// and only then lets it take the chosen name. Returns why it failed (the
// save file is then dropped and the old file left whole), or an empty text.
QString Commit(QSaveFile &file);

} // namespace savefile
