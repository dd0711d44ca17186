#include "wizard/CalibrationWizard.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/CommonDialog.h"
#include "app/Messages.h"
#include "app/Numbers.h"
#include "app/SaveFile.h"
#include "calibration/Calibration.h"
#include "wizard/Certificate.h"

namespace wizard {

using namespace calibration;

namespace {

enum Column { FoundLow, FoundHigh, OldSlope, OldOffset, NewSlope, NewOffset, LeftLow, LeftHigh, Result, Columns };

QLineEdit *field(const QString &name, QWidget *parent)
{
    auto *edit = new QLineEdit(parent);
    edit->setAccessibleName(name);
    return edit;
}

} // namespace

Remembered ReadRemembered(const QString &path)
{
    Remembered r;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return r;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QRegularExpression(QStringLiteral("\r?\n")));
    for (const QString &line : lines) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        const QString key = line.left(eq);
        const QString value = line.mid(eq + 1);
        if (key == QLatin1String("operator"))
            r.operatorName = value;
        else if (key == QLatin1String("low"))
            r.lowOhms = value;
        else if (key == QLatin1String("lowCertificate"))
            r.lowCertificate = value;
        else if (key == QLatin1String("high"))
            r.highOhms = value;
        else if (key == QLatin1String("highCertificate"))
            r.highCertificate = value;
        else if (key == QLatin1String("tolerance") && iec60751::Tolerance::FromKey(value))
            r.tolerance = value;
    }
    return r;
}

QByteArray RememberedContent(const Remembered &r)
{
    // Line ends inside a value would start a line of their own.
    auto one = [](QString v) { return v.remove(QLatin1Char('\r')).remove(QLatin1Char('\n')); };
    return QStringLiteral("operator=%1\r\nlow=%2\r\nlowCertificate=%3\r\nhigh=%4\r\nhighCertificate=%5\r\ntolerance=%6\r\n")
        .arg(one(r.operatorName), one(r.lowOhms), one(r.lowCertificate), one(r.highOhms), one(r.highCertificate),
             one(r.tolerance))
        .toUtf8();
}

CalibrationWizard::CalibrationWizard(bus::Bus &bus, control::BatchGate &gate, const QString &dataFolder,
                                     QWidget *parent)
    : QDialog(parent), m_bus(bus), m_gate(gate), m_dataFolder(dataFolder)
{
    setWindowTitle(kWizardName);
    setObjectName(QStringLiteral("CalibrationWizard"));
    buildUi();
    const Remembered r = ReadRemembered(QDir(m_dataFolder).filePath(kRememberedFileName));
    m_operator->setText(r.operatorName);
    m_lowOhms->setText(r.lowOhms);
    m_lowCertificate->setText(r.lowCertificate);
    m_highOhms->setText(r.highOhms);
    m_highCertificate->setText(r.highCertificate);
    const std::optional<iec60751::Tolerance> tolerance = iec60751::Tolerance::FromKey(r.tolerance);
    if (tolerance && tolerance->kind == iec60751::ToleranceClass::Fixed) {
        m_tolerance->setCurrentIndex(3);
        m_toleranceValue->setText(r.tolerance);
    } else {
        m_tolerance->setCurrentIndex(m_tolerance->findData(r.tolerance));
    }
    setStation(m_station);
    updateButtons();
}

CalibrationWizard::~CalibrationWizard() = default;

