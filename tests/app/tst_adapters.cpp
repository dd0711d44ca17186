// Real serial adapters in the window, played by fake ones: each test has a
// device folder of its own (TQ7140K_DEVICE_ROOT) whose serial/by-id links
// lead to pseudo-terminals served by the simulated module. Numbers, the port
// list and tooltip, recovery under another tty name and never on another
// device, a chosen port that opens when its adapter comes, the reasons a port
// does not open, what is wrong with comports.txt, and the port and baud boxes
// that must not change by accident.

#include <QtTest>
#include <QFile>
#include <QAbstractItemView>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSerialPort>

#include "app/frmMain.h"
#include "link/PortAssignments.h"
#include "link/PortMap.h"
#include "link/SerialLink.h"
#include "sim/PtyModule.h"
#include "support/TestSupport.h"

#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using testsupport::ProgramDir;
using testsupport::PtyPair;
using testsupport::RecordingSink;

namespace {

// Upper bound for the polling QTRY checks, which go on as soon as their condition holds. It is not
// a fixed pause.
constexpr int kWaitMs = 10000;
constexpr int kSettleMs = 500; // more than the watcher's settling time, for a loaded machine
// First line of the warning for a port that does not open. The reason follows on the next line, as
// failedOpenSaysWhy() checks.
const QString kBusy = QStringLiteral("所选的串行端口已被其他设备所使用!");
const char kChildEnv[] = "TQ_ADAPTERS_CHILD"; // set in the child that runs as another user

// A data folder, a device folder of its own, and the window on them.
struct Bench {
    // The old value is saved before the body overwrites it. The variable is set here, ahead of
    // start(), so that a window created later already finds this bench's device folder.
    Bench() : previousRoot(qgetenv("TQ7140K_DEVICE_ROOT"))
    {
        qputenv("TQ7140K_DEVICE_ROOT", root.path().toLocal8Bit());
    }
    // The window goes first, while its folders and the sink still exist and the variable still
    // points to them.
    ~Bench()
    {
        w.reset();
        qputenv("TQ7140K_DEVICE_ROOT", previousRoot);
    }
    // comm.set has to be written before the window is constructed, because the window takes its
    // port from it and tries to open it during construction.
    void start(int port)
    {
        dir.write(QStringLiteral("comm.set"), QByteArray::number(port) + ",19200\r\n");
        w = std::make_unique<frmMain>(dir.path());
    }
    QString byId(const QString &serial) const
    {
        // The serial number in the link name is what identifies an adapter across tty names. The
        // tests write the same pattern out in full in the port file, and label() expects its
        // readable form, so all three must change together.
        return root.filePath(QStringLiteral("serial/by-id/usb-TQ_Fake_Adapter_%1-if00-port0").arg(serial));
    }
    // Declared before the window, so it is destroyed after it and can record messages until the
    // end.
    RecordingSink sink;
    ProgramDir dir;
    QTemporaryDir root;
    QByteArray previousRoot;
    std::unique_ptr<frmMain> w;
};

// A USB adapter with serial number `serial`, the module behind it.
class FakeAdapter {
public:
    // Construction only fixes the link path. The adapter counts as unplugged until plug() is
    // called, which lets a test start the window first.
    FakeAdapter(const Bench &b, const QString &serial)
        : m_serial(serial), m_module(sim::PtyModule::AtLink{b.byId(serial)})
    {
    }
    // Serves for the first plugging and for later ones. The link path stays the same each time,
    // but the terminal behind it may differ.
    bool plug() { return m_module.reappear(); }
    // Back in another USB socket: another tty name, the same serial number.
    bool plugElsewhere()
    {
        // Call this after pull(). The pair takes the lowest free terminal number, normally the one
        // just released, and holds it until the module has its own. If pull() freed number 5, the
        // pair gets 5 and the module the next free one.
        PtyPair inTheWay; // holds the name just freed
        return m_module.reappear();
    }
    // With false the link disappears together with the terminal, as for an unplugged adapter. With
    // true it would stay behind, dangling.
    void pull() { m_module.vanish(false); }
    // Asked from the module on each call, so a name stored before a pull can be compared with the
    // one after it.
    QString tty() const { return PortMap::ShortName(m_module.devicePath()); }
    QString label(int port) const
    {
        // Gives the text for the adapter's present tty name, so call it after plugging. Two spaces
        // follow the number, as in the list: "COM3  TQ Fake Adapter A1 (...)".
        return QStringLiteral("COM%1  TQ Fake Adapter %2 (%3)").arg(port).arg(m_serial, tty());
    }
    sim::PtyModule &module() { return m_module; }

private:
    QString m_serial;
    sim::PtyModule m_module;
};

} // namespace

