/*
 * Leads an operator through calibrating a module's channels against reference resistors: it
 * gathers the set-up, drives a CalibrationRun, shows each channel's figures and keeps the record
 * from which certificates are made. start() checks the input, replaces m_run and connects its
 * signals; from then on the run reports and the dialog redraws from the run's record. onFinished()
 * and onRestored() copy that record into m_pending, and appendRecord() writes it to the record
 * file. While m_recordPending is set, no new run, no restore and no closing gets through, since
 * m_pending holds a single record. updateButtons() derives what may be clicked from this state, so
 * it follows each change of it.
 */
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
#include <QScrollBar>
#include <QTimeZone>
#include <QVBoxLayout>

#include "Version.h"

#include "app/CommonDialog.h"
#include "app/Messages.h"
#include "app/Numbers.h"
#include "app/SaveFile.h"
#include "calibration/Calibration.h"
#include "wizard/Certificate.h"
#include "wizard/ReferenceRegisterDialog.h"

namespace wizard {

using namespace calibration;

namespace {

// The order is that of the header labels in buildUi(), which are matched by position: a new column
// needs its label at the same place. Columns stands last and so equals their number, 13, with
// Result at 12.
enum Column {
    FoundLow, FoundHigh, FoundCheck, FoundResult, OldSlope, OldOffset, NewSlope, NewOffset, LeftLow, LeftHigh,
    LeftCheck, Uncertainty, Result, Columns
};

// The visible captions are separate QLabels that are not tied to the boxes, so the name given here
// is what a screen reader reads out for the box.
QLineEdit *field(const QString &name, QWidget *parent)
{
    auto *edit = new QLineEdit(parent);
    edit->setAccessibleName(name);
    return edit;
}

} // namespace

namespace {

// The keys of wizard.set and the fields they fill.
QList<std::pair<QString, QString Remembered::*>> rememberedKeys()
{
    // One table serves reading and writing, so a new field needs one line here to be kept both
    // ways. The order is only that of the lines written; reading goes by name. A renamed key no
    // longer matches files already saved, and its value is then ignored.
    return {
        {QStringLiteral("operator"), &Remembered::operatorName},
        {QStringLiteral("low"), &Remembered::lowOhms},
        {QStringLiteral("lowCertificate"), &Remembered::lowCertificate},
        {QStringLiteral("high"), &Remembered::highOhms},
        {QStringLiteral("highCertificate"), &Remembered::highCertificate},
        {QStringLiteral("tolerance"), &Remembered::tolerance},
        {QStringLiteral("check"), &Remembered::checkOhms},
        {QStringLiteral("checkCertificate"), &Remembered::checkCertificate},
        {QStringLiteral("lowU"), &Remembered::lowU},
        {QStringLiteral("highU"), &Remembered::highU},
        {QStringLiteral("checkU"), &Remembered::checkU},
        {QStringLiteral("lowDue"), &Remembered::lowDue},
        {QStringLiteral("highDue"), &Remembered::highDue},
        {QStringLiteral("checkDue"), &Remembered::checkDue},
        {QStringLiteral("resolution"), &Remembered::resolution},
        {QStringLiteral("gross"), &Remembered::grossFactor},
        {QStringLiteral("rule"), &Remembered::rule},
        {QStringLiteral("adjust"), &Remembered::adjust},
        {QStringLiteral("lab"), &Remembered::labName},
        {QStringLiteral("labAddress"), &Remembered::labAddress},
        {QStringLiteral("customer"), &Remembered::customer},
    };
}

// Tells three cases apart: an empty box gives nullopt with *ok true, a good date gives that date,
// and text such as 2025-02-30 gives *ok false. Callers must look at *ok, not at whether a value
// came back.
std::optional<QDate> dateOrNone(const QString &text, bool *ok)
{
    *ok = true;
    if (text.trimmed().isEmpty())
        return std::nullopt;
    const QDate d = QDate::fromString(text.trimmed(), QStringLiteral("yyyy-MM-dd"));
    *ok = d.isValid();
    // On unreadable text this is an optional that does hold a value, namely an invalid date; only
    // *ok shows the failure.
    return d;
}

} // namespace

// Returns the fields as Remembered sets them by default, overwritten by what the file gives. A
// file that can't be opened leaves the defaults, so a first start needs no special case. Unknown
// keys are passed over, and of a repeated key the last line counts.
Remembered ReadRemembered(const QString &path)
{
    Remembered r;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return r;
    // Takes both CR LF, as RememberedContent() writes it, and a bare LF, as an editor may leave
    // it. The empty piece after the last line end has no equals sign and is skipped below.
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QRegularExpression(QStringLiteral("\r?\n")));
    for (const QString &line : lines) {
        // Only the first equals sign divides the line, so a value may contain more of them:
        // "lab=A=B" gives the key "lab" and the value "A=B".
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        const QString key = line.left(eq);
        const QString value = line.mid(eq + 1);
        // A tolerance that FromKey() can't read is dropped here and the default stays, because the
        // constructor picks the tolerance entry from this text. The other values are taken as they
        // are and checked in readSetup().
        if (key == QLatin1String("tolerance") && !iec60751::Tolerance::FromKey(value))
            continue;
        for (const auto &[name, member] : rememberedKeys())
            if (key == name)
                r.*member = value;
    }
    return r;
}

// The counterpart of ReadRemembered(): one key=value line for each entry of rememberedKeys(), in
// UTF-8. Empty fields are written too, so a box the operator has cleared comes back empty and not
// with its default.
QByteArray RememberedContent(const Remembered &r)
{
    // Line ends inside a value would start a line of their own.
    auto one = [](QString v) { return v.remove(QLatin1Char('\r')).remove(QLatin1Char('\n')); };
    QString out;
    for (const auto &[name, member] : rememberedKeys())
        out += name + QLatin1Char('=') + one(r.*member) + QStringLiteral("\r\n");
    return out.toUtf8();
}

