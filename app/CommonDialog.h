#pragma once
// The window's one file dialog, shared by the history page and the parameter
// list: the caller sets title, filter ("description|pattern|..."), start
// folder and flags, shows an open or a save dialog, and reads FileName.
// The dialog itself comes from a provider, which tests replace to answer it.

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
};

class DialogProvider {
public:
    virtual ~DialogProvider() = default;
    // The chosen path, or nullopt when the operator cancelled.
    virtual std::optional<QString> ask(QWidget *parent, const DialogRequest &request) = 0;
};

DialogProvider &dialogProvider();
// Replaces the provider (nullptr restores the real dialogs); caller keeps ownership.
void setDialogProvider(DialogProvider *provider);

// "序列号文件 (*.txt)|*.txt|所有文件（*）|*.*" → "序列号文件 (*.txt) (*.txt);;所有文件（*） (*.*)"
QString QtFilter(const QString &filter);

class CommonDialog {
public:
    explicit CommonDialog(QWidget *parent) : m_parent(parent) {}

    QString DialogTitle;
    QString Filter;
    QString InitDir;
    int Flags = 0;
    QString FileName;

    // True when the operator confirmed; FileName then holds the path.
    // On cancel FileName is left as it was.
    bool ShowOpen();
    bool ShowSave();

private:
    bool show(DialogRequest::Kind kind);
    QWidget *m_parent;
};
