// Port numbers for serial devices without a window: the assignments file, the
// order in which a number is resolved, numbers for new devices, what keeps a
// simulator off a number, and the words for a failed open. Devices are fake
// adapters: links in a temporary device folder to real pseudo-terminals.

#include <QtTest>
#include <QCollator>
#include <QDir>
#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>

#include "link/OpenFailure.h"
#include "link/PortAssignments.h"
#include "link/PortMap.h"
#include "support/TestSupport.h"

using testsupport::PtyPair;

// Test-table columns carry their values as Qt metatypes, and sameDevice_data() has two columns of
// DeviceTrace. The macro specialises a Qt template, so it has to stand at global scope, outside
// the unnamed namespace below and ahead of the first use.
Q_DECLARE_METATYPE(DeviceTrace)

namespace {

// Flattens a table to one string, such as "3=serial/by-id/a;4=serial/by-path/b", so that one
// comparison checks numbers and identities together. The expected strings rely on the container
// running through its numbers in ascending order; an empty table gives an empty string.
QString Numbers(const PortAssignments &table)
{
    QStringList parts;
    for (auto it = table.Numbers().cbegin(); it != table.Numbers().cend(); ++it)
        parts << QStringLiteral("%1=%2").arg(it.key()).arg(it.value());
    return parts.join(QLatin1Char(';'));
}

// The target need not exist, which is how tests make dangling links. A failed QVERIFY in here only
// leaves this helper: the failure is recorded, but the calling test goes on.
void Link(const QString &target, const QString &link)
{
    QDir().mkpath(QFileInfo(link).path());
    // QFile::link() does not replace an existing name, so the old link goes first. That lets a
    // test point the same socket or number at another device by calling Link() again.
    QFile::remove(link);
    QVERIFY(QFile::link(target, link));
}

// A device folder and a data folder in temporary folders.
struct Folders {
    // `root` plays the device folder and `data` the folder that holds comports.txt and ports/.
    // Both are deleted with the struct, so a PortMap made on them must not outlive it.
    QTemporaryDir root, data;
    QString byId(const QString &name) const { return root.filePath(QStringLiteral("serial/by-id/") + name); }
    QString byPath(const QString &name) const { return root.filePath(QStringLiteral("serial/by-path/") + name); }
    QString ports(int n) const { return data.filePath(QStringLiteral("ports/COM%1").arg(n)); }
    QByteArray file() const
    {
        QFile f(data.filePath(PortAssignments::kFileName));
        // A missing file and an empty one both read as no bytes; a test that has to tell them
        // apart needs another check.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // write() may only have filled QFile's buffer at this point. The bytes reach the disk when `f`
    // closes at the end of the function, before the caller goes on to read them.
    QCOMPARE(f.write(bytes), bytes.size());
}

// A sysfs of USB serial adapters: class/tty/<name>/device leads into the USB
// device's folder, which tells its vendor, product and serial number.
struct FakeSysfs {
    QTemporaryDir dir;
    QString path() const { return dir.path(); }
    // The tty `devicePath` (its file name, as sysfs names ttys) on a USB
    // device of that make; an empty serial is an adapter without one.
    void plug(const QString &devicePath, const QString &usbName, const QByteArray &vendor, const QByteArray &product,
              const QByteArray &serial) const
    {
        // For a terminal /dev/pts/5 and the name "1-2" this builds devices/usb1/1-2/1-2:1.0 and
        // links class/tty/5/device to that last folder. The id files lie one level above the
        // link's target, so a reader has to climb from the interface to the USB device.
        const QString usb = dir.filePath(QStringLiteral("devices/usb1/") + usbName);
        const QString iface = usb + QStringLiteral("/") + usbName + QStringLiteral(":1.0");
        QVERIFY(QDir().mkpath(iface));
        // The newline is part of the file's content, as in a real sysfs. The hardware strings
        // expected further down, such as "1a86:7523:", have none, so the reader must strip it.
        writeFile(usb + QStringLiteral("/idVendor"), vendor + '\n');
        writeFile(usb + QStringLiteral("/idProduct"), product + '\n');
        // An adapter without a serial number has no such file at all, rather than an empty one.
        // Its hardware string then ends in a bare colon.
        if (!serial.isEmpty())
            writeFile(usb + QStringLiteral("/serial"), serial + '\n');
        const QString tty = dir.filePath(QStringLiteral("class/tty/") + QFileInfo(devicePath).fileName());
        QVERIFY(QDir().mkpath(tty));
        Link(iface, tty + QStringLiteral("/device"));
    }
};

// The trace of a device with these parts; `stamp` numbers a file's creation.
FileStamp Stamp(int stamp)
{
    // 0 stands for a file that is not there. Two stamps of the same number are equal in every
    // field set here, and different numbers differ in inode, device number and change time at
    // once.
    FileStamp s;
    s.exists = stamp != 0;
    s.ino = s.rdev = quint64(stamp);
    s.ctimeSec = stamp;
    return s;
}

} // namespace

// Qt Test runs each slot by itself, and once per row where a slot of the same name with _data
// fills a table. The tests share no members: each makes the tables, folders and terminals it
// needs, so they can run singly or in another order.
class tst_portmap : public QObject {
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void assignTakesTheLowestFreeNumberFromThree();
    void fileKeepsWhatAPersonWrote();
    void unreadableFileIsAProblemNotACrash();
    void fileKeepsItsEncodingAndLineEnds_data();
    void fileKeepsItsEncodingAndLineEnds();
    void fileThatWouldChangeIsNotRewritten_data();
    void fileThatWouldChangeIsNotRewritten();