// The order matters: buildUi() creates the boxes that the remembered values go into and the lists
// that loadReferences() fills, and updateButtons() comes last because it reads and sets widgets
// from all of these.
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
    m_checkOhms->setText(r.checkOhms);
    m_checkCertificate->setText(r.checkCertificate);
    m_lowU->setText(r.lowU);
    m_highU->setText(r.highU);
    m_checkU->setText(r.checkU);
    m_lowDue->setText(r.lowDue);
    m_highDue->setText(r.highDue);
    m_checkDue->setText(r.checkDue);
    m_resolution->setText(r.resolution);
    m_grossFactor->setText(r.grossFactor);
    // findData() gives -1 for a key it doesn't know; max() turns that into entry 0, so an unknown
    // rule falls back to simple acceptance and, on the next line, an unknown way of adjusting to
    // adjusting all.
    m_rule->setCurrentIndex(std::max(0, m_rule->findData(r.rule)));
    m_adjust->setCurrentIndex(std::max(0, m_adjust->findData(r.adjust)));
    m_labName->setText(r.labName);
    m_labAddress->setText(r.labAddress);
    m_customer->setText(r.customer);
    // A fixed limit has no entry of its own in the list: it selects the last entry, index 3, and
    // its text goes into the value box beside it. The classes are found by their key.
    const std::optional<iec60751::Tolerance> tolerance = iec60751::Tolerance::FromKey(r.tolerance);
    if (tolerance && tolerance->kind == iec60751::ToleranceClass::Fixed) {
        m_tolerance->setCurrentIndex(3);
        m_toleranceValue->setText(r.tolerance);
    } else {
        m_tolerance->setCurrentIndex(m_tolerance->findData(r.tolerance));
    }
    loadReferences();
    // Puts the station number the member starts with on the label, so that it isn't blank until a
    // caller sets another.
    setStation(m_station);
    updateButtons();
}

CalibrationWizard::~CalibrationWizard() = default;

QString CalibrationWizard::referencesPath() const { return QDir(m_dataFolder).filePath(kReferenceFileName); }

// Runs at construction and again whenever the register dialog has saved. Each list goes back to
// its first entry, but the four boxes of the row keep their text: they are filled on activated,
// which only a choice by the user emits, not clear() or addItem().
void CalibrationWizard::loadReferences()
{
    m_references = ReadReferences(referencesPath());
    const QDate today = QDate::currentDate();
    for (QComboBox *choice : {m_lowChoice, m_highChoice, m_checkChoice}) {
        choice->clear();
        // The heading entry carries -1, which the handler in buildUi() ignores. The entries after
        // it carry their index in m_references, so the lists have to be refilled whenever that
        // list is replaced.
        choice->addItem(m_references.isEmpty() ? QStringLiteral("登记表为空") : QStringLiteral("从登记表选择…"), -1);
        for (int k = 0; k < m_references.size(); ++k)
            choice->addItem(ReferenceText(m_references[k], today), k);
    }
}

