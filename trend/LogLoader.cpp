#include "trend/LogLoader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QtConcurrent>
#include <QThread>
#include <algorithm>
#include <deque>
#include <numeric>
#include <sys/stat.h>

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

namespace {

struct Piece {
    std::vector<Reading> readings;
    LogCounts counts;
};

// Parses whole lines on a pool thread, with a format of its own (the format
// remembers the last hour it converted).
Piece ParsePiece(const QByteArray &bytes, const LogFormat &format)
{
    Piece piece;
    // Untouched reserve costs address space only.
    piece.readings.reserve(std::size_t(bytes.size() / 40 + 16));
    const LogFormat own = format;
    ReadLogLines(bytes, true, own, piece.readings, piece.counts);
    return piece;
}

} // namespace

LoadedLog LoadLog(const QString &path, const QLocale &locale, const std::function<bool(int)> &progress)
{
    LoadedLog result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.failure = OpenFailure(path, file);
        return result;
    }
    result.identity = IdentityOf(file);
    const qint64 total = std::max<qint64>(1, file.size());
    const LogFormat format(locale);
    // Pieces of whole lines are parsed on the pool's threads while the next
    // ones are read; their readings are kept per piece, in file order, so
    // growing never copies the whole log.
    const int inFlight = std::max(2, QThread::idealThreadCount());
    std::deque<QFuture<Piece>> parsing;
    std::vector<std::vector<Reading>> pieces;
    qint64 readings = 0;
    const auto collect = [&] {
        Piece piece = parsing.front().takeResult();
        parsing.pop_front();
        result.counts.read += piece.counts.read;
        result.counts.skipped += piece.counts.skipped;
        readings += qint64(piece.readings.size());
        pieces.push_back(std::move(piece.readings));
    };
    QByteArray carry;
    bool stopped = false;
    for (;;) {
        QByteArray bytes = file.read(kPieceBytes);
        if (bytes.isEmpty() && file.error() != QFileDevice::NoError) {
            result.failure = QStringLiteral("读取失败（%1）").arg(file.errorString());
            break;
        }
        result.bytes += bytes.size();
        const bool atEnd = bytes.isEmpty() || file.atEnd();
        if (!carry.isEmpty()) {
            carry += bytes;
            bytes = std::move(carry);
            carry.clear();
        }
        if (!atEnd) {
            // The part after the last line end goes with the next piece.
            qsizetype cut = bytes.size();
            while (cut > 0 && bytes[cut - 1] != '\n' && bytes[cut - 1] != '\r')
                --cut;
            carry = bytes.mid(cut);
            bytes.truncate(cut);
        }
        if (!bytes.isEmpty())
            parsing.push_back(QtConcurrent::run(ParsePiece, bytes, format));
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
    // The pieces are moved into the curves one at a time and let go, so the
    // readings are never held twice over.
    std::vector<double> times;
    std::array<std::vector<float>, kChannels> values;
    times.reserve(std::size_t(readings));
    for (auto &v : values)
        v.reserve(std::size_t(readings));
    for (auto &block : pieces) {
        for (const Reading &r : block) {
            times.push_back(r.time);
            for (int c = 0; c < kChannels; ++c)
                values[c].push_back(r.celsius[c]);
        }
        std::vector<Reading>().swap(block);
    }
    if (progress && !progress(95))
        return {};
    result.series = std::make_shared<TrendSeries>();
    result.series->assign(std::move(times), std::move(values));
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

QString LogLoader::start(const QString &path, const QLocale &locale)
{
    if (isLoading())
        return QStringLiteral("上一个记录仍在读取");
    QFile probe(path);
    if (path.trimmed().isEmpty() || !probe.open(QIODevice::ReadOnly))
        return OpenFailure(path, probe);
    probe.close();
    m_path = path;
    m_running = true;
    m_watcher.setFuture(QtConcurrent::run(&m_pool, [path, locale](QPromise<LoadedLog> &promise) {
        promise.setProgressRange(0, 100);
        LoadedLog log = LoadLog(path, locale, [&promise](int percent) {
            promise.setProgressValue(percent);
            return !promise.isCanceled();
        });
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