class tst_adapters : public QObject {
    Q_OBJECT
private slots:
    void firstAndSecondAdapterGetCom3AndCom4();
    void numbersKeptAfterRestartInTheOtherOrder();
    void loopFollowsTheAdapterToAnotherTtyName();
    void portsEntryWinsOverAssignment();
    void lostTerminalsNumberTakenByAnotherIsNotReopened();
    void chosenPortOpensWhenItsAdapterComes_data();
    void chosenPortOpensWhenItsAdapterComes();
    void portFileProblemIsShownOnce_data();
    void portFileProblemIsShownOnce();
    void failedOpenSaysWhy_data();
    void failedOpenSaysWhy();
    void userWithoutPermissionIsToldTheGroup();

    void wheelOverAClosedBoxChangesNothing_data();
    void wheelOverAClosedBoxChangesNothing();
    void typedPortTakesEffectOnlyOnEnter();
};

void tst_adapters::firstAndSecondAdapterGetCom3AndCom4()
{
    Bench b;
    b.start(30); // no entry for it: nothing opens, nothing is said
    FakeAdapter first(b, QStringLiteral("A1")), second(b, QStringLiteral("B2"));
    ComboBox *box = b.w->panelPort->Combo1;
    // List index is port number minus one: index 2 is COM3, index 19 is COM20.
    QCOMPARE(box->listText(2), QStringLiteral("COM3"));

    QVERIFY(first.plug());
    // Waiting here before the second adapter is plugged in fixes the order of arrival. If both
    // came in one look at the folder, which of them gets COM3 would not be settled by this test.
    QTRY_COMPARE_WITH_TIMEOUT(box->listText(2), first.label(3), kWaitMs);
    QCOMPARE(box->listText(3), QStringLiteral("COM4"));
    QVERIFY(second.plug());
    QTRY_COMPARE_WITH_TIMEOUT(box->listText(3), second.label(4), kWaitMs);
    QCOMPARE(box->itemText(3), QStringLiteral("COM4")); // the entry itself keeps its text
    box->showPopup(); // the open list is wide enough for its texts, however narrow the box
    QVERIFY(box->view()->viewport()->width() >= box->view()->sizeHintForColumn(0));
    QVERIFY(box->view()->width() > box->width());
    box->hidePopup();
    const QByteArray file = b.dir.read(PortAssignments::kFileName);
    QVERIFY2(file.contains("COM3  serial/by-id/usb-TQ_Fake_Adapter_A1-if00-port0\n"
                           "COM4  serial/by-id/usb-TQ_Fake_Adapter_B2-if00-port0\n"),
             file.constData());

    // The chosen port's tooltip says the same, and follows plugging too.
    box->setListIndex(3);
    // Choosing an entry opens the port within the call, so no waiting is needed here. Reopening
    // after a loss happens in the background and is polled for further down.
    QVERIFY(b.w->MSComm1->PortOpen());
    QCOMPARE(box->currentText(), QStringLiteral("COM4"));
    QCOMPARE(box->toolTip(), second.label(4));
    second.pull();
    // Only the device description goes. The number stays with the second adapter, which gets COM4
    // back when it is plugged in again.
    QTRY_COMPARE_WITH_TIMEOUT(box->listText(3), QStringLiteral("COM4"), kWaitMs);
    QCOMPARE(box->toolTip(), QStringLiteral("COM4"));
    QCOMPARE(box->listText(2), first.label(3));
    QVERIFY(second.plug());
    QTRY_COMPARE_WITH_TIMEOUT(box->toolTip(), second.label(4), kWaitMs);
    QCOMPARE(box->listText(3), second.label(4));
    QTRY_VERIFY_WITH_TIMEOUT(b.w->MSComm1->PortOpen(), kWaitMs);
    QVERIFY(b.sink.shown.isEmpty());
}

