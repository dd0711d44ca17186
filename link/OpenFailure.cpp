/*
 * Turns a failed or unfinished opening of a port into an OpenFailure record, and such a record
 * into a Chinese sentence for the operator. For a permission error, ExplainOpenFailure() looks
 * beyond the error code, first at a lock file and the process it names, then at the access rights
 * of the device. The remaining makers fill in a cause the caller already knows. OpenFailureText()
 * works from the record alone, so the fields each cause needs must be set before it is called.
 */
#include "link/OpenFailure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The folders QSerialPort and the usual serial programs keep lock files in.
QStringList LockFolders()
{
    return {QStringLiteral("/var/lock"),         QStringLiteral("/etc/locks"), QStringLiteral("/var/spool/locks"),
            QStringLiteral("/var/spool/uucp"),   QStringLiteral("/tmp"),       QStringLiteral("/var/tmp"),
            QStringLiteral("/var/lock/lockdev"), QStringLiteral("/run/lock"),
            QStandardPaths::writableLocation(QStandardPaths::TempLocation)};
}

QString UserName()
{
    if (const passwd *pw = ::getpwuid(::geteuid()))
        return QString::fromLocal8Bit(pw->pw_name);
    // A user id without an account entry is shown as its number.
    return QString::number(::geteuid());
}

QString GroupOf(const QString &device)
{
    struct stat st {};
    // stat() follows links, so a name under /dev/serial/by-id gives the group of the device node
    // it points to. On failure the result is empty, and OpenFailureText() then names dialout.
    if (::stat(QFile::encodeName(device).constData(), &st) != 0)
        return {};
    if (const group *gr = ::getgrgid(st.st_gid))
        return QString::fromLocal8Bit(gr->gr_name);
    return QString::number(st.st_gid);
}

} // namespace

QString LockFileOf(const QString &device)
{
    // Below /dev the whole remaining path counts: /dev/ttyUSB0 gives ttyUSB0 and /dev/pts/3 gives
    // pts_3. Elsewhere only the file name is used.
    QString name = device.startsWith(QLatin1String("/dev/")) ? device.mid(5) : QFileInfo(device).fileName();
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    // The folders are tried in their listed order and the first lock file found is returned.
    for (const QString &folder : LockFolders()) {
        const QString path = QDir(folder).filePath(QStringLiteral("LCK..") + name);
        if (QFileInfo(path).isFile())
            return path;
    }
    return {};
}

OpenFailure NothingAttached(int port)
{
    OpenFailure f;
    f.cause = OpenFailure::Cause::NotAttached;
    f.port = port;
    return f;
}

OpenFailure ExplainOpenFailure(int port, const QString &device, QSerialPort::SerialPortError error,
                               const QString &errorString)
{
    OpenFailure f;
    f.port = port;
    f.device = device;
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
        f.cause = OpenFailure::Cause::NotAttached;
        return f;
    case QSerialPort::PermissionError: {
        // A lock file names the holder: the first line is its process id.
        QFile lock(LockFileOf(device));
        if (lock.fileName().size() > 0 && lock.open(QIODevice::ReadOnly)) {
            // The number may be padded with blanks: "      1234" is trimmed to 1234. Text that is
            // no number gives 0, which the test below rejects.
            const qint64 pid = lock.readLine(64).trimmed().toLongLong();
            QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
            // The comm entry exists only while the process lives, so a lock file left behind by a
            // finished program does not count as a holder.
            if (pid > 0 && comm.open(QIODevice::ReadOnly)) {
                f.cause = OpenFailure::Cause::HeldByProgram;
                f.pid = pid;
                f.program = QString::fromLocal8Bit(comm.readAll().trimmed());
                return f;
            }
        }
        // errno says something only after access() has failed, hence the order of the two tests.
        if (::access(QFile::encodeName(device).constData(), R_OK | W_OK) != 0 && errno == EACCES) {
            f.cause = OpenFailure::Cause::NoPermission;
            f.group = GroupOf(device);
            f.user = UserName();
            return f;
        }
        // Readable and writable, no lock: another program opened it exclusively.
        f.cause = OpenFailure::Cause::HeldByProgram;
        return f;
    }
    default:
        f.cause = OpenFailure::Cause::Other;
        f.detail = errorString;
        return f;
    }
}

OpenFailure NetworkConnecting(int port, const QString &endpoint)
{
    OpenFailure f;
    f.cause = OpenFailure::Cause::Connecting;
    f.port = port;
    f.device = endpoint;
    return f;
}

OpenFailure NetworkUnreachable(int port, const QString &endpoint, const QString &why)
{
    OpenFailure f;
    f.cause = OpenFailure::Cause::Unreachable;
    f.port = port;
    f.device = endpoint;
    f.detail = why;
    return f;
}

QString OpenFailureText(const OpenFailure &f)
{
    // Port 0: a port named by its device path (SerialLink::setDevicePath).
    const QString com = f.port > 0 ? QStringLiteral("COM%1").arg(f.port) : QStringLiteral("该串口");
    // With a description and a device the text reads "description（device）"; with only one of them,
    // that one stands alone.
    QString what = f.device;
    if (!f.description.isEmpty())
        what = f.device.isEmpty() ? f.description : QStringLiteral("%1（%2）").arg(f.description, f.device);
    switch (f.cause) {
    case OpenFailure::Cause::None:
        return {};
    case OpenFailure::Cause::NotAttached:
        if (what.isEmpty())
            return QStringLiteral("现在没有设备作为 %1 连接在电脑上。").arg(com);
        return QStringLiteral("%1 对应的设备 %2 现在没有连接：请插上该设备。").arg(com, what);
    case OpenFailure::Cause::NoPermission:
        // arg() fills every occurrence of a marker, so the one group value serves both the
        // explanation and the command.
        return QStringLiteral("没有权限打开 %1 的设备 %2：它属于用户组 %3，请把用户 %4 加入该组"
                              "（sudo usermod -aG %3 %4），然后注销并重新登录。")
            .arg(com, what, f.group.isEmpty() ? QStringLiteral("dialout") : f.group, f.user);
    case OpenFailure::Cause::HeldByProgram:
        // pid is 0 when no lock file led to a running process; the general sentence below is used
        // then.
        if (f.pid > 0)
            return QStringLiteral("%1 的设备 %2 正被程序 %3（进程号 %4）使用，请先关闭该程序。")
                .arg(com, what, f.program)
                .arg(f.pid);
        return QStringLiteral("%1 的设备 %2 正被另一个程序使用，请先关闭该程序。").arg(com, what);
    case OpenFailure::Cause::Other:
        return QStringLiteral("%1 的设备 %2 无法打开：%3").arg(com, what, f.detail);
    case OpenFailure::Cause::Connecting:
        if (f.port == 0)
            return QStringLiteral("网络端口 %1 正在连接，连上后自动打开。").arg(f.device);
        return QStringLiteral("%1 是网络端口 %2，正在连接，连上后自动打开。").arg(com, f.device);
    case OpenFailure::Cause::Unreachable:
        if (f.port == 0)
            return QStringLiteral("网络端口 %1 连不上：%2。程序会自动重试。").arg(f.device, f.detail);
        return QStringLiteral("%1 的网络端口 %2 连不上：%3。程序会自动重试。").arg(com, f.device, f.detail);
    }
    // Each case above returns, so only a value outside the enumeration gets here.
    return {};
}
