#include "app/DataFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "app/SaveFile.h"

namespace datafolder {

namespace {
const QString kModSet = QStringLiteral("ModSet.set");
}

DataFolder Decide(const QString &programDir, const QString &userDir, const QString &shippedModSet)
{
    const QDir program(programDir);
    if (QFileInfo(program.filePath(kModSet)).isFile())
        return {program.absolutePath(), {}};

    DataFolder folder{QDir(userDir).absolutePath(), {}};
    if (userDir.isEmpty()) {
        // Without a home folder there is nowhere of the user's to write to.
        folder.path = program.absolutePath();
        folder.problem = QStringLiteral("找不到用户数据目录，设置和记录将无法保存。");
        return folder;
    }
    if (!QDir().mkpath(folder.path)) {
        folder.problem = QStringLiteral("无法创建数据目录 %1，设置和记录将无法保存。").arg(folder.path);
        return folder;
    }
    const QString target = QDir(folder.path).filePath(kModSet);
    if (QFileInfo::exists(target))
        return folder;

    QFile shipped(shippedModSet);
    if (!shipped.open(QIODevice::ReadOnly)) {
        folder.problem = QStringLiteral("找不到随软件安装的通讯参数文件 %1，设备地址和数据长度使用默认值。")
                             .arg(shippedModSet);
        return folder;
    }
    const QByteArray content = shipped.readAll();
    // A copy broken off half-way would be taken for the user's own edit.
    if (const QString failure = savefile::WriteWhole(target, content); !failure.isEmpty())
        folder.problem =
            QStringLiteral("无法复制通讯参数文件到 %1：%2，设备地址和数据长度使用默认值。").arg(target, failure);
    return folder;
}

DataFolder ForThisProgram()
{
    const QString programDir = QCoreApplication::applicationDirPath();
    // The same folder as AppDataLocation for the program tq7140k, whichever
    // of the two programs asks (the simulator links its port there).
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return Decide(programDir, data.isEmpty() ? QString() : data + QStringLiteral("/tq7140k"),
                  QDir(programDir).filePath(QStringLiteral("../share/tq7140k/ModSet.set")));
}

QString Shown(const QString &path)
{
    const QString home = QDir::homePath();
    if (home.size() > 1 && (path == home || path.startsWith(home + QLatin1Char('/'))))
        return QStringLiteral("~") + path.mid(home.size());
    return path;
}

} // namespace datafolder
