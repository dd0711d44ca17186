/*
 * Lets the operator describe a scan, runs it on the dialog's own BusScan and lists what answers.
 * The controls are read into a plan when a scan starts and whenever the estimate is refreshed;
 * after that the scan drives the display through its probing, found and finished signals.
 * updateControls() derives what is enabled from the scan's running state and the list's current
 * row, so it is called after each change of either. The chosen row leaves through useModule, with
 * its numbers taken from item data.
 */
#include "scan/BusScanDialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "acquisition/Temperatures.h"
#include "app/Messages.h"
#include "link/Frames.h"

namespace {

// Both numbers sit as item data in the station cell, so cmdUse_Click() need not parse the
// displayed text.
constexpr int kRoleStation = Qt::UserRole;
constexpr int kRoleBaud = Qt::UserRole + 1;

// One decimal is kept: 12345 ms becomes "12.3".
QString Seconds(qint64 ms) { return QString::number(ms / 1000.0, 'f', 1); }

QString IdleText() { return QStringLiteral("点击“开始”查找串口上的模块"); }

// What the module said to the probe: its first temperature, or its exception.
QString ReadingText(const scan::ScanHit &hit)
{
    if (hit.status == modbus::ReplyStatus::Exception)
        return QStringLiteral("异常应答 %1：%2").arg(modbus::FormatHex(hit.exceptionCode), modbus::ExceptionText(hit.exceptionCode));
    // The no-sensor word has to be sorted out before the value is formatted as a temperature.
    if (hit.firstWord == acquisition::kNoTemperature)
        return QStringLiteral("1#：未接传感器");
    return QStringLiteral("1#：%1℃").arg(acquisition::TemperatureText(hit.firstWord, QLocale()));
}

} // namespace

BusScanDialog::BusScanDialog(bus::Bus &bus, control::BatchGate *gate, const QList<int> &bauds, QWidget *parent)
    : QDialog(parent), m_scan(bus, gate), m_bauds(bauds)
{
    setObjectName(QStringLiteral("dlgFindModule"));
    setWindowTitle(scan::ScanName());
    // Modal to the window, but shown without a nested event loop.
    setWindowModality(Qt::WindowModal);

    auto *range = new QGridLayout;
    range->addWidget(new QLabel(QStringLiteral("站号"), this), 0, 0);
    spnFirstStation = new QSpinBox(this);
    spnLastStation = new QSpinBox(this);
    for (QSpinBox *box : {spnFirstStation, spnLastStation})
        box->setRange(scan::kFirstScanStation, scan::kLastScanStation);
    spnFirstStation->setValue(scan::kFirstScanStation);
    spnLastStation->setValue(scan::kLastScanStation);
    range->addWidget(spnFirstStation, 0, 1);
    range->addWidget(new QLabel(QStringLiteral("至"), this), 0, 2);
    range->addWidget(spnLastStation, 0, 3);
    // Entry i of m_bauds, chkBaud and spnReplyTimeout belongs to the same rate, and Plan() relies
    // on that. Grid row 0 holds the station range, so the rates begin at row 1.
    for (int i = 0; i < m_bauds.size(); ++i) {
        auto *check = new QCheckBox(QStringLiteral("波特率 %1").arg(m_bauds[i]), this);
        check->setChecked(true);
        auto *timeout = new QSpinBox(this);
        timeout->setRange(scan::kMinReplyTimeoutMs, scan::kMaxReplyTimeoutMs);
        // The spin box clamps what it is given: 600 baud has a default of 1600 ms, which is shown
        // as 1000.
        timeout->setValue(scan::DefaultReplyTimeoutMs(m_bauds[i]));
        timeout->setSuffix(QStringLiteral(" ms"));
        range->addWidget(check, i + 1, 0, 1, 2);
        range->addWidget(new QLabel(QStringLiteral("应答超时"), this), i + 1, 2);
        range->addWidget(timeout, i + 1, 3);
        chkBaud << check;
        spnReplyTimeout << timeout;
    }
    chkStopAtFirst = new QCheckBox(QStringLiteral("找到一个即停止"), this);
    chkStopAtFirst->setChecked(true);
    lblEstimate = new QLabel(this);

    prgScan = new QProgressBar(this);
    // A range of 0 to 0 would make Qt show a moving busy bar, so the idle bar runs from 0 to 1.
    prgScan->setRange(0, 1);
    prgScan->setValue(0);
    lblStatus = new QLabel(IdleText(), this);

    lstFound = new QTreeWidget(this);
    lstFound->setRootIsDecorated(false);
    lstFound->setHeaderLabels({QStringLiteral("站号"), QStringLiteral("波特率"), QStringLiteral("1#温度或应答")});
    lstFound->header()->setStretchLastSection(true);
    lstFound->setColumnWidth(ColStation, 60);
    lstFound->setColumnWidth(ColBaud, 80);
    lstFound->setMinimumHeight(140);

    cmdStart = new QPushButton(QStringLiteral("开始"), this);
    cmdCancel = new QPushButton(QStringLiteral("取消"), this);
    cmdUse = new QPushButton(QStringLiteral("使用"), this);
    // Push buttons in a QDialog are auto-default, so Enter typed in a spin box could otherwise
    // press one of them.
    cmdStart->setAutoDefault(false);
    cmdCancel->setAutoDefault(false);
    cmdUse->setAutoDefault(false);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdStart);
    buttons->addWidget(cmdCancel);
    buttons->addWidget(cmdUse);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(range);
    layout->addWidget(chkStopAtFirst);
    layout->addWidget(lblEstimate);
    layout->addWidget(prgScan);
    layout->addWidget(lblStatus);
    layout->addWidget(lstFound);
    layout->addLayout(buttons);
    // Wide enough for an exception's words in the result list.
    setMinimumWidth(440);

    connect(cmdStart, &QPushButton::clicked, this, &BusScanDialog::cmdStart_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &BusScanDialog::cmdCancel_Click);
    connect(cmdUse, &QPushButton::clicked, this, &BusScanDialog::cmdUse_Click);
    connect(lstFound, &QTreeWidget::itemSelectionChanged, this, &BusScanDialog::updateControls);
    // A double click obeys the same condition as the button, so it does nothing while a scan runs.
    connect(lstFound, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (cmdUse->isEnabled())
            cmdUse_Click();
    });
    connect(&m_scan, &scan::BusScan::probing, this, &BusScanDialog::onProbing);
    connect(&m_scan, &scan::BusScan::found, this, &BusScanDialog::onFound);
    connect(&m_scan, &scan::BusScan::finished, this, &BusScanDialog::onFinished);
    // These connections keep the estimate in step with the rates, time-outs and stations.
    // chkStopAtFirst is left out because the estimate assumes that nobody answers, where stopping
    // early plays no part.
    for (QCheckBox *check : chkBaud)
        connect(check, &QCheckBox::toggled, this, &BusScanDialog::updateEstimate);
    for (QSpinBox *box : spnReplyTimeout)
        connect(box, &QSpinBox::valueChanged, this, &BusScanDialog::updateEstimate);
    connect(spnFirstStation, &QSpinBox::valueChanged, this, &BusScanDialog::updateEstimate);
    connect(spnLastStation, &QSpinBox::valueChanged, this, &BusScanDialog::updateEstimate);
    // The boxes got their values before they were connected, so the first estimate and the first
    // enabled states are set by hand.
    updateEstimate();
    updateControls();
}

