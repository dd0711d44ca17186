/*
 * Edits the table that gives COM numbers to network endpoints, and tries an endpoint out on
 * request. load() lists the stored entries, onSelected() splits one into the fields, and
 * EndpointText() joins the fields again for saving and testing. Saving and removing read the file
 * anew, change one entry, write the file and emit portsEdited(). A test has its own link and bus
 * master and runs in the event loop from cmdTest_Click() to endTest(), which a reply, a failure or
 * the timer brings about.
 */
#include "app/NetworkPortDialog.h"

#include <QComboBox>
#include <QDir>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include "app/Messages.h"
#include "bus/BusMaster.h"
#include "link/Endpoint.h"
#include "link/PortAssignments.h"
#include "link/SerialLink.h"
#include "messages/TemperatureRead.h"

NetworkPortDialog::NetworkPortDialog(const QString &programDir, std::uint8_t station, QWidget *parent)
    : QDialog(parent), m_programDir(programDir), m_station(station)
{
    setObjectName(QStringLiteral("dlgNetworkPort"));
    setWindowTitle(QStringLiteral("网络端口"));
    auto *layout = new QVBoxLayout(this);
    auto *intro = new QLabel(QStringLiteral("给串口服务器（RTU over TCP）或 Modbus TCP 网关分配一个串口号，"
                                            "之后像串口一样在“串口号”里选择它。"),
                             this);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    lstPorts = new QListWidget(this);
    lstPorts->setObjectName(QStringLiteral("lstPorts"));
    lstPorts->setAccessibleName(QStringLiteral("已分配的网络端口"));
    layout->addWidget(lstPorts);

    auto *form = new QFormLayout;
    spnNumber = new QSpinBox(this);
    spnNumber->setObjectName(QStringLiteral("spnNumber"));
    spnNumber->setRange(1, PortAssignments::kLastPort);
    spnNumber->setPrefix(QStringLiteral("COM"));
    spnNumber->setValue(20);
    spnNumber->setAccessibleName(QStringLiteral("串口号"));
    form->addRow(QStringLiteral("串口号"), spnNumber);
    cboKind = new QComboBox(this);
    cboKind->setObjectName(QStringLiteral("cboKind"));
    // The item data is the scheme that EndpointText() puts before "://". The order matters too:
    // onSelected() picks index 1 for Modbus TCP and 0 otherwise.
    cboKind->addItem(QStringLiteral("RTU over TCP（串口服务器、ser2net）"), QStringLiteral("rtu-tcp"));
    cboKind->addItem(QStringLiteral("Modbus TCP（网关）"), QStringLiteral("modbus-tcp"));
    cboKind->setAccessibleName(QStringLiteral("类型"));
    form->addRow(QStringLiteral("类型"), cboKind);
    txtHost = new QLineEdit(this);
    txtHost->setObjectName(QStringLiteral("txtHost"));
    txtHost->setPlaceholderText(QStringLiteral("192.168.1.50 或主机名"));
    txtHost->setAccessibleName(QStringLiteral("主机"));
    form->addRow(QStringLiteral("主机"), txtHost);
    spnTcpPort = new QSpinBox(this);
    spnTcpPort->setObjectName(QStringLiteral("spnTcpPort"));
    spnTcpPort->setRange(1, 65535);
    spnTcpPort->setValue(502);
    spnTcpPort->setAccessibleName(QStringLiteral("TCP 端口"));
    form->addRow(QStringLiteral("TCP 端口"), spnTcpPort);
    layout->addLayout(form);

    lblStatus = new QLabel(this);
    lblStatus->setObjectName(QStringLiteral("lblStatus"));
    lblStatus->setWordWrap(true);
    lblStatus->setAccessibleName(QStringLiteral("结果"));
    layout->addWidget(lblStatus);

    auto *buttons = new QHBoxLayout;
    const auto button = [this, buttons](const QString &name, const QString &text) {
        auto *b = new QPushButton(text, this);
        b->setObjectName(name);
        b->setAccessibleName(text);
        // Push buttons in a QDialog are auto-default, so Enter in a field could otherwise press
        // one of them.
        b->setAutoDefault(false);
        buttons->addWidget(b);
        return b;
    };
    cmdSave = button(QStringLiteral("cmdSave"), QStringLiteral("保存"));
    cmdRemove = button(QStringLiteral("cmdRemove"), QStringLiteral("删除"));
    cmdTest = button(QStringLiteral("cmdTest"), QStringLiteral("测试"));
    buttons->addStretch();
    cmdClose = button(QStringLiteral("cmdClose"), QStringLiteral("关闭"));
    layout->addLayout(buttons);

    m_testTimer = new QTimer(this);
    m_testTimer->setSingleShot(true);
    connect(m_testTimer, &QTimer::timeout, this,
            [this] { endTest(QStringLiteral("测试失败：%1 秒内没有连上 %2").arg(kTestTimeoutMs / 1000).arg(EndpointText())); });
    connect(lstPorts, &QListWidget::currentRowChanged, this, &NetworkPortDialog::onSelected);
    // A click on the entry chosen already fills the fields again.
    connect(lstPorts, &QListWidget::itemClicked, this, &NetworkPortDialog::onSelected);
    connect(cmdSave, &QPushButton::clicked, this, &NetworkPortDialog::cmdSave_Click);
    connect(cmdRemove, &QPushButton::clicked, this, &NetworkPortDialog::cmdRemove_Click);
    connect(cmdTest, &QPushButton::clicked, this, &NetworkPortDialog::cmdTest_Click);
    // Saving and removing take effect at once, so closing has nothing left to confirm or discard.
    connect(cmdClose, &QPushButton::clicked, this, &QDialog::accept);
    // Comes last because it fills lstPorts and switches cmdRemove, which must exist by then.
    load();
}