void CalibrationWizard::editReferences()
{
    // On the heap, because open() returns at once and the dialog lives on after this method. It
    // deletes itself when closed, so no pointer to it is kept.
    auto *dialog = new ReferenceRegisterDialog(referencesPath(), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The dialog works on the register file, not on m_references; reading the file again on saved
    // is what brings its changes into the three lists.
    connect(dialog, &ReferenceRegisterDialog::saved, this, &CalibrationWizard::loadReferences);
    // Window-modal, without a loop of its own.
    dialog->open();
}

// Creates the widgets first and connects them at the end. The handlers reach across to other
// widgets, the tolerance one to m_start for example, so a signal sent during construction could
// otherwise meet a pointer not yet set.
void CalibrationWizard::buildUi()
{
    auto *setup = new QGroupBox(QStringLiteral("设置"), this);
    auto *grid = new QGridLayout(setup);
    m_operator = field(QStringLiteral("操作员"), setup);
    m_serial = field(QStringLiteral("模块序列号"), setup);
    m_lowOhms = field(QStringLiteral("低阻"), setup);
    m_lowCertificate = field(QStringLiteral("低阻证书号"), setup);
    m_lowU = field(QStringLiteral("低阻不确定度"), setup);
    m_lowDue = field(QStringLiteral("低阻有效期"), setup);
    m_highOhms = field(QStringLiteral("高阻"), setup);
    m_highCertificate = field(QStringLiteral("高阻证书号"), setup);
    m_highU = field(QStringLiteral("高阻不确定度"), setup);
    m_highDue = field(QStringLiteral("高阻有效期"), setup);
    m_checkOhms = field(QStringLiteral("检查点"), setup);
    m_checkOhms->setPlaceholderText(QStringLiteral("可选，如138.5"));
    m_checkCertificate = field(QStringLiteral("检查点证书号"), setup);
    m_checkU = field(QStringLiteral("检查点不确定度"), setup);
    m_checkDue = field(QStringLiteral("检查点有效期"), setup);
    for (QLineEdit *due : {m_lowDue, m_highDue, m_checkDue})
        due->setPlaceholderText(QStringLiteral("yyyy-MM-dd"));
    for (QLineEdit *u : {m_lowU, m_highU, m_checkU})
        u->setPlaceholderText(QStringLiteral("Ω，k=2"));
    m_tolerance = new QComboBox(setup);
    m_tolerance->setAccessibleName(QStringLiteral("允差"));
    m_tolerance->addItem(QStringLiteral("AA级"), QStringLiteral("AA"));
    m_tolerance->addItem(QStringLiteral("A级"), QStringLiteral("A"));
    m_tolerance->addItem(QStringLiteral("B级"), QStringLiteral("B"));
    // The number for this entry comes from m_toleranceValue, not from the item. Its index, 3, is
    // tested as a number in the constructor, readSetup(), setSetupEnabled() and the handler below;
    // an entry inserted before it has to change all of them.
    m_tolerance->addItem(QStringLiteral("固定值(°C)"), QString());
    m_toleranceValue = field(QStringLiteral("允差值"), setup);
    m_toleranceValue->setPlaceholderText(QStringLiteral("°C"));
    m_rule = new QComboBox(setup);
    m_rule->setAccessibleName(QStringLiteral("判定规则"));
    // The second argument of these entries, and of those for the way of adjusting, is the key kept
    // in wizard.set and compared in readSetup(). The visible text can change freely, the key
    // can't.
    m_rule->addItem(QStringLiteral("简单接受"), QStringLiteral("simple"));
    m_rule->addItem(QStringLiteral("保护带 w=U"), QStringLiteral("guard"));
    m_adjust = new QComboBox(setup);
    m_adjust->setAccessibleName(QStringLiteral("调整方式"));
    m_adjust->addItem(AdjustModeText(AdjustMode::All), QStringLiteral("all"));
    m_adjust->addItem(AdjustModeText(AdjustMode::OutOfTolerance), QStringLiteral("oot"));
    m_adjust->addItem(AdjustModeText(AdjustMode::None), QStringLiteral("none"));
    m_grossFactor = field(QStringLiteral("粗大误差限"), setup);
    m_resolution = field(QStringLiteral("分辨力"), setup);
    m_labName = field(QStringLiteral("实验室"), setup);
    m_labAddress = field(QStringLiteral("实验室地址"), setup);
    m_customer = field(QStringLiteral("客户"), setup);
    m_ambient = field(QStringLiteral("环境条件"), setup);
    m_ambient->setPlaceholderText(QStringLiteral("如 23.1 °C，45 %RH"));
    m_stationLabel = new QLabel(setup);

    auto label = [setup](const QString &text) { return new QLabel(text, setup); };
    int row = 0;
    grid->addWidget(label(QStringLiteral("操作员")), row, 0);
    grid->addWidget(m_operator, row, 1);
    grid->addWidget(label(QStringLiteral("模块序列号")), row, 2);
    grid->addWidget(m_serial, row, 3);
    grid->addWidget(m_stationLabel, row, 4, 1, 2);
    ++row;
    grid->addWidget(label(QStringLiteral("参考电阻")), row, 0);
    grid->addWidget(label(QStringLiteral("证书值(Ω)")), row, 1);
    grid->addWidget(label(QStringLiteral("证书号")), row, 2);
    grid->addWidget(label(QStringLiteral("扩展不确定度U(Ω,k=2)")), row, 3);
    grid->addWidget(label(QStringLiteral("有效期至")), row, 4);
    m_register = new QPushButton(QStringLiteral("参考电阻登记表…"), setup);
    // Buttons in a QDialog are autoDefault unless told otherwise, and Enter in an input box could
    // then open the register.
    m_register->setAutoDefault(false);
    grid->addWidget(m_register, row, 5);
    // Adds the next row for one resistor and returns its list. This lambda captures by reference,
    // which holds because it is called only within buildUi(); the handler inside outlives the
    // method and therefore copies its pointers.
    auto reference = [&](const QString &name, QLineEdit *ohms, QLineEdit *cert, QLineEdit *u, QLineEdit *due) {
        ++row;
        grid->addWidget(label(name), row, 0);
        grid->addWidget(ohms, row, 1);
        grid->addWidget(cert, row, 2);
        grid->addWidget(u, row, 3);
        grid->addWidget(due, row, 4);
        auto *choice = new QComboBox(setup);
        // Cuts the unit off the spoken name: "低阻(Ω)" becomes "低阻从登记表选择". A name without a bracket
        // stays whole, since left(-1) returns the entire string.
        choice->setAccessibleName(name.left(name.indexOf(QLatin1Char('('))) + QStringLiteral("从登记表选择"));
        grid->addWidget(choice, row, 5);
        // Choosing a registered resistor fills its four boxes.
        connect(choice, &QComboBox::activated, this, [this, choice, ohms, cert, u, due](int index) {
            const int k = choice->itemData(index).toInt();
            // Leaves the boxes alone for the heading entry with its -1, and for an index beyond
            // the present register.
            if (k < 0 || k >= m_references.size())
                return;
            const Reference &r = m_references[k];
            ohms->setText(numbers::GeneralText(r.ohms));
            cert->setText(r.certificate);
            u->setText(numbers::GeneralText(r.uncertaintyOhms));
            // A resistor registered without a due date empties the box, so the date of the one
            // chosen before can't stay behind. readSetup() takes the empty box as no due date.
            due->setText(r.due.isValid() ? r.due.toString(QStringLiteral("yyyy-MM-dd")) : QString());
        });
        return choice;
    };
    m_lowChoice = reference(QStringLiteral("低阻(Ω)"), m_lowOhms, m_lowCertificate, m_lowU, m_lowDue);
    m_highChoice = reference(QStringLiteral("高阻(Ω)"), m_highOhms, m_highCertificate, m_highU, m_highDue);
    m_checkChoice = reference(QStringLiteral("检查点(Ω)"), m_checkOhms, m_checkCertificate, m_checkU, m_checkDue);
    connect(m_register, &QPushButton::clicked, this, &CalibrationWizard::editReferences);
    ++row;
    grid->addWidget(label(QStringLiteral("允差")), row, 0);
    auto *tolerance = new QHBoxLayout;
    tolerance->addWidget(m_tolerance, 2);
    tolerance->addWidget(m_toleranceValue, 1);
    grid->addLayout(tolerance, row, 1);
    grid->addWidget(label(QStringLiteral("判定规则")), row, 2);
    grid->addWidget(m_rule, row, 3);
    grid->addWidget(label(QStringLiteral("每个参考点读%1次取平均").arg(kReadings)), row, 4, 1, 2);
    ++row;
    grid->addWidget(label(QStringLiteral("调整")), row, 0);
    grid->addWidget(m_adjust, row, 1);
    grid->addWidget(label(QStringLiteral("粗大误差限(允差的倍数)")), row, 2);
    grid->addWidget(m_grossFactor, row, 3);
    grid->addWidget(label(QStringLiteral("分辨力(°C)")), row, 4);
    grid->addWidget(m_resolution, row, 5);
    ++row;
    grid->addWidget(label(QStringLiteral("实验室")), row, 0);
    grid->addWidget(m_labName, row, 1);
    grid->addWidget(label(QStringLiteral("地址")), row, 2);
    grid->addWidget(m_labAddress, row, 3, 1, 3);
    ++row;
    grid->addWidget(label(QStringLiteral("客户")), row, 0);
    grid->addWidget(m_customer, row, 1);
    grid->addWidget(label(QStringLiteral("环境条件")), row, 2);
    grid->addWidget(m_ambient, row, 3, 1, 3);

    m_prompt = new QLabel(this);
    m_prompt->setAccessibleName(QStringLiteral("提示"));
    m_prompt->setWordWrap(true);
    QFont big = m_prompt->font();
    big.setPointSize(big.pointSize() + 3);
    big.setBold(true);
    m_prompt->setFont(big);

    m_table = new QTableWidget(kChannels, Columns, this);
    m_table->setAccessibleName(QStringLiteral("通道结果"));
    // Matched to the Column values by position, 13 labels for 13 columns.
    m_table->setHorizontalHeaderLabels({QStringLiteral("校前误差低"), QStringLiteral("校前误差高"),
                                        QStringLiteral("校前检查点"), QStringLiteral("校前结果"),
                                        QStringLiteral("原斜率"), QStringLiteral("原偏移量"), QStringLiteral("新斜率"),
                                        QStringLiteral("新偏移量"), QStringLiteral("校后误差低"),
                                        QStringLiteral("校后误差高"), QStringLiteral("校后检查点"),
                                        QStringLiteral("U(k=2)"), QStringLiteral("结果")});
    QStringList rows;
    for (int ch = 1; ch <= kChannels; ++ch)
        rows << QStringLiteral("通道%1").arg(ch);
    m_table->setVerticalHeaderLabels(rows);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 8);
    m_table->setMinimumWidth(900);
    // All eight channels in view, without scrolling.
    m_table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Header, rows, both frame edges and the horizontal scroll bar added up. With a font height of
    // 16 a row takes 24 pixels and eight rows 192. The bar's height is counted in because it would
    // otherwise cover the last channel, which can't be scrolled to with the vertical bar off.
    m_table->setMinimumHeight(m_table->horizontalHeader()->sizeHint().height()
                              + kChannels * m_table->verticalHeader()->defaultSectionSize() + 2 * m_table->frameWidth()
                              + m_table->horizontalScrollBar()->sizeHint().height());
    // Each cell gets its item now, because showChannel() writes to item(row, column) without
    // asking whether there is one.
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
    m_adjustAnyway = new QPushButton(QStringLiteral("仍然调整"), this);
    m_verifyOnly = new QPushButton(QStringLiteral("仅校验，不写入"), this);
    m_cancel = new QPushButton(QStringLiteral("取消"), this);
    m_restore = new QPushButton(QStringLiteral("恢复原系数"), this);
    m_retryRecord = new QPushButton(QStringLiteral("重试保存记录"), this);
    m_certificate = new QPushButton(QStringLiteral("生成证书"), this);
    m_reprint = new QPushButton(QStringLiteral("补打证书"), this);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    for (QPushButton *b : {m_start, m_continue, m_adjustAnyway, m_verifyOnly, m_cancel, m_restore, m_retryRecord,
                           m_certificate, m_reprint}) {
        // Only Continue may become the button that Enter presses. Enter in a box thus can't start
        // a run, cancel one or write coefficients.
        if (b != m_continue)
            b->setAutoDefault(false);
        buttons->addWidget(b);
    }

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
    connect(m_adjustAnyway, &QPushButton::clicked, this, [this] { answer(CalibrationRun::Answer::Adjust); });
    connect(m_verifyOnly, &QPushButton::clicked, this, [this] { answer(CalibrationRun::Answer::VerifyOnly); });
    connect(m_restore, &QPushButton::clicked, this, &CalibrationWizard::restoreFound);
    connect(m_retryRecord, &QPushButton::clicked, this, &CalibrationWizard::appendRecord);
    connect(m_certificate, &QPushButton::clicked, this, &CalibrationWizard::saveCertificate);
    connect(m_reprint, &QPushButton::clicked, this, &CalibrationWizard::reprintCertificate);
    // Reprinting needs a chosen record, so the buttons are worked out again when the choice moves.
    connect(m_records, &QListWidget::currentRowChanged, this, &CalibrationWizard::updateButtons);
    // On Enter or on leaving the box, not at each keystroke, since every refresh looks the serial
    // number up in the record file.
    connect(m_serial, &QLineEdit::editingFinished, this, &CalibrationWizard::refreshRecordList);
    // The value box is open only for the fixed entry and only while no run is going on, which
    // updateButtons() expresses through m_start.
    connect(m_tolerance, &QComboBox::currentIndexChanged, this,
            [this](int index) { m_toleranceValue->setEnabled(index == 3 && m_start->isEnabled()); });
}