    void newDevicesGetNumbersInNameOrder();
    void resolveOrder();
    void adapterWithoutSerialNumberByItsSocket();
    void holderAndFirstFree();
    void sameDevice_data();
    void sameDevice();
    void anotherAdapterInTheSameSocketIsAnotherDevice();

    void openFailureText_data();
    void openFailureText();
};

// `numbers` is what Numbers() makes of the parsed table; `problems` is how many lines the parser
// complains about. A refused line must not stop the lines after it from being read.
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
    // One reason for each line: a number below the range, one above it, no number at all, an
    // absolute path, a path with "..", and a number with no device after it.
    QTest::newRow("refused lines") << "COM0 a\nCOM256 b\nCOMx c\nCOM3 /dev/ttyUSB0\nCOM4 serial/../x\nCOM5\n"
                                   << "" << 6;
    // A repeat counts on either side. "COM3 b" is refused because COM3 is given, "COM4 a" because
    // `a` already has COM3; COM4 therefore stays free, and "COM5 c" is still taken.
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
    // Only the number of complaints is compared, not their wording, so rewording a message does
    // not touch this test.
    QCOMPARE(told.size(), problems);
}

void tst_portmap::assignTakesTheLowestFreeNumberFromThree()
{
    // COM4 is occupied before the first call, so the search has to step over an entry of the table
    // as well as the numbers passed in.
    PortAssignments table = PortAssignments::Parse(QStringLiteral("COM4 serial/by-id/x\n"));
    QCOMPARE(table.Assign(QStringLiteral("serial/by-id/a"), {}), 3);
    // The second argument holds numbers in use outside the table. From 3 upwards: 3 and 4 are in
    // the table by now, 5 and 6 are passed in as taken, so 7 is the first one free.
    QCOMPARE(table.Assign(QStringLiteral("serial/by-id/b"), {5, 6, 8}), 7);
    // The call before left 7 in the table, and 8 is passed in as taken, which leads to 9.
    QCOMPARE(table.Assign(QStringLiteral("serial/by-id/c"), {5, 6, 8}), 9);
    QCOMPARE(table.Assign(QStringLiteral("serial/by-id/x"), {}), 4); // kept for good
    // An absolute path is no identity the table accepts, and 0 is the answer for "no number
    // given".
    QCOMPARE(table.Assign(QStringLiteral("/dev/ttyUSB0"), {}), 0);
    std::set<int> all;
    for (int n = 1; n <= 255; ++n)
        all.insert(n);
    // With every number from 1 to 255 taken there is nothing left to give. The result is 0 again,
    // not a number past the range.
    QCOMPARE(table.Assign(QStringLiteral("serial/by-id/d"), all), 0);
}

