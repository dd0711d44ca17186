#pragma once
// A row of tabs over a stack of pages. Every page covers the whole strip, so
// its controls are placed in the strip's own coordinates, under the tab row.

#include <QList>
#include <QWidget>

class QTabBar;

class TabStrip : public QWidget {
    Q_OBJECT
public:
    TabStrip(const QStringList &captions, int tabHeight, QWidget *parent);

    QWidget *page(int index) const { return m_pages.at(index); }
    // `page` (made with this strip as its parent) takes the place of the
    // empty page at `index`, under the same name.
    void setPage(int index, QWidget *page);
    int currentPage() const;
    void setCurrentPage(int index);
    QTabBar *tabBar() const { return m_bar; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void showPage(int index);

    QTabBar *m_bar;
    QList<QWidget *> m_pages;
    int m_tabHeight;
};
