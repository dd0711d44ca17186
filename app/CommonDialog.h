#pragma once
// The window's one file dialog, shared by the history page and the parameter
// list: the caller sets title, filter ("description|pattern|..."), start
// folder, flags and default extension, shows an open or a save dialog, and
// reads FileName. The dialog itself and the question before overwriting come
// from a provider, which tests replace to answer them.

#include <QString>
#include <optional>

class QWidget;

namespace dialog_flags {
inline constexpr int OverwritePrompt = 0x2;
inline constexpr int HideReadOnly = 0x4;
inline constexpr int NoChangeDir = 0x8;
inline constexpr int PathMustExist = 0x800;
inline constexpr int FileMustExist = 0x1000;
} // namespace dialog_flags

struct DialogRequest {
    enum Kind { Open, Save } kind = Open;
    QString title;
    QString filter; // "description|pattern|description|pattern"
    QString initDir;
    int flags = 0;
    QString defaultExt; // without the dot; empty: none
};

class DialogProvider {
public:
    virtual ~DialogProvider() = default;
    // The chosen path, or nullopt when the operator cancelled.
    virtual std::optional<QString> ask(QWidget *parent, const DialogRequest &request) = 0;
    // Whether the operator agrees to replace the existing file `path`.
    virtual bool confirmOverwrite(QWidget *parent, const QString &path) = 0;
};

DialogProvider &dialogProvider();
// Replaces the provider (nullptr restores the real dialogs); caller keeps ownership.
void setDialogProvider(DialogProvider *provider);

// "序列号文件 (*.txt)|*.txt|所有文件（*）|*.*" → "序列号文件 (*.txt) (*.txt);;所有文件（*） (*.*)"
QString QtFilter(const QString &filter);

// `name` with "." and the extension appended unless it already ends so,
// compared case-sensitively ("a" and "a.TXT" get ".txt", "a.txt" stays).
QString WithDefaultExt(const QString &name, const QString &ext);

class CommonDialog {
public:
    explicit CommonDialog(QWidget *parent) : m_parent(parent) {}

    QString DialogTitle;
    QString Filter;
    QString InitDir;
    int Flags = 0;
    // Appended to a chosen name as WithDefaultExt() says, before the
    // overwrite question, so that the question is about the file written.
    QString DefaultExt;
    QString FileName;

    // True when the operator confirmed; FileName then holds the path.
    // On cancel FileName is left as it was. A save dialog with
    // OverwritePrompt asks before an existing file is named, and on "no"
    // shows the dialog again.
    bool ShowOpen();
    bool ShowSave();

private:
    bool show(DialogRequest::Kind kind);
    QWidget *m_parent;
};
