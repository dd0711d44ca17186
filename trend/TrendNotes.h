#pragma once
// Notes on the chart: a text placed at a time and a temperature. A right
// click in the chart offers "添加备注" (and, on a note, "编辑备注" and
// "删除备注"); a note is dragged with the left button and edited in place
// (double click, or at once when added). A loaded log's notes are kept in a
// side file (UTF-8, written whole through the save file at each change), so
// the log itself stays as it is: "<log>.notes.json" beside a log in the data
// folder, "<data folder>/notes/<log's name>-<hash of its path>.notes.json"
// for a log from elsewhere (nothing is written outside the data folder); the
// live curves' notes, and a log's without a data folder, are kept in memory. The notes are items of the chart, so the PNG and PDF
// pictures show them.

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <optional>
#include <vector>

class QCPItemText;
class QCustomPlot;
class QLineEdit;
class QMenu;

namespace trend {

struct Note {
    double time = 0;  // seconds since the epoch
    double value = 0; // °C
    QString text;
    bool operator==(const Note &) const = default;
};

// The side file's contents, and back (nullopt: not a notes file).
QByteArray NotesJson(const std::vector<Note> &notes);
std::optional<std::vector<Note>> ParseNotes(const QByteArray &json);
// Where a log's notes are kept (see above); empty without a data folder.
QString NotesPathFor(const QString &logPath, const QString &dataFolder);

class TrendNotes : public QObject {
    Q_OBJECT
public:
    explicit TrendNotes(QCustomPlot *plot);

    // The notes of this log (loaded from its side file if there is one);
    // an empty path: the live curves' notes, kept in memory. Empty text:
    // loaded; otherwise why the file could not be read (the notes are then
    // not saved, so the file is left as it is).
    QString showLog(const QString &logPath, const QString &dataFolder = {});
    const std::vector<Note> &notes() const { return m_notes; }
    QString filePath() const { return m_file; }

    void add(double time, double value, const QString &text);
    void setText(int index, const QString &text); // empty text: removed
    void move(int index, double time, double value);
    void remove(int index);
    // Opens the in-place editor over a note.
    void edit(int index);
    QLineEdit *editor() const { return m_editor; }
    // The note under a point of the chart (-1: none).
    int noteAt(const QPoint &pos) const;
    // The menu of the last right click (for tests; null before one).
    QMenu *menu() const { return m_menu; }
    // One line for a screen reader: how many notes and their texts.
    QString summary() const;

signals:
    // The notes changed: the chart is to be drawn again.
    void changed();
    // The side file could not be written: why.
    void saveFailed(const QString &why);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuild();
    void save();
    void showMenu(const QPoint &pos);

    QCustomPlot *m_plot;
    std::vector<Note> m_notes;
    std::vector<Note> m_liveNotes;
    bool m_live = true;
    QString m_file; // empty: not saved
    std::vector<QCPItemText *> m_items;
    QPointer<QLineEdit> m_editor;
    int m_editing = -1;
    QPointer<QMenu> m_menu;
    std::optional<int> m_dragging;
    QPointF m_grab;
};

} // namespace trend