void CalibrationWizard::buildUi()
{
    auto *setup = new QGroupBox(QStringLiteral("设置"), this);
    auto *grid = new QGridLayout(setup);
    m_operator = field(QStringLiteral("操作员"), setup);
    m_serial = field(QStringLiteral("模块序列号"), setup);
    m_lowOhms = field(QStringLiteral("低阻"), setup);
    m_lowCertificate = field(QStringLiteral("低阻证书号"), setup);
    m_highOhms = field(QStringLiteral("高阻"), setup);
    m_highCertificate = field(QStringLiteral("高阻证书号"), setup);
    m_tolerance = new QComboBox(setup);
    m_tolerance->setAccessibleName(QStringLiteral("允差"));
    m_tolerance->addItem(QStringLiteral("AA级"), QStringLiteral("AA"));
    m_tolerance->addItem(QStringLiteral("A级"), QStringLiteral("A"));
    m_tolerance->addItem(QStringLiteral("B级"), QStringLiteral("B"));
    m_tolerance->addItem(QStringLiteral("固定值(°C)"), QString());
    m_toleranceValue = field(QStringLiteral("允差值"), setup);
    m_toleranceValue->setPlaceholderText(QStringLiteral("°C"));
    m_stationLabel = new QLabel(setup);
    grid->addWidget(new QLabel(QStringLiteral("操作员"), setup), 0, 0);
    grid->addWidget(m_operator, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("模块序列号"), setup), 0, 2);
    grid->addWidget(m_serial, 0, 3);
    grid->addWidget(m_stationLabel, 0, 4);
    grid->addWidget(new QLabel(QStringLiteral("低阻(Ω)"), setup), 1, 0);
    grid->addWidget(m_lowOhms, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("证书号"), setup), 1, 2);
    grid->addWidget(m_lowCertificate, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("高阻(Ω)"), setup), 2, 0);
    grid->addWidget(m_highOhms, 2, 1);
    grid->addWidget(new QLabel(QStringLiteral("证书号"), setup), 2, 2);
    grid->addWidget(m_highCertificate, 2, 3);
    grid->addWidget(new QLabel(QStringLiteral("允差"), setup), 3, 0);
    auto *tolerance = new QHBoxLayout;
    tolerance->addWidget(m_tolerance, 2);
    tolerance->addWidget(m_toleranceValue, 1);
    grid->addLayout(tolerance, 3, 1);
    grid->addWidget(new QLabel(QStringLiteral("每个参考点读%1次取平均").arg(kReadings), setup), 3, 2, 1, 3);

    m_prompt = new QLabel(this);
    m_prompt->setAccessibleName(QStringLiteral("提示"));
    QFont big = m_prompt->font();
    big.setPointSize(big.pointSize() + 3);
    big.setBold(true);
    m_prompt->setFont(big);

    m_table = new QTableWidget(kChannels, Columns, this);
    m_table->setAccessibleName(QStringLiteral("通道结果"));
    m_table->setHorizontalHeaderLabels({QStringLiteral("校前误差低"), QStringLiteral("校前误差高"),
                                        QStringLiteral("原斜率"), QStringLiteral("原偏移量"), QStringLiteral("新斜率"),
                                        QStringLiteral("新偏移量"), QStringLiteral("校后误差低"),
                                        QStringLiteral("校后误差高"), QStringLiteral("结果")});
    QStringList rows;
    for (int ch = 1; ch <= kChannels; ++ch)
        rows << QStringLiteral("通道%1").arg(ch);
    m_table->setVerticalHeaderLabels(rows);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 8);
    m_table->setMinimumWidth(760);
    // All eight channels in view, without scrolling.
    m_table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_table->setMinimumHeight(m_table->horizontalHeader()->sizeHint().height()
                              + kChannels * m_table->verticalHeader()->defaultSectionSize() + 2 * m_table->frameWidth());
    for (int r = 0; r < kChannels; ++r)
        for (int c = 0; c < Columns; ++c) {
            auto *item = new QTableWidgetItem;
            item->setTextAlignment(Qt::AlignCenter);
            m_table->setItem(r, c, item);
        }

    m_status = new QLabel(this);
    m_status->setAccessibleName(QStringLiteral("状态"));
    m_status->setWordWrap(true);

    m_records = new QListWidget(this);
    m_records->setAccessibleName(QStringLiteral("校准记录"));
    m_records->setMaximumHeight(72);

    m_start = new QPushButton(QStringLiteral("开始"), this);
    m_continue = new QPushButton(QStringLiteral("继续"), this);
    m_cancel = new QPushButton(QStringLiteral("取消"), this);
    m_certificate = new QPushButton(QStringLiteral("生成证书"), this);
    m_start->setAutoDefault(false);
    m_cancel->setAutoDefault(false);
    m_certificate->setAutoDefault(false);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    for (QPushButton *b : {m_start, m_continue, m_cancel, m_certificate})
        buttons->addWidget(b);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(setup);
    layout->addWidget(m_prompt);
    layout->addWidget(m_table);
    layout->addWidget(m_status);
    layout->addWidget(new QLabel(QStringLiteral("校准记录"), this));
    layout->addWidget(m_records);
    layout->addLayout(buttons);

    connect(m_start, &QPushButton::clicked, this, &CalibrationWizard::start);
    connect(m_continue, &QPushButton::clicked, this, &CalibrationWizard::proceed);
    connect(m_cancel, &QPushButton::clicked, this, &CalibrationWizard::cancel);
    connect(m_certificate, &QPushButton::clicked, this, &CalibrationWizard::saveCertificate);
    connect(m_serial, &QLineEdit::editingFinished, this, &CalibrationWizard::refreshRecordList);
    connect(m_tolerance, &QComboBox::currentIndexChanged, this,
            [this](int index) { m_toleranceValue->setEnabled(index == 3 && m_start->isEnabled()); });
}

void CalibrationWizard::setStation(std::uint8_t station)
{
    m_station = station;
    m_stationLabel->setText(QStringLiteral("站号：%1").arg(station));
}

