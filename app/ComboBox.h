#pragma once

#include <QComboBox>
#include <QStringList>

// An editable drop-down whose selection, by the operator or by code, raises
// one Click. The edit text is never read by the handlers: typed text selects
// its entry only on Enter, and the mouse wheel over the closed box changes
// nothing, so a scroll past it or a click elsewhere never switches anything.
class ComboBox : public QComboBox {
    Q_OBJECT
public:
    // An entry's text in the open list, when it differs from the entry's own.
    static constexpr int ListTextRole = Qt::UserRole + 1;

    ComboBox(const QStringList &items, const QString &text, QWidget *parent);

    int ListIndex() const { return currentIndex(); }
    // Selects entry `index` and raises Click like a choice by the operator.
    void setListIndex(int index);

    // What the open list shows for entry `index` (empty text: the entry's own).
    void setListText(int index, const QString &text);
    QString listText(int index) const;

    void showPopup() override;

signals:
    void Click();

protected:
    void wheelEvent(QWheelEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void takeTypedText();
    void showChosenText();

    QString m_initialText; // shown while no entry is selected
};
