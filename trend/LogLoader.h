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

#include "trend/CsvImport.h"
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
    bool opened = false;   // false: the file could not be opened (failure says why)
    bool regular = false;  // a plain file (not a pipe or device): one that can be followed
    // Read as our log: its first lines are none of ours (another program's
    // CSV, say). Nothing was read beyond `head`, the first bytes, to be shown
    // in the import dialog; `headIsWholeFile` when that is all there is.
    bool notALog = false;
    QByteArray head;
    bool headIsWholeFile = false;
};

// How many bytes of a file tell whether it is our log, and what the import
// dialog previews.
inline constexpr qint64 kHeadBytes = 64 * 1024;

// The whole load: what the worker runs. `progress` gets 0..100 and may ask
// to stop by returning false. The pieces are parsed and the pyramids built
// on `workers` (the shared pool when null); given a pool, its threads give
// way to the window's thread (a lower priority), so that the window answers
// at once while a large log loads. LogLoader's own thread gives way too.
// Without `csv`, a file whose first lines are no log lines is not read but
// told (LoadedLog::notALog); with it, the file is read as that CSV layout
// into the same curves, and one with a line too long, no time read or no
// value read is refused whole (no series, `failure` says why).
LoadedLog LoadLog(const QString &path, const QLocale &locale, const std::function<bool(int)> &progress = {},
                  QThreadPool *workers = nullptr, const CsvLayout *csv = nullptr);

// The threads that parse for every LogLoader of the program: kept from one
// load to the next, so that a load reuses their memory instead of touching
// fresh pages. Their priority is lowered (GiveWayToTheWindow).
QThreadPool *LoadWorkers();

// Lowers the calling thread's priority (once per thread): a thread that
// parses gives way to the window's thread. Linux: the thread's own nice value.
void GiveWayToTheWindow();

class LogLoader : public QObject {
    Q_OBJECT
public:
    explicit LogLoader(QObject *parent = nullptr);
    ~LogLoader() override; // stops a running load and waits for it

    // Starts loading; an empty text means started, otherwise why not. Only
    // what a look at the path tells is checked here; the file is opened (which
    // may wait, on a pipe or a slow drive), sized and read on the worker, and
    // a failure to open it comes with finished() (LoadedLog::opened false).
    QString start(const QString &path, const QLocale &locale = QLocale(), const std::optional<CsvLayout> &csv = {});
    bool isLoading() const { return m_running; }
    QString path() const { return m_path; }
    // The layout of the load running or last finished (none: our log).
    const std::optional<CsvLayout> &csvLayout() const { return m_csv; }
    // The result, once finished() was emitted.
    LoadedLog take();

signals:
    void progress(int percent);
    void finished();

private:
    // The load's own thread (the parsing is LoadWorkers()').
    QThreadPool m_pool;
    QFutureWatcher<LoadedLog> m_watcher;
    QString m_path;
    std::optional<CsvLayout> m_csv;
    bool m_running = false;
};

} // namespace trend
