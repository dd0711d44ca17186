#include "app/CommonDialog.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QFileInfo>
#include <QMessageBox>
#include <QStringList>

namespace {

const QString kKeptName = QStringLiteral("keptFileDialog");

// While the kept dialog is hidden, its model's queued work (the rest of a
// folder still being listed, its type lookups and sorts) is dropped: a
// dialog closed over a large folder would otherwise keep the window's thread
// busy for a long while after the choice. The folder is read anew when the
// dialog is shown again.
class DropWhileHidden : public QObject {
public:
    explicit DropWhileHidden(QFileDialog *dialog) : QObject(dialog), m_dialog(dialog) {}

    bool eventFilter(QObject *, QEvent *event) override
    {
        return event->type() == QEvent::MetaCall && !m_dialog->isVisible();
    }

private:
    QFileDialog *m_dialog;
};

QFileSystemModel *ModelOf(QFileDialog &dialog) { return dialog.findChild<QFileSystemModel *>(); }

// One file dialog per window, made at its first use and hidden, not
// destroyed, after each answer: destroying it costs the window's thread
// Qt's saving of the dialog's state (two disk syncs), the freeing of every
// entry of the folder listed and the join of its listing thread, right
// when the chosen file starts loading. It is destroyed with its window.
// It never watches the folder (closing a watcher waits on the kernel);
// instead the folder is listed afresh each time it is shown.
QFileDialog &KeptDialog(QWidget *owner, const DialogRequest &request)
{
    if (auto *kept = owner->findChild<QFileDialog *>(kKeptName, Qt::FindDirectChildrenOnly)) {
        const QString folder = request.initDir.isEmpty() ? kept->directory().absolutePath() : request.initDir;
        if (QFileSystemModel *model = ModelOf(*kept)) {
            QCoreApplication::removePostedEvents(model, QEvent::MetaCall);
            // Away and back, so that the folder is listed again; unseen by
            // the dialog, so that its history of folders is not touched.
            const QSignalBlocker quiet(model);
            model->setRootPath(QString());
        }
        kept->setDirectory(folder);
        if (auto *name = kept->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
            name->clear();
        return *kept;
    }
    auto *dialog = new QFileDialog(owner, request.title, request.initDir);
    dialog->setObjectName(kKeptName);
    if (QFileSystemModel *model = ModelOf(*dialog)) {
        model->setOption(QFileSystemModel::DontWatchForChanges);
        model->installEventFilter(new DropWhileHidden(dialog));
    }
    return *dialog;
}

std::optional<QString> Ask(QFileDialog &dialog, const DialogRequest &request)
{
    dialog.setWindowTitle(request.title);
    dialog.setNameFilter(QtFilter(request.filter));
    dialog.setAcceptMode(request.kind == DialogRequest::Open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    dialog.setFileMode(request.kind == DialogRequest::Open ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    // CommonDialog asks about the name it will really use.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setDefaultSuffix(request.defaultExt);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

class RealDialogs : public DialogProvider {
public:
    std::optional<QString> ask(QWidget *parent, const DialogRequest &request) override
    {
        if (QWidget *owner = parent ? parent->window() : nullptr)
            return Ask(KeptDialog(owner, request), request);
        QFileDialog dialog(nullptr, request.title, request.initDir);
        return Ask(dialog, request);
    }

    bool confirmOverwrite(QWidget *parent, const QString &path) override
    {
        return QMessageBox::question(parent, QStringLiteral("确认另存为"),
                                     QStringLiteral("%1 已存在。\n要替换它吗？").arg(QFileInfo(path).fileName()),
                                     QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
            == QMessageBox::Yes;
    }
};

RealDialogs &realDialogs()
{
    static RealDialogs dialogs;
    return dialogs;
}

DialogProvider *current = nullptr;

} // namespace

DialogProvider &dialogProvider() { return current ? *current : realDialogs(); }

void setDialogProvider(DialogProvider *provider) { current = provider; }

QString QtFilter(const QString &filter)
{
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList entries;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        entries << QStringLiteral("%1 (%2)").arg(parts[i], patterns);
    }
    return entries.join(QStringLiteral(";;"));
}

QString WithDefaultExt(const QString &name, const QString &ext)
{
    if (ext.isEmpty())
        return name;
    const QString suffix = QLatin1Char('.') + ext;
    return name.endsWith(suffix, Qt::CaseSensitive) ? name : name + suffix;
}

bool CommonDialog::ShowOpen() { return show(DialogRequest::Open); }

bool CommonDialog::ShowSave() { return show(DialogRequest::Save); }

bool CommonDialog::show(DialogRequest::Kind kind)
{
    const DialogRequest request{kind, DialogTitle, Filter, InitDir, Flags, DefaultExt};
    for (;;) {
        const std::optional<QString> chosen = dialogProvider().ask(m_parent, request);
        if (!chosen)
            return false;
        const QString name = WithDefaultExt(*chosen, DefaultExt);
        const bool ask = kind == DialogRequest::Save && (Flags & dialog_flags::OverwritePrompt);
        if (ask && QFileInfo::exists(name) && !dialogProvider().confirmOverwrite(m_parent, name))
            continue;
        FileName = name;
        return true;
    }
}
