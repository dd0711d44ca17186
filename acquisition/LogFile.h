#pragma once
// The log file and the history export as bytes on disk: the time stamp, the
// log line, appending one record, clearing, and the export format. Text is
// written in the system's 8-bit encoding with CR LF line ends.
// Every function that touches a file returns an empty text on success and a
// plain Chinese reason on failure.

#include <QByteArray>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringEncoder>
#include <memory>

class QFileDevice;

namespace logfile {

// The locale's short date, one blank, the local time to the second without
// a time-zone name.
QString TimeStamp(const QDateTime &when, const QLocale &locale);
// The locale's long time format with the time-zone name taken out.
QString TimeWithSecondsFormat(const QLocale &locale);

// One record: quote, time stamp, three blanks, the summary, three blanks, quote, CR LF.
QString LogLine(const QString &timeStamp, const QString &output);

// Text in the system's 8-bit encoding.
QByteArray Encode(const QString &text);

// Appends the line as one write (created when missing); the file is closed again.
QString AppendRecord(const QString &path, const QString &line);

// A cleared log: two double quotes and CR LF.
inline const QByteArray kClearedContent = QByteArrayLiteral("\"\"\r\n");
QString ClearFile(const QString &path);

// The name an export is written under: ".txt" appended unless it ends so exactly.
QString ExportPath(const QString &chosen);
// Quote, the text with its line ends as CR LF, quote, CR LF. `text` uses "\n"
// (or the paragraph/line separators of a text document) between lines.
QByteArray ExportContent(const QString &text);
QString WriteExport(const QString &path, const QString &text);

// Writes an export piece by piece: open(), any number of write(), commit().
// The pieces go to a temporary file beside the chosen one, which takes the
// chosen name only at a successful commit; a writer destroyed before that, or
// one whose writing failed, leaves the chosen file as it was. A target that
// is not a regular file (a device, a pipe) is written directly.
class ExportWriter {
public:
    ExportWriter();
    ~ExportWriter();
    ExportWriter(const ExportWriter &) = delete;
    ExportWriter &operator=(const ExportWriter &) = delete;

    // Creates the file and writes the opening quote.
    QString open(const QString &path);
    // Lines of `text` end as ExportContent() ends them; a piece may stop in
    // the middle of a line or of a surrogate pair.
    QString write(const QString &text);
    // Puts what was written since the last call on the disk. Called between
    // slices it spreads the wait for the disk over them; otherwise commit(),
    // which waits until the whole file is on the disk, would wait for all of
    // it at once (about 0.1 s per 100 MB).
    QString settle();
    // The closing quote and CR LF; then the file replaces the chosen one.
    QString commit();
    // Drops what was written; the chosen file stays as it was.
    void abandon();
    bool isOpen() const;

private:
    QString put(const QByteArray &bytes);

    std::unique_ptr<QFileDevice> m_file;
    QStringEncoder m_encoder;
    qint64 m_written = 0;
    qint64 m_settled = 0;
};

} // namespace logfile