void tst_portmap::fileKeepsWhatAPersonWrote()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(PortAssignments::kFileName);
    const QByteArray mine = "# the lab's adapters\nCOM3 serial/by-id/usb-A\nthis is no line\n";
    {
        // The inner block closes the file, and so flushes it, before Load() opens it by path.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(mine);
    }
    QString problem;
    PortAssignments table = PortAssignments::Load(path, &problem);
    // The faulty line is reported by its number, yet it blocks neither the entries around it nor
    // the later Save().
    QVERIFY2(problem.contains(QStringLiteral("第 3 行")), qPrintable(problem));
    QCOMPARE(table.Assign(QStringLiteral("serial/by-id/usb-B"), {}), 4);
    // Save() returns the text of the problem; an empty string means that it worked.
    QCOMPARE(table.Save(path), QString());
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The person's own lines come back byte for byte, with their single blank and the line that
    // could not be parsed. Only the added line has the two blanks the program writes.
    QCOMPARE(f.readAll(), mine + "COM4  serial/by-id/usb-B\n");
    QCOMPARE(Numbers(PortAssignments::Load(path)), QStringLiteral("3=serial/by-id/usb-A;4=serial/by-id/usb-B"));

    // A new file explains itself.
    const QString fresh = dir.filePath(QStringLiteral("new.txt"));
    PortAssignments empty;
    // An empty table starts at COM3: 1 and 2 are not handed out even when nothing uses them.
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
    // The data folder comes first and the device folder second. Both are plain strings, so
    // swapping them would still compile.
    PortMap map(f.data.path(), f.root.path());
    // Refresh() is what finds the adapter and gives it a number; the test never calls Assign()
    // itself. Here it must do so although the table can be neither loaded nor saved.
    map.Refresh();
    QVERIFY(!map.Problem().isEmpty());
    // The number holds for this run all the same.
    QCOMPARE(map.Resolve(3).path, a.slavePath());
}

// `added` is exactly what one Save() with a new adapter must append to `original`. It is kept
// apart so that the old bytes can be checked by themselves.
void tst_portmap::fileKeepsItsEncodingAndLineEnds_data()
{
    QTest::addColumn<QByteArray>("original");
    QTest::addColumn<QByteArray>("added");
    QStringEncoder gb("GB18030");
    // The comment line is not valid text in UTF-8. encode() returns a lazy object, and the cast to
    // QByteArray is what produces the bytes to concatenate.
    QTest::newRow("GB18030, CR LF") << QByteArray(QByteArray("# ") + QByteArray(gb.encode(QStringLiteral("实验室二号台")))
                                                  + "\r\n" + "COM3  serial/by-id/usb-FTDI_A-if00-port0\r\n")
                                   << QByteArray("COM4  serial/by-id/usb-FTDI_B-if00-port0\r\n");
    // The literal is split after \xBF because a hex escape takes every hex digit that follows, and
    // the C of COM3 is one. The last line lacks its end, so `added` begins with a newline; without
    // it the new entry would run on into the old one.
    QTest::newRow("UTF-8 with a byte order mark, last line without its end")
        << QByteArray("\xEF\xBB\xBF" "COM3  serial/by-id/usb-FTDI_A-if00-port0")
        << QByteArray("\nCOM4  serial/by-id/usb-FTDI_B-if00-port0\n");
    QTest::newRow("mixed ends: a new line takes the first line's")
        << QByteArray("# \xE5\xAE\x9E\xE9\xAA\x8C\r\nCOM3  serial/by-id/usb-FTDI_A-if00-port0\n")
        << QByteArray("COM4  serial/by-id/usb-FTDI_B-if00-port0\r\n");
}

void tst_portmap::fileKeepsItsEncodingAndLineEnds()
{
    QFETCH(QByteArray, original);
    QFETCH(QByteArray, added);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("comports.txt"));
    writeFile(path, original);
    QString problem;
    PortAssignments table = PortAssignments::Load(path, &problem);
    QCOMPARE(problem, QString());
    // An empty string here means that nothing keeps the table from being written back.
    QCOMPARE(table.Unwritable(), QString());
    QCOMPARE(table.NumberOf(QStringLiteral("serial/by-id/usb-FTDI_A-if00-port0")), 3);
    QCOMPARE(table.Assign(QStringLiteral("serial/by-id/usb-FTDI_B-if00-port0"), {}), 4);
    QCOMPARE(table.Save(path), QString());
    // The full comparison below covers this too, but a failure at this line shows that existing
    // bytes were altered, while one only at the next shows a wrong new line.
    QVERIFY(readFile(path).startsWith(original));
    QCOMPARE(readFile(path), original + added);
}

