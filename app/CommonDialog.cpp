#include "app/CommonDialog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QStringList>

namespace {

class RealDialogs : public DialogProvider {
public:
    std::optional<QString> ask(QWidget *parent, const DialogRequest &request) override
    {
        QFileDialog dialog(parent, request.title, request.initDir, QtFilter(request.filter));
        dialog.setAcceptMode(request.kind == DialogRequest::Open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
        dialog.setFileMode(request.kind == DialogRequest::Open ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
        // CommonDialog asks about the name it will really use.
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
        dialog.setDefaultSuffix(request.defaultExt);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        return dialog.selectedFiles().constFirst();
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
