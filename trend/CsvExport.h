#pragma once
// The visible stretch of the curves as a CSV file for a spreadsheet: UTF-8
// with a byte-order mark (so the Chinese header survives), CR LF, a header
// row, then one row per reading: "yyyy-MM-dd HH:mm:ss" local time and the
// eight values in °C with a point, an empty cell for no value.

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QSaveFile>
#include <QString>
#include <QTimer>
#include <memory>

namespace trend {

class TrendSeries;

// Byte-order mark and the header row.
QByteArray CsvHeader();
// Rows for readings [from, to) of `series`.
QByteArray CsvRows(const TrendSeries &series, qsizetype from, qsizetype to);

// Writes the readings of [first, last] (seconds since the epoch) a slice at a
// time from the event loop into a file that replaces the chosen one only
// when complete. Live readings that arrive meanwhile are not included.
class CsvExport : public QObject {
    Q_OBJECT
public:
    explicit CsvExport(QObject *parent = nullptr);
    ~CsvExport() override;

    // An empty text means started (or already finished, for a short range).
    QString start(const QString &path, std::shared_ptr<const TrendSeries> series, double first, double last);
    bool isExporting() const { return m_file != nullptr; }
    qint64 rows() const { return m_end - m_begin; }

signals:
    void progress(int percent);
    void finished(const QString &failure);

private:
    void step();
    void finish(const QString &failure);

    std::unique_ptr<QSaveFile> m_file;
    std::shared_ptr<const TrendSeries> m_series;
    qint64 m_begin = 0; // reading numbers (dropped() + index)
    qint64 m_next = 0;
    qint64 m_end = 0;
    QTimer m_pump;
};

} // namespace trend
