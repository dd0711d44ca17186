#pragma once
// Reads a log file into eight curves on a worker thread, so the window stays
// live while a 100 MB log loads; the window only takes the finished curves.
// The file is read in pieces of a few megabytes, never held whole.

#include <QFutureWatcher>
#include <QLocale>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QVector>
#include <array>
#include <optional>
#include <qcustomplot.h>

#include "trend/LogReader.h"

namespace trend {

struct LoadedLog {
    std::array<QVector<QCPGraphData>, kChannels> curves; // sorted by time, equal length
    std::array<std::optional<QCPRange>, kChannels> ranges; // lowest and highest value of each
    LogCounts counts;
    qint64 bytes = 0;
    QString failure; // empty when the whole file was read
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
