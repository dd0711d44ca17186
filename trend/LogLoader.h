#pragma once
// Reads a log file into eight curves on a worker thread, so the window stays
// live while a 100 MB log loads; the window only takes the finished curves.
// The file is read in pieces of a few megabytes, never held whole.

#include <QFile>
#include <QFutureWatcher>
#include <QLocale>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QVector>
#include <array>
#include <optional>
#include <memory>

#include "trend/LogReader.h"
#include "trend/TrendSeries.h"

namespace trend {

// Which file a path names (device and inode): a log replaced under the same
// name (rotated) is another file.
struct FileIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    bool operator==(const FileIdentity &) const = default;
};
FileIdentity IdentityOf(const QFile &file);
FileIdentity IdentityOf(const QString &path);

struct LoadedLog {
    std::shared_ptr<TrendSeries> series; // sorted by time, pyramids built
    LogCounts counts;
    qint64 bytes = 0;      // bytes read: where reading on continues
    FileIdentity identity; // the file that was read
    QString failure;       // empty when the whole file was read
};

// The whole load without threads: what the worker runs. `progress` gets
// 0..100 and may ask to stop by returning false.
LoadedLog LoadLog(const QString &path, const QLocale &locale, const std::function<bool(int)> &progress = {});

class LogLoader : public QObject {
    Q_OBJECT
public:
    explicit LogLoader(QObject *parent = nullptr);
    ~LogLoader() override; // stops a running load and waits for it

    // Starts loading; an empty text means started, otherwise why not.
    QString start(const QString &path, const QLocale &locale = QLocale());
    bool isLoading() const { return m_running; }
    QString path() const { return m_path; }
    // The result, once finished() was emitted.
    LoadedLog take();

signals:
    void progress(int percent);
    void finished();

private:
    // The load's own thread, so that the shared pool's threads all parse.
    QThreadPool m_pool;
    QFutureWatcher<LoadedLog> m_watcher;
    QString m_path;
    bool m_running = false;
};

} // namespace trend
