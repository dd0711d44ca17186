#include "acquisition/HistoryLoader.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <cstring>

#include "acquisition/LogFile.h"

namespace acquisition {

namespace {
// A slice is sized so that reading, decoding and inserting it takes about this
// long; the cost per byte varies with the machine and the text.
constexpr qint64 kTargetSliceMs = 20;
constexpr qint64 kMinSliceBytes = 16 * 1024;
// Kept well under the target at this machine's pace, so a slice slowed by
// page faults or another process still stays far from a visible stall.
constexpr qint64 kMaxSliceBytes = 1024 * 1024;
constexpr qint64 kFirstSliceBytes = 64 * 1024;
// The check for UTF-8 reads this much at a time, and stops a slice after
// about half the target time.
constexpr qint64 kCheckBytes = 1024 * 1024;

// Where the bytes read may be cut for decoding: after the last LF, or, in a
// line longer than a slice, after the last byte below 0x30 (a blank, a quote),
// which is never part of a multi-byte character in UTF-8 nor in GB18030,
// unless it is a CR, which may be the first half of a CR LF. 0 when there is
// no such byte yet.
qsizetype SafeCut(QByteArrayView bytes)
{
    for (qsizetype i = bytes.size(); i > 0; --i)
        if (bytes[i - 1] == '\n')
            return i;
    for (qsizetype i = bytes.size(); i > 0; --i) {
        const auto b = static_cast<unsigned char>(bytes[i - 1]);
        if (b < 0x30 && b != '\r')
            return i;
    }
    return 0;
}
} // namespace

HistoryLoader::HistoryLoader(QPlainTextEdit *target, QObject *parent)
    : QObject(parent), m_target(target)
{
    m_pump.setInterval(0);
    connect(&m_pump, &QTimer::timeout, this, &HistoryLoader::step);
}

QString HistoryLoader::start(const QString &path)
{
    if (isLoading())
        return QStringLiteral("文件正在加载，请稍候");
    if (path.trimmed().isEmpty())
        return QStringLiteral("文件路径为空");
    const QFileInfo info(path);
    if (!info.exists())
        return QStringLiteral("文件不存在");
    if (info.isDir())
        return QStringLiteral("该路径是一个文件夹");
    if (info.size() > kMaxBytes)
        return QStringLiteral("文件太大（%1 MB），最多只能打开 %2 MB 的文件")
            .arg((info.size() + (1 << 20) - 1) >> 20)
            .arg(kMaxBytes >> 20);
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::ReadOnly))
        return m_file.error() == QFileDevice::PermissionsError
            ? QStringLiteral("没有读取权限")
            : QStringLiteral("无法读取文件（%1）").arg(m_file.errorString());

    m_total = m_file.size();
    m_sliceBytes = kFirstSliceBytes;
    m_read = 0;
    m_longestSliceMs = 0;
    m_strayBytes = 0;
    m_pendingBytes = 0;
    m_blockLines = 0;
    m_blockChars = 0;
    m_target->document()->setUndoRedoEnabled(false);
    m_target->clear();
    m_target->setReadOnly(true);
    m_end = QTextCursor(m_target->document());
    // First the whole file is checked for UTF-8, which needs no text box and
    // is quick; then it is loaded in the encoding found.
    m_checking = true;
    m_utf8 = textfiles::Utf8Check();
    emit progress(0);
    m_pump.start();
    return {};
}

void HistoryLoader::check()
{
    QElapsedTimer clock;
    clock.start();
    m_bytes.resize(kCheckBytes);
    while (clock.elapsed() < kTargetSliceMs / 2) {
        const qint64 got = m_file.read(m_bytes.data(), kCheckBytes);
        if (got <= 0) {
            if (got < 0) {
                finish(QStringLiteral("读取文件时出错（%1）").arg(m_file.errorString()));
                return;
            }
            beginLoad(m_utf8.complete() ? textfiles::Encoding::Utf8 : textfiles::Encoding::Gb18030);
            return;
        }
        if (!m_utf8.feed(QByteArrayView(m_bytes).first(got))) {
            beginLoad(textfiles::Encoding::Gb18030);
            return;
        }
    }
    m_longestSliceMs = std::max(m_longestSliceMs, clock.elapsed());
}

void HistoryLoader::beginLoad(textfiles::Encoding encoding)
{
    m_checking = false;
    m_encoding = encoding;
    m_file.seek(0);
}