void tst_adapters::numbersKeptAfterRestartInTheOtherOrder()
{
    Bench b;
    FakeAdapter first(b, QStringLiteral("A1")), second(b, QStringLiteral("B2"));
    QVERIFY(first.plug());
    b.start(30);
    // No waiting: an adapter present before the start must already be in the list when the
    // constructor returns.
    QCOMPARE(b.w->panelPort->Combo1->listText(2), first.label(3));
    QVERIFY(second.plug());
    QTRY_COMPARE_WITH_TIMEOUT(b.w->panelPort->Combo1->listText(3), second.label(4), kWaitMs);
    // The first window must be gone before start() is called again, since make_unique would build
    // the new one while the old still held its ports. It also must not see the adapters being
    // swapped.
    b.w.reset();

    first.pull();
    second.pull();
    QVERIFY(second.plug()); // now the first to come, on the lower tty name
    QVERIFY(first.plug());
    b.start(4);
    QVERIFY2(b.w->MSComm1->PortOpen(), qPrintable(b.w->MSComm1->LastError()));
    QCOMPARE(b.w->panelPort->Combo1->listText(2), first.label(3));
    QCOMPARE(b.w->panelPort->Combo1->listText(3), second.label(4));
    // COM4 is the second adapter.
    b.w->pageAcquisition->txtDataLength->setText(QStringLiteral("2"));
    b.w->pageAcquisition->comDoOnce->click();
    QVERIFY(testsupport::WaitForLine(*b.w));
    // The counters show which device was really addressed. The labels alone would look right even
    // if the wrong terminal had been opened.
    QCOMPARE(second.module().requestsReceived(), 1);
    QCOMPARE(first.module().requestsReceived(), 0);
    QVERIFY(!b.w->pageAcquisition->txtOutPut->text().isEmpty());
    QVERIFY(b.sink.shown.isEmpty());
}

void tst_adapters::loopFollowsTheAdapterToAnotherTtyName()
{
    Bench b;
    FakeAdapter adapter(b, QStringLiteral("A1"));
    QVERIFY(adapter.plug());
    b.start(3);
    QVERIFY2(b.w->MSComm1->PortOpen(), qPrintable(b.w->MSComm1->LastError()));
    b.w->pageAcquisition->txtTimerSet[0]->setText(QStringLiteral("100"));
    b.w->pageAcquisition->cmdOneM->click();
    // The loop must have delivered a value before the adapter is pulled. Otherwise the test could
    // pass without a running loop being interrupted.
    QTRY_VERIFY_WITH_TIMEOUT(!b.w->pageAcquisition->txtOutPut->text().isEmpty(), kWaitMs);

    const QString before = adapter.tty();
    adapter.pull();
    QTRY_VERIFY_WITH_TIMEOUT(!b.w->MSComm1->PortOpen(), kWaitMs);
    QCOMPARE(b.w->panelLamps->FrontLamp(), b.w->panelLamps->imgNotConnected);
    QTRY_COMPARE_WITH_TIMEOUT(b.w->panelPort->Combo1->listText(2), QStringLiteral("COM3"), kWaitMs);

    // Output is emptied and the request count noted while the port is closed. Whatever appears
    // afterwards must then come from the loop going on by itself, as nothing is clicked again.
    b.w->pageAcquisition->txtOutPut->clear();
    const int requests = adapter.module().requestsReceived();
    QElapsedTimer clock;
    clock.start();
    QVERIFY(adapter.plugElsewhere());
    // Makes sure the adapter really came back under another name. With the same name, the rest
    // would prove nothing about following it.
    QVERIFY2(adapter.tty() != before, qPrintable(before));
    QTRY_VERIFY_WITH_TIMEOUT(b.w->MSComm1->PortOpen(), kWaitMs);
    // The time is only printed for information. The limit that counts is kWaitMs in the line
    // before.
    qInfo("reopened under %s %lld ms after the adapter came back", qPrintable(adapter.tty()), clock.elapsed());
    QTRY_VERIFY_WITH_TIMEOUT(!b.w->pageAcquisition->txtOutPut->text().isEmpty(), kWaitMs);
    QVERIFY(adapter.module().requestsReceived() > requests);
    QTRY_COMPARE_WITH_TIMEOUT(b.w->panelPort->Combo1->listText(2), adapter.label(3), kWaitMs);
    QCOMPARE(b.w->panelPort->Combo1->toolTip(), adapter.label(3));
    b.w->pageAcquisition->cmdStopOnce->click();
    QVERIFY(b.sink.shown.isEmpty());
}

