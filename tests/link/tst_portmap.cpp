// Port numbers for serial devices without a window: the assignments file, the
// order in which a number is resolved, numbers for new devices, what keeps a
// simulator off a number, and the words for a failed open. Devices are fake
// adapters: links in a temporary device folder to real pseudo-terminals.

#include <QtTest>
#include <QCollator>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "link/OpenFailure.h"
#include "link/PortAssignments.h"
#include "link/PortMap.h"
#include "support/TestSupport.h"

using testsupport::PtyPair;

namespace {

QString Numbers(const PortAssignments &table)
{
    QStringList parts;
    for (auto it = table.Numbers().cbegin(); it != table.Numbers().cend(); ++it)
        parts << QStringLiteral("%1=%2").arg(it.key()).arg(it.value());
    return parts.join(QLatin1Char(';'));
}

void Link(const QString &target, const QString &link)
{
    QDir().mkpath(QFileInfo(link).path());
    QFile::remove(link);
    QVERIFY(QFile::link(target, link));
}

// A device folder and a data folder in temporary folders.
struct Folders {
    QTemporaryDir root, data;
    QString byId(const QString &name) const { return root.filePath(QStringLiteral("serial/by-id/") + name); }
    QString byPath(const QString &name) const { return root.filePath(QStringLiteral("serial/by-path/") + name); }
    QString ports(int n) const { return data.filePath(QStringLiteral("ports/COM%1").arg(n)); }
    QByteArray file() const
    {
        QFile f(data.filePath(PortAssignments::kFileName));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

} // namespace

class tst_portmap : public QObject {
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void assignTakesTheLowestFreeNumberFromThree();
    void fileKeepsWhatAPersonWrote();
    void unreadableFileIsAProblemNotACrash();

    void newDevicesGetNumbersInNameOrder();
    void resolveOrder();
    void adapterWithoutSerialNumberByItsSocket();
    void holderAndFirstFree();

    void openFailureText_data();
    void openFailureText();
};

void tst_portmap::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("numbers");
    QTest::addColumn<int>("problems");
    QTest::newRow("empty") << "" << "" << 0;
    QTest::newRow("two adapters") << "COM3  serial/by-id/a\nCOM4 serial/by-path/b\n"
                                  << "3=serial/by-id/a;4=serial/by-path/b" << 0;
    QTest::newRow("comments, blanks, tabs, CR LF") << "# mine\n\n  COM5\tserial/by-id/x  \r\n"
                                                   << "5=serial/by-id/x" << 0;
    QTest::newRow("lower case") << "com7 ttyAMA0" << "7=ttyAMA0" << 0;
    QTest::newRow("refused lines") << "COM0 a\nCOM256 b\nCOMx c\nCOM3 /dev/ttyUSB0\nCOM4 serial/../x\nCOM5\n"
                                   << "" << 6;
    QTest::newRow("first of two wins") << "COM3 a\nCOM3 b\nCOM4 a\nCOM5 c" << "3=a;5=c" << 2;
}

void tst_portmap::parse()
{
    QFETCH(QString, text);
    QFETCH(QString, numbers);
    QFETCH(int, problems);
    QStringList told;
    const PortAssignments table = PortAssignments::Parse(text, &told);
    QCOMPARE(Numbers(table), numbers);
    QCOMPARE(told.size(), problems);
}

void tst_portmap::assignTakesTheLowestFreeNumberFromThree()
{
    PortAssignments table = PortAssignments::Parse(QStringLiteral("COM4 serial/by-id/x\n"));
    QCOMPARE(table.Assign(QStringLiteral("serial/by-id/a"), {}), 3);
    QCOMPARE(table.Assign(QStringLiteral("serial/by-id/b"), {5, 6, 8}), 7);
    QCOMPARE(table.Assign(QStringLiteral("serial/by-id/c"), {5, 6, 8}), 9);
    QCOMPARE(table.Assign(QStringLiteral("serial/by-id/x"), {}), 4); // kept for good
    QCOMPARE(table.Assign(QStringLiteral("/dev/ttyUSB0"), {}), 0);
    std::set<int> all;
    for (int n = 1; n <= 255; ++n)
        all.insert(n);
    QCOMPARE(table.Assign(QStringLiteral("serial/by-id/d"), all), 0);
}

void tst_portmap::fileKeepsWhatAPersonWrote()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(PortAssignments::kFileName);
    const QByteArray mine = "# the lab's adapters\nCOM3 serial/by-id/usb-A\nthis is no line\n";
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(mine);
    }
    QString problem;
    PortAssignments table = PortAssignments::Load(path, &problem);
    QVERIFY2(problem.contains(QStringLiteral("第 3 行")), qPrintable(problem));
    QCOMPARE(table.Assign(QStringLiteral("serial/by-id/usb-B"), {}), 4);
    QCOMPARE(table.Save(path), QString());
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), mine + "COM4  serial/by-id/usb-B\n");
    QCOMPARE(Numbers(PortAssignments::Load(path)), QStringLiteral("3=serial/by-id/usb-A;4=serial/by-id/usb-B"));

    // A new file explains itself.
    const QString fresh = dir.filePath(QStringLiteral("new.txt"));
    PortAssignments empty;
    empty.Assign(QStringLiteral("serial/by-id/usb-C"), {});
    QCOMPARE(empty.Save(fresh), QString());
    QFile g(fresh);
    QVERIFY(g.open(QIODevice::ReadOnly));
    const QByteArray text = g.readAll();
    QVERIFY(text.startsWith("# "));
    QVERIFY(text.endsWith("\nCOM3  serial/by-id/usb-C\n"));
}

