#pragma once
// Small files written whole: the old file stays until the new one is
// complete on the disk.

#include <QByteArrayView>
#include <QString>

namespace savefile {

// Writes `content` to `path` through a save file; returns why it failed, or
// an empty text when the new file has replaced the old one.
QString WriteWhole(const QString &path, QByteArrayView content);

} // namespace savefile