// readSetup() copies the number when a run starts, so a change made during a run applies to the
// next one. The label shows only this text, which is why it serves as the accessible name as well.
void CalibrationWizard::setStation(std::uint8_t station)
{
    m_station = station;
    const QString text = QStringLiteral("站号：%1").arg(station);
    m_stationLabel->setText(text);
    m_stationLabel->setAccessibleName(text);
}

QString CalibrationWizard::recordPath() const { return QDir(m_dataFolder).filePath(kRecordFileName); }
QString CalibrationWizard::promptText() const { return m_prompt->text(); }
QString CalibrationWizard::statusText() const { return m_status->text(); }

// A screen reader reads a label by its accessible name: the fixed one says
// what the label is, the description carries what it says now.
void CalibrationWizard::setPrompt(const QString &text)
{
    m_prompt->setText(text);
    m_prompt->setAccessibleDescription(text);
}

void CalibrationWizard::setStatus(const QString &text)
{
    m_status->setText(text);
    m_status->setAccessibleDescription(text);
}

// Turns the boxes into a RunSetup, or reports the first problem in a message box and returns
// nullopt. Nothing is sent or stored here, so the operator can correct the box and click start
// again. Fields without a check, such as certificate numbers and laboratory, may stay empty.
std::optional<RunSetup> CalibrationWizard::readSetup()
{
    RunSetup s;
    s.operatorName = m_operator->text().trimmed();
    s.serial = m_serial->text().trimmed();
    s.station = m_station;
    s.lowCertificate = m_lowCertificate->text().trimmed();
    s.highCertificate = m_highCertificate->text().trimmed();
    s.checkCertificate = m_checkCertificate->text().trimmed();
    s.readings = kReadings;
    s.labName = m_labName->text().trimmed();
    s.labAddress = m_labAddress->text().trimmed();
    s.customer = m_customer->text().trimmed();
    s.ambient = m_ambient->text().trimmed();
    // Anything other than "guard" means simple acceptance, and below anything other than "oot" or
    // "none" means adjusting all. These are also the first entries of the two lists, which the
    // constructor falls back to.
    s.rule = m_rule->currentData().toString() == QLatin1String("guard") ? DecisionRule::GuardBand
                                                                        : DecisionRule::Simple;
    const QString adjust = m_adjust->currentData().toString();
    s.adjust = adjust == QLatin1String("oot")    ? AdjustMode::OutOfTolerance
               : adjust == QLatin1String("none") ? AdjustMode::None
                                                 : AdjustMode::All;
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
    const QString checkText = m_checkOhms->text().trimmed();
    // The check point is optional: an empty box becomes 0 and passes the test below, whereas text
    // that can't be read gives nullopt and is refused.
    const std::optional<double> check = checkText.isEmpty() ? std::optional<double>(0.0) : numbers::ParseNumber(checkText);
    if (!low || !high || !check) {
        MsgBox(this, QStringLiteral("请输入正确的参考电阻值(Ω)"));
        return std::nullopt;
    }
    s.lowOhms = *low;
    s.highOhms = *high;
    s.checkOhms = *check;
    // The budget: an empty box is a zero contribution, shown as such.
    auto nonNegative = [](QLineEdit *e, double fallback) -> std::optional<double> {
        // Accepts 0 up to but not including 1000: 0.002 passes, -1 and 1000 don't. An empty box
        // takes the fallback, which is 0 for the three uncertainties but 0.1 °C for the
        // resolution.
        const QString t = e->text().trimmed();
        if (t.isEmpty())
            return fallback;
        const std::optional<double> v = numbers::ParseNumber(t);
        return v && *v >= 0 && *v < 1000 ? v : std::nullopt;
    };
    const std::optional<double> lowU = nonNegative(m_lowU, 0), highU = nonNegative(m_highU, 0),
                                checkU = nonNegative(m_checkU, 0), resolution = nonNegative(m_resolution, 0.1);
    if (!lowU || !highU || !checkU || !resolution) {
        MsgBox(this, QStringLiteral("请输入正确的不确定度与分辨力，应为不小于0的数值"));
        return std::nullopt;
    }
    s.lowUncertaintyOhms = *lowU;
    s.highUncertaintyOhms = *highU;
    s.checkUncertaintyOhms = *checkU;
    s.resolutionCelsius = *resolution;
    // Both ends count: 1 and 1000 are accepted, 0.99 is not. Unlike the boxes above, this one has
    // no fallback for an empty text.
    const std::optional<double> gross = numbers::ParseNumber(m_grossFactor->text().trimmed());
    if (!gross || *gross < 1 || *gross > 1000) {
        MsgBox(this, QStringLiteral("请输入正确的粗大误差限，应为允差的1-1000倍"));
        return std::nullopt;
    }
    s.grossFactor = *gross;
    bool ok1 = true, ok2 = true, ok3 = true;
    // An empty box ends up as an invalid QDate, which start() takes as no due date. An unreadable
    // one gives an invalid date too; only the flags tell the two apart, so they are tested before
    // the set-up is used.
    s.lowDue = dateOrNone(m_lowDue->text(), &ok1).value_or(QDate());
    s.highDue = dateOrNone(m_highDue->text(), &ok2).value_or(QDate());
    s.checkDue = dateOrNone(m_checkDue->text(), &ok3).value_or(QDate());
    if (!ok1 || !ok2 || !ok3) {
        MsgBox(this, QStringLiteral("请输入正确的有效期，格式为yyyy-MM-dd"));
        return std::nullopt;
    }
    // For the fixed entry the typed text is itself the key; a class uses the key of its entry.
    // FromKey() judges both, as it does when the remembered file is read.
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

// Goes from the checks to a running CalibrationRun. Until m_run->start() has accepted, nothing is
// remembered and the table keeps its figures; a refusal at any point before that returns with a
// message or a silent guard.
void CalibrationWizard::start()
{
    if (m_run && !m_run->ended())
        return;
    // m_pending has room for one record. A second run would overwrite the one still waiting to be
    // saved.
    if (m_recordPending) {
        MsgBox(this, QStringLiteral("上一次校准的记录尚未保存，请先重试保存记录"));
        return;
    }
    const std::optional<RunSetup> setup = readSetup();
    if (!setup)
        return;
    // An expired reference is named before anything is sent; the same
    // set-up clicked again goes on.
    QStringList expired;
    const QDate today = QDate::currentDate();
    // The due date itself still counts: a resistor due on 2025-06-30 passes on that day and is
    // named from 1 July. No date means no warning, and the check resistor is looked at only if the
    // run uses it.
    auto due = [&](const QString &name, const QString &cert, const QDate &d, bool used) {
        if (used && d.isValid() && d < today)
            expired << QStringLiteral("%1（证书号%2）有效期至%3").arg(name, cert.isEmpty() ? QStringLiteral("—") : cert,
                                                                  d.toString(QStringLiteral("yyyy-MM-dd")));
    };
    due(QStringLiteral("低阻"), setup->lowCertificate, setup->lowDue, true);
    due(QStringLiteral("高阻"), setup->highCertificate, setup->highDue, true);
    due(QStringLiteral("检查电阻"), setup->checkCertificate, setup->checkDue, setup->hasCheck());
    if (!expired.isEmpty()) {
        const QString warning = QStringLiteral("参考电阻已过有效期：%1。溯源已失效，再次点击开始将仍用它校准。")
                                    .arg(expired.join(QStringLiteral("；")));
        // The whole text is compared, not just a flag: another resistor, certificate number or
        // date gives another text and so a fresh warning, while the same text on the second click
        // lets the run start.
        if (m_expiredWarned != warning) {
            m_expiredWarned = warning;
            setStatus(warning);
            MsgBox(this, warning, kTitlePrompt, MessageIcon::Warning);
            return;
        }
    }
    // Forgotten as soon as a start gets past this point, so the next run with an expired resistor
    // is warned about anew.
    m_expiredWarned.clear();
    // deleteLater() waits for the event loop, so a signal of the old run that is still being
    // handled can return first. The old run's record goes with it: restoring and the certificate
    // button then concern the new run only.
    if (m_run)
        m_run->deleteLater();
    // Connected before start(), because a signal sent while nobody is connected is lost.
    m_run = new CalibrationRun(m_bus, &m_gate, *setup, this);
    connect(m_run, &CalibrationRun::prompt, this, &CalibrationWizard::onPrompt);
    connect(m_run, &CalibrationRun::question, this, &CalibrationWizard::onQuestion);
    connect(m_run, &CalibrationRun::progress, this, &CalibrationWizard::setStatus);
    connect(m_run, &CalibrationRun::channelChanged, this, &CalibrationWizard::showChannel);
    connect(m_run, &CalibrationRun::stepChanged, this, &CalibrationWizard::onStep);
    connect(m_run, &CalibrationRun::finished, this, &CalibrationWizard::onFinished);
    connect(m_run, &CalibrationRun::restored, this, &CalibrationWizard::onRestored);
    // An empty text means the run has begun; any other text is the reason why not. The run is then
    // dropped, so that the other methods, which test m_run, find none.
    const QString refusal = m_run->start();
    if (!refusal.isEmpty()) {
        m_run->deleteLater();
        m_run = nullptr;
        MsgBox(this, refusal);
        return;
    }
    // Keeps the certificate button off until this run's own record has been saved.
    m_recorded = false;
    setPrompt(QString());
    const bool check = setup->hasCheck();
    // Without a check point both its columns would stay empty. They are only hidden: showChannel()
    // goes on filling their cells, and the column numbers don't shift.
    m_table->setColumnHidden(FoundCheck, !check);
    m_table->setColumnHidden(LeftCheck, !check);
    // Replaces the figures of the run before with the new, still mostly empty record.
    for (int ch = 1; ch <= kChannels; ++ch)
        showChannel(ch);
    // Saved only once the run has started, so a set-up that was refused isn't remembered. Numbers
    // are kept as typed, the tolerance as its key. Serial number and ambient conditions are left
    // out: they have no key and are entered anew each time.
    Remembered r;
    r.operatorName = setup->operatorName;
    r.lowOhms = m_lowOhms->text().trimmed();
    r.lowCertificate = setup->lowCertificate;
    r.highOhms = m_highOhms->text().trimmed();
    r.highCertificate = setup->highCertificate;
    r.tolerance = setup->tolerance.key();
    r.checkOhms = m_checkOhms->text().trimmed();
    r.checkCertificate = setup->checkCertificate;
    r.lowU = m_lowU->text().trimmed();
    r.highU = m_highU->text().trimmed();
    r.checkU = m_checkU->text().trimmed();
    r.lowDue = m_lowDue->text().trimmed();
    r.highDue = m_highDue->text().trimmed();
    r.checkDue = m_checkDue->text().trimmed();
    r.resolution = m_resolution->text().trimmed();
    r.grossFactor = m_grossFactor->text().trimmed();
    r.rule = m_rule->currentData().toString();
    r.adjust = m_adjust->currentData().toString();
    r.labName = setup->labName;
    r.labAddress = setup->labAddress;
    r.customer = setup->customer;
    // The run is already under way here, so a failure to save the settings is only reported and
    // doesn't stop it.
    const QString failure = savefile::WriteWhole(QDir(m_dataFolder).filePath(kRememberedFileName), RememberedContent(r));
    if (!failure.isEmpty())
        MsgBox(this, QStringLiteral("设置未能保存：%1").arg(failure));
    refreshRecordList();
    updateButtons();
}

// Does nothing unless the run waits for the operator, so a late click can't push on a run that is
// measuring.
void CalibrationWizard::proceed()
{
    if (m_run && m_run->waitingForOperator())
        m_run->proceed();
}

void CalibrationWizard::answer(CalibrationRun::Answer a)
{
    if (m_run && m_run->step() == CalibrationRun::Step::Confirm)
        m_run->answer(a);
}

// Three cases: an open question is answered with Cancel, a run under way is cancelled, and with
// neither the dialog closes. In the first two it stays open to show what the run then reports.
void CalibrationWizard::cancel()
{
    if (m_run && m_run->step() == CalibrationRun::Step::Confirm) {
        m_run->answer(CalibrationRun::Answer::Cancel);
        return;
    }
    if (m_run && !m_run->ended()) {
        m_run->cancel();
        return;
    }
    reject();
}

// QDialog sends Esc and the window's close button here as well, so these checks hold for every
// such way out, not just for the cancel button.
void CalibrationWizard::reject()
{
    // Closing the dialog mid-run cancels it first, so that the technician
    // sees what the module was left holding.
    if (m_run && m_run->step() == CalibrationRun::Step::Confirm) {
        m_run->answer(CalibrationRun::Answer::Cancel);
        return;
    }
    if (m_run && !m_run->ended()) {
        m_run->cancel();
        return;
    }
    // A module changed without its record stays open until the record is kept.
    if (m_recordPending) {
        MsgBox(this, QStringLiteral("模块的系数已改变，但校准记录尚未保存：请点击“重试保存记录”"), kTitlePrompt,
               MessageIcon::Warning);
        return;
    }
    // Reached only with no run under way and no record waiting.
    QDialog::reject();
}

// The buttons come before the focus: Continue may still be disabled from the step before, and a
// disabled widget doesn't take the focus. With it, Enter is enough to go on once the resistor is
// connected.
void CalibrationWizard::onPrompt(const QString &text)
{
    setPrompt(text);
    updateButtons();
    m_continue->setFocus();
}

// updateButtons() first makes the two answers visible. The focus then goes to the one that writes
// nothing, so a hasty press of the space bar doesn't change the module.
void CalibrationWizard::onQuestion(const QString &text)
{
    setPrompt(text);
    updateButtons();
    m_verifyOnly->setFocus();
}

void CalibrationWizard::onStep()
{
    // "Please wait" is for steps in which the run works by itself. A waiting run, a question and
    // an ended run have a prompt of their own, which this text would overwrite.
    if (m_run && !m_run->waitingForOperator() && !m_run->ended() && m_run->step() != CalibrationRun::Step::Confirm)
        setPrompt(QStringLiteral("请稍候…"));
    updateButtons();
}

// Fills a whole row anew from the run's record, so it can be called at any time and as often as
// needed; values not there yet give empty cells. Channels count from 1, rows and the record's
// array from 0: channel 3 is row 2.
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
        // The plain brush matters as much as the red one: it takes away red left in the cell by an
        // earlier state or run.
        item->setForeground(bad ? QBrush(Qt::red) : QBrush());
    };
    // Shows the error at one reference point, as found or as left. Red needs a reading that fails
    // the tolerance test, which is given the uncertainty with the spread at this point; a missing
    // reading is not marked.
    auto error = [&](int column, Point p, bool asLeft) {
        const std::optional<double> reading = asLeft ? r.left(c, p) : r.found(c, p);
        const double t = r.celsius(p);
        set(column, ErrorText(RunRecord::Error(reading, t)),
            reading && !r.withinTolerance(reading, t, r.uncertainty(p, r.spread(c, p, asLeft))));
    };
    auto number = [](const std::optional<parameters::Coefficients> &k, bool slope) {
        return k ? QString::number(slope ? k->slope : k->offset) : QString();
    };
    error(FoundLow, Point::Low, false);
    error(FoundHigh, Point::High, false);
    error(FoundCheck, Point::Check, false);
    // The verdict as found appears once the high point has been read, or at once for a channel
    // that can't be measured. Before that the cell stays empty, so half a measurement isn't shown
    // as a failure.
    const bool foundDone = c.foundHigh || !c.measurable;
    set(FoundResult, foundDone ? ResultText(r.foundPass(c)) : QString(), foundDone && !r.foundPass(c));
    set(OldSlope, number(c.oldCoefficients, true));
    set(OldOffset, number(c.oldCoefficients, false));
    set(NewSlope, number(c.newCoefficients, true), c.write == WriteState::Unconfirmed);
    set(NewOffset, number(c.newCoefficients, false), c.write == WriteState::Unconfirmed);
    error(LeftLow, Point::Low, true);
    error(LeftHigh, Point::High, true);
    error(LeftCheck, Point::Check, true);
    // U at each point of the verdict: as left, or as found for a verification.
    QStringList us;
    // A verification writes nothing and has no readings as left, so its verdict rests on those as
    // found. Points without a reading are skipped: uncertainties of 0.051 and 0.064 appear as
    // "0.05/0.06".
    const bool asLeft = !r.verifyOnly;
    for (Point p : r.points())
        if (asLeft ? r.left(c, p) : r.found(c, p))
            us << QString::number(r.uncertainty(p, r.spread(c, p, asLeft)), 'f', 2);
    set(Uncertainty, us.join(QLatin1Char('/')));
    // The most final state wins: the verdict of a finished run, then "未完成" for one that ended
    // early, else how the write stands, blank while nothing was sent. A run still going thus shows
    // no verdict.
    if (m_run->step() == CalibrationRun::Step::Finished)
        set(Result, ResultText(r.pass(c)), !r.pass(c));
    else if (m_run->ended() && !r.incomplete.isEmpty())
        set(Result, QStringLiteral("未完成"), true);
    else
        set(Result, c.write == WriteState::NotSent ? QString() : WriteStateText(c.write),
            c.write == WriteState::Unconfirmed || c.write == WriteState::Refused);
    // Comes after the branches above so as to replace their text: once a restore was tried, its
    // outcome says what the channel holds now. Anything but Restored is red.
    if (c.restore != RestoreState::None)
        set(Result, RestoreStateText(c.restore), c.restore != RestoreState::Restored);
    m_table->item(row, Result)->setToolTip(c.problem);
}

