#pragma once
// Loads a log file into a text box a slice at a time from the event loop, so
// that a month of logging (about 100 MB) never freezes the window. The box
// gets its text only through this loader while a load runs.
// The file is loaded as UTF-8 when all of it is valid UTF-8, else as GB18030
// (see app/TextEncoding.h); a first quick pass over the bytes tells which.
//
// The text document spends far more time and memory on a paragraph (a text
// block) than on its characters, and a log is a million short lines. So up to
// kLinesPerBlock lines that end in CR LF share one block, joined by line
// separators (U+2028), which the box shows as line breaks like any other; the
// export writes each of them back as CR LF. A line ending otherwise (a lone CR
// or LF) ends its block, and the block keeps that end in its user state (see
// logfile::LineEndText), so that an export in the encoding read gives the
// file's bytes back.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QObject>
#include <QString>
#include <QTextCursor>
#include <QTimer>

#include "app/TextEncoding.h"

class QPlainTextEdit;

namespace acquisition {

class HistoryLoader : public QObject {
    Q_OBJECT
public:
    // Larger files are refused: the text box needs a little over twice the
    // file size in memory, and the export as much again.
    static constexpr qint64 kMaxBytes = qint64(256) << 20;
    // The most lines, and about the most characters, one text block holds.
    static constexpr int kLinesPerBlock = 32;
    static constexpr int kCharsPerBlock = 4096;

    explicit HistoryLoader(QPlainTextEdit *target, QObject *parent = nullptr);

    // Opens the file and starts loading it; an empty text means started. On
    // failure the reason is returned and nothing has changed.
    QString start(const QString &path);
    bool isLoading() const { return m_file.isOpen(); }
    // The encoding of the file last loaded (or being loaded).
    textfiles::Encoding encoding() const { return m_encoding; }
    // Bytes of the file last loaded that are valid in neither encoding (kept
    // as they are, see app/TextEncoding.h).
    qint64 strayBytes() const { return m_strayBytes; }
    // Longest single slice so far, in ms.
    qint64 longestSliceMs() const { return m_longestSliceMs; }

signals:
    void progress(int percent);
    // Empty failure: the whole file is in the box.
    void finished(const QString &failure);

private:
    // A block that ends in this slice: its line end and how many lines it holds.
    struct BlockEnd {
        int state;
        int lines;
    };

    void check();
    void beginLoad(textfiles::Encoding encoding);
    void step();
    void finish(const QString &failure);
    // Turns the line ends of `text` into block ends and line separators.
    QList<BlockEnd> pack(QString &text);
    // Packs m_text and puts it at the end of the box.
    void append();

    QPlainTextEdit *m_target;
    QFile m_file;
    QTimer m_pump;
    qint64 m_total = 0;
    qint64 m_read = 0;
    qint64 m_sliceBytes = 0;
    qint64 m_longestSliceMs = 0;
    qint64 m_strayBytes = 0;
    bool m_checking = false; // the first pass, that tells the encoding
    textfiles::Utf8Check m_utf8;
    textfiles::Encoding m_encoding = textfiles::Encoding::Utf8;
    // The bytes of a slice, the first m_pendingBytes of them left from the
    // slice before (they end inside a line), and their text: kept from slice
    // to slice, so that a load does not take fresh memory for every slice.
    QByteArray m_bytes;
    qsizetype m_pendingBytes = 0;
    QString m_text;
    QTextCursor m_end; // the end of the box's text, where a slice goes
    // The block the next text goes into: lines it holds that end in CR LF, its characters.
    int m_blockLines = 0;
    int m_blockChars = 0;
};

} // namespace acquisition