void tst_adapters::portsEntryWinsOverAssignment()
{
    Bench b;
    FakeAdapter adapter(b, QStringLiteral("A1"));
    QVERIFY(adapter.plug());
    // COM30 keeps the window off COM3, so COM3 is first opened after the ports entry has been
    // made.
    b.start(30);
    QCOMPARE(b.w->panelPort->Combo1->listText(2), adapter.label(3));
    PtyPair expert;
    b.dir.linkPort(3, expert.slavePath());
    b.w->panelPort->Combo1->setListIndex(2);
    QVERIFY(b.w->MSComm1->PortOpen());
    // Raw bytes sent through the window come out at the linked terminal, which proves that the
    // ports entry and not the adapter was opened.
    QVERIFY(b.w->MSComm1->LentOutput("\x01\x02"));
    QCOMPARE(expert.receive(2), QByteArray("\x01\x02"));
    QCOMPARE(b.w->panelPort->Combo1->listText(2),
             QStringLiteral("COM3  ports/COM3 (%1)").arg(PortMap::ShortName(expert.slavePath())));
    QCOMPARE(b.w->panelPort->Combo1->toolTip(), b.w->panelPort->Combo1->listText(2));
    // Leaves time for a stray request to reach the adapter before its count is checked to be zero.
    QTest::qWait(100);
    QCOMPARE(adapter.module().requestsReceived(), 0);
    QVERIFY(b.dir.read(PortAssignments::kFileName).contains("COM3  serial/by-id/usb-TQ_Fake_Adapter_A1")); // still its
}

