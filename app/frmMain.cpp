/*
 * Assembles the main window and connects its parts: the serial link, the bus over it, the
 * controllers that use the bus, and the pages and panels that show the results. The bus reports
 * each request through its sent, received and finished signals, and these drive the command text,
 * the status text and the lamps. The constructor builds the layout, wires it and then loads the
 * settings, in that order. A change of port first ends batches and requests, then closes, sets and
 * reopens the link.
 */
#include "app/frmMain.h"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTime>
#include <QTimer>
#include <QToolButton>

#include "acquisition/AcquisitionController.h"
#include "app/DataFolder.h"
#include "app/Layout.h"
#include "app/Messages.h"
#include "app/NetworkPortDialog.h"
#include "app/Pictures.h"
#include "app/SettingsFiles.h"
#include "app/TabStrip.h"
#include "bus/BusMaster.h"
#include "calibration/Calibration.h"
#include "calibration/CalibrationController.h"
#include "link/Frames.h"
#include "link/SerialLink.h"
#include "parameters/ParameterController.h"
#include "scan/BusScanDialog.h"
#include "trend/TrendPage.h"
#include "wizard/CalibrationWizard.h"

using namespace layout;

namespace {

// The layout names the two classic Chinese faces; map them to the CJK fonts
// installed here so the names and sizes stay as laid out.
void installFontSubstitutions()
{
    // Qt keeps font substitutions for the whole program, not for one window, so a single pass is
    // enough.
    static bool done = false;
    if (done)
        return;
    done = true;
    QFont::insertSubstitutions(QStringLiteral("宋体"), {QStringLiteral("Noto Serif CJK SC"), QStringLiteral("Noto Sans CJK SC")});
    QFont::insertSubstitutions(QStringLiteral("黑体"), {QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Serif CJK SC")});
}

} // namespace

// ---------------------------------------------------------------------------
frmMain::frmMain(const QString &programDir, QWidget *parent)
    : QWidget(parent),
      m_programDir(QDir(programDir).absolutePath())
{
    installFontSubstitutions();
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("TQ7140K 多通道PT100采集模块14.12.24"));
    // Installed, the window wears the menu's icon; run from a folder, the drawn one.
    setWindowIcon(QIcon::fromTheme(QStringLiteral("tq7140k"), QIcon(pictures::WindowIcon())));
    setFont(songFont(9));
    // Frames carry their caption in the border line, with the children placed
    // from the frame's own top-left corner.
    setStyleSheet(QStringLiteral("QGroupBox { border: 1px solid #a0a0a0; border-radius: 2px; margin-top: 7px; }"
                                 "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left;"
                                 " left: 6px; padding: 0 2px; }"));
    setFixedSize(px(15600), px(9555));

    // Each object is built on the ones before it: the bus needs the link, and the controllers need
    // the bus. Calibration and Parameters also share Gate, through which one batch at a time is
    // named as running. Timer1 to Timer5 are not made here; they are the controllers' own timers
    // under the window's names, so stopping or reading one acts on its controller.
    MSComm1 = new SerialLink(m_programDir, this);
    Bus = new bus::BusMaster(MSComm1, this);
    Acquisition = new acquisition::AcquisitionController(*Bus, this);
    Timer1 = Acquisition->pollTimer();
    Timer2 = Acquisition->logTimer();
    Calibration = new calibration::CalibrationController(*Bus, Gate, calibration::kBatchIntervalMs, this);
    Parameters = new parameters::ParameterController(*Bus, Gate, parameters::kBatchStepMs, this);
    Timer3 = Parameters->paceTimer();
    Timer4 = Calibration->paceTimer(calibration::kSelectSlope);
    Timer5 = Calibration->paceTimer(calibration::kSelectOffset);

    // The order matters: wireEvents connects widgets that buildLayout creates, and Form_Load
    // relies on those connections, because choosing the stored port there opens it through
    // Combo1_Click.
    buildLayout();
    wireEvents();
    Form_Load();

    // Subtracting the window's own centre from the screen's gives the top-left corner to move to.
    // Without a primary screen the window keeps its default position.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

frmMain::~frmMain() = default;

void frmMain::buildLayout()
{
    // The order of the captions fixes the page indexes used below: 0 to 3 are replaced through
    // setPage, 4 holds the trend page.
    SSTab1 = new TabStrip({QStringLiteral("采集与存储"), QStringLiteral("历史数据"), QStringLiteral("参数设置"),
                           QStringLiteral("关于软件"), QStringLiteral("趋势曲线")},
                          px(520), this);
    SSTab1->setObjectName(QStringLiteral("SSTab1"));
    place(SSTab1, 0, 0, 15495, 7575);

    Frame1 = frame(this, QStringLiteral("Frame1"), QStringLiteral("命令执行状态"), 0, 7680, 15495, 1815);
    txtState = new QPlainTextEdit(Frame1);
    txtState->setObjectName(QStringLiteral("txtState"));
    txtState->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    place(txtState, 120, 600, 15255, 1095);
    Label7 = label(Frame1, QStringLiteral("发送命令:"), 240, 240, QStringLiteral("Label7"));
    txtCommand = textBox(Frame1, QStringLiteral("txtCommand"), QString(), 1080, 240, 14175, 315);

    // The window opens on "关于软件". Each page is made inside the strip, so
    // that it lays out in the window's font, then takes its tab's place; a
    // page is shown (and polished) only once it is complete.
    SSTab1->setCurrentPage(3);
    pageAcquisition = new acquisition::AcquisitionPage(*Acquisition, SSTab1);
    SSTab1->setPage(0, pageAcquisition);
    panelLamps = new LampPanel(pageAcquisition);
    panelPort = new PortPanel(pageAcquisition);
    // Tab moves through the port settings right after the Modbus boxes, as
    // the page is laid out.
    QWidget::setTabOrder(pageAcquisition->txtDataLength, panelPort->Combo1);
    QWidget::setTabOrder(panelPort->Combo1, panelPort->Combo2);
    QWidget::setTabOrder(panelPort->Combo2, panelPort->cmdCom);
    QWidget::setTabOrder(panelPort->cmdCom, panelPort->cmdFindModule);

    pageHistory = new acquisition::HistoryPage(*Acquisition, CommonDialog1, DialogInitDir(), DefaultLogPath(), SSTab1);
    SSTab1->setPage(1, pageHistory);
    pageParameters =
        new parameters::ParameterPage(*Calibration, *Parameters, Gate, CommonDialog1, DialogInitDir(), SSTab1);
    SSTab1->setPage(2, pageParameters);
    pageAbout = new AboutPage(m_programDir, SSTab1);
    SSTab1->setPage(3, pageAbout);

    // Unlike the other four, this page does not replace the strip's empty page but lies inside it,
    // so it is placed by hand under the tab row.
    pageTrend = new trend::TrendPage(SSTab1->page(4));
    pageTrend->setObjectName(QStringLiteral("pageTrend"));
    place(pageTrend, 120, 600, 15255, 6855);
    pageTrend->setDialogFolder(DialogInitDir());
    pageTrend->setDataFolder(m_programDir);
}

void frmMain::wireEvents()
{
    // Choosing a port acts at once, while Combo2 gets no handler here: a rate picked there takes
    // effect when cmdCom_Click reads it.
    connect(panelPort->Combo1, &ComboBox::Click, this, &frmMain::Combo1_Click);
    connect(panelPort->cmdCom, &QPushButton::clicked, this, &frmMain::cmdCom_Click);
    WireBus();
    connect(MSComm1, &SerialLink::deviceLost, this, &frmMain::onDeviceLost);
    // The search button follows the link's state; BusScanRefusal still checks the port again on a
    // click.
    connect(MSComm1, &SerialLink::openChanged, panelPort->cmdFindModule, &QWidget::setEnabled);
    connect(panelPort->cmdFindModule, &QToolButton::clicked, this, &frmMain::cmdFindModule_Click);
    connect(MSComm1, &SerialLink::portsChanged, this, &frmMain::ShowPortDevices);
    connect(MSComm1, &SerialLink::portsProblem, this, [this](const QString &text) { MsgBox(this, text); });
    // A network port connecting, lost or back: told in the status text.
    connect(MSComm1, &SerialLink::networkNotice, this, [this](const QString &text) {
        txtState->appendPlainText(QStringLiteral("%1  %2").arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")), text));
    });
    connect(panelPort->cmdNetwork, &QToolButton::clicked, this, &frmMain::cmdNetwork_Click);

    // The pages' needs of each other and of the shell.
    pageAcquisition->confirmedLogPath = [this] { return pageHistory->LogPathOrDefault(); };
    // The page calls this each time it needs the boxes, so it works with what they hold at that
    // moment and needs no pointer to the acquisition page.
    pageParameters->modbusBoxes = [this] { return pageAcquisition->modbusBoxes(); };
    connect(pageAcquisition, &acquisition::AcquisitionPage::singleReadingStarting, txtState, &QPlainTextEdit::clear);
    connect(pageAcquisition, &acquisition::AcquisitionPage::loopStarting, this,
            [this] { panelLamps->lblCounter->setText(QStringLiteral("1")); });
    // The reading is passed on as the window's own signal, and the trend page listens to that one
    // rather than to the acquisition page.
    connect(pageAcquisition, &acquisition::AcquisitionPage::temperatureReading, this, &frmMain::temperatureReading);
    connect(this, &frmMain::temperatureReading, pageTrend, &trend::TrendPage::addReading);
    connect(pageParameters, &parameters::ParameterPage::countReadStarting, this, &frmMain::RequestStarting);
    connect(pageParameters, &parameters::ParameterPage::wizardRequested, this, [this](std::uint8_t station) {
        // A new wizard is made for each request and deletes itself on closing, so no pointer to it
        // is kept. The station is set before open, so the dialog appears with it in place.
        auto *dialog = new wizard::CalibrationWizard(*Bus, Gate, m_programDir, this);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setStation(station);
        dialog->open();
    });

    WireControllers();
}

void frmMain::WireControllers()
{
    // The counter lives only in the label's text: each tick reads it, works out the next value and
    // writes it back. loopStarting sets it to 1.
    connect(Acquisition, &acquisition::AcquisitionController::ticked, this, [this] {
        panelLamps->lblCounter->setText(acquisition::NextCounter(panelLamps->lblCounter->text()));
    });
    connect(Acquisition, &acquisition::AcquisitionController::readingQueued, pageAcquisition,
            &acquisition::AcquisitionPage::MarkTemperaturesWaiting);
    connect(Acquisition, &acquisition::AcquisitionController::readingTaken, pageAcquisition,
            &acquisition::AcquisitionPage::ShowTemperatureReading);
    connect(Timer2, &VbTimer::Timer, pageHistory, &acquisition::HistoryPage::Dosave);

    // A count reply leaves the temperature summary empty.
    connect(Calibration, &calibration::CalibrationController::countsRead, pageAcquisition,
            &acquisition::AcquisitionPage::ClearOutput);
    // Clears the previous reply before a coefficient write, so that the status text shows only
    // what belongs to the new request.
    connect(Calibration, &calibration::CalibrationController::writing, this, &frmMain::RequestStarting);
    // A frame that was not sent raises no sent signal from the bus, so the command text is filled
    // in from here.
    connect(Calibration, &calibration::CalibrationController::unsent, this,
            [this](const QByteArray &frame) { txtCommand->setText(modbus::RequestText(frame)); });
    connect(Calibration, &calibration::CalibrationController::writeFailed, this,
            [this](int selector, int channel, quint32, const QString &why) {
                // Name and reason go into one arg call, which fills %2 and %3 together; a percent
                // sign inside the name can then not be taken for a place marker. The line is
                // appended, so failures on several channels stay visible together.
                txtState->appendPlainText(
                    QStringLiteral("通道%1的%2写入失败：%3")
                        .arg(channel)
                        .arg(calibration::CoefficientName(static_cast<std::uint8_t>(selector)), why));
            });

    connect(Parameters, &parameters::ParameterController::reading, this, &frmMain::RequestStarting);
    connect(Parameters, &parameters::ParameterController::unsent, this,
            [this](const QByteArray &frame) { txtCommand->setText(modbus::RequestText(frame)); });
    connect(Parameters, &parameters::ParameterController::readBackFailed, this, [this](int channel, const QString &why) {
        txtState->appendPlainText(QStringLiteral("通道%1的参数读取失败：%2").arg(channel).arg(why));
    });
}

// Common start of count reads, coefficient writes and parameter reads: the old status text goes,
// and the temperatures are marked as waiting, since the reply will not be a temperature reading.
void frmMain::RequestStarting()
{
    txtState->clear();
    pageAcquisition->MarkTemperaturesWaiting();
}

// What every request shows, whichever page sent it: the request text and the
// yellow lamp when it goes out, the bytes that came, green for a valid reply.
void frmMain::WireBus()
{
    connect(Bus, &bus::Bus::sent, this, [this](const QByteArray &frame) {
        txtCommand->setText(modbus::RequestText(frame));
        panelLamps->BringToFront(panelLamps->ImgYellow);
    });
    // Replaces the whole status text, including notices appended earlier, so it holds the latest
    // bytes received.
    connect(Bus, &bus::Bus::received, this,
            [this](const QByteArray &bytes) { txtState->setPlainText(modbus::ReplyText(bytes)); });
    // A valid result turns the lamp green and an unsent one shows not connected. Other outcomes
    // touch no lamp, so the yellow set when the request went out stays, which tells a request
    // without a valid reply from one that never left.
    connect(Bus, &bus::Bus::finished, this, [this](const bus::Result &result) {
        if (result.valid())
            panelLamps->BringToFront(panelLamps->imgConnected);
        else if (result.outcome == bus::Outcome::NotSent) {
            // The second byte of a frame is its function code, hence the size check before reading
            // it. The cast keeps a code of 0x80 or above from comparing as negative where char is
            // signed.
            panelLamps->BringToFront(panelLamps->imgNotConnected);
            // A write or read-back shows what it would have sent.
            if (result.frame.size() > 1 && std::uint8_t(result.frame[1]) == modbus::kCoefficientFunction)
                txtCommand->setText(modbus::RequestText(result.frame));
        }
    });
}

// The line counts as busy while someone holds it, even if no request is under way at that moment.
bool frmMain::LineBusy() const { return Bus->lineHeld() || !Bus->idle(); }

// ---- One batch at a time ------------------------------------------------------

QString frmMain::RunningBatchName() const { return Gate.running(); }

// Both controllers are told, without asking which one is running, and both get the same reason for
// the operator to read.
void frmMain::EndBatchForPortChange()
{
    const QString why = QStringLiteral("串口已更换");
    Calibration->cancel(why);
    Parameters->cancel(why);
}

QString frmMain::DialogInitDir() const { return m_programDir + QStringLiteral("/txt/"); }

QString frmMain::DefaultLogPath() const { return m_programDir + QStringLiteral("/dataGet.txt"); }

// ---- Start-up -----------------------------------------------------------------

void frmMain::Form_Load()
{
    // Brings the stored settings into the boxes and the link. Neither a missing nor a faulty file
    // stops the start, because the readers then supply design values; the faults are collected and
    // told at the end.
    const QString commPath = QDir(m_programDir).filePath(QStringLiteral("comm.set"));
    const QString modPath = QDir(m_programDir).filePath(QStringLiteral("ModSet.set"));
    const settings::CommRead comm = settings::ReadCommSet(commPath);
    // These two hold what the program regards as the stored settings; cmdCom_Click updates them
    // and writes them to comm.set.
    StoredPort = comm.values.port;
    StoredBaud = comm.values.baud;
    const settings::ModRead mod = settings::ReadModSet(modPath);

    pageHistory->LogPathOrDefault();
    pageHistory->TakeLogPath();
    pageAcquisition->txtStationID->setText(QString::number(mod.values.station));
    pageAcquisition->txtDataLength->setText(QString::number(mod.values.dataLength));

    // The port is configured while closed. A stored value it refuses is
    // replaced by the design value, and the operator is told so below.
    const settings::CommSettings design;
    settings::CommRefusals refused;
    // The refused number is noted before StoredPort is overwritten, since the report needs it. If
    // comm.set says 99 and the link refuses that, refusedPort becomes 99, StoredPort becomes 4,
    // and the link is set again with 4. The rate below is handled the same way.
    if (!MSComm1->setCommPort(StoredPort)) {
        refused.port = true;
        refused.refusedPort = StoredPort;
        StoredPort = design.port;
        MSComm1->setCommPort(StoredPort);
    }
    // The file holds only the rate; parity, data bits and stop bits are fixed here, so 19200
    // becomes "19200,N,8,1".
    if (!MSComm1->setSettings(QString::number(StoredBaud) + QStringLiteral(",N,8,1"))) {
        refused.baud = true;
        refused.refusedBaud = StoredBaud;
        StoredBaud = design.baud;
        MSComm1->setSettings(QString::number(StoredBaud) + QStringLiteral(",N,8,1"));
    }

    for (int i : {0, 1})
        if (panelPort->Combo2->itemText(i).toInt() == StoredBaud)
            panelPort->Combo2->setCurrentIndex(i);

    const QString wanted = QStringLiteral("COM%1").arg(StoredPort);
    // The search compares the whole row text, for port 4 "COM4", so it has to come before
    // ShowPortDevices relabels the rows. When no row matches, no port is opened.
    for (int i = 0; i < panelPort->Combo1->count(); ++i) {
        if (panelPort->Combo1->itemText(i) == wanted) {
            panelPort->Combo1->setListIndex(i); // opens the port through Combo1_Click
            break;
        }
    }
    // Opening a port already refreshes the labels; this call covers the case where no row matched
    // and nothing was opened.
    ShowPortDevices();

    // Built last, because only now is it known which values the link refused.
    reportSettingsProblems(settings::CommReport(commPath, comm, refused), settings::ModReport(modPath, mod));
}

void frmMain::reportSettingsProblems(const QString &commReport, const QString &modReport)
{
    QStringList lines;
    for (const QString &line : {commReport, modReport})
        if (!line.isEmpty())
            lines << line;
    if (lines.isEmpty())
        return;
    // Told once the window is up, so the operator sees what it concerns.
    const QString text = lines.join(QLatin1Char('\n'));
    // A delay of 0 runs the box once the event loop gets its turn, after the constructor has
    // returned. The text is captured by copy because the local is gone by then, and with the
    // window as context the call is dropped if the window is destroyed first.
    QTimer::singleShot(0, this, [this, text] { MsgBox(this, text); });
}

// ---- Port choice and saving -------------------------------------------------

namespace {
const QString kPortBusy = QStringLiteral("所选的串行端口已被其他设备所使用!");
}

// True means open or, for a network port, still connecting; false means the operator has already
// been told why it failed, so callers need not report it again.
bool frmMain::OpenChosenPort()
{
    MSComm1->setPortOpen(true);
    // Refreshed right after the attempt, whatever its outcome, so the early returns below also
    // leave current labels.
    ShowPortDevices();
    // Tested before PortOpen, because a port that is still connecting is not open yet and would
    // otherwise bring up the warning below.
    if (MSComm1->LastFailure().cause == OpenFailure::Cause::Connecting) {
        // A network port connects in the background and opens by itself;
        // the status text follows it (SerialLink::networkNotice).
        panelLamps->BringToFront(panelLamps->imgNotConnected);
        return true;
    }
    if (!MSComm1->PortOpen()) {
        // The lamp tells the truth: whatever was open before is closed now.
        panelLamps->BringToFront(panelLamps->imgNotConnected);
        MsgBox(this, kPortBusy + QLatin1Char('\n') + OpenFailureText(MSComm1->LastFailure()), kTitleInfo,
               MessageIcon::Warning);
        return false;
    }
    return true;
}

void frmMain::Combo1_Click()
{
    // Batches and requests are ended while the old port is still in place; only then is the link
    // closed, given its new number and opened.
    PortChanging();
    if (MSComm1->PortOpen())
        MSComm1->setPortOpen(false);
    // Rows count from 0 and ports from 1, so row 3 is COM4.
    MSComm1->setCommPort(panelPort->Combo1->ListIndex() + 1);
    OpenChosenPort();
}

// Does what Combo1_Click does, with the rate as well, and saves both values only after the port
// has opened or begun to connect.
void frmMain::cmdCom_Click()
{
    PortChanging();
    if (MSComm1->PortOpen())
        MSComm1->setPortOpen(false);
    MSComm1->setCommPort(panelPort->Combo1->ListIndex() + 1);
    // Read back from the link rather than from the list, so the number saved is the one the link
    // really holds.
    StoredPort = static_cast<std::int16_t>(MSComm1->CommPort());
    // With no rate selected the index is negative, and the first row is used instead.
    const int baudIndex = panelPort->Combo2->ListIndex() >= 0 ? panelPort->Combo2->ListIndex() : 0;
    StoredBaud = static_cast<std::int16_t>(panelPort->Combo2->itemText(baudIndex).toInt());
    MSComm1->setSettings(QString::number(StoredBaud) + QStringLiteral(",N,8,1"));
    // A port that fails to open leaves comm.set untouched, so the next start still uses the values
    // saved before.
    if (!OpenChosenPort())
        return;
    const QString path = QDir(m_programDir).filePath(QStringLiteral("comm.set"));
    // An empty text means success. After a failure the port stays open with the new settings, and
    // only the saved copy is the old one, as the message says.
    const QString failure = settings::WriteCommSet(path, StoredPort, StoredBaud);
    if (!failure.isEmpty()) {
        MsgBox(this, QStringLiteral("串口设置未能保存到 %1：%2。下次启动仍使用原来的设置。").arg(path, failure));
        return;
    }
    MsgBox(this, QStringLiteral("串口设置保存成功"));
}

void frmMain::cmdNetwork_Click()
{
    const int station = pageAcquisition->txtStationID->text().trimmed().toInt();
    // Station numbers 1 to 255 are passed on. Text that is no number gives 0 and, like 0 itself or
    // 300, becomes station 2; the check comes before the cast, which would otherwise turn 300 into
    // 44.
    auto *dialog = new NetworkPortDialog(m_programDir, static_cast<std::uint8_t>(station >= 1 && station <= 255 ? station : 2), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowLink(MSComm1);
    connect(dialog, &NetworkPortDialog::portsEdited, MSComm1, &SerialLink::portsEdited);
    dialog->open();
}

// Does less than PortChanging: batches, requests and found modules are left alone here, and only
// the lamp and the last reading are dealt with.
void frmMain::onDeviceLost()
{
    panelLamps->BringToFront(panelLamps->imgNotConnected);
    // What txtOutPut shows is no longer what the module says.
    Acquisition->forget();
    pageAcquisition->GreyOutput();
}

void frmMain::PortChanging()
{
    // The batch ends first, so that it is named for the port change (and
    // says which channels it did not get to), not for its cancelled request.
    EndBatchForPortChange();
    // Runs while the old port is still open, so no request meant for the old module is carried
    // over to the next one.
    Bus->cancelAll();
    // Modules found on the old port say nothing about the new one.
    if (dlgFindModule)
        dlgFindModule->clear();
    Acquisition->forget();
    panelLamps->BringToFront(panelLamps->imgNotConnected);
    pageAcquisition->MarkTemperaturesWaiting();
    pageAcquisition->GreyOutput();
    // Parameters already shown came through the previous port, so they are marked as old rather
    // than passed off as the new module's.
    pageParameters->MarkAllOld();
}

void frmMain::ShowPortDevices()
{
    // Row i stands for port i + 1, the same rule by which Combo1_Click turns a row into a port
    // number.
    for (int i = 0; i < panelPort->Combo1->count(); ++i)
        panelPort->Combo1->setListText(i, MSComm1->PortLabel(i + 1));
    const QString chosen = MSComm1->PortLabel(MSComm1->CommPort());
    // The tool tip is for the port the link is set to, not the selected row; without a label it
    // falls back to the plain name, such as "COM4".
    panelPort->Combo1->setToolTip(chosen.isEmpty() ? QStringLiteral("COM%1").arg(MSComm1->CommPort()) : chosen);
}

// ---- Finding the module on the bus ---------------------------------------------

void frmMain::cmdFindModule_Click()
{
    if (const QString refusal = BusScanRefusal(); !refusal.isEmpty()) {
        MsgBox(this, refusal);
        return;
    }
    // The dialog is made on the first click and reused afterwards, so its results last until
    // PortChanging clears them. The rates are read from Combo2 only this once.
    if (!dlgFindModule) {
        QList<int> bauds;
        // Text that is not a number converts to 0 and is skipped.
        for (int i = 0; i < panelPort->Combo2->count(); ++i)
            if (const int baud = panelPort->Combo2->itemText(i).toInt(); baud > 0)
                bauds << baud;
        dlgFindModule = new BusScanDialog(*Bus, &Gate, bauds, this);
        // The window stays usable while the dialog is up, so polling or a batch may start after
        // this click; the dialog therefore gets the same check to ask again.
        dlgFindModule->setRefusalCheck([this] { return BusScanRefusal(); });
        // Over the network the serial server or gateway keeps the line's rate.
        dlgFindModule->setPlanCheck([this](const scan::ScanPlan &plan) {
            // An empty text accepts the plan. Where the rate cannot be changed, one differing rate
            // is enough to refuse it: with the link at 19200, a plan of 9600 and 19200 is turned
            // down.
            if (MSComm1->RateAdjustable())
                return QString();
            for (const scan::ScanRate &rate : plan.rates)
                if (rate.baud != MSComm1->SettingsBaud())
                    return QStringLiteral("网络端口的波特率由串口服务器或网关设定，这里无法更换：请只勾选 %1 再查找模块")
                        .arg(MSComm1->SettingsBaud());
            return QString();
        });
        // Connected once, together with the creation, so that repeated clicks do not make one
        // choice arrive several times.
        connect(dlgFindModule, &BusScanDialog::useModule, this, &frmMain::UseFoundModule);
    }
    dlgFindModule->show();
    dlgFindModule->raise();
    dlgFindModule->activateWindow();
}

// Gives the first reason against a search, or an empty text when it may start. The order runs from
// the specific to the general, so the operator reads what to do about it.
QString frmMain::BusScanRefusal() const
{
    if (!MSComm1->PortOpen())
        return QStringLiteral("串口未打开，无法查找模块。请先选择可用的串口");
    if (Timer1->isTicking())
        return QStringLiteral("正在循环采集，请先点击“停止采集”，再查找模块");
    if (Timer2->isTicking())
        return QStringLiteral("正在存储数据，请先点击“停止采集”，再查找模块");
    if (const QString batch = !RunningBatchName().isEmpty() ? RunningBatchName() : Gate.running(); !batch.isEmpty())
        return QStringLiteral("%1正在进行，请等其结束后再查找模块").arg(batch);
    // Checked last, because polling and batches also occupy the line and have clearer messages
    // above.
    if (LineBusy())
        return QStringLiteral("正在等待模块应答，请稍后再查找模块");
    return {};
}

void frmMain::UseFoundModule(int station, int baud)
{
    pageAcquisition->setStation(station);
    // Selecting the row only shows the rate, so the link is set separately below. A rate missing
    // from the list leaves the selection as it was, but the link still gets it.
    for (int i = 0; i < panelPort->Combo2->count(); ++i)
        if (panelPort->Combo2->itemText(i).toInt() == baud)
            panelPort->Combo2->setCurrentIndex(i);
    // The open port runs at it from now on; comm.set keeps the saved rate
    // until "保存设置".
    MSComm1->setSettings(QString::number(baud) + QStringLiteral(",N,8,1"));
}
