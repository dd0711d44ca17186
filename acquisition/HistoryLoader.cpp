#include "acquisition/HistoryLoader.h"

#include <QFileInfo>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>

namespace acquisition {

namespace {
// A slice is sized so that decoding and inserting it takes about this long;
// the document's cost per line varies with the machine and the line length.
constexpr qint64 kTargetSliceMs = 30;
constexpr qint64 kMinSliceBytes = 16 * 1024;
constexpr qint64 kMaxSliceBytes = 1024 * 1024;
constexpr qint64 kFirstSliceBytes = 64 * 1024;
} // namespace

HistoryLoader::HistoryLoader(QPlainTextEdit *target, QObject *parent)
    : QObject(parent), m_target(target), m_decoder(QStringDecoder::System)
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
    m_read = 0;
    m_sliceBytes = kFirstSliceBytes;
    m_longestSliceMs = 0;
    m_pendingCr = false;
    m_decoder.resetState();
    m_target->document()->setUndoRedoEnabled(false);
    m_target->clear();
    m_target->setReadOnly(true);
    emit progress(0);
    m_pump.start();
    return {};
}

void HistoryLoader::append(QString text)
{
    // The box separates lines with a paragraph break; a CR LF split between
    // two slices must still make one break, not two.
    if (m_pendingCr)
        text.prepend(QLatin1Char('\r'));
    m_pendingCr = text.endsWith(QLatin1Char('\r'));
    if (m_pendingCr)
        text.chop(1);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (text.isEmpty())
        return;
    QTextCursor cursor(m_target->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
}

void HistoryLoader::step()
{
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
        if (!rest.isEmpty()) {
            QTextCursor cursor(m_target->document());
            cursor.movePosition(QTextCursor::End);
            cursor.insertText(rest);
        }
        finish({});
        return;
    }
    m_read += bytes.size();
    append(m_decoder.decode(bytes));

    const qint64 elapsed = clock.elapsed();
    m_longestSliceMs = std::max(m_longestSliceMs, elapsed);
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