// Called for each ending, planned or not. The step tells which: only Finished gets a verdict in
// the prompt, any other end just the run's summary.
void CalibrationWizard::onFinished()
{
    if (!m_run)
        return;
    const RunRecord &run = m_run->record();
    const bool finished = m_run->step() == CalibrationRun::Step::Finished;
    if (finished)
        setPrompt(QStringLiteral("%1：%2")
                      .arg(run.verifyOnly ? QStringLiteral("校验结果") : QStringLiteral("总体结果"), ResultText(run.pass())));
    else
        setPrompt(QString());
    setStatus(m_run->summary());
    // A run that ended as planned is kept; so is any run that wrote a
    // coefficient, marked incomplete, with what each channel holds.
    if (finished || run.anyWritten()) {
        // A copy, stamped apart from the run's own record. The run's record gets number and time
        // in appendRecord() only once the file has them, so a failed save leaves no number on it.
        m_pending = run;
        // Taken once, so that the time and its offset from UTC belong to the same moment even
        // around a clock change. The offset is stored as text such as "UTC+08:00".
        const QDateTime now = QDateTime::currentDateTime();
        m_pending.time = now;
        m_pending.timeZone = now.timeZone().displayName(now, QTimeZone::OffsetName);
        m_pending.softwareVersion = QStringLiteral("tq7140k %1").arg(QStringLiteral(TQ7140K_VERSION));
        appendRecord();
    }
    // The box comes after the record is written, so the record doesn't wait for the operator to
    // answer.
    if (!finished)
        MsgBox(this, m_run->summary());
    // The Result column depends on the run's step and not only on the channel, so all rows change
    // when the run ends.
    for (int ch = 1; ch <= kChannels; ++ch)
        showChannel(ch);
    updateButtons();
}

