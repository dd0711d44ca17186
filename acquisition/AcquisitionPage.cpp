/*
 * Builds the page's controls and turns clicks on them into calls on the controller. A start click
 * first checks the boxes; a refusal shows a message and changes nothing, otherwise a signal
 * announces the start and the parsed values are handed over. Whether the log runs and whether the
 * summary line is current are asked of the controller, not remembered here. Readings have to be
 * passed to ShowTemperatureReading() by the page's owner, since loggingChanged is the one
 * controller signal connected here. The owner must also set confirmedLogPath before a log can be
 * started.
 */
#include "acquisition/AcquisitionPage.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "acquisition/AcquisitionController.h"
#include "acquisition/Temperatures.h"
#include "app/ForeColor.h"
#include "app/Layout.h"
#include "app/Messages.h"

using namespace layout;

namespace acquisition {

AcquisitionPage::AcquisitionPage(AcquisitionController &controller, QWidget *parent)
    : QWidget(parent), m_controller(controller)
{
    // The first tab's page has always been polished before its controls
    // were made, which decides the face its frames' captions are drawn in;
    // so it stays, and the page looks as laid out.
    ensurePolished();
    Frame10 = frame(this, QStringLiteral("Frame10"), QStringLiteral("MODBUS设置"), 120, 600, 6735, 855);
    // One row for each Modbus entry. box points at the page's own member, so the loop below can
    // both create the control and store it there.
    struct Field {
        QLineEdit **box;
        const char *name;
        int x;
        const char *text;
        const char *caption;
        int labelX;
    };
    const Field fields[] = {
        {&txtStationID, "txtStationID", 1080, "2", "设备地址", 120},
        {&txtStartID, "txtStartID", 2880, "0", "超始地址", 2040},
        {&txtFunID, "txtFunID", 4560, "3", "功 能 码", 3600},
        {&txtDataLength, "txtDataLength", 6000, "2", "数据长度", 5160},
    };
    // The captions hold Chinese text and need fromUtf8(); the object names are plain ASCII, for
    // which fromLatin1() is enough.
    for (const Field &f : fields) {
        *f.box = textBox(Frame10, QString::fromLatin1(f.name), QString::fromUtf8(f.text), f.x, 360, 495, 270, true);
        label(Frame10, QString::fromUtf8(f.caption), f.labelX, 360);
    }

    Frame2 = frame(this, QStringLiteral("Frame2"), QStringLiteral("温度数据"), 120, 1560, 15135, 1575);
    const int numberX[] = {240, 4800, 9120, 12120};
    const int boxX[] = {720, 5280, 9480, 12480};
    const int unitX[] = {1920, 6480, 10560, 13560};
    const QFont valueFont = songFont(12);
    for (int i = 0; i < 8; ++i) {
        // The eight channels fill four columns of two, downwards first. For i = 5 the column is 2
        // and y is 960, so the box stands at x 9480, its number 6# at 9120 and its unit at 10560.
        const int column = i / 2;
        const int y = (i % 2 == 0) ? 480 : 960;
        txtValue[i] = textBox(Frame2, QStringLiteral("txtValue(%1)").arg(i), QStringLiteral("0"), boxX[column], y, 975,
                              360, true);
        txtValue[i]->setFont(valueFont);
        lblValue[i] = new QLabel(QStringLiteral("%1#").arg(i + 1), Frame2);
        lblValue[i]->setObjectName(QStringLiteral("lblValue(%1)").arg(i));
        lblValue[i]->setFont(valueFont);
        place(lblValue[i], numberX[column], y);
        lblDanWei[i] = new QLabel(QStringLiteral("℃"), Frame2);
        lblDanWei[i]->setObjectName(QStringLiteral("lblDanWei(%1)").arg(i));
        lblDanWei[i]->setFont(valueFont);
        // The last unit sign stands 120 further right than the one above it, at 13680 instead of
        // 13560.
        place(lblDanWei[i], i == 7 ? 13680 : unitX[column], y);
    }

    txtOutPut = textBox(this, QStringLiteral("txtOutPut"), QString(), 120, 3360, 15135, 2295);
    txtOutPut->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    Frame11 = frame(this, QStringLiteral("Frame11"), QStringLiteral("数据读出"), 120, 5760, 15135, 1695);
    CheckSave = new QCheckBox(QStringLiteral("存储数据"), Frame11);
    CheckSave->setObjectName(QStringLiteral("CheckSave"));
    // Ticked exactly while the log runs; nothing logs before "采集并存储".
    CheckSave->setChecked(false);
    CheckSave->setToolTip(QStringLiteral("“采集并存储”开始存储时勾选；取消勾选即停止存储"));
    CheckSave->setAccessibleDescription(CheckSave->toolTip());
    place(CheckSave, 2400, 240, 1095, 255);
    label(Frame11, QStringLiteral("存储时间间隔"), 3600, 240, QStringLiteral("Label8(5)"));
    txtTimerSet[1] = textBox(Frame11, QStringLiteral("txtTimerSet(1)"), QStringLiteral("3"), 4800, 240, 375, 270);
    label(Frame11, QStringLiteral("s"), 5400, 240, QStringLiteral("Label8(6)"));
    label(Frame11, QStringLiteral("刷新时长(ms)"), 1320, 960, QStringLiteral("Label8(4)"));
    txtTimerSet[0] = textBox(Frame11, QStringLiteral("txtTimerSet(0)"), QStringLiteral("1000"), 2520, 960, 615, 270);
    comDoOnce = button(Frame11, QStringLiteral("comDoOnce"), QStringLiteral("单次采集"), 7320, 720, 975, 615);
    cmdOneM = button(Frame11, QStringLiteral("cmdOneM"), QStringLiteral("循环采集"), 8760, 720, 1215, 615);
    cmdStopOnce = button(Frame11, QStringLiteral("cmdStopOnce"), QStringLiteral("停止采集"), 10560, 720, 1095, 615);
    cmdGetAndSave = button(Frame11, QStringLiteral("cmdGetAndSave"), QStringLiteral("采集并存储"), 12120, 720, 1215, 615);

    connect(comDoOnce, &QPushButton::clicked, this, &AcquisitionPage::comDoOnce_Click);
    connect(cmdOneM, &QPushButton::clicked, this, &AcquisitionPage::cmdOneM_Click);
    connect(cmdStopOnce, &QPushButton::clicked, this, &AcquisitionPage::cmdStopOnce_Click);
    connect(cmdGetAndSave, &QPushButton::clicked, this, &AcquisitionPage::cmdGetAndSave_Click);
    // The box and the log agree both ways: it shows whether the log runs,
    // and unticking it stops the log. Ticking it cannot start a log (that
    // takes "采集并存储" with its request and periods), so it stays as the log is.
    connect(&m_controller, &AcquisitionController::loggingChanged, CheckSave, &QCheckBox::setChecked);
    // clicked comes from the user alone, while setChecked() does not emit it, so a change reported
    // by the controller cannot come back here as another stopLogging().
    connect(CheckSave, &QCheckBox::clicked, this, [this](bool checked) {
        if (!checked)
            m_controller.stopLogging();
        else if (!m_controller.logging())
            CheckSave->setChecked(false);
    });
}

ModbusBoxes AcquisitionPage::modbusBoxes() const
{
    return {txtStationID->text(), txtFunID->text(), txtStartID->text(), txtDataLength->text()};
}

// Changes the box alone. A running loop keeps the request it was started with and uses the new
// station only after it is started again.
void AcquisitionPage::setStation(int station) { txtStationID->setText(QString::number(station)); }

// ---- Temperature reading ----------------------------------------------------

void AcquisitionPage::comDoOnce_Click()
{
    const ReadingPlan plan = PlanReading(txtStationID->text(), txtFunID->text(), txtStartID->text(), txtDataLength->text());
    if (plan.outcome != ReadingPlan::Send) {
        MsgBox(window(), plan.message);
        return;
    }
    // Sent before the request is queued, so that whatever a slot clears is cleared before this
    // reading can report anything.
    emit singleReadingStarting();
    m_controller.readOnce(plan.values);
}

std::optional<RequestValues> AcquisitionPage::LoopRequest()
{
    const ReadingPlan plan = PlanReading(txtStationID->text(), txtFunID->text(), txtStartID->text(), txtDataLength->text());
    if (plan.outcome != ReadingPlan::Send) {
        MsgBox(window(), plan.message);
        return std::nullopt;
    }
    return plan.values;
}

std::optional<int> AcquisitionPage::LoopPeriod()
{
    const std::optional<int> period = PollingPeriod(txtTimerSet[0]->text());
    // 0 is a period the loop cannot use, so it is refused just like text that gives no period at
    // all.
    if (!period || *period == 0) {
        MsgBox(window(), kMsgPollingPeriod);
        return std::nullopt;
    }
    return period;
}

void AcquisitionPage::cmdOneM_Click()
{
    // Both checks come before the signal and the calls below, so after a refusal a running loop
    // and log carry on untouched.
    const std::optional<int> period = LoopPeriod();
    if (!period)
        return;
    const std::optional<RequestValues> request = LoopRequest();
    if (!request)
        return;
    emit loopStarting();
    // The loop alone logs nothing: a running log stops with the box.
    m_controller.stopLogging();
    m_controller.startLoop(*request, *period);
}

void AcquisitionPage::cmdStopOnce_Click()
{
    // A reading already with the bus is still delivered afterwards. Stopping the log unticks
    // CheckSave through loggingChanged, so the box needs no line here.
    m_controller.stopLoop();
    m_controller.stopLogging();
}

// Draws the outcome of one reading and passes it on as temperatureReading. Without a valid reply
// the eight boxes keep their text, and stay red if MarkTemperaturesWaiting() had turned them red.
void AcquisitionPage::ShowTemperatureReading(const TemperatureReading &reading)
{
    if (reading.valid()) {
        SetForeColor(txtOutPut, Qt::red);
        // Only the boxes listed in the reading are set and turned black; one that is not listed
        // stays as it was. box.index has to be from 0 to 7, as the array does not check it.
        for (const BoxText &box : reading.decoded.boxes) {
            txtValue[box.index]->setText(box.text);
            SetForeColor(txtValue[box.index], Qt::black);
        }
        txtOutPut->setText(reading.decoded.outputLine);
        SetForeColor(txtOutPut, Qt::black);
        emit temperatureReading(reading.time, reading.decoded.byChannel);
        return;
    }
    // The line shown is the last one read, no longer what the module says.
    GreyOutput();
    // The empty braces stand for eight channels without a value. A cancelled reading is left out
    // altogether, so it does not appear as a gap in the measurements.
    if (reading.outcome != bus::Outcome::Cancelled)
        emit temperatureReading(reading.time, {});
}

// The text stays, so the old values can still be read while the request is out; the colour goes
// back to black box by box as a valid reading arrives.
void AcquisitionPage::MarkTemperaturesWaiting()
{
    for (QLineEdit *box : txtValue)
        SetForeColor(box, Qt::red);
}

void AcquisitionPage::GreyOutput()
{
    if (!txtOutPut->text().isEmpty())
        SetForeColor(txtOutPut, Qt::gray);
}

// The colour is reset together with the text, so that a grey left by GreyOutput() does not stay on
// the empty line.
void AcquisitionPage::ClearOutput()
{
    txtOutPut->setText(QString());
    SetForeColor(txtOutPut, Qt::black);
}

bool AcquisitionPage::OutputLineCurrent() const { return m_controller.current(); }

// ---- Logging ----------------------------------------------------------------

void AcquisitionPage::cmdGetAndSave_Click()
{
    // The two periods and the request are checked first, so the loop and the log start together or
    // not at all.
    const std::optional<int> polling = LoopPeriod();
    if (!polling)
        return;
    const std::optional<int> logging = LoggingPeriod(txtTimerSet[1]->text());
    if (!logging) {
        MsgBox(window(), kMsgLoggingPeriod);
        return;
    }
    const std::optional<RequestValues> request = LoopRequest();
    if (!request)
        return;
    emit loopStarting();
    // confirmedLogPath must hold a function by now, as calling an empty std::function throws. The
    // path is taken before the loop is started.
    const QString path = confirmedLogPath();
    m_controller.startLoop(*request, *polling);
    // Gets the very request the loop was given, because the controller logs only readings whose
    // request equals this one. If a log is already running, its path, period and request are
    // replaced.
    m_controller.startLogging(path, *logging, *request);
}

} // namespace acquisition
