#include "trend/LogFollower.h"

#include <QFile>
#include <QFileInfo>

namespace trend {

namespace {
// A burst larger than this is read over several turns of the event loop.
constexpr qint64 kMostPerRead = qint64(4) << 20;
} // namespace

LogFollower::LogFollower(QObject *parent) : QObject(parent)
{
    m_poll.setInterval(500);
    connect(&m_poll, &QTimer::timeout, this, &LogFollower::check);
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &LogFollower::check);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &LogFollower::check);
}

void LogFollower::follow(const QString &path, qint64 offset, FileIdentity identity, const QLocale &locale)
{
    stop();
    m_path = path;
    m_offset = offset;
    m_identity = identity;
    m_format = LogFormat(locale);
    m_watcher.addPath(path);
    m_watcher.addPath(QFileInfo(path).absolutePath());
    m_poll.start();
}

void LogFollower::stop()
{
    m_poll.stop();
    if (!m_watcher.files().isEmpty())
        m_watcher.removePaths(m_watcher.files());
    if (!m_watcher.directories().isEmpty())
        m_watcher.removePaths(m_watcher.directories());
    m_path.clear();
}

void LogFollower::check()
{
    if (m_path.isEmpty())
        return;
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return; // gone for the moment (being rotated): look again later
    if (m_watcher.files().isEmpty())
        m_watcher.addPath(m_path); // the watcher lets go of a file replaced under its name
    const qint64 size = file.size();
    if (IdentityOf(file) != m_identity || size < m_offset) {
        stop();
        emit replaced();
        return;
    }
    if (size == m_offset || !file.seek(m_offset))
        return;
    const QByteArray bytes = file.read(std::min(kMostPerRead, size - m_offset));
    std::vector<Reading> readings;
    LogCounts counts;
    qsizetype used = ReadLogLines(bytes, false, m_format, readings, counts);
    // A line longer than a whole read is no log line: pass over it.
    if (used == 0 && bytes.size() == kMostPerRead) {
        used = bytes.size();
        ++counts.skipped;
    }
    m_offset += used;
    if (!readings.empty() || counts.skipped > 0)
        emit grew(readings, counts);
    if (bytes.size() == kMostPerRead && m_offset < size)
        QTimer::singleShot(0, this, &LogFollower::check);
}

} // namespace trend
