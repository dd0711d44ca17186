#include "acquisition/HistoryLoader.h"

#include <QFileInfo>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>

#include "acquisition/LogFile.h"

namespace acquisition {

namespace {
// A slice is sized so that decoding and inserting it takes about this long;
// the document's cost per line varies with the machine and the line length.
constexpr qint64 kTargetSliceMs = 30;
constexpr qint64 kMinSliceBytes = 16 * 1024;
constexpr qint64 kMaxSliceBytes = 1024 * 1024;
constexpr qint64 kFirstSliceBytes = 64 * 1024;
// The check for UTF-8 reads this much at a time, and stops a slice after
// about half the target time.
constexpr qint64 kCheckBytes = 1024 * 1024;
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
    m_pendingCr = false;
    m_target->document()->setUndoRedoEnabled(false);
    m_target->clear();
    m_target->setReadOnly(true);
    // First the whole file is checked for UTF-8, which needs no text box and
    // is quick; then it is loaded in the encoding found.
    m_checking = true;
    m_decoder = QStringDecoder(QStringConverter::Utf8);
    m_tail.clear();
    emit progress(0);
    m_pump.start();
    return {};
}

void HistoryLoader::check()
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kTargetSliceMs / 2) {
        const QByteArray bytes = m_file.read(kCheckBytes);
        if (bytes.isEmpty()) {
            if (m_file.error() != QFileDevice::NoError) {
                finish(QStringLiteral("读取文件时出错（%1）").arg(m_file.errorString()));
                return;
            }
            beginLoad(textfiles::EndsInsideUtf8Sequence(m_tail) ? textfiles::Encoding::Gb18030
                                                                : textfiles::Encoding::Utf8);
            return;
        }
        // decode() only converts once its result is taken as a string.
        const QString text = m_decoder.decode(bytes);
        if (m_decoder.hasError()) {
            beginLoad(textfiles::Encoding::Gb18030);
            return;
        }
        m_tail = bytes.right(4);
    }
}

void HistoryLoader::beginLoad(textfiles::Encoding encoding)
{
    m_checking = false;
    m_encoding = encoding;
    m_decoder = textfiles::Decoder(encoding);
    m_file.seek(0);
}

void HistoryLoader::append(QString text)
{
    // A CR at the end of a slice may be the first half of a CR LF.
    if (m_pendingCr)
        text.prepend(QLatin1Char('\r'));
    m_pendingCr = text.endsWith(QLatin1Char('\r'));
    if (m_pendingCr)
        text.chop(1);
    if (text.isEmpty())
        return;
    // The document breaks lines at the same characters; each break's kind goes
    // to the block it ends.
    QList<int> ends;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n')) {
            ends.append(logfile::kLineEndCrLf);
            ++i;
        } else if (c == u'\r' || c == u'\n' || c == 0x2029 || c == 0xFDD0 || c == 0xFDD1) {
            ends.append(logfile::LineEndState(QStringView(text).mid(i, 1)));
        }
    }
    QTextDocument *document = m_target->document();
    QTextBlock block = document->lastBlock();
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
    for (int end : ends) {
        block.setUserState(end);
        block = block.next();
    }
}

void HistoryLoader::step()
{
    if (m_checking) {
        check();
        return;
    }
    QElapsedTimer clock;
    clock.start();
    const QByteArray bytes = m_file.read(m_sliceBytes);
    if (bytes.isEmpty()) {
        if (m_file.error() != QFileDevice::NoError) {
            finish(QStringLiteral("读取文件时出错（%1）").arg(m_file.errorString()));
            return;
        }
        QString rest = m_decoder.decode(QByteArrayView());
        if (m_pendingCr) {
            m_pendingCr = false;
            rest += QLatin1Char('\r');
        }
        append(rest);
        // A lone CR at the very end was held back by append(); it ends the last line.
        if (m_pendingCr) {
            m_pendingCr = false;
            QTextBlock last = m_target->document()->lastBlock();
            QTextCursor cursor(m_target->document());
            cursor.movePosition(QTextCursor::End);
            cursor.insertText(QStringLiteral("\r"));
            last.setUserState(logfile::LineEndState(u"\r"));
        }
        finish({});
        return;
    }
    m_read += bytes.size();
    append(m_decoder.decode(bytes));

    const qint64 elapsed = clock.elapsed();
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
    m_target->setReadOnly(false);
    m_target->document()->setUndoRedoEnabled(true);
    m_target->moveCursor(QTextCursor::Start);
    emit finished(failure);
}

} // namespace acquisition