void tst_adapters::lostTerminalsNumberTakenByAnotherIsNotReopened()
{
    testsupport::SimWindow b;
    QVERIFY2(b.start(), qPrintable(b.module.errorString()));
    frmMain &w = *b.w;
    const QString first = b.module.devicePath();
    b.module.vanish(true); // the link stays, dangling
    QTRY_VERIFY_WITH_TIMEOUT(!w.MSComm1->PortOpen(), 5000);
    // The other device's link lies in a folder the window does not watch. All it shares with the
    // lost one is the terminal number, to which the dangling link now leads again.
    QTemporaryDir other;
    sim::PtyModule stranger(sim::PtyModule::AtLink{other.filePath(QStringLiteral("stranger"))});
    QVERIFY2(stranger.start(), qPrintable(stranger.errorString()));
    // The system decides which number a new terminal gets. Without the same number the situation
    // does not arise, so the test is skipped and not failed.
    if (stranger.devicePath() != first)
        QSKIP("terminal number not reused");
    stranger.module().setTemperature(1, 99.0);
    // Gives the recovery time to make the mistake. Checking at once would pass even if it reopened
    // on the stranger a little later.
    QTest::qWait(1500);
    QVERIFY2(!w.MSComm1->PortOpen(), "COM12 reopened on another device than the one lost");
    QVERIFY(w.MSComm1->Recovering()); // still looking for its own
    QCOMPARE(stranger.requestsReceived(), 0);

    // The simulator back: it makes its link anew, and that is the device coming back.
    stranger.stop();
    QVERIFY2(b.module.reappear(), qPrintable(b.module.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(w.MSComm1->PortOpen(), kWaitMs);
    QVERIFY(b.sink.shown.isEmpty());
}

void tst_adapters::chosenPortOpensWhenItsAdapterComes_data()
{
    QTest::addColumn<QByteArray>("remembered");
    QTest::newRow("the adapter remembered as COM5")
        << QByteArray("COM5  serial/by-id/usb-TQ_Fake_Adapter_A1-if00-port0\n");
    // COM3 and COM4 are taken by two remembered adapters that are not attached. Numbers start at
    // COM3, so the unknown A1 gets the next free one, COM5.
    QTest::newRow("the first new adapter, which becomes COM5")
        << QByteArray("COM3  serial/by-id/usb-TQ_Fake_Adapter_X-if00-port0\n"
                      "COM4  serial/by-id/usb-TQ_Fake_Adapter_Y-if00-port0\n");
}

void tst_adapters::chosenPortOpensWhenItsAdapterComes()
{
    QFETCH(QByteArray, remembered);
    Bench b;
    FakeAdapter adapter(b, QStringLiteral("A1"));
    b.dir.write(PortAssignments::kFileName, remembered);
    b.start(5); // started before the adapter is plugged in
    QVERIFY(!b.w->MSComm1->PortOpen());
    QCOMPARE(b.sink.shown.size(), 1); // the warning that nothing is attached
    QVERIFY(b.sink.shown[0].text.startsWith(kBusy));
    // Two recovery polls pass with nothing attached, so the port is seen to stay closed while the
    // wait is running.
    QTest::qWait(2 * SerialLink::kRecoveryPollMs);
    QVERIFY(!b.w->MSComm1->PortOpen());

    QVERIFY(adapter.plug());
    QTRY_VERIFY_WITH_TIMEOUT(b.w->MSComm1->PortOpen(), kWaitMs);
    QCOMPARE(b.w->MSComm1->CommPort(), 5);
    QTRY_COMPARE_WITH_TIMEOUT(b.w->panelPort->Combo1->toolTip(), adapter.label(5), kWaitMs);
    b.w->pageAcquisition->txtDataLength->setText(QStringLiteral("2"));
    b.w->pageAcquisition->comDoOnce->click();
    QVERIFY(testsupport::WaitForLine(*b.w));
    QCOMPARE(adapter.module().requestsReceived(), 1);
    QVERIFY(!b.w->pageAcquisition->txtOutPut->text().isEmpty());
    // Still only the warning from the start: the port opening later is not announced, and neither
    // is the reading.
    QCOMPARE(b.sink.shown.size(), 1);

    // Another port chosen while nothing is attached ends that wait.
    adapter.pull();
    QTRY_VERIFY_WITH_TIMEOUT(!b.w->MSComm1->PortOpen(), kWaitMs);
    b.w->panelPort->Combo1->setListIndex(19); // COM20: nothing there either
    QVERIFY(adapter.plug());
    // Longer than the settling time plus three polls. A recovery still waiting for COM5 would have
    // reopened it by then.
    QTest::qWait(kSettleMs + 3 * SerialLink::kRecoveryPollMs);
    QVERIFY(!b.w->MSComm1->PortOpen());
    QCOMPARE(b.w->MSComm1->CommPort(), 20);
}

void tst_adapters::portFileProblemIsShownOnce_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("said");
    QTest::addColumn<bool>("rewritten");
    QTest::newRow("a line not taken") << QByteArray("COM3 serial/by-id/usb-TQ_Fake_Adapter_A1-if00-port0\nCOM4\n")
                                      << QStringLiteral("第 2 行（COM4）不是“COM号 设备名”") << true;
}

void tst_adapters::portFileProblemIsShownOnce()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, said);
    QFETCH(bool, rewritten);
    Bench b;
    b.dir.write(PortAssignments::kFileName, content);
    FakeAdapter first(b, QStringLiteral("A1")), second(b, QStringLiteral("B2"));
    QVERIFY(first.plug());
    b.start(3);
    QVERIFY(b.w->MSComm1->PortOpen());
    // Polled, because this message may come only after the constructor has returned.
    QTRY_COMPARE_WITH_TIMEOUT(b.sink.shown.size(), 1, kWaitMs);
    QCOMPARE(b.sink.shown[0].title, QStringLiteral("系统提示"));
    QVERIFY2(b.sink.shown[0].text.contains(said), qPrintable(b.sink.shown[0].text));
    QVERIFY(b.sink.shown[0].text.contains(b.dir.file(PortAssignments::kFileName)));

    // Devices coming and going look at the file again: the same problem is not told again.
    QVERIFY(second.plug());
    // The faulty COM4 line reserves nothing, so the second adapter still gets that number.
    QTRY_COMPARE_WITH_TIMEOUT(b.w->panelPort->Combo1->listText(3), second.label(4), kWaitMs);
    b.w->panelPort->Combo1->setListIndex(3);
    QVERIFY(b.w->MSComm1->PortOpen());
    QTest::qWait(100);
    QCOMPARE(b.sink.shown.size(), 1);
    const QByteArray file = b.dir.read(PortAssignments::kFileName);
    // The old content, faulty line included, must stay unchanged at the head of the file. The new
    // assignment is added after it.
    QCOMPARE(file.startsWith(content), true);
    QCOMPARE(file.contains("COM4  serial/by-id/usb-TQ_Fake_Adapter_B2"), rewritten);
}