// `five` is the identity expected for COM5 once the file has been dealt with, and `said` is a
// piece of the message the user must get.
void tst_portmap::fileThatWouldChangeIsNotRewritten_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("five");
    QTest::addColumn<QString>("said");
    // The padding alone is as long as the limit, so the line in front of it takes the file over.
    // That line is a good entry, but COM5 is still expected to be empty: an oversized file is not
    // read in part.
    QTest::newRow("too large to be a table")
        << (QByteArray("COM5  serial/by-id/usb-B-if00-port0\n") + QByteArray(PortAssignments::kMaxFileBytes, '#'))
        << "" << "大于";
}

void tst_portmap::fileThatWouldChangeIsNotRewritten()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, five);
    QFETCH(QString, said);
    Folders f;
    writeFile(f.data.filePath(PortAssignments::kFileName), content);
    PtyPair a;
    Link(a.slavePath(), f.byId(QStringLiteral("usb-A-if00-port0")));
    PortMap map(f.data.path(), f.root.path());
    map.Refresh();
    QCOMPARE(map.Assignments().IdentityOf(5), five); // what it holds still counts, when it was read
    QVERIFY2(map.Problem().contains(said), qPrintable(map.Problem()));
    QVERIFY(map.Problem().contains(f.data.filePath(PortAssignments::kFileName)));
    // The new adapter would normally add a line to the file. The size alone has to prevent that,
    // because rewriting from a table that was never filled would lose the content.
    QCOMPARE(f.file(), content); // left as it was
    // The new adapter has its number for this run all the same.
    QCOMPARE(map.Resolve(3).path, a.slavePath());
}

void tst_portmap::newDevicesGetNumbersInNameOrder()
{
    Folders f;
    // "Earlier" goes to the terminal that sorts first, but its link is made last. Numbers given by
    // order of creation would therefore come out the other way round, and the test would notice.
    PtyPair a, b;
    // Linked in the opposite order of their terminal names.
    const bool aFirst = QCollator().compare(a.slavePath(), b.slavePath()) < 0;
    Link((aFirst ? b : a).slavePath(), f.byId(QStringLiteral("usb-Later-if00-port0")));
    Link((aFirst ? a : b).slavePath(), f.byId(QStringLiteral("usb-Earlier-if00-port0")));
    PortMap map(f.data.path(), f.root.path());
    // The result is not a count of the numbers given: two new ones are handed out here and it is
    // still 0.
    QCOMPARE(map.Refresh(), 0);
    QCOMPARE(map.Assignments().IdentityOf(3), QStringLiteral("serial/by-id/usb-Earlier-if00-port0"));
    QCOMPARE(map.Assignments().IdentityOf(4), QStringLiteral("serial/by-id/usb-Later-if00-port0"));
    QVERIFY(f.file().contains("COM3  serial/by-id/usb-Earlier-if00-port0\nCOM4  serial/by-id/usb-Later-if00-port0\n"));
    // Another program reading the file later sees the same numbers.
    PortMap again(f.data.path(), f.root.path());
    // This second map has only the saved file and the same links to go by, so agreement at COM4
    // shows that the numbers come from the file.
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
    // The real port holds 3 and the dangling link holds 4, so the adapter gets 5, the first number
    // left.
    QCOMPARE(map.TakenNumbers(), (std::set<int>{3, 4, 5}));

    const PortTarget builtIn = map.Resolve(3);
    QCOMPARE(builtIn.source, PortTarget::Source::BuiltIn);
    QCOMPARE(builtIn.path, uart.slavePath());
    const PortTarget remembered = map.Resolve(5);
    QCOMPARE(remembered.source, PortTarget::Source::Remembered);
    QCOMPARE(remembered.key, QStringLiteral("serial/by-id/usb-TQ_Test_Adapter_SN7-if00-port0"));
    QCOMPARE(remembered.path, adapter.slavePath());
    // The label turns the identity into words: the "usb-" in front and the "-if00-port0" behind
    // are dropped, and underscores become blanks. The terminal's short name follows in brackets.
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
    // There is no Refresh() after the links were made, so Resolve() has to look into ports/ at the
    // time of the call.
    QCOMPARE(map.Resolve(5).source, PortTarget::Source::Link);
    QCOMPARE(map.Resolve(5).path, linked.slavePath());
    QCOMPARE(map.Label(5), QStringLiteral("COM5  ports/COM5 (%1)").arg(PortMap::ShortName(linked.slavePath())));
    QCOMPARE(map.Resolve(3).path, other.slavePath());

    // Pulled out: the number stays the adapter's, with nothing behind it.
    QVERIFY(QFile::remove(f.ports(5)));
    QVERIFY(QFile::remove(f.byId(QStringLiteral("usb-TQ_Test_Adapter_SN7-if00-port0"))));
    map.Refresh();
    // The entry in the table outlives the device, so the adapter finds its old number when it
    // comes back. Callers have to check `present`, since a source other than None does not mean
    // that something is attached.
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
    // A socket's path says nothing about the make, so the label gives the terminal name alone,
    // without brackets.
    QCOMPARE(map.Label(3), QStringLiteral("COM3  %1").arg(PortMap::ShortName(a.slavePath())));
}

