#include "trend/LogLoader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QtConcurrent>
#include <QThread>
#include <algorithm>
#include <deque>
#include <numeric>
#include <thread>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdint>

namespace trend {

namespace {

constexpr qint64 kPieceBytes = qint64(4) << 20;

QString OpenFailure(const QString &path, const QFile &file)
{
    const QFileInfo info(path);
    if (path.trimmed().isEmpty())
        return QStringLiteral("文件路径为空");
    if (!info.exists())
        return QStringLiteral("文件不存在");
    if (info.isDir())
        return QStringLiteral("该路径是一个文件夹");
    if (file.error() == QFileDevice::PermissionsError || !info.isReadable())
        return QStringLiteral("没有读取权限");
    return QStringLiteral("无法打开文件（%1）").arg(file.errorString());
}

} // namespace

FileIdentity IdentityOf(const QFile &file)
{
    struct stat st {};
    if (::fstat(file.handle(), &st) != 0)
        return {};
    return FileIdentity{quint64(st.st_dev), quint64(st.st_ino)};
}

FileIdentity IdentityOf(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return FileIdentity{quint64(st.st_dev), quint64(st.st_ino)};
}

void GiveWayToTheWindow()
{
    thread_local bool lowered = false;
    if (lowered)
        return;
    lowered = true;
    // On Linux a nice value is a thread's own: the window's thread keeps its
    // priority. Nice 5 weighs a third of the window's thread: a busy load
    // leaves the window the core it asks for, yet keeps most of its share
    // beside other programs on a busy machine (nice 10 made a 100 MB load
    // several times slower there).
    const int now = ::getpriority(PRIO_PROCESS, 0);
    ::setpriority(PRIO_PROCESS, id_t(::gettid()), std::max(now, 5));
}

QThreadPool *LoadWorkers()
{
    static QThreadPool *const workers = [] {
        auto *pool = new QThreadPool(QCoreApplication::instance());
        pool->setMaxThreadCount(QThread::idealThreadCount());
        // Idle threads are kept a while, with the memory they used.
        pool->setExpiryTimeout(-1);
        return pool;
    }();
    return workers;
}

namespace {

// One piece of the file in flight: its bytes and the readings parsed from
// them. The slots are used again and again, so after the first few pieces a
// load touches no fresh memory for them (a first touch of a page is what
// costs most here).
struct Slot {
    std::vector<char> bytes;
    qsizetype size = 0;
    std::vector<Reading> readings;
    LogCounts counts;
    bool tooLong = false;
    QFuture<void> parsing;
};

// Asks for large pages under a big array that is about to be filled: one
// fault per 2 MB instead of one per 4 kB. Only the untouched reserve is
// advised, and only when it is large, so a small log's memory stays as it was.
template <typename T>
void AdviseLarge(std::vector<T> &v)
{
#ifdef MADV_HUGEPAGE
    constexpr std::size_t kLarge = std::size_t(8) << 20, kPage = std::size_t(2) << 20;
    const std::size_t bytes = v.capacity() * sizeof(T);
    if (bytes < kLarge)
        return;
    const auto begin = (reinterpret_cast<std::uintptr_t>(v.data()) + kPage - 1) & ~(kPage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(v.data()) + bytes) & ~(kPage - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
#else
    Q_UNUSED(v);
#endif
}

} // namespace

LoadedLog LoadLog(const QString &path, const QLocale &locale, const std::function<bool(int)> &progress,
                  QThreadPool *workers, const CsvLayout *csv)
{
    QThreadPool *pool = workers ? workers : QThreadPool::globalInstance();
    // The caller takes a share of the work (blockingMap, and a piece not yet
    // started when it is waited for): only the pool's own threads give way,
    // the caller's priority stays its own (a caller on the window's thread
    // would otherwise be lowered for good).
    const std::thread::id caller = std::this_thread::get_id();
    LoadedLog result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.failure = OpenFailure(path, file);
        return result;
    }
    result.opened = true;
    result.identity = IdentityOf(file);
    {
        struct stat st {};
        result.regular = ::fstat(file.handle(), &st) == 0 && S_ISREG(st.st_mode);
    }
    if (!csv) {
        // Another program's file is told, not read as a log of nothing.
        const QByteArray head = file.peek(kHeadBytes);
        if (!LooksLikeLog(head, LogFormat(locale))) {
            result.notALog = true;
            result.head = head;
            result.headIsWholeFile = head.size() < kHeadBytes;
            return result;
        }
    }
    const qint64 total = std::max<qint64>(1, file.size());
    // Smaller pieces for a small file, so that the slots stay small beside it.
    const qint64 pieceBytes = std::clamp<qint64>(total / 8, qint64(256) << 10, kPieceBytes);
    // One format per slot: a format remembers the last stamp it read.
    const int inFlight = std::max(2, QThread::idealThreadCount());
    std::vector<Slot> pieces(std::size_t(inFlight) + 1);
    std::vector<LogFormat> formats(pieces.size(), LogFormat(locale));
    std::vector<CsvReader> readers(csv ? pieces.size() : 0, CsvReader(csv ? *csv : CsvLayout()));
    bool tooLong = false;
    std::deque<std::size_t> parsing;
    std::vector<double> times;
    std::array<std::vector<float>, kChannels> values;
    bool reserved = false;
    // The pieces' readings go into the curves in file order as they come.
    const auto collect = [&] {
        Slot &slot = pieces[parsing.front()];
        parsing.pop_front();
        slot.parsing.waitForFinished();
        result.counts.read += slot.counts.read;
        result.counts.skipped += slot.counts.skipped;
        tooLong = tooLong || slot.tooLong;
        if (!reserved && slot.size > 0) {
            // Room for the whole file at this piece's bytes per reading, and
            // a little more; untouched room costs address space only.
            const double perByte = double(slot.readings.size()) / double(slot.size);
            const auto estimate = std::size_t(perByte * double(total) * 1.05) + 4096;
            times.reserve(estimate);
            AdviseLarge(times);
            for (auto &v : values) {
                v.reserve(estimate);
                AdviseLarge(v);
            }
            reserved = true;
        }
        for (const Reading &r : slot.readings) {
            times.push_back(r.time);
            for (int c = 0; c < kChannels; ++c)
                values[c].push_back(r.celsius[c]);
        }
    };
    std::vector<char> carry;
    bool stopped = false;
    std::size_t next = 0;
    for (;;) {
        Slot &slot = pieces[next];
        next = (next + 1) % pieces.size();
        slot.bytes.resize(carry.size() + std::size_t(pieceBytes));
        std::copy(carry.begin(), carry.end(), slot.bytes.begin());
        const qint64 got = file.read(slot.bytes.data() + carry.size(), pieceBytes);
        if (got < 0) {
            result.failure = QStringLiteral("读取失败（%1）").arg(file.errorString());
            break;
        }
        result.bytes += got;
        const bool atEnd = got == 0 || file.atEnd();
        qsizetype size = qsizetype(carry.size()) + qsizetype(got);
        carry.clear();
        if (!atEnd) {
            // The part after the last line end goes with the next piece.
            qsizetype cut = size;
            while (cut > 0 && slot.bytes[std::size_t(cut - 1)] != '\n' && slot.bytes[std::size_t(cut - 1)] != '\r')
                --cut;
            carry.assign(slot.bytes.begin() + cut, slot.bytes.begin() + size);
            size = cut;
            if (csv && qsizetype(carry.size()) > kCsvLineLimit) {
                tooLong = true;
                break;
            }
        }
        slot.size = size;
        if (size > 0) {
            slot.readings.clear();
            slot.counts = {};
            const std::size_t index = std::size_t(&slot - pieces.data());
            LogFormat *format = &formats[index];
            const CsvReader *reader = csv ? &readers[index] : nullptr;
            Slot *target = &slot;
            target->tooLong = false;
            const bool lower = workers != nullptr;
            target->parsing = QtConcurrent::run(pool, [target, format, reader, lower, caller] {
                if (lower && std::this_thread::get_id() != caller)
                    GiveWayToTheWindow();
                const QByteArrayView bytes(target->bytes.data(), target->size);
                if (reader)
                    ReadCsvLines(bytes, true, *reader, target->readings, target->counts, &target->tooLong);
                else
                    ReadLogLines(bytes, true, *format, target->readings, target->counts);
            });
            parsing.push_back(index);
        }
        while (int(parsing.size()) >= inFlight || (atEnd && !parsing.empty()))
            collect();
        if (progress && !progress(int(result.bytes * 90 / total))) {
            stopped = true;
            break;
        }
        if (atEnd)
            break;
    }
    while (!parsing.empty())
        collect();
    if (stopped)
        return {};
    pieces.clear();
    if (csv) {
        // Refused whole, so that the chart keeps what it showed.
        QString refusal;
        if (tooLong)
            refusal = QStringLiteral("有一行超过 %1 KB，不是CSV文件").arg(kCsvLineLimit / 1024);
        else if (result.counts.read == 0)
            refusal = QStringLiteral("没有一行能按所选的时间列和格式读出时间");
        else if (std::all_of(values.begin(), values.end(), [](const std::vector<float> &v) {
                     return std::all_of(v.begin(), v.end(), [](float x) { return x != x; });
                 }))
            refusal = QStringLiteral("所选的数值列中没有读出任何数值");
        if (!refusal.isEmpty()) {
            result.failure = refusal;
            return result;
        }
    }
    if (progress && !progress(95))
        return {};
    result.series = std::make_shared<TrendSeries>();
    // The eight pyramids are built side by side by the pool's threads.
    result.series->assign(std::move(times), std::move(values), [pool, workers, caller](const std::function<void(int)> &work) {
        std::array<int, kChannels> channels;
        std::iota(channels.begin(), channels.end(), 0);
        QtConcurrent::blockingMap(pool, channels, [&work, workers, caller](int c) {
            if (workers && std::this_thread::get_id() != caller)
                GiveWayToTheWindow();
            work(c);
        });
    });
    return result;
}

LogLoader::LogLoader(QObject *parent) : QObject(parent)
{
    m_pool.setMaxThreadCount(1);
    connect(&m_watcher, &QFutureWatcher<LoadedLog>::progressValueChanged, this, &LogLoader::progress);
    // Told once per load: the watcher reports again when the result is taken.
    connect(&m_watcher, &QFutureWatcher<LoadedLog>::finished, this, [this] {
        if (!m_running)
            return;
        m_running = false;
        emit finished();
    });
}

LogLoader::~LogLoader()
{
    if (m_watcher.isRunning()) {
        m_watcher.cancel();
        m_watcher.waitForFinished();
    }
}

QString LogLoader::start(const QString &path, const QLocale &locale, const std::optional<CsvLayout> &csv)
{
    if (isLoading())
        return QStringLiteral("上一个记录仍在读取");
    // A look at the path only: opening may wait (a pipe, a slow drive), so
    // that is the worker's.
    const QFileInfo info(path);
    if (path.trimmed().isEmpty() || !info.exists() || info.isDir() || !info.isReadable())
        return OpenFailure(path, QFile());
    m_path = path;
    m_csv = csv;
    m_running = true;
    QThreadPool *workers = LoadWorkers();
    m_watcher.setFuture(QtConcurrent::run(&m_pool, [path, locale, workers, csv](QPromise<LoadedLog> &promise) {
        GiveWayToTheWindow();
        promise.setProgressRange(0, 100);
        LoadedLog log = LoadLog(path, locale, [&promise](int percent) {
            promise.setProgressValue(percent);
            return !promise.isCanceled();
        }, workers, csv ? &*csv : nullptr);
        if (!promise.isCanceled())
            promise.addResult(std::move(log));
    }));
    return {};
}

LoadedLog LogLoader::take()
{
    QFuture<LoadedLog> future = m_watcher.future();
    if (future.isCanceled() || future.resultCount() == 0)
        return {};
    // The curves are shared, not copied; dropping the future's own copy
    // leaves the caller the only holder.
    LoadedLog log = future.result();
    future = QFuture<LoadedLog>();
    m_watcher.setFuture(QFuture<LoadedLog>());
    return log;
}

} // namespace trend