void tst_adapters::failedOpenSaysWhy_data()
{
    QTest::addColumn<QString>("situation");
    QTest::newRow("adapter not attached") << "remembered";
    QTest::newRow("nothing as that number") << "nothing";
    QTest::newRow("held by another program") << "held";
}

void tst_adapters::failedOpenSaysWhy()
{
    QFETCH(QString, situation);
    Bench b;
    FakeAdapter adapter(b, QStringLiteral("A1"));
    QSerialPort other;
    QString expected;
    int port = 3;
    // The file knows A1 as COM3 but the adapter is never plugged in, so the message can name the
    // device that is missing. In the next case no device is known for the number.
    if (situation == QLatin1String("remembered")) {
        b.dir.write(PortAssignments::kFileName, "COM3  serial/by-id/usb-TQ_Fake_Adapter_A1-if00-port0\n");
        expected = QStringLiteral("COM3 对应的设备 TQ Fake Adapter A1（%1） 现在没有连接：请插上该设备。").arg(b.byId(QStringLiteral("A1")));
    } else if (situation == QLatin1String("nothing")) {
        port = 9;
        expected = QStringLiteral("现在没有设备作为 COM9 连接在电脑上。");
    } else {
        QVERIFY(adapter.plug());
        // The test itself holds the port through a second QSerialPort. The program name and
        // process number in the message must therefore be its own, and the name is read from
        // /proc/self/comm, where the system may have shortened it.
        other.setPortName(adapter.module().devicePath());
        QVERIFY2(other.open(QIODevice::ReadWrite), qPrintable(other.errorString()));
        QFile comm(QStringLiteral("/proc/self/comm"));
        QVERIFY(comm.open(QIODevice::ReadOnly));
        expected = QStringLiteral("COM3 的设备 TQ Fake Adapter A1（%1） 正被程序 %2（进程号 %3）使用，请先关闭该程序。")
                       .arg(adapter.module().devicePath(), QString::fromLocal8Bit(comm.readAll().trimmed()))
                       .arg(QCoreApplication::applicationPid());
    }
    b.start(port);
    QVERIFY(!b.w->MSComm1->PortOpen());
    QCOMPARE(b.sink.shown.size(), 1);
    QCOMPARE(b.sink.shown[0].title, QStringLiteral("系统信息"));
    QCOMPARE(b.sink.shown[0].icon, MessageIcon::Warning);
    // The whole text is compared, so a change of wording or punctuation in the messages must be
    // made here as well.
    QCOMPARE(b.sink.shown[0].text, kBusy + QLatin1Char('\n') + expected);
}

