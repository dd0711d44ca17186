#pragma once
// Loads a log file into a text box a slice at a time from the event loop, so
// that a month of logging (about 100 MB) never freezes the window. The box
// gets its text only through this loader while a load runs.

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QString>
#include <QStringDecoder>
#include <QTimer>

class QPlainTextEdit;

namespace acquisition {

class HistoryLoader : public QObject {
    Q_OBJECT
public:
    // Larger files are refused: the text box needs about four times the file
    // size in memory.
    static constexpr qint64 kMaxBytes = qint64(256) << 20;

    explicit HistoryLoader(QPlainTextEdit *target, QObject *parent = nullptr);

    // Opens the file and starts loading it; an empty text means started. On
    // failure the reason is returned and nothing has changed.
    QString start(const QString &path);
    bool isLoading() const { return m_file.isOpen(); }
    qint64 bytesRead() const { return m_read; }
    qint64 totalBytes() const { return m_total; }
    // Longest single slice so far, in ms.
    qint64 longestSliceMs() const { return m_longestSliceMs; }

signals:
    void progress(int percent);
    // Empty failure: the whole file is in the box.
    void finished(const QString &failure);

private:
    void step();
    void finish(const QString &failure);
    void append(QString text);

    QPlainTextEdit *m_target;
    QFile m_file;
    QStringDecoder m_decoder;
    QTimer m_pump;
    qint64 m_total = 0;
    qint64 m_read = 0;
    qint64 m_sliceBytes = 0;
    qint64 m_longestSliceMs = 0;
    bool m_pendingCr = false;
};

} // namespace acquisition
