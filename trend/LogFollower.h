#pragma once
// Follows a log that grows (the window's own log, the unattended logger's):
// reads what was added since the last read, whole lines only, from where
// that read ended. A log truncated or replaced under its name (cleared,
// rotated) is reported, so that it can be read again from its start.
// Told by the file system watcher; a check twice a second covers file
// systems that do not tell.

#include <QFileSystemWatcher>
#include <QLocale>
#include <QObject>
#include <QTimer>
#include <vector>

#include "trend/LogLoader.h"
#include "trend/LogReader.h"

namespace trend {

class LogFollower : public QObject {
    Q_OBJECT
public:
    explicit LogFollower(QObject *parent = nullptr);

    // Follows `path`, which was read up to `offset` and is the file `identity`.
    void follow(const QString &path, qint64 offset, FileIdentity identity, const QLocale &locale = QLocale());
    void stop();
    bool isFollowing() const { return !m_path.isEmpty(); }
    QString path() const { return m_path; }
    qint64 offset() const { return m_offset; }
    // Reads what was added now.
    void check();

signals:
    // New readings, in file order.
    void grew(const std::vector<trend::Reading> &readings, const trend::LogCounts &counts);
    // The file was truncated or replaced: read it again. Following stops.
    void replaced();

private:
    QFileSystemWatcher m_watcher;
    QTimer m_poll;
    QString m_path;
    qint64 m_offset = 0;
    FileIdentity m_identity;
    LogFormat m_format;
};

} // namespace trend
