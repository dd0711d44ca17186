#pragma once
// Loads a log file into a text box a slice at a time from the event loop, so
// that a month of logging (about 100 MB) never freezes the window. The box
// gets its text only through this loader while a load runs.
// The file is loaded as UTF-8 when all of it is valid UTF-8, else as GB18030
// (see app/TextEncoding.h); a first quick pass over the bytes tells which. Each line's own end
// is kept in its block (see logfile::LineEndText), so that an export in the
// encoding read gives the file's bytes back.

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QString>
#include <QStringDecoder>
#include <QTimer>

#include "app/TextEncoding.h"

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
    // The encoding of the file last loaded (or being loaded).
    textfiles::Encoding encoding() const { return m_encoding; }

signals:
    void progress(int percent);
    // Empty failure: the whole file is in the box.
    void finished(const QString &failure);

private:
    void check();
    void beginLoad(textfiles::Encoding encoding);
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
    bool m_checking = false; // the first pass, that tells the encoding
    QByteArray m_tail;       // the last bytes checked, to tell a UTF-8 sequence cut off at the end
    textfiles::Encoding m_encoding = textfiles::Encoding::Utf8;
    bool m_pendingCr = false;
};

} // namespace acquisition
