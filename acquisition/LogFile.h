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

} // namespace logfile