void tst_portmap::holderAndFirstFree()
{
    Folders f;
    PtyPair adapter, sim;
    Link(adapter.slavePath(), f.byId(QStringLiteral("usb-A-if00-port0")));
    PortMap map(f.data.path(), f.root.path());
    map.Refresh(); // the adapter: COM3
    // These three links are made after Refresh(), so Holder() and FirstFree() must see them
    // without another one.
    Link(sim.slavePath(), f.ports(4));                          // a simulator running
    // A pseudo-terminal goes away with the program that made it, so a link to a missing one is a
    // leftover and leaves its number free. The next link also leads nowhere, but to no
    // pseudo-terminal: its device may return, and the number stays held.
    Link(QStringLiteral("/dev/pts/987654"), f.ports(5));        // a simulator killed
    Link(f.data.filePath(QStringLiteral("ttyUSB9")), f.ports(6)); // an expert's link, device away
    QVERIFY(map.Holder(3).contains(QStringLiteral("serial/by-id/usb-A-if00-port0")));
    QVERIFY(map.Holder(4).contains(sim.slavePath()));
    QVERIFY(map.IsDeadTerminalLink(5));
    QCOMPARE(map.Holder(5), QString());
    QVERIFY(!map.Holder(6).isEmpty());
    QCOMPARE(map.Holder(7), QString());
    // From 3 upwards, the adapter holds 3 and the running simulator 4; the dead link does not hold
    // 5, so it can be used again.
    QCOMPARE(map.FirstFree(), 5);
}