// A test still under way is dropped here without endTest(), so it reports no outcome.
NetworkPortDialog::~NetworkPortDialog()
{
    // The master goes before the link it borrows.
    m_testMaster.reset();
    m_testLink.reset();
}

QString NetworkPortDialog::path() const { return QDir(m_programDir).filePath(PortAssignments::kFileName); }

void NetworkPortDialog::load()
{
    QString problem;
    const PortAssignments table = PortAssignments::Load(path(), &problem);
    lstPorts->clear();
    for (auto it = table.Endpoints().cbegin(); it != table.Endpoints().cend(); ++it) {
        auto *item = new QListWidgetItem(QStringLiteral("COM%1  %2").arg(it.key()).arg(it.value()), lstPorts);
        // The number and the endpoint text are kept apart from the caption, so onSelected() need
        // not take "COM20  ..." to pieces.
        item->setData(Qt::UserRole, it.key());
        item->setData(Qt::UserRole + 1, it.value());
    }
    // Nothing chosen: choosing an entry fills the fields.
    lstPorts->setCurrentRow(-1);
    // Enabled as soon as the list has an entry, even with none chosen, because removal goes by the
    // number in spnNumber.
    cmdRemove->setEnabled(lstPorts->count() > 0);
}

void NetworkPortDialog::onSelected()
{
    const QListWidgetItem *item = lstPorts->currentItem();
    // With no current entry, as after load(), the fields keep what they hold.
    if (!item)
        return;
    const auto where = endpoint::Parse(item->data(Qt::UserRole + 1).toString());
    if (!where)
        return;
    spnNumber->setValue(item->data(Qt::UserRole).toInt());
    cboKind->setCurrentIndex(where->kind == endpoint::Kind::ModbusTcp ? 1 : 0);
    // A host with a colon is an IPv6 address and needs brackets, because EndpointText() adds the
    // port after another colon: ::1 with port 502 has to become [::1]:502.
    txtHost->setText(where->host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(where->host) : where->host);
    spnTcpPort->setValue(where->port);
}

QString NetworkPortDialog::EndpointText() const
{
    return QStringLiteral("%1://%2:%3").arg(cboKind->currentData().toString(), txtHost->text().trimmed()).arg(spnTcpPort->value());
}

// An empty result means the fields form a valid endpoint. An empty host is caught first, to ask
// for it in plain words instead of giving the parser's reason.
QString NetworkPortDialog::entryProblem() const
{
    if (txtHost->text().trimmed().isEmpty())
        return QStringLiteral("请填写串口服务器或网关的主机名或 IP 地址");
    QString why;
    if (!endpoint::Parse(EndpointText(), &why))
        return QStringLiteral("网络端口 %1 不对：%2").arg(EndpointText(), why);
    return {};
}

void NetworkPortDialog::showStatus(const QString &text)
{
    lblStatus->setText(text);
    // The label's accessible name is fixed, so the changing outcome goes into the description for
    // screen readers.
    lblStatus->setAccessibleDescription(text);
}

void NetworkPortDialog::cmdSave_Click()
{
    if (const QString problem = entryProblem(); !problem.isEmpty()) {
        MsgBox(this, problem);
        return;
    }
    QString readProblem;
    // Read again instead of reusing what load() saw, so that the change is made to the file's
    // present content and not to an older copy.
    PortAssignments table = PortAssignments::Load(path(), &readProblem);
    if (!table.Unwritable().isEmpty()) {
        MsgBox(this, QStringLiteral("%1 %2，没有改动。").arg(path(), table.Unwritable()));
        return;
    }
    const int number = spnNumber->value();
    // Changes only the table in memory; a refusal returns before Save(), so the file is untouched.
    if (const QString refused = table.SetEndpoint(number, EndpointText()); !refused.isEmpty()) {
        MsgBox(this, QStringLiteral("没有保存：%1").arg(refused));
        return;
    }
    if (const QString failure = table.Save(path()); !failure.isEmpty()) {
        MsgBox(this, QStringLiteral("%1 未能保存：%2").arg(path(), failure));
        return;
    }
    load();
    // The window's list of port numbers ends at COM25; the logger takes any.
    showStatus(QStringLiteral("已保存：COM%1 = %2%3")
                   .arg(number)
                   .arg(table.EndpointOf(number),
                        number > kWindowPorts ? QStringLiteral("（窗口的“串口号”只列到 COM%1，此号供记录程序使用）").arg(kWindowPorts)
                                              : QString()));
    // Reached only after Save() succeeded, so a receiver that reads the file again finds the new
    // entry.
    emit portsEdited();
}

