#pragma once
// The log file and the history export as bytes on disk: the time stamp, the
// log line, appending one record, clearing, and the export writer. Records end
// in CR LF. A new log is UTF-8; a line appended to an existing log is written
// in that log's encoding (see app/TextEncoding.h), and an export in the
// encoding its text was read in.
// Every function that touches a file returns an empty text on success and a
// plain Chinese reason on failure.

#include <QByteArray>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringEncoder>
#include <memory>

#include "app/SaveFile.h"
#include "app/TextEncoding.h"

class QFileDevice;

namespace logfile {

// The locale's short date, one blank, the local time to the second without
// a time-zone name.
QString TimeStamp(const QDateTime &when, const QLocale &locale);
// The locale's long time format with the time-zone name taken out.
QString TimeWithSecondsFormat(const QLocale &locale);

// One record: quote, time stamp, three blanks, the summary, three blanks, quote, CR LF.
QString LogLine(const QString &timeStamp, const QString &output);

// Appends the line as one write (created when missing); the file is closed
// again. A write that fails part-way (a full disk) cuts the file back to its
// size before, so no torn line is left for the next one to run into.
QString AppendRecord(const QString &path, const QString &line);
// The same into a file an appender may hold open between lines (the logger's).
QString AppendRecord(savefile::Appender &appender, const QString &path, const QString &line);

// A cleared log: two double quotes and CR LF.
inline const QByteArray kClearedContent = QByteArrayLiteral("\"\"\r\n");
QString ClearFile(const QString &path);

// The name an export is written under: ".txt" appended unless it ends so exactly.
QString ExportPath(const QString &chosen);

// A text box that shows a loaded file keeps each line's own end in the user
// state of the line's text block, so that the export writes back CR LF, a lone
// CR or a lone LF as read. Lines the operator adds keep the default state and
// end in CR LF.
inline constexpr int kLineEndCrLf = -1; // a text block's default user state
QString LineEndText(int blockState);
// The user state for the line end `separator` (one of "\r\n", "\r", "\n", or a
// character the text document itself breaks lines at).
int LineEndState(QStringView separator);

// Writes an export piece by piece: open(), any number of write(), commit():
// a double quote, the pieces as given, a double quote and CR LF.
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

    // Creates the file and writes the opening quote; the text is encoded in `encoding`.
    QString open(const QString &path, textfiles::Encoding encoding);
    // The text as it is, line ends included; a piece may stop in the middle of
    // a line or of a surrogate pair.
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
    textfiles::TextEncoder m_encoder;
    qint64 m_written = 0;
    qint64 m_settled = 0;
};

} // namespace logfile
