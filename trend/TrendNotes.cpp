/*
 * Pins text notes at a time and value on the chart and keeps them in a JSON file that belongs to
 * the shown log. showLog() picks the list and the file; add(), setText() and remove() then change
 * the list, rebuild the text items and save. The item at an index always stands for the note at
 * that index, which is how a mouse hit finds its note. Dragging calls move(), which rebuilds
 * without saving, and the release saves once. Notes of the live view have no file and are set
 * aside in memory while a log is shown.
 */
#include "trend/TrendNotes.h"

#include <QCryptographicHash>
#include <QDir>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <qcustomplot.h>

#include "app/SaveFile.h"

namespace trend {

// Times are seconds since the epoch. The readable copy is rounded to milliseconds and ignored by
// ParseNotes(), so editing it by hand moves nothing.
QByteArray NotesJson(const std::vector<Note> &notes)
{
    QJsonArray list;
    for (const Note &n : notes) {
        QJsonObject o;
        o.insert(QStringLiteral("time"), n.time);
        // For a reader of the file: the same time as local text.
        o.insert(QStringLiteral("when"), QDateTime::fromMSecsSinceEpoch(qint64(std::llround(n.time * 1000)))
                                             .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")));
        o.insert(QStringLiteral("value"), n.value);
        o.insert(QStringLiteral("text"), n.text);
        list.append(o);
    }
    QJsonObject root;
    root.insert(QStringLiteral("notes"), list);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

// All or nothing: one malformed entry rejects the whole file, so that a later save can't replace
// it with a shortened list. An empty array is valid and gives an empty list, which differs from
// nullopt.
std::optional<std::vector<Note>> ParseNotes(const QByteArray &json)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject() || !doc.object().value(QStringLiteral("notes")).isArray())
        return std::nullopt;
    std::vector<Note> notes;
    for (const QJsonValue &v : doc.object().value(QStringLiteral("notes")).toArray()) {
        const QJsonObject o = v.toObject();
        const QJsonValue time = o.value(QStringLiteral("time")), value = o.value(QStringLiteral("value")),
                         text = o.value(QStringLiteral("text"));
        if (!time.isDouble() || !value.isDouble() || !text.isString() || !std::isfinite(time.toDouble())
            || !std::isfinite(value.toDouble()))
            return std::nullopt;
        notes.push_back(Note{time.toDouble(), value.toDouble(), text.toString()});
    }
    return notes;
}

// Gives an empty path when either argument is empty, which showLog() takes as keeping the notes in
// memory only.
QString NotesPathFor(const QString &logPath, const QString &dataFolder)
{
    if (dataFolder.isEmpty() || logPath.isEmpty())
        return {};
    const QFileInfo log(logPath);
    const QString folder = QFileInfo(dataFolder).canonicalFilePath();
    // A canonical path is empty for a file that doesn't exist; the absolute path then stands in.
    const QString canonical = log.canonicalFilePath().isEmpty() ? log.absoluteFilePath() : log.canonicalFilePath();
    // The added slash matters: with the folder /data, the log /data/run.csv gets
    // /data/run.csv.notes.json, while /data2/run.csv doesn't count as inside.
    if (!folder.isEmpty() && canonical.startsWith(folder + QLatin1Char('/')))
        return canonical + QStringLiteral(".notes.json");
    // A log from elsewhere: its notes under the data folder, named after the
    // log and told apart from another log of that name by its whole path.
    const QByteArray key = QCryptographicHash::hash(canonical.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    // Both parts go in through one arg() call, so a "%2" in the log's own name is not taken for a
    // placeholder.
    return QDir(dataFolder).filePath(QStringLiteral("notes/%1-%2.notes.json").arg(log.fileName(), QString::fromLatin1(key)));
}

TrendNotes::TrendNotes(QCustomPlot *plot) : QObject(plot), m_plot(plot)
{
    if (!plot->layer(QStringLiteral("notes")))
        plot->addLayer(QStringLiteral("notes"), plot->layer(QStringLiteral("main")), QCustomPlot::limAbove);
    plot->installEventFilter(this);
}

// An empty log path means the live view. Returns why an existing notes file couldn't be read, or
// an empty string.
QString TrendNotes::showLog(const QString &logPath, const QString &dataFolder)
{
    // Must come before m_live and m_notes are overwritten, or the live notes would be lost on
    // opening a log.
    if (m_live)
        m_liveNotes = m_notes;
    m_live = logPath.isEmpty();
    // Stays empty if the read fails below, so save() does nothing and the unreadable file is not
    // overwritten by later edits.
    m_file.clear();
    QString failure;
    if (m_live) {
        m_notes = m_liveNotes;
    } else {
        m_notes.clear();
        const QString path = NotesPathFor(logPath, dataFolder);
        if (path.isEmpty()) {
            // No data folder to keep them in: in memory only.
        } else if (QFileInfo::exists(path)) {
            QFile file(path);
            std::optional<std::vector<Note>> read;
            if (file.open(QIODevice::ReadOnly))
                read = ParseNotes(file.readAll());
            if (read) {
                m_notes = std::move(*read);
                m_file = path;
            } else {
                // An open file means the content was rejected; otherwise opening it failed and the
                // system's reason is given.
                failure = file.isOpen() ? QStringLiteral("不是有效的备注文件") : file.errorString();
            }
        } else {
            // A log without notes yet is no failure; the first save creates the file.
            m_file = path;
        }
    }
    rebuild();
    return failure;
}

void TrendNotes::add(double time, double value, const QString &text)
{
    // New notes go to the end; showMenu() relies on this to find the one it just added.
    m_notes.push_back(Note{time, value, text});
    rebuild();
    save();
}

// Blank text deletes the note, which is how emptying the editor removes it. An index out of range,
// such as -1 from the editor, is ignored.
void TrendNotes::setText(int index, const QString &text)
{
    if (index < 0 || index >= int(m_notes.size()))
        return;
    if (text.trimmed().isEmpty()) {
        remove(index);
        return;
    }
    m_notes[std::size_t(index)].text = text;
    rebuild();
    save();
}

// Runs for each mouse move of a drag, so writing the file is left to the button's release.
void TrendNotes::move(int index, double time, double value)
{
    if (index < 0 || index >= int(m_notes.size()))
        return;
    m_notes[std::size_t(index)].time = time;
    m_notes[std::size_t(index)].value = value;
    rebuild();
}

void TrendNotes::remove(int index)
{
    if (index < 0 || index >= int(m_notes.size()))
        return;
    m_notes.erase(m_notes.begin() + index);
    rebuild();
    save();
}

// One line editor is created at first use and reused for all notes, laid over the note's box.
void TrendNotes::edit(int index)
{
    if (index < 0 || index >= int(m_notes.size()))
        return;
    if (!m_editor) {
        m_editor = new QLineEdit(m_plot);
        m_editor->setObjectName(QStringLiteral("txtNote"));
        m_editor->setAccessibleName(QStringLiteral("备注内容"));
        m_editor->setAccessibleDescription(QStringLiteral("回车确定；清空内容即删除该备注"));
        connect(m_editor, &QLineEdit::editingFinished, this, [this] {
            if (!m_editor || !m_editor->isVisible())
                return;
            // Hiding the editor takes its focus, which can raise editingFinished again. With the
            // index taken and the editor hidden first, the text is applied once.
            const int i = std::exchange(m_editing, -1);
            m_editor->hide();
            setText(i, m_editor->text());
        });
    }
    m_editing = index;
    const QRectF box = m_items[std::size_t(index)]->bottomRight->pixelPosition().isNull()
        ? QRectF()
        : QRectF(m_items[std::size_t(index)]->topLeft->pixelPosition(), m_items[std::size_t(index)]->bottomRight->pixelPosition());
    m_editor->setText(m_notes[std::size_t(index)].text);
    // The editor is 20 pixels wider than the note but at least 160: a box of 50 gives 160, one of
    // 200 gives 220. An empty box puts it at the plot's top left corner.
    m_editor->setGeometry(QRect(box.topLeft().toPoint(), QSize(std::max(160, int(box.width()) + 20), m_editor->sizeHint().height())));
    m_editor->show();
    m_editor->setFocus();
    m_editor->selectAll();
}

int TrendNotes::noteAt(const QPoint &pos) const
{
    // Later notes are drawn over earlier ones, so the search runs backwards to find the one on
    // top. The box is widened by 2 pixels on each side; -1 means no note there.
    for (int i = int(m_items.size()) - 1; i >= 0; --i) {
        const QCPItemText *item = m_items[std::size_t(i)];
        const QRectF box(item->topLeft->pixelPosition(), item->bottomRight->pixelPosition());
        if (box.normalized().adjusted(-2, -2, 2, 2).contains(pos))
            return i;
    }
    return -1;
}

QString TrendNotes::summary() const
{
    if (m_notes.empty())
        return {};
    QStringList texts;
    for (const Note &n : m_notes)
        texts << n.text;
    // The joined texts go in last, so a "%1" typed into a note stays as it is.
    return QStringLiteral("备注%1条：%2").arg(m_notes.size()).arg(texts.join(QStringLiteral("；")));
}

// removeItem() deletes the items, so a pointer or reference to one must not be held across this
// call. Indices stay valid as long as the list keeps its order.
void TrendNotes::rebuild()
{
    for (QCPItemText *item : m_items)
        m_plot->removeItem(item);
    m_items.clear();
    for (const Note &n : m_notes) {
        auto *item = new QCPItemText(m_plot);
        item->setLayer(QStringLiteral("notes"));
        item->setClipToAxisRect(true);
        item->position->setType(QCPItemPosition::ptPlotCoords);
        item->position->setCoords(n.time, n.value);
        // The note's point is the lower left corner of its box, so the text stands above and to
        // the right of it.
        item->setPositionAlignment(Qt::AlignLeft | Qt::AlignBottom);
        item->setText(n.text);
        item->setPadding(QMargins(3, 1, 3, 1));
        item->setPen(QPen(QColor(90, 90, 90)));
        item->setBrush(QColor(255, 255, 225, 230));
        item->setColor(Qt::black);
        m_items.push_back(item);
    }
    // The page draws at its next frame (one drawing, with whatever else changed).
    emit changed();
}

void TrendNotes::save()
{
    // No file for the live view, without a data folder, or after a failed read: the change then
    // lives in memory only.
    if (m_file.isEmpty())
        return;
    // The folder of notes for logs kept elsewhere is made when first needed.
    QDir().mkpath(QFileInfo(m_file).absolutePath());
    // A failed write is reported but not undone; the note stays on the chart and the next save
    // tries again.
    const QString why = savefile::WriteWhole(m_file, NotesJson(m_notes));
    if (!why.isEmpty())
        emit saveFailed(why);
}

void TrendNotes::showMenu(const QPoint &pos)
{
    delete m_menu;
    m_menu = new QMenu(m_plot);
    m_menu->setAttribute(Qt::WA_DeleteOnClose);
    const int at = noteAt(pos);
    // Converted now and captured by value, so the note lands where the click was even if the axes
    // move while the menu is open.
    const double time = m_plot->xAxis->pixelToCoord(pos.x()), value = m_plot->yAxis->pixelToCoord(pos.y());
    m_menu->addAction(QStringLiteral("添加备注"), this, [this, time, value] {
        add(time, value, QStringLiteral("备注"));
        edit(int(m_notes.size()) - 1);
    });
    if (at >= 0) {
        m_menu->addAction(QStringLiteral("编辑备注"), this, [this, at] { edit(at); });
        m_menu->addAction(QStringLiteral("删除备注"), this, [this, at] { remove(at); });
    }
    // Shown without waiting for it: the actions do the work.
    m_menu->popup(m_plot->mapToGlobal(pos));
}

bool TrendNotes::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_plot)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        const auto *e = static_cast<QMouseEvent *>(event);
        const QPoint pos = e->position().toPoint();
        // Presses with a modifier are left alone, which leaves Ctrl+click free for placing the
        // time markers.
        if (!m_plot->axisRect()->rect().contains(pos) || e->modifiers() != Qt::NoModifier)
            break;
        if (e->button() == Qt::RightButton) {
            showMenu(pos);
            return true;
        }
        if (e->button() == Qt::LeftButton) {
            if (const int i = noteAt(pos); i >= 0) {
                m_dragging = i;
                // Held where it was taken, not by its corner.
                m_grab = e->position() - m_items[std::size_t(i)]->position->pixelPosition();
                return true;
            }
        }
        break;
    }
    case QEvent::MouseMove:
        if (m_dragging) {
            const auto *e = static_cast<QMouseEvent *>(event);
            // Taken at (105, 52) with its point at (100, 60), the grab is (5, -8); the mouse at
            // (125, 72) then puts the point at (120, 80).
            const QPointF at = e->position() - m_grab;
            move(*m_dragging, m_plot->xAxis->pixelToCoord(at.x()), m_plot->yAxis->pixelToCoord(at.y()));
            return true;
        }
        break;
    case QEvent::MouseButtonRelease:
        if (m_dragging) {
            m_dragging.reset();
            save();
            return true;
        }
        break;
    // Qt sends this in place of the second press, so no new drag starts and the release after it
    // finds nothing to save.
    case QEvent::MouseButtonDblClick: {
        const auto *e = static_cast<QMouseEvent *>(event);
        if (const int i = noteAt(e->position().toPoint()); i >= 0) {
            edit(i);
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace trend