void tst_portmap::unreadableFileIsAProblemNotACrash()
{
    Folders f;
    // A folder where the file should be cannot be read or replaced, even by root.
    QVERIFY(QDir(f.data.path()).mkdir(PortAssignments::kFileName));
    PtyPair a;
    Link(a.slavePath(), f.byId(QStringLiteral("usb-A-if00-port0")));
    PortMap map(f.data.path(), f.root.path());
    map.Refresh();
    QVERIFY(!map.Problem().isEmpty());
    // The number holds for this run all the same.
    QCOMPARE(map.Resolve(3).path, a.slavePath());
}

void tst_portmap::newDevicesGetNumbersInNameOrder()
{
    Folders f;
    PtyPair a, b;
    // Linked in the opposite order of their terminal names.
    const bool aFirst = QCollator().compare(a.slavePath(), b.slavePath()) < 0;
    Link((aFirst ? b : a).slavePath(), f.byId(QStringLiteral("usb-Later-if00-port0")));
    Link((aFirst ? a : b).slavePath(), f.byId(QStringLiteral("usb-Earlier-if00-port0")));
    PortMap map(f.data.path(), f.root.path());
    QCOMPARE(map.Refresh(), 0);
    QCOMPARE(map.Assignments().IdentityOf(3), QStringLiteral("serial/by-id/usb-Earlier-if00-port0"));
    QCOMPARE(map.Assignments().IdentityOf(4), QStringLiteral("serial/by-id/usb-Later-if00-port0"));
    QVERIFY(f.file().contains("COM3  serial/by-id/usb-Earlier-if00-port0\nCOM4  serial/by-id/usb-Later-if00-port0\n"));
    // Another program reading the file later sees the same numbers.
    PortMap again(f.data.path(), f.root.path());
    again.Refresh();
    QCOMPARE(again.Resolve(4).path, (aFirst ? b : a).slavePath());
}

void tst_portmap::resolveOrder()
{
    Folders f;
    PtyPair uart, adapter, linked, other;
    // ttyS2 is a real port here: COM3 is the machine's.
    Link(uart.slavePath(), f.root.filePath(QStringLiteral("ttyS2")));
    Link(adapter.slavePath(), f.byId(QStringLiteral("usb-TQ_Test_Adapter_SN7-if00-port0")));
    // A ports/ entry, even one leading nowhere, holds its number.
    Link(f.data.filePath(QStringLiteral("nowhere")), f.ports(4));
    PortMap map(f.data.path(), f.root.path());
    map.Refresh();
    QCOMPARE(map.TakenNumbers(), (std::set<int>{3, 4, 5}));

    const PortTarget builtIn = map.Resolve(3);
    QCOMPARE(builtIn.source, PortTarget::Source::BuiltIn);
    QCOMPARE(builtIn.path, uart.slavePath());
    const PortTarget remembered = map.Resolve(5);
    QCOMPARE(remembered.source, PortTarget::Source::Remembered);
    QCOMPARE(remembered.key, QStringLiteral("serial/by-id/usb-TQ_Test_Adapter_SN7-if00-port0"));
    QCOMPARE(remembered.path, adapter.slavePath());
    QCOMPARE(map.Label(5), QStringLiteral("COM5  TQ Test Adapter SN7 (%1)").arg(PortMap::ShortName(adapter.slavePath())));
    const PortTarget dangling = map.Resolve(4);
    QCOMPARE(dangling.source, PortTarget::Source::Link);
    QVERIFY(!dangling.present);
    QCOMPARE(map.Label(4), QString()); // absent numbers stay plain
    QCOMPARE(map.Resolve(9).source, PortTarget::Source::None);
    QCOMPARE(map.Resolve(9).path, QString());
    QCOMPARE(map.Label(9), QString());

    // A ports/ entry wins over the remembered adapter and the real port.
    Link(linked.slavePath(), f.ports(5));
    Link(other.slavePath(), f.ports(3));
    QCOMPARE(map.Resolve(5).source, PortTarget::Source::Link);
    QCOMPARE(map.Resolve(5).path, linked.slavePath());
    QCOMPARE(map.Label(5), QStringLiteral("COM5  ports/COM5 (%1)").arg(PortMap::ShortName(linked.slavePath())));
    QCOMPARE(map.Resolve(3).path, other.slavePath());

    // Pulled out: the number stays the adapter's, with nothing behind it.
    QVERIFY(QFile::remove(f.ports(5)));
    QVERIFY(QFile::remove(f.byId(QStringLiteral("usb-TQ_Test_Adapter_SN7-if00-port0"))));
    map.Refresh();
    QCOMPARE(map.Resolve(5).source, PortTarget::Source::Remembered);
    QVERIFY(!map.Resolve(5).present);
    QCOMPARE(map.Label(5), QString());
}