// Writes m_pending to the record file. onFinished() and onRestored() call it after filling
// m_pending, and the retry button calls it again with the same content, time included, so a late
// save still carries the time of the run.
void CalibrationWizard::appendRecord()
{
    if (!m_run)
        return;
    QString failure;
    // One repeat at once: a passing hiccup (another program holding the file) is not the operator's business.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The number is worked out from the file for each attempt, since another record may have
        // been added in between.
        m_pending.certificate = NextCertificateNumber(recordPath(), m_pending.time);
        failure = AppendRun(recordPath(), m_pending);
        if (failure.isEmpty())
            break;
    }
    // While this is set, start(), restoreFound() and reject() refuse and updateButtons() shows the
    // retry button. Only a save that succeeds clears it.
    m_recordPending = !failure.isEmpty();
    if (m_recordPending) {
        MsgBox(this, QStringLiteral("校准记录未能保存（模块%1）：%2。请检查磁盘后点击“重试保存记录”。")
                         .arg(m_pending.anyWritten() ? QStringLiteral("系数已改变") : QStringLiteral("系数未改变"), failure),
               kTitlePrompt, MessageIcon::Warning);
    } else {
        RunRecord &record = m_run->record();
        // Only a run's own record passes its number and time back to the run. The record of a
        // restore has a number of its own, which must not replace that of the calibration it
        // refers to.
        if (m_pending.restoreOf.isEmpty()) {
            record.certificate = m_pending.certificate;
            record.time = m_pending.time;
            record.timeZone = m_pending.timeZone;
            record.softwareVersion = m_pending.softwareVersion;
            m_recorded = true;
        }
        setStatus(m_run->summary() + QStringLiteral(" 记录编号：%1").arg(m_pending.certificate));
    }
    refreshRecordList();
    updateButtons();
}

