#pragma once
// Small files written whole: the old file stays until the new one is
// complete on the disk.

#include <QByteArrayView>
#include <QFileDevice>
#include <QString>
#include <memory>
#include <optional>

class QFile;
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

// One file appended to again and again (a log written every second), held
// open between records: a record costs a look at the path and one write, not
// an open, a close and the looks around them. A file cut short in place
// (rotation by copying and truncating) is the same file, and the records go
// on at its new end; one moved or removed by a rotation, or a path that now
// leads elsewhere through a link, is let go by holds(), and the next append()
// opens what the path names then.
// A record is whole or absent, as with AppendWhole. Since the file is not
// closed after each record, a file system that tells a full disk only at the
// close tells it at a later write, which then fails; the records before it
// are on the disk.
class Appender {
public:
    Appender();
    ~Appender();
    Appender(const Appender &) = delete;
    Appender &operator=(const Appender &) = delete;

    // True when a file is held and `path` names that same file now; the held
    // file is let go otherwise. Ask before each record.
    bool holds(const QString &path);
    // Appends to the held file when it was opened as `path`; opens `path`
    // (created when missing) otherwise. A failure lets the file go, so that
    // the next record opens it afresh.
    std::optional<AppendFailure> append(const QString &path, QByteArrayView record);
    void close();

private:
    std::unique_ptr<QFile> m_file;
    QString m_path;
    quint64 m_device = 0;
    quint64 m_inode = 0;
};

} // namespace savefile
