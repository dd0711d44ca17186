/*
 * Finds what a COM number stands for and gives numbers to serial adapters that have none. Refresh
 * loads the number table, merges the links and nodes of the device folder into one record per
 * device, and saves the new numbers. Resolve and Holder then work from that table but look at
 * links and nodes on disk when called, so Refresh has to run first for remembered numbers and
 * descriptions to be known. Trace records how a resolved port was reached and what stood there;
 * SameDevice compares two such records to tell a returning device from a different one.
 */
#include "link/PortMap.h"

#include "link/Endpoint.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QSerialPortInfo>

#include <algorithm>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

namespace {

const QString kSystemRoot = QStringLiteral("/dev");
// How long a USB serial device may go without its udev links before it is
// remembered under its bare name.
constexpr int kUnnamedGraceMs = 3000;

// Qt gives an empty string when the path or the target of its link does not exist; callers take
// empty to mean that the device is absent.
QString Canonical(const QString &path) { return QFileInfo(path).canonicalFilePath(); }

bool IsBuiltInName(const QString &devicePath)
{
    // Only digits may follow, so ttyS0 matches while ttyAMA0 and ttyUSB0 do not. Refresh leaves
    // matching names out because those ports get their number from their index, not from the
    // table.
    static const QRegularExpression name(QStringLiteral(R"(^ttyS\d+$)"));
    return name.match(QFileInfo(devicePath).fileName()).hasMatch();
}

// The USB device a tty belongs to, found through sysfs; empty when it is not
// on USB or there is no sysfs to ask.
QString UsbDeviceDir(const QString &sysRoot, const QString &devicePath)
{
    if (sysRoot.isEmpty())
        return {};
    // The class entry's "device" link resolves to a place deep in the device tree, often an
    // interface below the USB device, so the search climbs from there.
    QString dir = Canonical(QStringLiteral("%1/class/tty/%2/device").arg(sysRoot, QFileInfo(devicePath).fileName()));
    // The climb ends at the sysfs root; an empty path, from a tty that sysfs does not know, ends
    // it before the first step.
    while (dir.size() > sysRoot.size() + 1) {
        if (QFileInfo::exists(dir + QStringLiteral("/idVendor")))
            return dir;
        dir = QFileInfo(dir).path();
    }
    return {};
}

// "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0" → "FTDI FT232R USB UART A50285BI"
QString DescribeByIdName(const QString &name)
{
    static const QRegularExpression bus(QStringLiteral(R"(^[a-z0-9]+-)"));
    // The port part is optional, so both "-if00-port0" and a plain "-if00" are cut off.
    static const QRegularExpression interface(QStringLiteral(R"(-if[0-9a-fA-F]+(-port\d+)?$)"));
    QString text = name;
    text.remove(bus);
    text.remove(interface);
    text.replace(QLatin1Char('_'), QLatin1Char(' '));
    return text.trimmed();
}

QString DescribeIdentity(const QString &identity)
{
    if (identity.startsWith(QLatin1String("serial/by-id/")))
        return DescribeByIdName(QFileInfo(identity).fileName());
    // A by-path or bare name describes only a place, so it gives no text and the caller picks its
    // own fallback.
    return {};
}

QFileInfoList Entries(const QString &dir, const QStringList &patterns = {})
{
    // QDir::System is needed for device nodes and dangling links to be listed. Without it ttyUSB
    // nodes would go unseen, and a dead ports/COMn link would not count as taken.
    return QDir(dir).entryInfoList(patterns, QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

// The initialisers read members set before them: m_systemRoot needs the cleaned m_root, so that
// "/dev/" equals "/dev", and m_sysRoot needs m_systemRoot. The declaration order in the class must
// stay as it is.
PortMap::PortMap(const QString &dataDir, const QString &deviceRoot, const QString &sysRoot)
    : m_dataDir(dataDir),
      m_root(QDir::cleanPath(deviceRoot)),
      m_systemRoot(m_root == kSystemRoot),
      m_sysRoot(!sysRoot.isEmpty() ? QDir::cleanPath(sysRoot) : m_systemRoot ? QStringLiteral("/sys") : QString())
{
}

QString PortMap::DeviceRoot()
{
    const QString root = qEnvironmentVariable("TQ7140K_DEVICE_ROOT");
    return root.isEmpty() ? kSystemRoot : root;
}

QString PortMap::ShortName(const QString &devicePath)
{
    // The prefix is /dev even under another device folder, because links there may lead to
    // /dev/pts/3, which should read "pts/3". A path outside /dev keeps only its last part.
    const QString prefix = kSystemRoot + QLatin1Char('/');
    return devicePath.startsWith(prefix) ? devicePath.mid(prefix.size()) : QFileInfo(devicePath).fileName();
}

QString PortMap::LinkPath(int port) const
{
    return QDir(m_dataDir).filePath(QStringLiteral("ports/COM%1").arg(port));
}

QString PortMap::AssignmentsPath() const { return QDir(m_dataDir).filePath(PortAssignments::kFileName); }

int PortMap::Refresh()
{
    QStringList problems;
    QString fileProblem;
    // The table is read anew at each call, so a hand edit takes effect at the next Refresh.
    m_assignments = PortAssignments::Load(AssignmentsPath(), &fileProblem);
    const QString unwritable = m_assignments.Unwritable();
    if (!unwritable.isEmpty())
        problems << QStringLiteral("端口号文件 %1 %2；新设备的端口号不写入该文件，下次启动时可能不同。")
                        .arg(AssignmentsPath(), unwritable);
    if (!fileProblem.isEmpty())
        problems << QStringLiteral("端口号文件 %1 有误：%2。这些行不起作用，保持原样。").arg(AssignmentsPath(), fileProblem);
    // Both exits go through here, so m_problem always reflects this call and is emptied when
    // nothing went wrong.
    const auto done = [&](int lookAgainMs) {
        m_problem = problems.join(QLatin1Char('\n'));
        return lookAgainMs;
    };

    struct Found {
        QString byId, byPath, bare;
        QString description;
    };
    // The key is the canonical path, so a by-id link, a by-path link and the node ttyUSB0 itself
    // all fill one record.
    QMap<QString, Found> found; // by the device's own path
    for (const QLatin1String kind : {QLatin1String("by-id"), QLatin1String("by-path")}) {
        for (const QFileInfo &entry : Entries(m_root + QStringLiteral("/serial/") + kind)) {
            const QString device = entry.canonicalFilePath();
            if (device.isEmpty() || IsBuiltInName(device))
                continue;
            Found &f = found[device];
            QString &name = kind == QLatin1String("by-id") ? f.byId : f.byPath;
            // A device may have several links of one kind. Entries come sorted by name and the
            // first wins, so the same set of links gives the same identity at every scan.
            if (name.isEmpty())
                name = QStringLiteral("serial/%1/%2").arg(kind, entry.fileName());
        }
    }
    for (const QFileInfo &entry : Entries(m_root, {QStringLiteral("ttyUSB*"), QStringLiteral("ttyACM*")})) {
        const QString device = entry.canonicalFilePath();
        if (!device.isEmpty() && !entry.isDir())
            found[device].bare = entry.fileName();
    }
    if (m_systemRoot) {
        // Whatever else the system lists as a serial port, with its name.
        for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
            const QString device = Canonical(info.systemLocation());
            if (device.isEmpty() || IsBuiltInName(device))
                continue;
            Found &f = found[device];
            // A device outside /dev gets no bare name here; if it has no link either, its identity
            // stays empty and it is dropped below.
            if (f.bare.isEmpty() && device.startsWith(kSystemRoot + QLatin1Char('/')))
                f.bare = ShortName(device);
            f.description = !info.description().isEmpty() ? info.description() : info.manufacturer();
        }
    }

    m_devices.clear();
    QStringList waiting;
    int lookAgainMs = 0;
    for (auto it = found.cbegin(); it != found.cend(); ++it) {
        const QString &device = it.key();
        const Found &f = it.value();
        SerialDevice d;
        d.path = device;
        // Adapters without a serial number share one by-id name among all of
        // their kind; the socket (by-path) tells them apart.
        const QString usb = UsbDeviceDir(m_sysRoot, device);
        // The "serial" attribute exists only for a USB device that reports one. Where sysfs tells
        // nothing, the flag stays false and the by-id name is used.
        const bool lacksSerialNumber = !usb.isEmpty() && !QFileInfo::exists(usb + QStringLiteral("/serial"));
        // The order is by-id, then by-path, then the bare name. An adapter known to lack a serial
        // number goes by its socket if it has a by-path link, and falls back to by-id only without
        // one.
        if (!f.byId.isEmpty() && !(lacksSerialNumber && !f.byPath.isEmpty()))
            d.identity = f.byId;
        else if (!f.byPath.isEmpty())
            d.identity = f.byPath;
        else if (!f.byId.isEmpty())
            d.identity = f.byId;
        else
            d.identity = f.bare;
        d.description = !f.description.isEmpty() ? f.description : DescribeIdentity(f.byId);
        if (d.identity.isEmpty())
            continue;
        // The control socket shows that udev is running. Without it no links are to be expected,
        // so the bare name is accepted at once.
        if (d.identity == f.bare && !usb.isEmpty()
            && QFileInfo::exists(QStringLiteral("/run/udev/control"))) {
            // udev is about to give it its stable names: wait for them.
            waiting << device;
            // The first lookup creates an invalid timer, which is started once. Later calls find
            // it running, so the grace time spans several Refresh calls.
            QElapsedTimer &since = m_unnamedSince[device];
            if (!since.isValid())
                since.start();
            if (since.elapsed() < kUnnamedGraceMs) {
                // With 1000 ms gone this asks for 3000 - 1000 + 100 = 2100 ms, so the next look
                // falls after the grace time. The longest wait among the devices is returned.
                lookAgainMs = std::max<int>(lookAgainMs, kUnnamedGraceMs - int(since.elapsed()) + 100);
                // The device stays out of m_devices for now, so no number is tied to a name that
                // may soon be replaced.
                continue;
            }
        }
        m_devices << d;
    }
    // Timers go once a device has left or got its stable name, so plugging it in again starts a
    // new wait. A device past its grace time is still in `waiting`; its timer stays, or the wait
    // would begin over.
    for (auto it = m_unnamedSince.begin(); it != m_unnamedSince.end();)
        it = waiting.contains(it.key()) ? std::next(it) : m_unnamedSince.erase(it);

    // Devices seen for the first time take numbers in the order of their
    // names (ttyUSB0 before ttyUSB1).
    QList<SerialDevice> fresh;
    for (const SerialDevice &d : std::as_const(m_devices))
        if (m_assignments.NumberOf(d.identity) == 0)
            fresh << d;
    if (fresh.isEmpty())
        return done(lookAgainMs);
    QCollator order;
    // Numeric comparison puts ttyUSB2 before ttyUSB10, which plain text order would not.
    order.setNumericMode(true);
    std::sort(fresh.begin(), fresh.end(),
              [&order](const SerialDevice &a, const SerialDevice &b) { return order.compare(a.path, b.path) < 0; });
    std::set<int> taken = TakenNumbers();
    // Each number given joins `taken` before the next device is served. A 0, returned when the
    // range is used up, blocks nothing since numbers start at 3.
    for (const SerialDevice &d : std::as_const(fresh))
        taken.insert(m_assignments.Assign(d.identity, taken));
    if (!unwritable.isEmpty()) {
        // Said above; the numbers hold for this run only.
    } else if (!QDir().mkpath(m_dataDir)) {
        problems << QStringLiteral("无法建立目录 %1，新设备的端口号未能写入端口号文件，下次启动时可能不同。").arg(m_dataDir);
    } else if (const QString failure = m_assignments.Save(AssignmentsPath()); !failure.isEmpty()) {
        problems << QStringLiteral("新设备的端口号未能写入端口号文件 %1（%2），下次启动时可能不同。")
                        .arg(AssignmentsPath(), failure);
    }
    return done(lookAgainMs);
}

bool PortMap::IsBuiltIn(int index) const
{
    // Callers pass the port number less one, so port 0 arrives here as -1.
    if (index < 0)
        return false;
    const QString device = QStringLiteral("%1/ttyS%2").arg(m_root).arg(index);
    if (!m_systemRoot)
        return !Canonical(device).isEmpty();
    // The kernel lists ttyS0… for ports that may not exist; sysfs tells the
    // UART type, 0 where there is none.
    QFile type(QStringLiteral("/sys/class/tty/ttyS%1/type").arg(index));
    if (!QFileInfo::exists(device) || !type.open(QIODevice::ReadOnly))
        return false;
    // Text that is no number also converts to 0 and so counts as no port.
    const int kind = type.readAll().trimmed().toInt();
    return kind != 0;
}

QString PortMap::DescriptionOf(const QString &devicePath) const
{
    // The match is on the canonical path and covers only the devices kept by the last Refresh.
    for (const SerialDevice &d : m_devices)
        if (d.path == devicePath)
            return d.description;
    return {};
}

PortTarget PortMap::Resolve(int port) const
{
    PortTarget t;
    const QString link = LinkPath(port);
    const QFileInfo linkInfo(link);
    // exists() follows the link and is false for a dangling one, so isSymLink() is asked too: a
    // link whose device is gone still claims its number and hides what is remembered under it.
    if (linkInfo.isSymLink() || linkInfo.exists()) {
        t.source = PortTarget::Source::Link;
        t.key = link;
        const QString device = linkInfo.canonicalFilePath();
        t.present = !device.isEmpty();
        t.path = t.present ? device : link;
        t.description = t.present ? DescriptionOf(device) : QString();
        if (t.description.isEmpty())
            t.description = QStringLiteral("ports/COM%1").arg(port);
        return t;
    }
    if (const QString where = m_assignments.EndpointOf(port); !where.isEmpty()) {
        t.source = PortTarget::Source::Network;
        t.key = t.path = where;
        // Nothing is contacted here; an endpoint counts as present because there is no node whose
        // absence could be seen.
        t.present = true;
        if (const auto e = endpoint::Parse(where))
            t.description = endpoint::Description(*e);
        return t;
    }
    const QString identity = m_assignments.IdentityOf(port);
    if (!identity.isEmpty()) {
        t.source = PortTarget::Source::Remembered;
        t.key = identity;
        // The identity is relative to the device folder; the link is followed now, so an adapter
        // that moved from ttyUSB0 to ttyUSB1 is still found.
        const QString at = m_root + QLatin1Char('/') + identity;
        const QString device = Canonical(at);
        t.present = !device.isEmpty();
        t.path = t.present ? device : at;
        t.description = t.present ? DescriptionOf(device) : QString();
        if (t.description.isEmpty())
            t.description = DescribeIdentity(identity);
        if (t.description.isEmpty() && !t.present)
            t.description = identity; // an absent adapter is named by what it is remembered as
        return t;
    }
    // COM1 is ttyS0, hence the index is one less than the number.
    if (IsBuiltIn(port - 1)) {
        t.source = PortTarget::Source::BuiltIn;
        t.key = QStringLiteral("%1/ttyS%2").arg(m_root).arg(port - 1);
        const QString device = Canonical(t.key);
        t.path = device.isEmpty() ? t.key : device;
        t.present = true;
        t.description = DescriptionOf(t.path);
    }
    return t;
}

PortTarget PortMap::ResolvePath(const QString &devicePath) const
{
    PortTarget t;
    t.source = PortTarget::Source::Link;
    // The key keeps the path as given, not its target, so Trace can later stamp the link itself.
    t.key = devicePath;
    const QString device = Canonical(devicePath);
    t.present = !device.isEmpty();
    t.path = t.present ? device : devicePath;
    t.description = t.present ? DescriptionOf(device) : QString();
    return t;
}

QString PortMap::Label(int port) const
{
    const PortTarget t = Resolve(port);
    // Absent devices get no label, which keeps them apart from a present device without a
    // description.
    if (!t.present)
        return {};
    if (t.source == PortTarget::Source::Network)
        return QStringLiteral("COM%1  %2").arg(port).arg(t.description);
    const QString device = ShortName(t.path);
    if (t.description.isEmpty())
        return QStringLiteral("COM%1  %2").arg(port).arg(device);
    return QStringLiteral("COM%1  %2 (%3)").arg(port).arg(t.description, device);
}

std::set<int> PortMap::TakenNumbers() const
{
    std::set<int> taken;
    static const QRegularExpression entry(QStringLiteral(R"(^COM(\d{1,3})$)"));
    // Dangling links count here, even dead terminal links that Holder treats as free: an adapter
    // given such a number would be hidden by the link in Resolve.
    for (const QFileInfo &info : Entries(QDir(m_dataDir).filePath(QStringLiteral("ports")))) {
        const QRegularExpressionMatch m = entry.match(info.fileName());
        if (m.hasMatch())
            taken.insert(m.captured(1).toInt());
    }
    for (auto it = m_assignments.Numbers().cbegin(); it != m_assignments.Numbers().cend(); ++it)
        taken.insert(it.key());
    for (auto it = m_assignments.Endpoints().cbegin(); it != m_assignments.Endpoints().cend(); ++it)
        taken.insert(it.key());
    static const QRegularExpression builtIn(QStringLiteral(R"(^ttyS(\d+)$)"));
    const QString where = m_systemRoot ? QStringLiteral("/sys/class/tty") : m_root;
    for (const QFileInfo &info : Entries(where, {QStringLiteral("ttyS*")})) {
        const QRegularExpressionMatch m = builtIn.match(info.fileName());
        // Only ports that really exist block a number: a real ttyS2 takes 3, while a listed ttyS3
        // without a UART leaves 4 free.
        if (m.hasMatch() && IsBuiltIn(m.captured(1).toInt()))
            taken.insert(m.captured(1).toInt() + 1);
    }
    return taken;
}

bool PortMap::IsDeadTerminalLink(int port) const
{
    const QFileInfo link(LinkPath(port));
    // A dangling link to anything but a terminal, such as an unplugged adapter, does not match and
    // goes on holding its number.
    return link.isSymLink() && link.symLinkTarget().startsWith(QLatin1String("/dev/pts/")) && !link.exists();
}

QString PortMap::Holder(int port) const
{
    const QFileInfo link(LinkPath(port));
    // The checks follow the order of Resolve, so the holder named is the one that decides the
    // number, except that a dead terminal link is passed over.
    if ((link.isSymLink() || link.exists()) && !IsDeadTerminalLink(port))
        return link.isSymLink() ? QStringLiteral("%1 -> %2").arg(link.filePath(), link.symLinkTarget()) : link.filePath();
    if (const QString where = m_assignments.EndpointOf(port); !where.isEmpty())
        return QStringLiteral("the network port %1, in %2").arg(where, AssignmentsPath());
    const QString identity = m_assignments.IdentityOf(port);
    if (!identity.isEmpty())
        return QStringLiteral("the adapter %1, remembered in %2").arg(identity, AssignmentsPath());
    if (IsBuiltIn(port - 1))
        return QStringLiteral("the built-in port %1/ttyS%2").arg(m_root).arg(port - 1);
    return {};
}

int PortMap::FirstFree() const
{
    for (int port = PortAssignments::kFirstAssigned; port <= PortAssignments::kLastPort; ++port)
        if (Holder(port).isEmpty())
            return port;
    return 0;
}

FileStamp PortMap::StampOf(const QString &path, bool followLinks)
{
    FileStamp stamp;
#ifndef Q_OS_WIN
    // lstat describes the link itself, stat what it leads to. If the call fails, the stamp keeps
    // its defaults with exists false.
    struct stat st {};
    const QByteArray name = QFile::encodeName(path);
    if (path.isEmpty() || (followLinks ? ::stat(name.constData(), &st) : ::lstat(name.constData(), &st)) != 0)
        return stamp;
    stamp.exists = true;
    stamp.dev = st.st_dev;
    stamp.ino = st.st_ino;
    stamp.rdev = st.st_rdev;
    // The change time tells a remade entry from the old one even when the file system gives it the
    // same inode number.
    stamp.ctimeSec = st.st_ctim.tv_sec;
    stamp.ctimeNsec = st.st_ctim.tv_nsec;
#else
    Q_UNUSED(followLinks);
    stamp.exists = QFileInfo::exists(path);
#endif
    return stamp;
}

DeviceTrace PortMap::Trace(const PortTarget &target, bool opened) const
{
    DeviceTrace trace;
    trace.target = target;
    trace.opened = opened;
    switch (target.source) {
    case PortTarget::Source::Link:
    case PortTarget::Source::BuiltIn:
        // The link is not followed, so the stamp changes when the entry is made anew, not when its
        // target is.
        trace.route = StampOf(target.key, false);
        break;
    case PortTarget::Source::Remembered:
        // A remembered key is relative to the device folder, unlike the full paths of the cases
        // above.
        trace.route = StampOf(m_root + QLatin1Char('/') + target.key, false);
        break;
    case PortTarget::Source::None:
    case PortTarget::Source::Network:
        break;
    }
    if (!target.present || target.source == PortTarget::Source::Network)
        return trace;
    // Here links are followed, so this stamp describes the node that gets opened.
    trace.node = StampOf(target.path, true);
    if (const QString usb = UsbDeviceDir(m_sysRoot, target.path); !usb.isEmpty()) {
        const auto read = [&usb](const char *name) {
            QFile file(usb + QLatin1Char('/') + QLatin1String(name));
            // An attribute that cannot be read becomes an empty part, so an adapter without a
            // serial number gives "0403:6001:".
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.read(256)).trimmed() : QString();
        };
        trace.hardware = QStringLiteral("%1:%2:%3").arg(read("idVendor"), read("idProduct"), read("serial"));
    }
    // The names are collected in sorted order, so SameDevice can compare the two lists directly.
    for (const QFileInfo &entry : Entries(m_root + QStringLiteral("/serial/by-id")))
        if (entry.canonicalFilePath() == target.path)
            trace.byId << QStringLiteral("serial/by-id/") + entry.fileName();
    return trace;
}

bool PortMap::SameDevice(const DeviceTrace &before, const DeviceTrace &now)
{
    using Source = PortTarget::Source;
    // The tests run from the strongest evidence to the weakest and the first that decides ends the
    // comparison, so their order matters.
    if (!now.target.present)
        return false;
    if (before.target.source == Source::None)
        return true; // nothing stood for the number: what does now is the port chosen
    // A device found by another way or under another name is refused, even if it is the same
    // hardware.
    if (now.target.source != before.target.source || now.target.key != before.target.key)
        return false;
    if (before.target.source == Source::BuiltIn)
        return true; // the machine's own port
    // Two stamps of missing nodes would compare equal, so the earlier node must have existed.
    if (before.opened && before.node.exists && now.node == before.node)
        return true; // the device node never went away
    // Once the USB identity is known it decides alone: "0403:6001:A50285BI" is accepted again as
    // ttyUSB1 after ttyUSB0, and another serial number is refused.
    if (!before.hardware.isEmpty())
        return now.hardware == before.hardware;
    // This is reached only without a USB identity. Equal names do not settle it; the route below
    // still has to.
    if (!before.byId.isEmpty() && now.byId != before.byId)
        return false;
    if (now.route != before.route)
        return true; // the name was made anew: its keeper says the device is back
    // An unchanged name leading to a new node: a device that was open has
    // gone for good. One never seen is taken, but not a terminal behind an
    // old link, whose number now belongs to another terminal.
    return !before.opened && !now.target.path.startsWith(QLatin1String("/dev/pts/"));
}