void tst_adapters::userWithoutPermissionIsToldTheGroup()
{
    // This function runs twice when started as root: the parent prepares the folders and starts
    // the same program again with kChildEnv set, and that child takes this branch.
    if (qEnvironmentVariableIsSet(kChildEnv)) {
        // The child, as a user who may not open the device the parent made.
        RecordingSink sink;
        frmMain w(qEnvironmentVariable("TQ_ADAPTERS_DATA"));
        QVERIFY(!w.MSComm1->PortOpen());
        QCOMPARE(sink.shown.size(), 1);
        // Taken from the effective user, since the child has changed its user and the message must
        // name that one.
        const QString user = QString::fromLocal8Bit(getpwuid(geteuid())->pw_name);
        const QString group = qEnvironmentVariable("TQ_ADAPTERS_GROUP");
        QCOMPARE(sink.shown[0].text,
                 kBusy + QLatin1Char('\n')
                     + QStringLiteral("没有权限打开 COM3 的设备 TQ Fake Adapter A1（%1）：它属于用户组 %2，请把用户 %3 "
                                      "加入该组（sudo usermod -aG %2 %3），然后注销并重新登录。")
                           .arg(qEnvironmentVariable("TQ_ADAPTERS_DEVICE"), group, user));
        // Without this return the child would go on to set up a bench and a child of its own.
        return;
    }

    Bench b;
    FakeAdapter adapter(b, QStringLiteral("A1"));
    QVERIFY(adapter.plug());
    b.dir.write(PortAssignments::kFileName, "COM3  serial/by-id/usb-TQ_Fake_Adapter_A1-if00-port0\n");
    b.dir.write(QStringLiteral("comm.set"), "3,19200\r\n");
    const QByteArray device = QFile::encodeName(adapter.module().devicePath());

    if (geteuid() != 0) {
        // The device's owner without any permission on it is refused like anyone.
        QCOMPARE(::chmod(device.constData(), 0), 0);
        struct stat st {};
        QCOMPARE(::stat(device.constData(), &st), 0);
        // A group number need not have a name. In that case getgrgid gives null and the message is
        // expected to show the number.
        const group *gr = getgrgid(st.st_gid);
        b.w = std::make_unique<frmMain>(b.dir.path());
        QVERIFY(!b.w->MSComm1->PortOpen());
        QCOMPARE(b.w->MSComm1->LastFailure().cause, OpenFailure::Cause::NoPermission);
        // value(0) gives an empty message when nothing was shown, so the check fails cleanly where
        // an index would go out of range.
        QVERIFY(b.sink.shown.value(0).text.contains(
            QStringLiteral("它属于用户组 %1").arg(gr ? QString::fromLocal8Bit(gr->gr_name) : QString::number(st.st_gid))));
        return;
    }

    // Root opens anything: the case runs in a child process as nobody, on a
    // device of group dialout as a USB adapter's is.
    const passwd *nobody = getpwnam("nobody");
    const group *dialout = getgrnam("dialout");
    if (!nobody || !dialout)
        QSKIP("needs the user nobody and the group dialout");
    // Owner root, group dialout and mode 0660 leave nothing for others. The child runs as nobody
    // without that group, so its open is refused for lack of permission.
    QCOMPARE(::chown(device.constData(), 0, dialout->gr_gid), 0);
    QCOMPARE(::chmod(device.constData(), 0660), 0);
    // The child reads both folders and may write the data folder.
    QCOMPARE(::chmod(QFile::encodeName(b.dir.path()).constData(), 0777), 0);
    // QTemporaryDir creates folders for their owner only, so nobody could not even follow the
    // links inside. Reading is enough here, while the data folder above is also written to.
    QCOMPARE(::chmod(QFile::encodeName(b.root.path()).constData(), 0755), 0);
    QTemporaryDir runtime;
    // The child needs a runtime and home folder of its own user, because root's are closed to it.
    QCOMPARE(::chown(QFile::encodeName(runtime.path()).constData(), nobody->pw_uid, nobody->pw_gid), 0);

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChildEnv), QStringLiteral("1"));
    env.insert(QStringLiteral("TQ_ADAPTERS_DATA"), b.dir.path());
    env.insert(QStringLiteral("TQ_ADAPTERS_DEVICE"), adapter.module().devicePath());
    env.insert(QStringLiteral("TQ_ADAPTERS_GROUP"), QStringLiteral("dialout"));
    env.insert(QStringLiteral("TQ7140K_DEVICE_ROOT"), b.root.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    env.insert(QStringLiteral("HOME"), runtime.path());
    child.setProcessEnvironment(env);
    // Messages of setpriv and of the child's test run arrive in one stream, which is searched and
    // printed below.
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Extra groups are cleared because an inherited membership of dialout would open the device
    // after all. Naming the function makes the child run this one test only.
    child.start(QStringLiteral("setpriv"),
                {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"), QStringLiteral("--clear-groups"),
                 QCoreApplication::applicationFilePath(), QStringLiteral("userWithoutPermissionIsToldTheGroup")});
    if (!child.waitForStarted(kWaitMs))
        QSKIP("setpriv is not available to run the case as another user");
    QVERIFY(child.waitForFinished(60000));
    const QByteArray output = child.readAll();
    // A line from setpriv itself means the change of user was refused, for example in a container.
    // That says nothing about the window, so the case is skipped.
    if (output.contains("setpriv:"))
        QSKIP(qPrintable(QStringLiteral("cannot run as nobody here: ") + QString::fromLocal8Bit(output.trimmed())));
    // A Qt test program exits with the number of failed tests, so 0 means the child's checks held.
    // Its output is shown when they did not.
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
}