// Destroying m_scan gives back a held gate without emitting finished, so neither onFinished() nor
// scanEnded runs for a scan cut off here.
BusScanDialog::~BusScanDialog() = default;

// The result may be unusable, with the first station above the last or no rate ticked; callers put
// it through PlanProblem() before using it.
scan::ScanPlan BusScanDialog::Plan() const
{
    scan::ScanPlan plan;
    plan.firstStation = spnFirstStation->value();
    plan.lastStation = spnLastStation->value();
    for (int i = 0; i < m_bauds.size(); ++i)
        if (chkBaud[i]->isChecked())
            plan.rates.append({m_bauds[i], spnReplyTimeout[i]->value()});
    plan.stopAtFirst = chkStopAtFirst->isChecked();
    return plan;
}

// The checks run from the general to the particular: the window's refusal, the plan's own limits,
// the window's view of the plan, and finally the scan's own refusal. Each failure is shown and
// ends the attempt, and the first three leave the old results on display.
void BusScanDialog::cmdStart_Click()
{
    if (m_scan.running())
        return;
    if (m_refusal) {
        if (const QString refusal = m_refusal(); !refusal.isEmpty()) {
            MsgBox(this, refusal);
            return;
        }
    }
    const scan::ScanPlan plan = Plan();
    if (const QString problem = scan::PlanProblem(plan); !problem.isEmpty()) {
        MsgBox(this, problem);
        return;
    }
    // Calling an empty std::function throws, so a check that was never set counts as no objection.
    if (const QString problem = m_planCheck ? m_planCheck(plan) : QString(); !problem.isEmpty()) {
        MsgBox(this, problem);
        return;
    }
    // The list and the bar are reset before start(), because start() emits probing at once and a
    // later reset would undo what onProbing() showed.
    lstFound->clear();
    prgScan->setRange(0, scan::ProbeCount(plan));
    prgScan->setValue(0);
    if (const QString refusal = m_scan.start(plan); !refusal.isEmpty()) {
        MsgBox(this, refusal);
        return;
    }
    // The scan has no signal for having started, so the controls are switched here.
    updateControls();
}

