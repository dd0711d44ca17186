/*
 * Writes a time range of a TrendSeries to a CSV file without blocking the window. start() checks
 * the path, opens a QSaveFile, writes the header and fixes the range as absolute reading numbers;
 * step() then writes batches of rows, called once directly and afterwards by a zero-interval
 * timer. An open m_file is what marks an export as running. Once the export has started, every
 * outcome goes through finish(), which commits or discards the file, releases the series and emits
 * finished().
 */
#include "trend/CsvExport.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <cmath>

#include "app/SaveFile.h"
#include "trend/TrendSeries.h"

namespace trend {

namespace {
// One slice of rows takes about this long, so the window answers in between.
constexpr qint64 kSliceMs = 25;
// Rows written between two looks at the clock; it also bounds the text held in memory at once.
constexpr qsizetype kRowsPerCheck = 2000;
} // namespace

QByteArray CsvHeader()
{
    QByteArray header("\xEF\xBB\xBF");
    header += QStringLiteral("时间").toUtf8();
    for (int c = 1; c <= kChannels; ++c)
        header += ',' + QStringLiteral("通道%1").arg(c).toUtf8();
    header += "\r\n";
    return header;
}

QByteArray CsvRows(const TrendSeries &series, qsizetype from, qsizetype to)
{
    QByteArray rows;
    // An estimate to avoid regrowth: time, separators and line end take 29 bytes, which leaves 43
    // for eight values. Longer rows still fit, as the array grows.
    rows.reserve((to - from) * 72);
    // Readings come seconds apart: the date and minute text is made once a minute.
    qint64 cachedMinute = std::numeric_limits<qint64>::min();
    QByteArray minuteText;
    for (qsizetype i = from; i < to; ++i) {
        const qint64 secs = qint64(std::floor(series.time(i)));
        // Rounds down for times before 1970 too, where % gives a negative rest: secs = -1 becomes
        // minute -60 and second 59.
        const qint64 minute = secs - (((secs % 60) + 60) % 60);
        if (minute != cachedMinute) {
            const QDateTime local = QDateTime::fromSecsSinceEpoch(minute);
            // A zone whose offset is not whole minutes gets no shortcut.
            if (local.time().second() == 0) {
                cachedMinute = minute;
                minuteText = local.toString(QStringLiteral("yyyy-MM-dd HH:mm:")).toLatin1();
            } else {
                cachedMinute = std::numeric_limits<qint64>::min();
            }
        }
        if (cachedMinute == minute) {
            const int s = int(secs - minute);
            rows += minuteText;
            rows += char('0' + s / 10);
            rows += char('0' + s % 10);
        } else {
            rows += QDateTime::fromSecsSinceEpoch(secs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toLatin1();
        }
        for (int c = 0; c < kChannels; ++c) {
            rows += ',';
            const double v = series.value(c, i);
            if (!std::isnan(v))
                rows += ValueText(v);
        }
        rows += "\r\n";
    }
    return rows;
}

CsvExport::CsvExport(QObject *parent) : QObject(parent)
{
    m_pump.setInterval(0);
    connect(&m_pump, &QTimer::timeout, this, &CsvExport::step);
}

// Destruction in mid-export leaves the chosen file as it was, and finished() is not emitted.
CsvExport::~CsvExport()
{
    if (m_file)
        m_file->cancelWriting();
}

QString CsvExport::start(const QString &path, std::shared_ptr<const TrendSeries> series, double first, double last)
{
    if (isExporting())
        return QStringLiteral("上一个导出仍在进行");
    if (path.trimmed().isEmpty())
        return QStringLiteral("文件路径为空");
    const QFileInfo info(path);
    if (info.isDir())
        return QStringLiteral("该路径是一个文件夹");
    if (!info.absoluteDir().exists())
        return QStringLiteral("文件夹 %1 不存在").arg(QDir::toNativeSeparators(info.absolutePath()));
    auto file = std::make_unique<QSaveFile>(path);
    if (!file->open(QIODevice::WriteOnly)) {
        if ((info.exists() && !info.isWritable()) || !QFileInfo(info.absolutePath()).isWritable())
            return QStringLiteral("没有写入权限");
        return QStringLiteral("无法打开文件（%1）").arg(file->errorString());
    }
    const QByteArray header = CsvHeader();
    if (file->write(header) != header.size()) {
        file->cancelWriting();
        return QStringLiteral("写入失败，磁盘可能已满（%1）").arg(file->errorString());
    }
    m_file = std::move(file);
    m_series = std::move(series);
    // Absolute numbers keep pointing at the same readings when the live history drops old ones and
    // its indexes shift.
    m_begin = m_series->dropped() + m_series->lowerBound(first);
    m_end = m_series->dropped() + m_series->upperBound(last);
    m_next = m_begin;
    // The first slice runs at once, so a short range is finished, and finished() emitted, before
    // start() returns. A failure in this slice is reported by that signal too, not by the returned
    // text.
    step();
    if (isExporting())
        m_pump.start();
    return {};
}

void CsvExport::step()
{
    QElapsedTimer clock;
    clock.start();
    do {
        const qint64 dropped = m_series->dropped();
        // Readings the live history dropped meanwhile are gone.
        const qsizetype from = qsizetype(std::max<qint64>(0, m_next - dropped));
        const qsizetype to = qsizetype(std::min<qint64>({m_end - dropped, m_series->size(), qint64(from) + kRowsPerCheck}));
        // Nothing is left to write: the range was empty, or its remaining readings have been
        // dropped. The file is still completed with what it has.
        if (from >= to) {
            m_next = m_end;
            break;
        }
        const QByteArray rows = CsvRows(*m_series, from, to);
        if (m_file->write(rows) != rows.size()) {
            finish(QStringLiteral("写入失败，磁盘可能已满（%1）").arg(m_file->errorString()));
            return;
        }
        m_next = dropped + to;
    } while (m_next < m_end && clock.elapsed() < kSliceMs);
    if (m_next < m_end) {
        // Stays below 100, since m_next < m_end here: 4000 of 6000 rows give 66. The end is told
        // by finished().
        emit progress(int((m_next - m_begin) * 100 / std::max<qint64>(1, m_end - m_begin)));
        return;
    }
    finish({});
}

void CsvExport::finish(const QString &failure)
{
    m_pump.stop();
    QString result = failure;
    if (result.isEmpty()) {
        const QString why = savefile::Commit(*m_file);
        if (!why.isEmpty())
            result = QStringLiteral("写入失败，磁盘可能已满（%1）").arg(why);
    } else {
        m_file->cancelWriting();
    }
    // Cleared before the signal, so that a slot sees isExporting() false and may start the next
    // export.
    m_file.reset();
    m_series.reset();
    emit finished(result);
}

} // namespace trend