void tst_portmap::sameDevice_data()
{
    using Source = PortTarget::Source;
    QTest::addColumn<DeviceTrace>("before");
    QTest::addColumn<DeviceTrace>("now");
    QTest::addColumn<bool>("same");
    // `route` stamps the way to the device, such as the link under ports/, and `node` the device
    // file itself; a node of 0 also makes the target absent. `opened` tells whether the port had
    // been open, which decides how strict the comparison is.
    const auto trace = [](Source source, const QString &key, bool opened, int route, int node,
                          const QString &path = QStringLiteral("/dev/ttyUSB0"), const QString &hardware = {},
                          const QStringList &byId = {}) {
        DeviceTrace t;
        t.target.source = source;
        t.target.key = key;
        t.target.present = node != 0;
        t.target.path = path;
        t.opened = opened;
        t.route = Stamp(route);
        t.node = Stamp(node);
        t.hardware = hardware;
        t.byId = byId;
        return t;
    };
    const QString link = QStringLiteral("/data/ports/COM12");
    const QString pts = QStringLiteral("/dev/pts/7");
    const QString socket = QStringLiteral("serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0");
    const QString byId = QStringLiteral("serial/by-id/usb-FTDI_FT232R_A50285BI-if00-port0");
    const QString ftdi = QStringLiteral("0403:6001:A50285BI");

    // Link and terminal are both new (1 to 3, 2 to 4): whoever made the terminal also renewed the
    // link, so it counts as the same device. In the next row the link kept stamp 1 while the node
    // changed, which means that the number now belongs to some other program's terminal.
    QTest::newRow("terminal back under a link made anew")
        << trace(Source::Link, link, true, 1, 2, pts) << trace(Source::Link, link, false, 3, 4, pts) << true;
    QTest::newRow("terminal number reused under the unchanged link")
        << trace(Source::Link, link, true, 1, 2, pts) << trace(Source::Link, link, false, 1, 4, pts) << false;
    QTest::newRow("the node never went away")
        << trace(Source::Link, link, true, 1, 2, pts) << trace(Source::Link, link, false, 1, 2, pts) << true;
    QTest::newRow("not there") << trace(Source::Link, link, true, 1, 2, pts) << trace(Source::Link, link, false, 3, 0, pts)
                               << false;
    // The path is the same in both traces. The number is now reached by a link instead of the
    // remembered adapter, and for a port that was open this alone makes it another device.
    QTest::newRow("now another port's route")
        << trace(Source::Remembered, byId, true, 1, 2) << trace(Source::Link, link, false, 3, 4) << false;
    // The tty name may change from ttyUSB0 to ttyUSB1: the by-id key and the hardware string
    // identify the adapter, the path does not.
    QTest::newRow("adapter back on another tty")
        << trace(Source::Remembered, byId, true, 1, 2, QStringLiteral("/dev/ttyUSB0"), ftdi, {byId})
        << trace(Source::Remembered, byId, false, 3, 4, QStringLiteral("/dev/ttyUSB1"), ftdi, {byId}) << true;
    QTest::newRow("another make in the same socket")
        << trace(Source::Remembered, socket, true, 1, 2, QStringLiteral("/dev/ttyUSB0"), QStringLiteral("1a86:7523:"))
        << trace(Source::Remembered, socket, false, 3, 4, QStringLiteral("/dev/ttyUSB0"), QStringLiteral("067b:2303:"))
        << false;
    // Vendor and product agree and only the serial numbers A1 and B2 differ, which is enough to
    // tell the two apart even under the same socket key.
    QTest::newRow("another of the same make with a serial number in the socket")
        << trace(Source::Remembered, socket, true, 1, 2, QStringLiteral("/dev/ttyUSB0"), QStringLiteral("0403:6001:A1"))
        << trace(Source::Remembered, socket, false, 3, 4, QStringLiteral("/dev/ttyUSB0"), QStringLiteral("0403:6001:B2"))
        << false;
    QTest::newRow("a link to a tty name now another adapter's")
        << trace(Source::Link, link, true, 1, 2, QStringLiteral("/dev/ttyUSB0"), ftdi)
        << trace(Source::Link, link, false, 1, 4, QStringLiteral("/dev/ttyUSB0"), QStringLiteral("0403:6001:B2"))
        << false;
    // The stamps are those of the first row, which counts as the same device. With no hardware
    // string on either side, the by-id names are the only evidence, and they have nothing in
    // common.
    QTest::newRow("by-id names differ without sysfs")
        << trace(Source::Link, link, true, 1, 2, pts, {}, {byId})
        << trace(Source::Link, link, false, 3, 4, pts, {}, {QStringLiteral("serial/by-id/usb-Other-if00-port0")})
        << false;
    // The machine's own port stays what it is even when its device file was made anew (2 to 4).
    QTest::newRow("built-in port") << trace(Source::BuiltIn, QStringLiteral("/dev/ttyS0"), true, 1, 2)
                                   << trace(Source::BuiltIn, QStringLiteral("/dev/ttyS0"), false, 1, 4) << true;
    // Nothing was open, so there is no earlier device to protect, and the change of source that is
    // refused further up is allowed here.
    QTest::newRow("never opened, nothing stood for it")
        << trace(Source::None, {}, false, 0, 0, {}) << trace(Source::Remembered, byId, false, 3, 4) << true;
    QTest::newRow("never opened, its adapter comes")
        << trace(Source::Remembered, byId, false, 0, 0) << trace(Source::Remembered, byId, false, 3, 4) << true;
    // This row and the next differ only in the path. A tty that appears behind the waiting link is
    // accepted; a pseudo-terminal is not, because its number may have gone to any program.
    QTest::newRow("never opened, a tty behind a link that dangled")
        << trace(Source::Link, link, false, 1, 0) << trace(Source::Link, link, false, 1, 4) << true;
    QTest::newRow("never opened, a terminal behind a link that dangled")
        << trace(Source::Link, link, false, 1, 0, pts) << trace(Source::Link, link, false, 1, 4, pts) << false;
}

void tst_portmap::sameDevice()
{
    QFETCH(DeviceTrace, before);
    QFETCH(DeviceTrace, now);
    QFETCH(bool, same);
    // SameDevice() is static and judges by the two traces alone, so the paths in the rows need not
    // exist on the machine that runs the test.
    QCOMPARE(PortMap::SameDevice(before, now), same);
}

