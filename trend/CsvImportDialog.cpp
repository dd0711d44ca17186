/*
 * Lets the user choose how a CSV file is read, trying each choice on the file's first bytes. The
 * widgets hold the choice: layout() turns their state into a CsvLayout, and update() runs
 * PreviewCsv with it and shows the rows, the counts and whether importing is possible. The column
 * lists depend on the separator, so a new separator goes through fillColumns() before update().
 * While m_filling is set, the change handlers do nothing, so refilling the lists does not start a
 * preview for each box.
 */
#include "trend/CsvImportDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace trend {

namespace {
// Indexed by the position in cboSeparator, so both lists must keep the same order. Entry 0 stands
// for automatic and is no real separator, which is why the search for the start separator begins
// at 1.
constexpr char kSeparators[] = {0, ',', ';', '\t', ' '};
} // namespace

CsvImportDialog::CsvImportDialog(const QString &path, const QByteArray &head, bool headIsWholeFile,
                                 const CsvLayout &start, bool separatorGuessed, QWidget *parent)
    : QDialog(parent), m_head(head), m_whole(headIsWholeFile)
{
    setObjectName(QStringLiteral("CsvImportDialog"));
    setWindowTitle(QStringLiteral("导入CSV：%1").arg(QFileInfo(path).fileName()));
    setAccessibleName(windowTitle());
    setAccessibleDescription(QStringLiteral("选择如何读取其他程序的CSV文件 %1").arg(QDir::toNativeSeparators(path)));
    const CsvPreview guess = PreviewCsv(head, headIsWholeFile);
    // Kept for the automatic entry. A guess that reported a problem still counts if it split the
    // lines into more than one column; otherwise the start layout's separator is used.
    m_guessedSeparator = guess.problem.isEmpty() || guess.columns > 1 ? guess.layout.separator : start.separator;

    auto *column = new QVBoxLayout(this);
    auto *form = new QGridLayout;
    // Each pair takes two grid columns, so a pair placed at column 0 fills 0 and 1, and the next
    // one in that row starts at 2.
    const auto label = [this, form](const QString &text, QWidget *buddy, int row, int col) {
        auto *l = new QLabel(text, this);
        l->setBuddy(buddy);
        form->addWidget(l, row, col);
        form->addWidget(buddy, row, col + 1);
        buddy->setAccessibleName(text);
    };
    cboSeparator = new QComboBox(this);
    cboSeparator->setObjectName(QStringLiteral("cboSeparator"));
    cboSeparator->addItems({QStringLiteral("自动"), QStringLiteral("逗号 ,"), QStringLiteral("分号 ;"),
                            QStringLiteral("制表符"), QStringLiteral("空格")});
    label(QStringLiteral("分隔符"), cboSeparator, 0, 0);
    cboDecimal = new QComboBox(this);
    cboDecimal->setObjectName(QStringLiteral("cboDecimal"));
    cboDecimal->addItems({QStringLiteral("小数点（21.5）"), QStringLiteral("小数逗号（21,5）")});
    label(QStringLiteral("小数符号"), cboDecimal, 0, 2);
    cboTimeColumn = new QComboBox(this);
    cboTimeColumn->setObjectName(QStringLiteral("cboTimeColumn"));
    label(QStringLiteral("时间列"), cboTimeColumn, 1, 0);
    chkTimeTwoColumns = new QCheckBox(QStringLiteral("日期和时间分两列（时间在下一列）"), this);
    chkTimeTwoColumns->setObjectName(QStringLiteral("chkTimeTwoColumns"));
    chkTimeTwoColumns->setAccessibleName(chkTimeTwoColumns->text());
    form->addWidget(chkTimeTwoColumns, 1, 2, 1, 2);
    cboTimeForm = new QComboBox(this);
    cboTimeForm->setObjectName(QStringLiteral("cboTimeForm"));
    // The item index is cast to and from CsvTimeForm, so the names must stay in the enum's order.
    cboTimeForm->addItems(CsvTimeFormNames());
    label(QStringLiteral("时间格式"), cboTimeForm, 2, 0);
    txtTimeFormat = new QLineEdit(this);
    txtTimeFormat->setObjectName(QStringLiteral("txtTimeFormat"));
    txtTimeFormat->setPlaceholderText(QStringLiteral("如 dd.MM.yyyy HH:mm:ss"));
    label(QStringLiteral("自定义格式"), txtTimeFormat, 2, 2);
    column->addLayout(form);

    auto *channels = new QGridLayout;
    for (int c = 0; c < kChannels; ++c) {
        auto *box = new QComboBox(this);
        box->setObjectName(QStringLiteral("cboChannel(%1)").arg(c));
        auto *l = new QLabel(QStringLiteral("通道%1").arg(c + 1), this);
        l->setBuddy(box);
        box->setAccessibleName(QStringLiteral("通道%1的数值列").arg(c + 1));
        // Four channels to a row, label and box side by side: c = 5 gives row 1, label in column
        // 2, box in column 3.
        channels->addWidget(l, c / 4, (c % 4) * 2);
        channels->addWidget(box, c / 4, (c % 4) * 2 + 1);
        cboChannel[std::size_t(c)] = box;
    }
    column->addLayout(channels);

    tblPreview = new QTableWidget(this);
    tblPreview->setObjectName(QStringLiteral("tblPreview"));
    tblPreview->setAccessibleName(QStringLiteral("文件开头几行的预览"));
    tblPreview->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tblPreview->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    column->addWidget(tblPreview, 1);

    lblResult = new QLabel(this);
    lblResult->setObjectName(QStringLiteral("lblResult"));
    lblResult->setWordWrap(true);
    lblResult->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(lblResult);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cmdImport = new QPushButton(QStringLiteral("导入"), this);
    cmdImport->setObjectName(QStringLiteral("cmdImport"));
    cmdImport->setAccessibleName(cmdImport->text());
    cmdImport->setDefault(true);
    cmdCancel = new QPushButton(QStringLiteral("取消"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    cmdCancel->setAccessibleName(cmdCancel->text());
    buttons->addWidget(cmdImport);
    buttons->addWidget(cmdCancel);
    column->addLayout(buttons);
    connect(cmdImport, &QPushButton::clicked, this, &QDialog::accept);
    connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);

    // The boxes as the start layout says.
    m_filling = true;
    if (!separatorGuessed)
        for (int i = 1; i < int(sizeof kSeparators); ++i)
            if (kSeparators[i] == start.separator)
                cboSeparator->setCurrentIndex(i);
    cboDecimal->setCurrentIndex(start.decimalComma ? 1 : 0);
    cboTimeForm->setCurrentIndex(int(start.timeForm));
    txtTimeFormat->setText(start.qtFormat);
    txtTimeFormat->setEnabled(start.timeForm == CsvTimeForm::QtFormat);
    chkTimeTwoColumns->setChecked(start.timeInTwoColumns);
    // The separator must be set before this, as it decides the columns, and the time and channel
    // choices after it, as their boxes have no items until now.
    fillColumns();
    cboTimeColumn->setCurrentIndex(std::clamp(start.timeColumn, 0, cboTimeColumn->count() - 1));
    for (int c = 0; c < kChannels; ++c) {
        QComboBox *box = cboChannel[std::size_t(c)];
        const int i = box->findData(start.channelColumn[std::size_t(c)]);
        box->setCurrentIndex(i < 0 ? 0 : i);
    }
    m_filling = false;

    const auto changed = [this] {
        if (!m_filling)
            update();
    };
    // Another separator splits the lines into other columns, so the lists are rebuilt first, with
    // the boxes' own signals held off, and one preview follows.
    connect(cboSeparator, &QComboBox::currentIndexChanged, this, [this] {
        if (m_filling)
            return;
        m_filling = true;
        fillColumns();
        m_filling = false;
        update();
    });
    connect(cboDecimal, &QComboBox::currentIndexChanged, this, changed);
    connect(cboTimeColumn, &QComboBox::currentIndexChanged, this, changed);
    connect(chkTimeTwoColumns, &QCheckBox::toggled, this, changed);
    connect(cboTimeForm, &QComboBox::currentIndexChanged, this, [this, changed](int form) {
        txtTimeFormat->setEnabled(form == int(CsvTimeForm::QtFormat));
        changed();
    });
    connect(txtTimeFormat, &QLineEdit::textChanged, this, changed);
    for (QComboBox *box : cboChannel)
        connect(box, &QComboBox::currentIndexChanged, this, changed);
    // The boxes were set before their signals were connected, so the first preview has to be
    // started here.
    update();
    resize(760, 520);
}

// Rebuilds the time and channel lists from the titles the current separator gives, keeping choices
// by column number. The old choices are read before the boxes are cleared, since clearing loses
// them. With three titles left, a time column of 4 becomes 2, while a channel on column 4 becomes
// unused.
void CsvImportDialog::fillColumns()
{
    CsvLayout l = layout();
    const CsvPreview preview = PreviewCsv(m_head, m_whole, l);
    const int time = cboTimeColumn->currentIndex();
    std::array<int, kChannels> chosen{};
    for (int c = 0; c < kChannels; ++c)
        chosen[std::size_t(c)] = cboChannel[std::size_t(c)]->currentData().isValid()
            ? cboChannel[std::size_t(c)]->currentData().toInt()
            : -1;
    cboTimeColumn->clear();
    for (const QString &title : preview.titles)
        cboTimeColumn->addItem(title);
    // The inner max keeps the upper bound from falling to -1 when there are no titles; std::clamp
    // needs it not below the lower one.
    cboTimeColumn->setCurrentIndex(std::clamp(time, 0, std::max(0, cboTimeColumn->count() - 1)));
    for (int c = 0; c < kChannels; ++c) {
        QComboBox *box = cboChannel[std::size_t(c)];
        box->clear();
        // The item data is the column number as CsvLayout stores it, -1 for none, so it differs
        // from the item's index by one.
        box->addItem(QStringLiteral("不使用"), -1);
        for (int k = 0; k < preview.titles.size(); ++k)
            box->addItem(preview.titles[k], k);
        const int i = box->findData(chosen[std::size_t(c)]);
        box->setCurrentIndex(i < 0 ? 0 : i);
    }
}

// layout() returns a concrete separator even for the automatic entry, so this is how to tell the
// two apart.
bool CsvImportDialog::separatorGuessed() const { return cboSeparator->currentIndex() == 0; }

// The result never carries CsvTimeForm::Auto: that choice is resolved here, at the cost of five
// more previews per call.
CsvLayout CsvImportDialog::layout() const
{
    CsvLayout l;
    const int separator = cboSeparator->currentIndex();
    l.separator = separator <= 0 ? m_guessedSeparator : kSeparators[separator];
    l.decimalComma = cboDecimal->currentIndex() == 1;
    l.timeColumn = std::max(0, cboTimeColumn->currentIndex());
    l.timeInTwoColumns = chkTimeTwoColumns->isChecked();
    l.timeForm = CsvTimeForm(std::max(0, cboTimeForm->currentIndex()));
    l.qtFormat = txtTimeFormat->text().trimmed();
    for (int c = 0; c < kChannels; ++c) {
        // An empty box has no data, and toInt() on that would give 0, the first column, instead of
        // none.
        const QVariant data = cboChannel[std::size_t(c)]->currentData();
        l.channelColumn[std::size_t(c)] = data.isValid() ? data.toInt() : -1;
    }
    if (l.timeForm == CsvTimeForm::Auto) {
        // The named form that reads the most rows of the preview.
        int best = -1;
        CsvTimeForm found = CsvTimeForm::YearMonthDay;
        for (const CsvTimeForm form : {CsvTimeForm::YearMonthDay, CsvTimeForm::DayMonthYear, CsvTimeForm::MonthDayYear,
                                       CsvTimeForm::UnixSeconds, CsvTimeForm::UnixMillis}) {
            CsvLayout tried = l;
            tried.timeForm = form;
            const int rows = PreviewCsv(m_head, m_whole, tried).rowsRead;
            // Starting from -1, the first form is taken even if it reads no row, and a tie keeps
            // the earlier form. If day-first and month-first both read 20 rows, day-first wins;
            // with 12 against 20, month-first does.
            if (rows > best) {
                best = rows;
                found = form;
            }
        }
        l.timeForm = found;
    }
    return l;
}

// Hides QWidget::update(), so a plain repaint of the dialog must be asked for by its qualified
// name.
void CsvImportDialog::update()
{
    const CsvLayout l = layout();
    m_preview = PreviewCsv(m_head, m_whole, l);
    tblPreview->clear();
    tblPreview->setColumnCount(m_preview.columns);
    tblPreview->setRowCount(int(m_preview.rows.size()));
    // Labels go only to columns that exist, so the column count is set before them.
    tblPreview->setHorizontalHeaderLabels(m_preview.titles);
    for (int r = 0; r < m_preview.rows.size(); ++r)
        for (int c = 0; c < m_preview.rows[r].size(); ++c)
            tblPreview->setItem(r, c, new QTableWidgetItem(m_preview.rows[r][c]));
    QString text;
    if (!m_preview.problem.isEmpty()) {
        text = QStringLiteral("无法按此设置导入：%1").arg(m_preview.problem);
        lblResult->setStyleSheet(QStringLiteral("color: #b00000"));
    } else {
        QStringList mapped;
        for (int c = 0; c < kChannels; ++c)
            if (const int k = l.channelColumn[std::size_t(c)]; k >= 0)
                mapped << QStringLiteral("通道%1＝%2").arg(c + 1).arg(m_preview.titles.value(k));
        // The column titles come from the file and are inserted last, so a "%1" inside one is not
        // replaced by a later arg(). The form named is the resolved one, which shows what
        // automatic picked.
        text = QStringLiteral("预览的 %1 行中 %2 行读出时间（%3），共 %4 个数值；%5")
                   .arg(m_preview.rowsTried)
                   .arg(m_preview.rowsRead)
                   .arg(CsvTimeFormNames().value(int(l.timeForm)))
                   .arg(m_preview.values)
                   .arg(mapped.join(QStringLiteral("，")));
        // Takes away the red left by an earlier problem.
        lblResult->setStyleSheet(QString());
    }
    lblResult->setText(text);
    lblResult->setAccessibleName(text);
    // A layout with a problem cannot be accepted through this button, nor by Enter, as it is the
    // default button.
    cmdImport->setEnabled(m_preview.problem.isEmpty());
    cmdImport->setAccessibleDescription(m_preview.problem.isEmpty() ? QStringLiteral("按所选设置读取整个文件")
                                                                    : m_preview.problem);
}

} // namespace trend