// Refuses while a record waits, because onRestored() would overwrite it in m_pending. An empty
// answer from restore() means the write back was accepted; its outcome arrives later through
// onRestored().
void CalibrationWizard::restoreFound()
{
    if (!m_run || m_recordPending)
        return;
    const QString refusal = m_run->restore();
    if (!refusal.isEmpty())
        MsgBox(this, refusal);
    updateButtons();
}

void CalibrationWizard::onRestored()
{
    if (!m_run)
        return;
    // The write back is a change of the module too: it gets a record of its own.
    const RunRecord &run = m_run->record();
    m_pending = run;
    // The run's number is filled in by now: a run that wrote coefficients is always recorded, and
    // restoreFound() doesn't start before that record is saved.
    m_pending.restoreOf = run.certificate;
    // This text also marks the record as one without a certificate: reprintCertificate() turns
    // down any record whose incomplete is not empty.
    m_pending.incomplete = QStringLiteral("恢复原系数（记录%1）").arg(run.certificate);
    for (ChannelRecord &c : m_pending.channels) {
        // The copy is rewritten to tell only of the restore. A channel that wasn't touched has
        // nothing new and nothing sent. For the others the old coefficients are the new ones:
        // slope 1002 found, 998 written and then restored is recorded as new slope 1002, confirmed
        // only if the restore was.
        if (c.restore == RestoreState::None) {
            c.newCoefficients.reset();
            c.write = WriteState::NotSent;
        } else {
            c.newCoefficients = c.oldCoefficients;
            c.write = c.restore == RestoreState::Restored ? WriteState::Confirmed : WriteState::Unconfirmed;
        }
        // These readings were taken with the coefficients that have just been replaced, so they
        // don't belong in this record.
        c.leftLow.reset();
        c.leftHigh.reset();
        c.leftCheck.reset();
    }
    const QDateTime now = QDateTime::currentDateTime();
    m_pending.time = now;
    m_pending.timeZone = now.timeZone().displayName(now, QTimeZone::OffsetName);
    m_pending.softwareVersion = QStringLiteral("tq7140k %1").arg(QStringLiteral(TQ7140K_VERSION));
    setPrompt(QString());
    // Drawn from the run's record, not from m_pending, so the readings stay in view and only the
    // Result column changes to the outcome of the restore.
    for (int ch = 1; ch <= kChannels; ++ch)
        showChannel(ch);
    appendRecord();
    MsgBox(this, m_run->summary());
    updateButtons();
}

