#pragma once
// Small files written whole: the old file stays until the new one is
// complete on the disk.

#include <QByteArrayView>
#include <QFileDevice>
#include <QString>
#include <optional>

class QSaveFile;

namespace savefile {

// Writes `content` to `path` through a save file; returns why it failed, or
// an empty text when the new file has replaced the old one.
QString WriteWhole(const QString &path, QByteArrayView content);

// Ends a save file written piece by piece: flushes the last buffered bytes
// and only then lets it take the chosen name. Returns why it failed (the
// save file is then dropped and the old file left whole), or an empty text.
QString Commit(QSaveFile &file);

// Why an append did not reach the file.
struct AppendFailure {
    bool opening = false;  // the file could not be opened; else writing failed
    QFileDevice::FileError error = QFileDevice::NoError;
    QString errorString;
};

// Appends one whole record to `path`: either every byte of it reaches the
// file or the file is cut back to its size before. `headerIfEmpty` goes
// first when the file is new or empty. nullopt when the record is written.
std::optional<AppendFailure> AppendWhole(const QString &path, QByteArrayView record,
                                         QByteArrayView headerIfEmpty = {});

} // namespace savefile