QString CalibrationWizard::recordPath() const { return QDir(m_dataFolder).filePath(kRecordFileName); }
QString CalibrationWizard::promptText() const { return m_prompt->text(); }
QString CalibrationWizard::statusText() const { return m_status->text(); }

std::optional<RunSetup> CalibrationWizard::readSetup()
{
    RunSetup s;
    s.operatorName = m_operator->text().trimmed();
    s.serial = m_serial->text().trimmed();
    s.station = m_station;
    s.lowCertificate = m_lowCertificate->text().trimmed();
    s.highCertificate = m_highCertificate->text().trimmed();
    s.readings = kReadings;
    if (s.operatorName.isEmpty()) {
        MsgBox(this, QStringLiteral("请输入操作员"));
        return std::nullopt;
    }
    if (s.serial.isEmpty()) {
        MsgBox(this, QStringLiteral("请输入模块序列号"));
        return std::nullopt;
    }
    const std::optional<double> low = numbers::ParseNumber(m_lowOhms->text());
    const std::optional<double> high = numbers::ParseNumber(m_highOhms->text());
    if (!low || !high) {
        MsgBox(this, QStringLiteral("请输入正确的参考电阻值(Ω)"));
        return std::nullopt;
    }
    s.lowOhms = *low;
    s.highOhms = *high;
    const QString key = m_tolerance->currentIndex() == 3 ? m_toleranceValue->text().trimmed()
                                                          : m_tolerance->currentData().toString();
    const std::optional<iec60751::Tolerance> tolerance = iec60751::Tolerance::FromKey(key);
    if (!tolerance) {
        MsgBox(this, QStringLiteral("请输入正确的允差值，应为大于0、小于100的数值(°C)"));
        return std::nullopt;
    }
    s.tolerance = *tolerance;
    return s;
}

void CalibrationWizard::start()
{
    if (m_run && !m_run->ended())
        return;
    const std::optional<RunSetup> setup = readSetup();
    if (!setup)
        return;
    if (m_run)
        m_run->deleteLater();
    m_run = new CalibrationRun(m_bus, &m_gate, *setup, this);
    connect(m_run, &CalibrationRun::prompt, this, &CalibrationWizard::onPrompt);
    connect(m_run, &CalibrationRun::progress, m_status, &QLabel::setText);
    connect(m_run, &CalibrationRun::channelChanged, this, &CalibrationWizard::showChannel);
    connect(m_run, &CalibrationRun::stepChanged, this, &CalibrationWizard::onStep);
    connect(m_run, &CalibrationRun::finished, this, &CalibrationWizard::onFinished);
    const QString refusal = m_run->start();
    if (!refusal.isEmpty()) {
        m_run->deleteLater();
        m_run = nullptr;
        MsgBox(this, refusal);
        return;
    }
    m_recorded = false;
    m_prompt->clear();
    for (int ch = 1; ch <= kChannels; ++ch)
        showChannel(ch);
    Remembered r{setup->operatorName,   m_lowOhms->text().trimmed(),  setup->lowCertificate,
                 m_highOhms->text().trimmed(), setup->highCertificate, setup->tolerance.key()};
    const QString failure = savefile::WriteWhole(QDir(m_dataFolder).filePath(kRememberedFileName), RememberedContent(r));
    if (!failure.isEmpty())
        MsgBox(this, QStringLiteral("设置未能保存：%1").arg(failure));
    refreshRecordList();
    updateButtons();
}

void CalibrationWizard::proceed()
{
    if (m_run && m_run->waitingForOperator())
        m_run->proceed();
}

void CalibrationWizard::cancel()
{
    if (m_run && !m_run->ended()) {
        m_run->cancel();
        return;
    }
    QDialog::reject();
}

void CalibrationWizard::reject()
{
    // Closing the dialog mid-run cancels it first, so that the technician
    // sees what the module was left holding.
    if (m_run && !m_run->ended()) {
        m_run->cancel();
        return;
    }
    QDialog::reject();
}

void CalibrationWizard::onPrompt(const QString &text)
{
    m_prompt->setText(text);
    updateButtons();
    m_continue->setFocus();
}

void CalibrationWizard::onStep()
{
    if (m_run && !m_run->waitingForOperator() && !m_run->ended())
        m_prompt->setText(QStringLiteral("请稍候…"));
    updateButtons();
}

