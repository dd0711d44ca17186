/*
 * Builds a page that does not change after its constructor: a notice with the program's folder, a
 * dividing rule, and two columns of heading, picture and caption. Positions are in twips, which
 * place() and rule() turn into pixels. The widgets are children of the page, so Qt deletes them
 * with it.
 */
#include "app/AboutPage.h"

#include <QDir>
#include <QFontMetrics>
#include <QLabel>

#include "app/DataFolder.h"
#include "app/Layout.h"
#include "app/Pictures.h"

using namespace layout;

AboutPage::AboutPage(const QString &programDir, QWidget *parent) : QWidget(parent)
{
    const QFont font = songFont(15.75);
    // The texts have no names of their own; these tell them apart.
    const auto text = [&](const char *name, const QString &caption, int x, int y, int w, int h, Qt::Alignment align) {
        auto *l = new QLabel(caption, this);
        l->setObjectName(QString::fromLatin1(name));
        l->setFont(font);
        l->setWordWrap(true);
        l->setAlignment(align);
        place(l, x, y, w, h);
        return l;
    };
    // The second line tells where the settings and the log are; a long folder
    // is shortened in the middle and shown whole in the tooltip.
    const QString folder = QDir::toNativeSeparators(datafolder::Shown(programDir));
    const QString where = QStringLiteral("文件目录：");
    // The prefix shares the line with the folder, so its width comes off the label's 8895 twips
    // (593 pixels): a prefix of 80 pixels would leave 513. Measure with the font the label uses,
    // or the line may wrap.
    const QString shownFolder =
        QFontMetrics(font).elidedText(folder, Qt::ElideMiddle, px(8895) - QFontMetrics(font).horizontalAdvance(where));
    QLabel *notice = text("lblAbout", QStringLiteral("八通道PT100采集、记录与标定。请先设置串口并保存。\n") + where + shownFolder,
                          3240, 1200, 8895, 1215, Qt::AlignLeft | Qt::AlignTop);
    // Takes programDir itself, not the form from Shown(), so a path under the home folder appears
    // in full instead of with ~.
    notice->setToolTip(QDir::toNativeSeparators(programDir));
    notice->setTextInteractionFlags(Qt::TextSelectableByMouse);
    rule(this, 600, 2400, 15000, 2415, QColor(0x60, 0x60, 0x60));
    text("leftHeading", QStringLiteral("模块接线"), 720, 2640, 5055, 375, Qt::AlignLeft | Qt::AlignVCenter);
    text("rightHeading", QStringLiteral("状态指示"), 8160, 2640, 5055, 375, Qt::AlignLeft | Qt::AlignVCenter);
    Picture1 = new QLabel(this);
    Picture1->setObjectName(QStringLiteral("Picture1"));
    Picture1->setPixmap(pictures::Wiring());
    Picture1->setFrameShape(QFrame::Box);
    place(Picture1, 600, 3000, 5460, 3780);
    Picture3 = new QLabel(this);
    Picture3->setObjectName(QStringLiteral("Picture3"));
    Picture3->setPixmap(pictures::LampLegend());
    place(Picture3, 8160, 3000, 3735, 3735);
    text("leftPictureText", QStringLiteral("八路PT100三线制输入，RS-485通讯"), 600, 6840, 5460, 375, Qt::AlignLeft | Qt::AlignVCenter);
    text("rightPictureText", QStringLiteral("红：未连接  黄：等待应答  绿：已应答"), 8040, 6840, 6000, 375, Qt::AlignLeft | Qt::AlignVCenter);
}
