#pragma once
// "参考电阻登记表": the lab's reference resistors (nominal, certified value,
// expanded uncertainty, certificate number, due date) as an editable table,
// kept in references.csv in the data folder. The calibration wizard chooses
// its references from it.

#include <QDialog>

#include "calibration/CalibrationRecord.h"

class QTableWidget;

namespace wizard {

class ReferenceRegisterDialog : public QDialog {
    Q_OBJECT
public:
    ReferenceRegisterDialog(const QString &path, QWidget *parent = nullptr);

    // The rows as resistors; nullopt (and a message naming the row) when one
    // does not read as one.
    std::optional<QList<calibration::Reference>> references();
    // Checks and writes the register; true when it was saved.
    bool save();

signals:
    void saved();

private:
    void addRow(const calibration::Reference &r);
    QString m_path;
    QTableWidget *m_table = nullptr;
};

} // namespace wizard