void tst_portmap::adapterWithoutSerialNumberByItsSocket()
{
    Folders f;
    PtyPair a;
    Link(a.slavePath(), f.byPath(QStringLiteral("pci-0000:00:14.0-usb-0:2:1.0-port0")));
    PortMap map(f.data.path(), f.root.path());
    map.Refresh();
    QCOMPARE(map.Assignments().IdentityOf(3), QStringLiteral("serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0"));
    QCOMPARE(map.Label(3), QStringLiteral("COM3  %1").arg(PortMap::ShortName(a.slavePath())));
}

void tst_portmap::holderAndFirstFree()
{
    Folders f;
    PtyPair adapter, sim;
    Link(adapter.slavePath(), f.byId(QStringLiteral("usb-A-if00-port0")));
    PortMap map(f.data.path(), f.root.path());
    map.Refresh(); // the adapter: COM3
    Link(sim.slavePath(), f.ports(4));                          // a simulator running
    Link(QStringLiteral("/dev/pts/987654"), f.ports(5));        // a simulator killed
    Link(f.data.filePath(QStringLiteral("ttyUSB9")), f.ports(6)); // an expert's link, device away
    QVERIFY(map.Holder(3).contains(QStringLiteral("serial/by-id/usb-A-if00-port0")));
    QVERIFY(map.Holder(4).contains(sim.slavePath()));
    QVERIFY(map.IsDeadTerminalLink(5));
    QCOMPARE(map.Holder(5), QString());
    QVERIFY(!map.Holder(6).isEmpty());
    QCOMPARE(map.Holder(7), QString());
    QCOMPARE(map.FirstFree(), 5);
}

void tst_portmap::openFailureText_data()
{
    QTest::addColumn<int>("cause");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("group");
    QTest::addColumn<qint64>("pid");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("expected");
    using C = OpenFailure::Cause;
    QTest::newRow("nothing as that number") << int(C::NotAttached) << "" << "" << qint64(0) << ""
                                            << "现在没有设备作为 COM7 连接在电脑上。";
    QTest::newRow("adapter not attached")
        << int(C::NotAttached) << "/dev/serial/by-id/usb-A" << "" << qint64(0) << ""
        << "COM7 对应的设备 /dev/serial/by-id/usb-A 现在没有连接：请插上该设备。";
    QTest::newRow("no permission")
        << int(C::NoPermission) << "/dev/ttyUSB0" << "dialout" << qint64(0) << ""
        << "没有权限打开 COM7 的设备 /dev/ttyUSB0：它属于用户组 dialout，请把用户 op 加入该组"
           "（sudo usermod -aG dialout op），然后注销并重新登录。";
    QTest::newRow("held, lock file tells") << int(C::HeldByProgram) << "/dev/ttyUSB0" << "" << qint64(4321)
                                           << "minicom"
                                           << "COM7 的设备 /dev/ttyUSB0 正被程序 minicom（进程号 4321）使用，请先关闭该程序。";
    QTest::newRow("held, no lock file") << int(C::HeldByProgram) << "/dev/ttyUSB0" << "" << qint64(0) << ""
                                        << "COM7 的设备 /dev/ttyUSB0 正被另一个程序使用，请先关闭该程序。";
}

void tst_portmap::openFailureText()
{
    QFETCH(int, cause);
    QFETCH(QString, device);
    QFETCH(QString, group);
    QFETCH(qint64, pid);
    QFETCH(QString, program);
    QFETCH(QString, expected);
    OpenFailure f;
    f.cause = static_cast<OpenFailure::Cause>(cause);
    f.port = 7;
    f.device = device;
    f.group = group;
    f.user = QStringLiteral("op");
    f.pid = pid;
    f.program = program;
    QCOMPARE(OpenFailureText(f), expected);
}

QTEST_GUILESS_MAIN(tst_portmap)
#include "tst_portmap.moc"