void BusScanDialog::clear()
{
    // Ending a running scan makes onFinished() write a cancelled message, so this must come before
    // the idle text is set below.
    m_scan.clear();
    lstFound->clear();
    prgScan->setRange(0, 1);
    prgScan->setValue(0);
    lblStatus->setText(IdleText());
    updateControls();
}

// The button has two roles: during a scan it stops the scan and leaves the dialog open with its
// results, and otherwise it hides the dialog.
void BusScanDialog::cmdCancel_Click()
{
    if (m_scan.running()) {
        m_scan.cancel();
        return;
    }
    hide();
}

void BusScanDialog::reject()
{
    // Closing the dialog never leaves a scan running behind it.
    m_scan.cancel();
    QDialog::reject();
}

void BusScanDialog::cmdUse_Click()
{
    const QTreeWidgetItem *item = lstFound->currentItem();
    if (m_scan.running() || !item)
        return;
    // The numbers are read and sent before accept() closes the dialog.
    emit useModule(item->data(ColStation, kRoleStation).toInt(), item->data(ColStation, kRoleBaud).toInt());
    accept();
}

// done counts the probes before this one, so the bar stands at 0 during the first probe and at 2
// during the third.
void BusScanDialog::onProbing(int station, int baud, int done, int total)
{
    prgScan->setMaximum(total);
    prgScan->setValue(done);
    lblStatus->setText(QStringLiteral("正在查找：波特率 %1，站号 %2").arg(baud).arg(station));
}

void BusScanDialog::onFound(const scan::ScanHit &hit)
{
    auto *item = new QTreeWidgetItem(lstFound, {QString::number(hit.station), QString::number(hit.baud), ReadingText(hit)});
    item->setData(ColStation, kRoleStation, hit.station);
    item->setData(ColStation, kRoleBaud, hit.baud);
    // Only the first hit becomes current, so later ones do not move a choice already made. The
    // button itself stays disabled until the scan ends.
    if (!lstFound->currentItem())
        lstFound->setCurrentItem(item); // one click on "使用" takes the first module found
}

// The scan is no longer running when this is called, so updateControls() unlocks the boxes and the
// elapsed time is frozen. scanEnded goes out last, when the dialog already shows the outcome.
void BusScanDialog::onFinished(scan::ScanEnd how)
{
    // A scan that ends early leaves the bar where it stopped: a hit on the fifth of 247 probes
    // shows 5.
    prgScan->setValue(m_scan.probesDone());
    const QString seconds = Seconds(m_scan.elapsedMs());
    const int found = static_cast<int>(m_scan.hits().size());
    switch (how) {
    case scan::ScanEnd::Completed:
        lblStatus->setText(found > 0 ? QStringLiteral("查找完毕：找到 %1 个模块，用时 %2 秒").arg(found).arg(seconds)
                                     : QStringLiteral("查找完毕：未找到模块，用时 %1 秒。请检查接线、供电和站号范围").arg(seconds));
        break;
    case scan::ScanEnd::StoppedAtFirst:
        lblStatus->setText(QStringLiteral("已找到模块，查找停止，用时 %1 秒").arg(seconds));
        break;
    case scan::ScanEnd::Cancelled:
        lblStatus->setText(QStringLiteral("查找已取消：找到 %1 个模块，用时 %2 秒").arg(found).arg(seconds));
        break;
    case scan::ScanEnd::PortLost:
        lblStatus->setText(QStringLiteral("串口已断开，查找中止：找到 %1 个模块").arg(found));
        break;
    }
    updateControls();
    emit scanEnded();
}

// cmdCancel is left alone on purpose of its second role: it must work both during a scan and when
// idle.
void BusScanDialog::updateControls()
{
    const bool running = m_scan.running();
    cmdStart->setEnabled(!running);
    cmdUse->setEnabled(!running && lstFound->currentItem() != nullptr);
    // The casts give the braced list a single element type, which the loop needs.
    for (QWidget *w : {static_cast<QWidget *>(spnFirstStation), static_cast<QWidget *>(spnLastStation),
                       static_cast<QWidget *>(chkStopAtFirst)})
        w->setEnabled(!running);
    for (QCheckBox *check : chkBaud)
        check->setEnabled(!running);
    for (QSpinBox *box : spnReplyTimeout)
        box->setEnabled(!running);
}

// An unusable plan shows its problem in place of the estimate, so the operator sees it before
// pressing start. The time covers the whole range, even when the scan is set to stop at the first
// module.
void BusScanDialog::updateEstimate()
{
    const scan::ScanPlan plan = Plan();
    if (!scan::PlanProblem(plan).isEmpty()) {
        lblEstimate->setText(scan::PlanProblem(plan));
        return;
    }
    lblEstimate->setText(QStringLiteral("共 %1 次询问，无应答时最长约 %2 秒")
                             .arg(scan::ProbeCount(plan))
                             .arg(Seconds(scan::SilentScanMs(plan))));
}