void NetworkPortDialog::cmdRemove_Click()
{
    // The number in the spin box decides, not the chosen row. Choosing a readable entry sets that
    // number, but one typed by hand works as well.
    const int number = spnNumber->value();
    PortAssignments table = PortAssignments::Load(path());
    if (!table.Unwritable().isEmpty()) {
        MsgBox(this, QStringLiteral("%1 %2，没有改动。").arg(path(), table.Unwritable()));
        return;
    }
    if (!table.RemoveEndpoint(number)) {
        MsgBox(this, QStringLiteral("COM%1 不是网络端口，没有可删除的。").arg(number));
        return;
    }
    if (const QString failure = table.Save(path()); !failure.isEmpty()) {
        MsgBox(this, QStringLiteral("%1 未能保存：%2").arg(path(), failure));
        return;
    }
    load();
    showStatus(QStringLiteral("已删除 COM%1").arg(number));
    emit portsEdited();
}

void NetworkPortDialog::cmdTest_Click()
{
    // One test at a time: a second would replace the link and master that the first is still
    // using.
    if (Testing())
        return;
    if (const QString problem = entryProblem(); !problem.isEmpty()) {
        MsgBox(this, problem);
        return;
    }
    if (m_windowLink && m_windowLink->PortOpen() && m_windowLink->IsNetwork()) {
        const QString open = m_windowLink->DevicePath(m_windowLink->CommPort());
        // The typed text goes through Parse() and Format() before it is compared with the open
        // port's path. Dereferencing the parse result relies on entryProblem() having accepted the
        // same text above.
        if (open == endpoint::Format(*endpoint::Parse(EndpointText()))) {
            showStatus(QStringLiteral("%1 已由窗口的串口打开并连通，不另外测试").arg(open));
            return;
        }
    }
    m_testLink = std::make_unique<SerialLink>(m_programDir);
    m_testLink->setEndpoint(EndpointText());
    // The master works on the link without owning it, so the link is made first and must outlive
    // it.
    m_testMaster = std::make_unique<bus::BusMaster>(m_testLink.get());
    // The first failure to connect ends the test; the link would try again.
    connect(m_testLink.get(), &SerialLink::networkNotice, this, [this] {
        if (m_testLink && m_testLink->LastFailure().cause == OpenFailure::Cause::Unreachable)
            endTest(QStringLiteral("测试失败：%1").arg(OpenFailureText(m_testLink->LastFailure())));
    });
    // Second stage of the test: once the link is up, one temperature read goes to the station. A
    // closing link, or a master already let go, starts nothing.
    connect(m_testLink.get(), &SerialLink::openChanged, this, [this](bool open) {
        if (!open || !m_testMaster)
            return;
        const acquisition::RequestValues request{m_station, 3, 0, 8};
        bus::Transaction t = bus::RegisterRead(message::temperature_read::Frame(request));
        t.fullWindow = false;
        // The request is captured by value because the reply arrives after this handler has
        // returned, and Decode() needs the request to read it.
        m_testMaster->submit(t, this, [this, request](const bus::Result &result) {
            if (!result.valid()) {
                // Says that the connection worked, so the operator looks at the station and its
                // wiring or settings, not at the host and port.
                endTest(QStringLiteral("已连上，但站号 %1 的温度读取失败：%2").arg(request.station).arg(bus::FailureText(result)));
                return;
            }
            const auto decoded = message::temperature_read::Decode(result.reply, request, QLocale());
            endTest(QStringLiteral("测试成功：站号 %1 应答 %2").arg(request.station).arg(decoded.outputLine.trimmed()));
        });
    });
    cmdTest->setEnabled(false);
    showStatus(QStringLiteral("正在连接 %1……").arg(EndpointText()));
    m_testTimer->start(kTestTimeoutMs);
    // Opening comes last: a failure reported during this call then finds the handlers connected
    // and the timer running, and its outcome is not overwritten by the "connecting" text.
    m_testLink->setPortOpen(true);
}

void NetworkPortDialog::endTest(const QString &outcome)
{
    // The first outcome wins; one that comes when no test is running is ignored.
    if (!Testing())
        return;
    m_testTimer->stop();
    // Let go from the event loop: this may run inside the link's own signal.
    SerialLink *link = m_testLink.release();
    // Disconnected before closing, so that signals raised by the close do not reach this dialog's
    // handlers for a test already over.
    link->disconnect(this);
    link->setPortOpen(false);
    // Queued for deletion ahead of the link: deferred deletions run in the order posted, so the
    // master again goes before the link it uses.
    m_testMaster.release()->deleteLater();
    link->deleteLater();
    cmdTest->setEnabled(true);
    showStatus(outcome);
}