// Only for a run whose record is saved, since the certificate number and the time come into the
// run's record with that save, and only if the run was not left incomplete.
void CalibrationWizard::saveCertificate()
{
    if (!m_run || !m_recorded || !m_run->record().incomplete.isEmpty())
        return;
    writeCertificateOf(m_run->record());
}

// Looks the chosen number up in the record file again and makes the certificate from the full
// record there; the list entry holds just the number. If the file no longer has it, the last line
// says so.
void CalibrationWizard::reprintCertificate()
{
    QListWidgetItem *item = m_records->currentItem();
    if (!item)
        return;
    const QString number = item->data(Qt::UserRole).toString();
    for (const RunRecord &run : RecordedRuns(recordPath())) {
        if (run.certificate != number)
            continue;
        // Covers runs that ended early and records of a restore alike, as both carry a text here.
        if (!run.incomplete.isEmpty()) {
            MsgBox(this, QStringLiteral("记录%1未完成（%2），不能出具证书").arg(number, run.incomplete));
            return;
        }
        writeCertificateOf(run);
        return;
    }
    MsgBox(this, QStringLiteral("校准记录中没有%1").arg(number));
}

// Shared by new and reprinted certificates. Leaving the file dialog without a choice changes
// nothing, not even the status line.
void CalibrationWizard::writeCertificateOf(const RunRecord &record)
{
    CommonDialog dialog(this);
    dialog.DialogTitle = QStringLiteral("生成证书");
    dialog.Filter = QStringLiteral("PDF文件 (*.pdf)|*.pdf");
    dialog.DefaultExt = QStringLiteral("pdf");
    dialog.Flags = dialog_flags::OverwritePrompt | dialog_flags::PathMustExist;
    dialog.InitDir = QDir(m_dataFolder).filePath(DefaultCertificateName(record));
    if (!dialog.ShowSave())
        return;
    // Today's date is passed apart from the record, which has the time of the run: for a reprint
    // months later the two differ.
    const QString failure = WriteCertificate(dialog.FileName, record, QDate::currentDate());
    if (!failure.isEmpty()) {
        MsgBox(this, QStringLiteral("证书未能保存：%1").arg(failure));
        return;
    }
    setStatus(QStringLiteral("证书已保存：%1").arg(QDir::toNativeSeparators(dialog.FileName)));
}

// Clears first, so an empty serial number shows an empty list instead of the records of the module
// before. The chosen entry is lost with each refill and has to be picked again for a reprint.
void CalibrationWizard::refreshRecordList()
{
    m_records->clear();
    const QString serial = m_serial->text().trimmed();
    if (serial.isEmpty())
        return;
    for (const RecordedRun &run : RunsOf(recordPath(), serial)) {
        auto *item = new QListWidgetItem(QStringLiteral("%1  %2  %3  %4")
                                             .arg(run.certificate, run.time, run.operatorName, ResultText(run.pass)),
                                         m_records);
        // The number is kept as data beside the text, so reprintCertificate() needn't take the
        // line apart and the display can change.
        item->setData(Qt::UserRole, run.certificate);
    }
}

// Locks the inputs during a run, so that the boxes go on showing the set-up the run was started
// with. A new input has to be added to this list, or it stays editable meanwhile.
void CalibrationWizard::setSetupEnabled(bool on)
{
    for (QWidget *w : std::initializer_list<QWidget *>{
             m_operator, m_serial, m_lowOhms, m_lowCertificate, m_highOhms, m_highCertificate, m_tolerance, m_checkOhms,
             m_checkCertificate, m_lowU, m_highU, m_checkU, m_lowDue, m_highDue, m_checkDue, m_resolution,
             m_grossFactor, m_rule, m_adjust, m_labName, m_labAddress, m_customer, m_ambient, m_lowChoice,
             m_highChoice, m_checkChoice, m_register})
        w->setEnabled(on);
    // Handled apart from the list, because it also depends on the fixed entry being chosen.
    m_toleranceValue->setEnabled(on && m_tolerance->currentIndex() == 3);
}

// Sets each button from the present state alone, with no memory of what it was, so calling it once
// too often does no harm while a forgotten call leaves stale buttons.
void CalibrationWizard::updateButtons()
{
    const bool running = m_run && !m_run->ended();
    const bool asking = m_run && m_run->step() == CalibrationRun::Step::Confirm;
    m_start->setEnabled(!running);
    m_continue->setEnabled(running && m_run->waitingForOperator());
    m_adjustAnyway->setVisible(asking);
    m_verifyOnly->setVisible(asking);
    m_adjustAnyway->setEnabled(asking);
    m_verifyOnly->setEnabled(asking);
    bool restorable = false;
    // Restoring is offered once the run is over, its record is saved, something was written, and
    // it ended incomplete or failed; a run that passed offers none. At least one channel must also
    // have known old coefficients, a confirmed or unconfirmed write, and no restore tried yet, so
    // the button goes once they have all been tried.
    if (m_run && m_run->ended() && !m_recordPending && m_run->record().anyWritten()
        && (!m_run->record().incomplete.isEmpty() || !m_run->record().pass()))
        for (const ChannelRecord &c : m_run->record().channels)
            restorable = restorable || (c.restore == RestoreState::None && c.oldCoefficients
                                        && (c.write == WriteState::Confirmed || c.write == WriteState::Unconfirmed));
    m_restore->setVisible(restorable);
    m_restore->setEnabled(restorable);
    m_retryRecord->setVisible(m_recordPending);
    m_retryRecord->setEnabled(m_recordPending && !running);
    // The same conditions as in saveCertificate(), with a run under way ruled out as well.
    m_certificate->setEnabled(!running && m_run && m_recorded && m_run->record().incomplete.isEmpty());
    m_reprint->setEnabled(!running && m_records->currentItem());
    // Follows m_start above, which the tolerance handler reads, so both agree on whether the value
    // box is open.
    setSetupEnabled(!running);
}

} // namespace wizard
