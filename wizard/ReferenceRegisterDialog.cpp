/*
 * Shows the resistor list stored at a given path as an editable table and writes it back on
 * request. The constructor reads the file once and adds a row per entry; from then on the table
 * cells hold the only working copy. Saving turns the cells back into resistors, and the file is
 * written only if each row parses. Closing goes through reject, so edits made since the last save
 * are dropped without a question.
 */
#include "wizard/ReferenceRegisterDialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/Messages.h"
#include "app/Numbers.h"
#include "app/SaveFile.h"
#include "calibration/Iec60751.h"

namespace wizard {

using namespace calibration;

ReferenceRegisterDialog::ReferenceRegisterDialog(const QString &path, QWidget *parent) : QDialog(parent), m_path(path)
{
    setWindowTitle(QStringLiteral("参考电阻登记表"));
    m_table = new QTableWidget(0, 5, this);
    m_table->setAccessibleName(QStringLiteral("参考电阻登记表"));
    m_table->setHorizontalHeaderLabels({QStringLiteral("名义值(Ω)"), QStringLiteral("证书值(Ω)"),
                                        QStringLiteral("U(Ω,k=2)"), QStringLiteral("证书号"),
                                        QStringLiteral("有效期至(yyyy-MM-dd)")});
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    m_table->setMinimumWidth(640);
    for (const Reference &r : ReadReferences(m_path))
        addRow(r);
    auto *add = new QPushButton(QStringLiteral("添加"), this);
    auto *remove = new QPushButton(QStringLiteral("删除"), this);
    auto *saveButton = new QPushButton(QStringLiteral("保存"), this);
    auto *close = new QPushButton(QStringLiteral("关闭"), this);
    // QDialog makes its push buttons auto-default, so Enter could otherwise press one of these,
    // for instance adding a row, while someone is typing in the table.
    for (QPushButton *b : {add, remove, saveButton, close})
        b->setAutoDefault(false);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(add);
    buttons->addWidget(remove);
    buttons->addStretch();
    buttons->addWidget(saveButton);
    buttons->addWidget(close);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_table);
    layout->addLayout(buttons);
    connect(add, &QPushButton::clicked, this, [this] { addRow({}); });
    connect(remove, &QPushButton::clicked, this, [this] {
        // currentRow() is -1 when no cell is current, for example in an empty table.
        if (m_table->currentRow() >= 0)
            m_table->removeRow(m_table->currentRow());
    });
    connect(saveButton, &QPushButton::clicked, this, &ReferenceRegisterDialog::save);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
}

void ReferenceRegisterDialog::addRow(const Reference &r)
{
    const int row = m_table->rowCount();
    m_table->insertRow(row);
    // Values that are not positive become blank cells. The uncertainty is keyed on the nominal
    // value instead of on itself, so a real resistor with U = 0 still shows its zero while a new
    // row stays empty.
    const QStringList cells{r.nominal > 0 ? numbers::GeneralText(r.nominal) : QString(),
                            r.ohms > 0 ? numbers::GeneralText(r.ohms) : QString(),
                            r.nominal > 0 ? numbers::GeneralText(r.uncertaintyOhms) : QString(), r.certificate,
                            r.due.isValid() ? r.due.toString(QStringLiteral("yyyy-MM-dd")) : QString()};
    for (int c = 0; c < 5; ++c)
        m_table->setItem(row, c, new QTableWidgetItem(cells[c]));
}

std::optional<QList<Reference>> ReferenceRegisterDialog::references()
{
    QList<Reference> out;
    for (int row = 0; row < m_table->rowCount(); ++row) {
        auto cell = [&](int c) { return m_table->item(row, c) ? m_table->item(row, c)->text().trimmed() : QString(); };
        const std::optional<double> nominal = numbers::ParseNumber(cell(0));
        const std::optional<double> ohms = numbers::ParseNumber(cell(1));
        // A blank U counts as 0, whereas text that does not parse leaves this empty and rejects
        // the row.
        const std::optional<double> u = cell(2).isEmpty() ? std::optional<double>(0.0) : numbers::ParseNumber(cell(2));
        const QDate due = QDate::fromString(cell(4), QStringLiteral("yyyy-MM-dd"));
        // The order matters: each optional is tested before it is dereferenced. An empty due date
        // passes and is kept as an invalid QDate, which addRow shows as blank again. With U
        // "-0.01" in the third row, row is 2, the check fails and the message names row 3.
        if (!nominal || !ohms || !iec60751::Celsius(*ohms) || !u || *u < 0 || (!cell(4).isEmpty() && !due.isValid())) {
            MsgBox(this, QStringLiteral("登记表第%1行不正确：名义值与证书值应为PT100范围内的电阻(Ω)，U不小于0，有效期格式为yyyy-MM-dd")
                             .arg(row + 1));
            return std::nullopt;
        }
        out.append({*nominal, *ohms, cell(3), *u, due});
    }
    return out;
}

bool ReferenceRegisterDialog::save()
{
    const std::optional<QList<Reference>> list = references();
    if (!list)
        return false;
    const QString failure = savefile::WriteWhole(m_path, ReferencesContent(*list));
    if (!failure.isEmpty()) {
        MsgBox(this, QStringLiteral("登记表未能保存：%1").arg(failure));
        return false;
    }
    // Emitted only once the write has succeeded, so listeners can reread the file; the dialog
    // stays open.
    emit saved();
    return true;
}

} // namespace wizard