QList<HistoryLoader::BlockEnd> HistoryLoader::pack(QString &text)
{
    QList<BlockEnd> ends;
    auto *data = reinterpret_cast<char16_t *>(text.data());
    const qsizetype size = text.size();
    int lines = m_blockLines;
    int chars = m_blockChars;
    qsizetype out = 0;
    for (qsizetype in = 0; in < size;) {
        // A run of characters that need nothing moves as a whole.
        qsizetype end = in;
        while (end < size && data[end] > u'\r' && data[end] < QChar::ParagraphSeparator)
            ++end;
        if (end > in) {
            if (out != in)
                std::memmove(data + out, data + in, (end - in) * sizeof(char16_t));
            out += end - in;
            chars += int(end - in);
            in = end;
            if (in == size)
                break;
        }
        const char16_t c = data[in++];
        int state;
        if (c == u'\r' && in < size && data[in] == u'\n') {
            ++in;
            if (lines + 1 < kLinesPerBlock && chars < kCharsPerBlock) {
                data[out++] = QChar::LineSeparator;
                ++lines;
                ++chars;
                continue;
            }
            state = logfile::kLineEndCrLf;
        } else if (c == u'\r' || c == u'\n' || c == QChar::ParagraphSeparator || c == 0xFDD0 || c == 0xFDD1) {
            // The characters the document itself breaks lines at; the block
            // keeps which one it was.
            state = logfile::LineEndState(QStringView(&c, 1));
        } else {
            data[out++] = c;
            ++chars;
            continue;
        }
        data[out++] = QChar::ParagraphSeparator;
        ends.append({state, lines + 1});
        lines = 0;
        chars = 0;
    }
    text.truncate(out);
    m_blockLines = lines;
    m_blockChars = chars;
    return ends;
}

void HistoryLoader::append()
{
    const QList<BlockEnd> ends = pack(m_text);
    if (m_text.isEmpty())
        return;
    // One edit, so that the box hears of it once, after the new blocks know
    // their line ends and their numbers of lines (the box counts a block not
    // yet laid out as one line in its scroll range otherwise); and the cursor
    // does not lay out the block it is in after each insertion.
    m_end.beginEditBlock();
    QTextBlock block = m_end.block();
    m_end.insertText(m_text);
    for (const BlockEnd &end : ends) {
        block.setUserState(end.state);
        block.setLineCount(end.lines);
        block = block.next();
    }
    block.setLineCount(m_blockLines + 1); // the last block, which the next slice goes on
    m_end.endEditBlock();
}

void HistoryLoader::step()
{
    if (m_checking) {
        check();
        return;
    }
    QElapsedTimer clock;
    clock.start();
    // The bytes of the last slice after its cut stay in front.
    m_bytes.resize(m_pendingBytes + m_sliceBytes);
    const qint64 got = m_file.read(m_bytes.data() + m_pendingBytes, m_sliceBytes);
    if (got < 0) {
        finish(QStringLiteral("读取文件时出错（%1）").arg(m_file.errorString()));
        return;
    }
    const bool atEnd = got == 0;
    m_read += got;
    const QByteArrayView bytes = QByteArrayView(m_bytes).first(m_pendingBytes + got);
    const qsizetype cut = atEnd ? bytes.size() : SafeCut(bytes);
    if (cut > 0) {
        qsizetype stray = 0;
        textfiles::DecodePiece(bytes.first(cut), m_encoding, m_text, &stray);
        m_strayBytes += stray;
        append();
    }
    m_pendingBytes = bytes.size() - cut;
    std::memmove(m_bytes.data(), m_bytes.constData() + cut, m_pendingBytes);
    const qint64 elapsed = clock.elapsed();
    m_longestSliceMs = std::max(m_longestSliceMs, elapsed);
    if (atEnd) {
        finish({});
        return;
    }
    if (elapsed < kTargetSliceMs / 2)
        m_sliceBytes = std::min(m_sliceBytes * 2, kMaxSliceBytes);
    else if (elapsed > kTargetSliceMs)
        m_sliceBytes = std::max(m_sliceBytes / 2, kMinSliceBytes);
    emit progress(m_total > 0 ? int(std::min<qint64>(100, m_read * 100 / m_total)) : 100);
}

void HistoryLoader::finish(const QString &failure)
{
    m_pump.stop();
    m_file.close();
    // The buffers of a slice are kept only while a load runs.
    m_bytes = QByteArray();
    m_text = QString();
    m_end = QTextCursor();
    m_target->setReadOnly(false);
    m_target->document()->setUndoRedoEnabled(true);
    m_target->moveCursor(QTextCursor::Start);
    emit finished(failure);
}

} // namespace acquisition
