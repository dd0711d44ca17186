#include "app/ComboBox.h"

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QLineEdit>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QWheelEvent>

namespace {

QString ShownListText(const QModelIndex &index)
{
    const QString text = index.data(ComboBox::ListTextRole).toString();
    return text.isEmpty() ? index.data(Qt::DisplayRole).toString() : text;
}

// Paints an entry of the open list with its list text; the closed box keeps
// showing the entry's own text.
class ListTextDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        option->text = ShownListText(index);
    }
};

} // namespace

ComboBox::ComboBox(const QStringList &items, const QString &text, QWidget *parent)
    : QComboBox(parent), m_initialText(text)
{
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    addItems(items);
    setCurrentIndex(-1);
    setEditText(text);
    connect(this, &QComboBox::activated, this, &ComboBox::Click);
    // QComboBox selects the entry matching the typed text when the editor
    // loses focus; only Enter may do that here.
    disconnect(lineEdit(), &QLineEdit::editingFinished, this, nullptr);
    connect(lineEdit(), &QLineEdit::returnPressed, this, &ComboBox::takeTypedText);
}

void ComboBox::setListIndex(int index)
{
    setCurrentIndex(index);
    emit Click();
}

void ComboBox::setListText(int index, const QString &text)
{
    if (!dynamic_cast<ListTextDelegate *>(itemDelegate()))
        setItemDelegate(new ListTextDelegate(this));
    setItemData(index, text.isEmpty() ? QVariant() : QVariant(text), ListTextRole);
}

QString ComboBox::listText(int index) const { return ShownListText(model()->index(index, modelColumn())); }

void ComboBox::showPopup()
{
    // The list is as wide as its longest text, however narrow the box.
    view()->setMinimumWidth(view()->sizeHintForColumn(0) + view()->verticalScrollBar()->sizeHint().width()
                            + 2 * view()->frameWidth());
    QComboBox::showPopup();
}

void ComboBox::wheelEvent(QWheelEvent *event) { event->ignore(); }

void ComboBox::focusOutEvent(QFocusEvent *event)
{
    // Text typed and left without Enter is dropped (the editor gets this
    // event through the box, whose focus proxy it is).
    if (event->reason() != Qt::PopupFocusReason)
        showChosenText();
    QComboBox::focusOutEvent(event);
}

void ComboBox::takeTypedText()
{
    const int index = findText(lineEdit()->text().trimmed(), Qt::MatchFixedString);
    if (index < 0) {
        showChosenText();
        return;
    }
    setListIndex(index);
    showChosenText();
}

void ComboBox::showChosenText()
{
    const QString chosen = currentIndex() >= 0 ? itemText(currentIndex()) : m_initialText;
    if (lineEdit()->text() != chosen)
        lineEdit()->setText(chosen);
}