void tst_adapters::wheelOverAClosedBoxChangesNothing_data()
{
    QTest::addColumn<QString>("box");
    QTest::newRow("port") << "Combo1";
    QTest::newRow("baud rate") << "Combo2";
}

void tst_adapters::wheelOverAClosedBoxChangesNothing()
{
    QFETCH(QString, box);
    testsupport::PtyWindow b;
    QVERIFY(b.w->MSComm1->PortOpen());
    // Index 1 has neighbours on both sides, so a wheel step either way would have somewhere to go.
    b.w->panelPort->Combo2->setCurrentIndex(1);
    ComboBox *combo = box == QLatin1String("Combo1") ? b.w->panelPort->Combo1 : b.w->panelPort->Combo2;
    const int index = combo->currentIndex();
    QSignalSpy clicks(combo, &ComboBox::Click);
    // One notch up, three down and one up add up to -120, one notch down. If the steps took effect
    // they would not cancel out, and the index would differ at the end.
    for (int delta : {120, -120, -120, -120, 120}) {
        QWheelEvent wheel(QPointF(5, 5), combo->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        // sendEvent delivers the event before it returns, so the checks can follow without
        // waiting.
        QApplication::sendEvent(combo, &wheel);
    }
    QCOMPARE(combo->currentIndex(), index);
    QCOMPARE(clicks.size(), 0);
    QCOMPARE(b.w->MSComm1->CommPort(), testsupport::PtyWindow::kPort);
    QVERIFY(b.w->MSComm1->PortOpen());
}

void tst_adapters::typedPortTakesEffectOnlyOnEnter()
{
    testsupport::PtyWindow b;
    PtyPair seventh;
    // COM7 leads to a real terminal, so that Enter has something to open.
    b.dir.linkPort(7, seventh.slavePath());
    ComboBox *box = b.w->panelPort->Combo1; // keys and focus reach the editor through the box
    QSignalSpy clicks(box, &ComboBox::Click);

    // Typed, then the focus goes elsewhere: nothing switches, the box shows the port in use.
    box->lineEdit()->selectAll();
    QTest::keyClicks(box, QStringLiteral("COM7"));
    QCOMPARE(box->currentText(), QStringLiteral("COM7"));
    // The event is sent by hand, so the test does not depend on the window being active on the
    // desktop.
    QFocusEvent leave(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(box, &leave);
    QCOMPARE(clicks.size(), 0);
    QCOMPARE(b.w->MSComm1->CommPort(), 12);
    QCOMPARE(box->currentText(), QStringLiteral("COM12"));

    // Typed and Enter: that port.
    box->lineEdit()->selectAll();
    // Lower case is typed on purpose: it must match the entry, and the box then shows its
    // spelling, COM7.
    QTest::keyClicks(box, QStringLiteral("com7"));
    QTest::keyClick(box, Qt::Key_Return);
    QCOMPARE(clicks.size(), 1);
    QCOMPARE(b.w->MSComm1->CommPort(), 7);
    QVERIFY(b.w->MSComm1->PortOpen());
    QCOMPARE(box->currentText(), QStringLiteral("COM7"));

    // A name that is no entry changes nothing.
    box->lineEdit()->selectAll();
    QTest::keyClicks(box, QStringLiteral("COM99"));
    QTest::keyClick(box, Qt::Key_Return);
    // Still the one click from COM7. The unknown name raises no Click, and the box returns to the
    // port in use.
    QCOMPARE(clicks.size(), 1);
    QCOMPARE(b.w->MSComm1->CommPort(), 7);
    QCOMPARE(box->currentText(), QStringLiteral("COM7"));
    QVERIFY(b.sink.shown.isEmpty());
}

// Widgets need a QApplication, which this macro creates before the tests run.
QTEST_MAIN(tst_adapters)
#include "tst_adapters.moc"
