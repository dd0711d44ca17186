#pragma once
// Writes the text of the history box to an export file a slice at a time
// from the event loop, so that exporting a month of log never freezes the
// window nor copies the whole text at once. The box is read-only while an
// export runs; the chosen file is replaced only once the whole export is
// written. Each line ends as its block says (see logfile::LineEndText), so a
// loaded file comes back with its own line ends.

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTextBlock>
#include <QTimer>

#include "acquisition/LogFile.h"

class QPlainTextEdit;

namespace acquisition {

class HistoryExporter : public QObject {
    Q_OBJECT
public:
    explicit HistoryExporter(QPlainTextEdit *source, QObject *parent = nullptr);
    // An export still running is abandoned: the chosen file stays as it was.
    ~HistoryExporter() override;

    // Creates the file and writes the first slice at once; a text that fits
    // in it is complete, and finished() emitted, before this returns. An
    // empty text means started; otherwise the reason, and nothing happened.
    QString start(const QString &path, textfiles::Encoding encoding);
    bool isExporting() const { return m_writer.isOpen(); }
    // Longest single slice so far, in ms.
    qint64 longestSliceMs() const { return m_longestSliceMs; }

signals:
    void progress(int percent);
    // Empty failure: the file holds the whole text.
    void finished(const QString &failure);

private:
    void step();
    void finish(const QString &failure);

    QPointer<QPlainTextEdit> m_source;
    logfile::ExportWriter m_writer;
    QTimer m_pump;
    QTextBlock m_next;
    int m_blocksDone = 0;
    int m_blockCount = 0;
    int m_lastPercent = -1;
    bool m_wasReadOnly = false;
    bool m_changed = false;
    qint64 m_longestSliceMs = 0;
};

} // namespace acquisition