void CalibrationWizard::showChannel(int channel)
{
    if (!m_run || channel < 1 || channel > kChannels)
        return;
    const RunRecord &r = m_run->record();
    const ChannelRecord &c = r.channels[static_cast<std::size_t>(channel - 1)];
    const int row = channel - 1;
    auto set = [&](int column, const QString &text, bool bad = false) {
        QTableWidgetItem *item = m_table->item(row, column);
        item->setText(text);
        item->setForeground(bad ? QBrush(Qt::red) : QBrush());
    };
    auto error = [&](int column, std::optional<double> reading, double expected) {
        set(column, ErrorText(RunRecord::Error(reading, expected)), reading && !r.withinTolerance(reading, expected));
    };
    auto number = [](const std::optional<parameters::Coefficients> &k, bool slope) {
        return k ? QString::number(slope ? k->slope : k->offset) : QString();
    };
    error(FoundLow, c.foundLow, r.lowCelsius());
    error(FoundHigh, c.foundHigh, r.highCelsius());
    set(OldSlope, number(c.oldCoefficients, true));
    set(OldOffset, number(c.oldCoefficients, false));
    set(NewSlope, number(c.newCoefficients, true), c.write == WriteState::Unconfirmed);
    set(NewOffset, number(c.newCoefficients, false), c.write == WriteState::Unconfirmed);
    error(LeftLow, c.leftLow, r.lowCelsius());
    error(LeftHigh, c.leftHigh, r.highCelsius());
    if (m_run->step() == CalibrationRun::Step::Finished)
        set(Result, ResultText(r.pass(c)), !r.pass(c));
    else
        set(Result, c.write == WriteState::NotSent ? QString() : WriteStateText(c.write),
            c.write == WriteState::Unconfirmed || c.write == WriteState::Refused);
    m_table->item(row, Result)->setToolTip(c.problem);
}

void CalibrationWizard::onFinished()
{
    if (!m_run)
        return;
    m_prompt->setText(m_run->step() == CalibrationRun::Step::Finished
                          ? QStringLiteral("总体结果：%1").arg(ResultText(m_run->record().pass()))
                          : QString());
    m_status->setText(m_run->summary());
    if (m_run->step() == CalibrationRun::Step::Finished) {
        RunRecord &record = m_run->record();
        const QDateTime now = QDateTime::currentDateTime();
        record.time = now;
        record.certificate = NextCertificateNumber(recordPath(), now);
        const QString failure = AppendRun(recordPath(), record);
        m_recorded = failure.isEmpty();
        if (!m_recorded) {
            record.certificate.clear();
            MsgBox(this, QStringLiteral("校准记录未能保存，不能生成证书：%1").arg(failure));
        } else {
            m_status->setText(m_run->summary() + QStringLiteral(" 证书编号：%1").arg(record.certificate));
        }
        refreshRecordList();
    } else {
        MsgBox(this, m_run->summary());
    }
    for (int ch = 1; ch <= kChannels; ++ch)
        showChannel(ch);
    updateButtons();
}

void CalibrationWizard::saveCertificate()
{
    if (!m_run || !m_recorded)
        return;
    const RunRecord &record = m_run->record();
    CommonDialog dialog(this);
    dialog.DialogTitle = QStringLiteral("生成证书");
    dialog.Filter = QStringLiteral("PDF文件 (*.pdf)|*.pdf");
    dialog.DefaultExt = QStringLiteral("pdf");
    dialog.Flags = dialog_flags::OverwritePrompt | dialog_flags::PathMustExist;
    dialog.InitDir = QDir(m_dataFolder).filePath(DefaultCertificateName(record));
    if (!dialog.ShowSave())
        return;
    const QString failure = WriteCertificate(dialog.FileName, record);
    if (!failure.isEmpty()) {
        MsgBox(this, QStringLiteral("证书未能保存：%1").arg(failure));
        return;
    }
    m_status->setText(QStringLiteral("证书已保存：%1").arg(QDir::toNativeSeparators(dialog.FileName)));
}

void CalibrationWizard::refreshRecordList()
{
    m_records->clear();
    const QString serial = m_serial->text().trimmed();
    if (serial.isEmpty())
        return;
    for (const RecordedRun &run : RunsOf(recordPath(), serial))
        m_records->addItem(QStringLiteral("%1  %2  %3  %4")
                               .arg(run.certificate, run.time, run.operatorName, ResultText(run.pass)));
}

void CalibrationWizard::setSetupEnabled(bool on)
{
    for (QWidget *w : std::initializer_list<QWidget *>{m_operator, m_serial, m_lowOhms, m_lowCertificate, m_highOhms,
                                                       m_highCertificate, m_tolerance})
        w->setEnabled(on);
    m_toleranceValue->setEnabled(on && m_tolerance->currentIndex() == 3);
}

void CalibrationWizard::updateButtons()
{
    const bool running = m_run && !m_run->ended();
    m_start->setEnabled(!running);
    m_continue->setEnabled(running && m_run->waitingForOperator());
    m_certificate->setEnabled(!running && m_run && m_recorded);
    setSetupEnabled(!running);
}

} // namespace wizard
