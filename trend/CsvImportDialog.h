#pragma once
// "导入CSV": how another program's CSV file is read, chosen over a preview
// of its first rows: the separator, the decimal sign, the time column and
// its form, and which columns are channels 1..8. Opened with open() (no
// event loop of its own); accepted() means the layout reads the preview.

#include <QDialog>
#include <array>

#include "trend/CsvImport.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace trend {

class CsvImportDialog : public QDialog {
    Q_OBJECT
public:
    // `head`: the file's first bytes; `start`: the layout to show first (the
    // guess, or the remembered choice when that reads this file),
    // `separatorGuessed`: the separator box starts at "自动".
    CsvImportDialog(const QString &path, const QByteArray &head, bool headIsWholeFile, const CsvLayout &start,
                    bool separatorGuessed, QWidget *parent = nullptr);

    // The layout as the boxes say (the separator "自动" resolved).
    CsvLayout layout() const;
    bool separatorGuessed() const;
    // What the layout reads of the preview (problem empty: it can be imported).
    const CsvPreview &preview() const { return m_preview; }

    QTableWidget *tblPreview = nullptr;
    QComboBox *cboSeparator = nullptr; // 自动, 逗号, 分号, 制表符, 空格
    QComboBox *cboDecimal = nullptr;   // 小数点, 小数逗号
    QComboBox *cboTimeColumn = nullptr;
    QCheckBox *chkTimeTwoColumns = nullptr;
    QComboBox *cboTimeForm = nullptr;  // CsvTimeFormNames()
    QLineEdit *txtTimeFormat = nullptr;
    std::array<QComboBox *, kChannels> cboChannel{}; // "不使用", then the columns
    QLabel *lblResult = nullptr;
    QPushButton *cmdImport = nullptr;
    QPushButton *cmdCancel = nullptr;

private:
    void update();
    void fillColumns();

    QByteArray m_head;
    bool m_whole;
    char m_guessedSeparator;
    CsvPreview m_preview;
    bool m_filling = false;
};

} // namespace trend
