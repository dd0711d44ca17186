/*
 * Shows one page at a time under a row of tabs. A tab change, by click or through setCurrentPage,
 * reaches showPage, which shows the page at that index and hides the others. A tab's index is also
 * its page's position in m_pages, so the two must stay in step. Pages cover the tab row as well,
 * so the bar is raised again after a page is shown or replaced.
 */
#include "app/TabStrip.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTabBar>

TabStrip::TabStrip(const QStringList &captions, int tabHeight, QWidget *parent)
    : QWidget(parent), m_bar(new QTabBar(this)), m_tabHeight(tabHeight)
{
    for (const QString &caption : captions) {
        m_bar->addTab(caption);
        auto *page = new QWidget(this);
        page->setObjectName(caption);
        m_pages.append(page);
    }
    m_bar->setExpanding(true);
    m_bar->setDrawBase(false);
    m_bar->raise(); // the tab row stays over the pages it shares its strip with
    connect(m_bar, &QTabBar::currentChanged, this, &TabStrip::showPage);
    // The bar selected its first tab during addTab, before the connection existed, so the first
    // page is shown by hand.
    showPage(0);
}

void TabStrip::setPage(int index, QWidget *page)
{
    QWidget *empty = m_pages.at(index);
    if (page->parentWidget() != this)
        page->setParent(this);
    page->setObjectName(empty->objectName());
    page->setGeometry(empty->geometry());
    // In the empty page's place among the strip's children, so the pages keep their tabs' order.
    page->stackUnder(empty);
    m_pages[index] = page;
    delete empty;
    page->setVisible(index == currentPage());
    m_bar->raise();
}

int TabStrip::currentPage() const { return m_bar->currentIndex(); }

void TabStrip::setCurrentPage(int index) { m_bar->setCurrentIndex(index); }

void TabStrip::showPage(int index)
{
    for (int i = 0; i < m_pages.size(); ++i)
        m_pages[i]->setVisible(i == index);
    m_bar->raise();
}

void TabStrip::resizeEvent(QResizeEvent *)
{
    m_bar->setGeometry(0, 0, width(), m_tabHeight);
    for (QWidget *page : m_pages)
        page->setGeometry(0, 0, width(), height());
}

void TabStrip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QStyleOptionFrame frame;
    frame.initFrom(this);
    frame.rect = rect().adjusted(0, m_tabHeight - 1, 0, 0);
    style()->drawPrimitive(QStyle::PE_FrameTabWidget, &frame, &painter, this);
}