void tst_portmap::anotherAdapterInTheSameSocketIsAnotherDevice()
{
    // Adapters without a serial number, known by their socket; sysfs tells
    // what is plugged in there.
    Folders f;
    FakeSysfs sys;
    PtyPair first, other, sameMake;
    const QString socket = f.byPath(QStringLiteral("pci-0000:00:14.0-usb-0:2:1.0-port0"));
    // `first` and `sameMake` get the same vendor and product and no serial number; `other` differs
    // in both ids. The USB names only keep their folders apart.
    sys.plug(first.slavePath(), QStringLiteral("1-2"), "1a86", "7523", {});
    sys.plug(other.slavePath(), QStringLiteral("1-3"), "067b", "2303", {});
    sys.plug(sameMake.slavePath(), QStringLiteral("1-4"), "1a86", "7523", {});
    Link(first.slavePath(), socket);
    Link(first.slavePath(), f.byId(QStringLiteral("usb-1a86_USB_Serial-if00-port0")));
    PortMap map(f.data.path(), f.root.path(), sys.path());
    map.Refresh();
    // A by-id name exists too, but without a serial number in it two adapters of this make would
    // share it. The socket is therefore what the table remembers.
    QCOMPARE(map.Assignments().IdentityOf(3), QStringLiteral("serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0"));
    // The trace is taken while the adapter is still there, as for an open port; once it is
    // unplugged, its hardware and by-id names could no longer be read.
    const DeviceTrace lost = map.Trace(map.Resolve(3), true);
    QCOMPARE(lost.hardware, QStringLiteral("1a86:7523:"));
    QCOMPARE(lost.byId, QStringList{QStringLiteral("serial/by-id/usb-1a86_USB_Serial-if00-port0")});

    // Pulled out; another make goes into the same socket.
    QVERIFY(QFile::remove(f.byId(QStringLiteral("usb-1a86_USB_Serial-if00-port0"))));
    Link(other.slavePath(), socket);
    map.Refresh();
    const DeviceTrace stranger = map.Trace(map.Resolve(3), false);
    QVERIFY(stranger.target.present);
    QCOMPARE(stranger.hardware, QStringLiteral("067b:2303:"));
    QVERIFY(!PortMap::SameDevice(lost, stranger));
    // One of the same make and model: nothing tells the two apart.
    Link(sameMake.slavePath(), socket);
    // The by-id link was removed above, so this trace has no by-id names while `lost` has one. A
    // list missing on one side does not count as a difference; only two lists without a common
    // name do.
    QVERIFY(PortMap::SameDevice(lost, map.Trace(map.Resolve(3), false)));
    // The lost one itself, back in its socket.
    Link(first.slavePath(), socket);
    QVERIFY(PortMap::SameDevice(lost, map.Trace(map.Resolve(3), false)));
}

// `cause` travels as an int and is cast back in the test, so the enum needs no metatype of its
// own. Empty strings and a pid of 0 stand for things that could not be found out, and the sentence
// must then do without them.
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
    // The group appears twice, in the explanation and in the command to type. The user name "op"
    // is not a column; the test sets it for every row.
    QTest::newRow("no permission")
        << int(C::NoPermission) << "/dev/ttyUSB0" << "dialout" << qint64(0) << ""
        << "没有权限打开 COM7 的设备 /dev/ttyUSB0：它属于用户组 dialout，请把用户 op 加入该组"
           "（sudo usermod -aG dialout op），然后注销并重新登录。";
    QTest::newRow("held, lock file tells") << int(C::HeldByProgram) << "/dev/ttyUSB0" << "" << qint64(4321)
                                           << "minicom"
                                           << "COM7 的设备 /dev/ttyUSB0 正被程序 minicom（进程号 4321）使用，请先关闭该程序。";
    // With neither a program name nor a process number the text falls back to "another program",
    // rather than showing an empty name or process 0.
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
    // The port and the user are the same for all rows, which is why each expected text speaks of
    // COM7.
    f.port = 7;
    f.device = device;
    f.group = group;
    f.user = QStringLiteral("op");
    f.pid = pid;
    f.program = program;
    QCOMPARE(OpenFailureText(f), expected);
}

// Starts a QCoreApplication instead of a GUI application, so the test needs no display or platform
// plugin.
QTEST_GUILESS_MAIN(tst_portmap)
#include "tst_portmap.moc"
