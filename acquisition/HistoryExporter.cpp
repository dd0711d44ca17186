#include "acquisition/HistoryExporter.h"

#include <QPlainTextEdit>
#include <QTextDocument>
#include <algorithm>

namespace acquisition {

namespace {
// A slice stops once it has run this long, so the window reacts in time.
constexpr qint64 kExportSliceMs = 25;
// Lines are gathered into pieces of about this many characters before they
// are encoded and written: bounds the memory an export needs on top of the box.
constexpr qsizetype kPieceChars = 256 * 1024;
} // namespace

HistoryExporter::HistoryExporter(QPlainTextEdit *source, QObject *parent) : QObject(parent), m_source(source)
{
    m_pump.setInterval(0);
    connect(&m_pump, &QTimer::timeout, this, &HistoryExporter::step);
}

HistoryExporter::~HistoryExporter()
{
    if (isExporting() && m_source)
        m_source->setReadOnly(m_wasReadOnly);
}

QString HistoryExporter::start(const QString &path, textfiles::Encoding encoding)
{
    if (isExporting())
        return QStringLiteral("文件正在生成，请稍候");
    if (!m_source)
        return QStringLiteral("没有可导出的文本");
    const QString failure = m_writer.open(path, encoding);
    if (!failure.isEmpty())
        return failure;

    QTextDocument *document = m_source->document();
    m_next = document->firstBlock();
    m_blockCount = document->blockCount();
    m_blocksDone = 0;
    m_lastPercent = -1;
    m_longestSliceMs = 0;
    m_changed = false;
    // Any change would leave the walk on a stale block; the box is read-only,
    // so only the program itself could change it, and the export then fails.
    connect(document, &QTextDocument::contentsChange, this, [this] { m_changed = true; });
    m_wasReadOnly = m_source->isReadOnly();
    m_source->setReadOnly(true);
    m_pump.start();
    step();
    return {};
}

void HistoryExporter::step()
{
    QElapsedTimer clock;
    clock.start();
    if (!m_source || m_changed) {
        finish(QStringLiteral("生成过程中文本被改动"));
        return;
    }
    // The wait for the disk counts against the slice, so that a slow disk
    // makes slices smaller instead of longer. A text that fits in the first
    // slice needs no such wait.
    if (m_blocksDone > 0) {
        if (const QString failure = m_writer.settle(); !failure.isEmpty()) {
            finish(failure);
            return;
        }
    }
    QString piece;
    piece.reserve(kPieceChars + 256);
    while (m_next.isValid()) {
        if (m_blocksDone > 0) {
            const int end = m_next.previous().userState();
            if (end == logfile::kLineEndCrLf)
                piece += u"\r\n";
            else
                piece += logfile::LineEndText(end);
        }
        // A line break inside a line is one the operator typed (Shift+Enter).
        piece += m_next.text().replace(QChar::LineSeparator, QStringLiteral("\r\n"));
        m_next = m_next.next();
        ++m_blocksDone;
        if (piece.size() >= kPieceChars) {
            if (const QString failure = m_writer.write(piece); !failure.isEmpty()) {
                finish(failure);
                return;
            }
            piece.resize(0);
            if (clock.elapsed() >= kExportSliceMs)
                break;
        }
    }
    if (!piece.isEmpty()) {
        if (const QString failure = m_writer.write(piece); !failure.isEmpty()) {
            finish(failure);
            return;
        }
    }
    if (!m_next.isValid()) {
        const QString failure = m_writer.commit();
        m_longestSliceMs = std::max(m_longestSliceMs, clock.elapsed());
        finish(failure);
        return;
    }
    m_longestSliceMs = std::max(m_longestSliceMs, clock.elapsed());
    const int percent = m_blockCount > 0 ? int(qint64(m_blocksDone) * 100 / m_blockCount) : 100;
    if (percent != m_lastPercent) {
        m_lastPercent = percent;
        emit progress(percent);
    }
}

void HistoryExporter::finish(const QString &failure)
{
    m_pump.stop();
    m_writer.abandon();
    m_next = QTextBlock();
    if (m_source) {
        disconnect(m_source->document(), &QTextDocument::contentsChange, this, nullptr);
        m_source->setReadOnly(m_wasReadOnly);
    }
    emit finished(failure);
}

} // namespace acquisition
