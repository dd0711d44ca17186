#include "app/CommonDialog.h"

#include <QFileDialog>
#include <QStringList>

namespace {

class RealDialogs : public DialogProvider {
public:
    std::optional<QString> ask(QWidget *parent, const DialogRequest &request) override
    {
        QFileDialog::Options options;
        if (!(request.flags & dialog_flags::OverwritePrompt))
            options |= QFileDialog::DontConfirmOverwrite;
        const QString filter = QtFilter(request.filter);
        const QString path = request.kind == DialogRequest::Open
                                 ? QFileDialog::getOpenFileName(parent, request.title, request.initDir, filter, nullptr, options)
                                 : QFileDialog::getSaveFileName(parent, request.title, request.initDir, filter, nullptr, options);
        if (path.isEmpty())
            return std::nullopt;
        return path;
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

bool CommonDialog::ShowOpen() { return show(DialogRequest::Open); }

bool CommonDialog::ShowSave() { return show(DialogRequest::Save); }

bool CommonDialog::show(DialogRequest::Kind kind)
{
    const DialogRequest request{kind, DialogTitle, Filter, InitDir, Flags};
    const std::optional<QString> chosen = dialogProvider().ask(m_parent, request);
    if (!chosen)
        return false;
    FileName = *chosen;
    return true;
}
