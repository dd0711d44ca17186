#include "app/frmMain.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFont>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadialGradient>
#include <QScreen>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QWheelEvent>
#include <QAbstractItemView>
#include <QTimer>
#include <QToolButton>

#include "app/DataFolder.h"
#include "app/Messages.h"
#include "app/Pictures.h"
#include "app/SettingsFiles.h"
#include "app/TabStrip.h"
#include "link/SerialLink.h"
#include "acquisition/AcquisitionController.h"
#include "bus/BusMaster.h"
#include "calibration/CalibrationController.h"
#include "parameters/ParameterController.h"
#include "trend/TrendPage.h"
#include "wizard/CalibrationWizard.h"

namespace {

// Layout positions are in twips; 15 twips are one pixel at 96 dpi.
int px(int twips) { return qRound(twips / 15.0); }

void place(QWidget *w, int x, int y, int width = -1, int height = -1)
{
    if (width < 0 || height < 0) {
        w->adjustSize();
        w->move(px(x), px(y));
        if (width >= 0)
            w->resize(px(width), w->height());
        return;
    }
    w->setGeometry(px(x), px(y), px(width), px(height));
}

// `name` is the control's name where it has one; captions alone tell the others apart.
QLabel *label(QWidget *parent, const QString &caption, int x, int y, const QString &name = QString())
{
    auto *l = new QLabel(caption, parent);
    l->setObjectName(name);
    place(l, x, y);
    return l;
}

QLineEdit *textBox(QWidget *parent, const QString &name, const QString &text, int x, int y, int w, int h,
                   bool centred = false)
{
    auto *box = new QLineEdit(text, parent);
    box->setObjectName(name);
    place(box, x, y, w, h);
    if (centred)
        box->setAlignment(Qt::AlignCenter);
    return box;
}

QPushButton *button(QWidget *parent, const QString &name, const QString &caption, int x, int y, int w, int h)
{
    auto *b = new QPushButton(caption, parent);
    b->setObjectName(name);
    place(b, x, y, w, h);
    return b;
}

QGroupBox *frame(QWidget *parent, const QString &name, const QString &caption, int x, int y, int w, int h)
{
    auto *f = new QGroupBox(caption, parent);
    f->setObjectName(name);
    place(f, x, y, w, h);
    return f;
}

// A straight line from (x1, y1) to (x2, y2), horizontal or vertical.
void rule(QWidget *parent, int x1, int y1, int x2, int y2, const QColor &color)
{
    auto *line = new QWidget(parent);
    line->setObjectName(QStringLiteral("rule"));
    line->setGeometry(px(x1), px(y1), std::max(1, px(x2 - x1)), std::max(1, px(y2 - y1)));
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, color);
    line->setPalette(palette);
}

QFont songFont(qreal points)
{
    QFont font(QStringLiteral("宋体"));
    font.setPointSizeF(points);
    return font;
}

// The layout names the two classic Chinese faces; map them to the CJK fonts
// installed here so the names and sizes stay as laid out.
void installFontSubstitutions()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    QFont::insertSubstitutions(QStringLiteral("宋体"), {QStringLiteral("Noto Serif CJK SC"), QStringLiteral("Noto Sans CJK SC")});
    QFont::insertSubstitutions(QStringLiteral("黑体"), {QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Serif CJK SC")});
}

} // namespace

// ---------------------------------------------------------------------------
frmMain::frmMain(const QString &programDir, QWidget *parent)
    : QWidget(parent),
      m_programDir(QDir(programDir).absolutePath())
{
    installFontSubstitutions();
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("TQ7140K 多通道PT100采集模块14.12.24"));
    // Installed, the window wears the menu's icon; run from a folder, the drawn one.
    setWindowIcon(QIcon::fromTheme(QStringLiteral("tq7140k"), QIcon(pictures::WindowIcon())));
    setFont(songFont(9));
    // Frames carry their caption in the border line, with the children placed
    // from the frame's own top-left corner.
    setStyleSheet(QStringLiteral("QGroupBox { border: 1px solid #a0a0a0; border-radius: 2px; margin-top: 7px; }"
                                 "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left;"
                                 " left: 6px; padding: 0 2px; }"));
    setFixedSize(px(15600), px(9555));

    MSComm1 = new SerialLink(m_programDir, this);
    Bus = new bus::BusMaster(MSComm1, this);
    Acquisition = new acquisition::AcquisitionController(*Bus, this);
    Timer1 = Acquisition->pollTimer();
    Timer2 = Acquisition->logTimer();
    Calibration = new calibration::CalibrationController(*Bus, Gate, calibration::kBatchIntervalMs, this);
    Parameters = new parameters::ParameterController(*Bus, Gate, parameters::kBatchStepMs, this);
    Timer3 = Parameters->paceTimer();
    Timer4 = Calibration->paceTimer(calibration::kSelectSlope);
    Timer5 = Calibration->paceTimer(calibration::kSelectOffset);

    buildLayout();
    wireEvents();
    Form_Load();

    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

frmMain::~frmMain() = default;

void frmMain::buildLayout()
{
    SSTab1 = new TabStrip({QStringLiteral("采集与存储"), QStringLiteral("历史数据"), QStringLiteral("参数设置"),
                           QStringLiteral("关于软件"), QStringLiteral("趋势曲线")},
                          px(520), this);
    SSTab1->setObjectName(QStringLiteral("SSTab1"));
    place(SSTab1, 0, 0, 15495, 7575);

    Frame1 = frame(this, QStringLiteral("Frame1"), QStringLiteral("命令执行状态"), 0, 7680, 15495, 1815);
    txtState = new QPlainTextEdit(Frame1);
    txtState->setObjectName(QStringLiteral("txtState"));
    txtState->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    place(txtState, 120, 600, 15255, 1095);
    Label7 = label(Frame1, QStringLiteral("发送命令:"), 240, 240, QStringLiteral("Label7"));
    txtCommand = textBox(Frame1, QStringLiteral("txtCommand"), QString(), 1080, 240, 14175, 315);

    buildPage0(SSTab1->page(0));
    buildPage1(SSTab1->page(1));
    buildPage2(SSTab1->page(2));
    buildPage3(SSTab1->page(3));

    pageTrend = new trend::TrendPage(SSTab1->page(4));
    pageTrend->setObjectName(QStringLiteral("pageTrend"));
    place(pageTrend, 120, 600, 15255, 6855);
    pageTrend->setDialogFolder(DialogInitDir());
}

void frmMain::buildPage0(QWidget *page)
{
    Frame10 = frame(page, QStringLiteral("Frame10"), QStringLiteral("MODBUS设置"), 120, 600, 6735, 855);
    struct Field {
        QLineEdit **box;
        const char *name;
        int x;
        const char *text;
        const char *caption;
        int labelX;
    };
    const Field fields[] = {
        {&txtStationID, "txtStationID", 1080, "2", "设备地址", 120},
        {&txtStartID, "txtStartID", 2880, "0", "超始地址", 2040},
        {&txtFunID, "txtFunID", 4560, "3", "功 能 码", 3600},
        {&txtDataLength, "txtDataLength", 6000, "2", "数据长度", 5160},
    };
    for (const Field &f : fields) {
        *f.box = textBox(Frame10, QString::fromLatin1(f.name), QString::fromUtf8(f.text), f.x, 360, 495, 270, true);
        label(Frame10, QString::fromUtf8(f.caption), f.labelX, 360);
    }

    Frame6 = frame(page, QStringLiteral("Frame6"), QStringLiteral("运行状态指示"), 6960, 600, 2415, 855);
    Picture2 = new QWidget(Frame6);
    Picture2->setObjectName(QStringLiteral("Picture2"));
    place(Picture2, 120, 480, 900, 255);
    const auto lamp = [this](const char *name, const QColor &color) {
        auto *img = new QLabel(Picture2);
        img->setObjectName(QString::fromLatin1(name));
        img->setPixmap(pictures::Lamp(color));
        img->setScaledContents(true);
        img->setToolTip(QStringLiteral("数据采集通讯状态指示"));
        place(img, 360, 0, 240, 240);
        return img;
    };
    imgConnected = lamp("imgConnected", QColor(0x20, 0xC0, 0x30));
    ImgYellow = lamp("ImgYellow", QColor(0xF0, 0xC8, 0x10));
    imgNotConnected = lamp("imgNotConnected", QColor(0xE0, 0x20, 0x20));
    BringToFront(imgNotConnected);
    lblCounter = new QLabel(QStringLiteral("0"), Frame6);
    lblCounter->setObjectName(QStringLiteral("lblCounter"));
    lblCounter->setAlignment(Qt::AlignCenter);
    place(lblCounter, 960, 480, 1215, 255);

    Frame5 = frame(page, QStringLiteral("Frame5"), QStringLiteral("串口设置"), 9480, 600, 5775, 855);
    Label3 = label(Frame5, QStringLiteral("串口号"), 120, 360, QStringLiteral("Label3"));
    QStringList ports;
    for (int i = 0; i < 25; ++i)
        ports << QStringLiteral("COM%1").arg(i + 1);
    Combo1 = new ComboBox(ports, QStringLiteral("COM4"), Frame5);
    Combo1->setObjectName(QStringLiteral("Combo1"));
    place(Combo1, 720, 360, 1095);
    label(Frame5, QStringLiteral("波特率"), 2280, 360, QStringLiteral("Label5(2)"));
    Combo2 = new ComboBox({QStringLiteral("9600"), QStringLiteral("19200")}, QStringLiteral("19200"), Frame5);
    Combo2->setObjectName(QStringLiteral("Combo2"));
    place(Combo2, 2880, 360, 1095);
    cmdCom = button(Frame5, QStringLiteral("cmdCom"), QStringLiteral("保存设置"), 4320, 240, 1335, 375);
    // In the gap between Combo1 and the label "波特率", so nothing else moves.
    cmdFindModule = new QToolButton(Frame5);
    cmdFindModule->setObjectName(QStringLiteral("cmdFindModule"));
    cmdFindModule->setIcon(QIcon(pictures::Magnifier()));
    cmdFindModule->setToolTip(QStringLiteral("查找模块"));
    cmdFindModule->setAccessibleName(QStringLiteral("查找模块"));
    cmdFindModule->setAutoRaise(true);
    cmdFindModule->setEnabled(false);
    place(cmdFindModule, 1860, 360, 330, 330);
    cmdFindModule->move(cmdFindModule->x(), Combo1->geometry().center().y() - cmdFindModule->height() / 2);

    Frame2 = frame(page, QStringLiteral("Frame2"), QStringLiteral("温度数据"), 120, 1560, 15135, 1575);
    const int numberX[] = {240, 4800, 9120, 12120};
    const int boxX[] = {720, 5280, 9480, 12480};
    const int unitX[] = {1920, 6480, 10560, 13560};
    const QFont valueFont = songFont(12);
    for (int i = 0; i < 8; ++i) {
        const int column = i / 2;
        const int y = (i % 2 == 0) ? 480 : 960;
        txtValue[i] = textBox(Frame2, QStringLiteral("txtValue(%1)").arg(i), QStringLiteral("0"), boxX[column], y, 975,
                              360, true);
        txtValue[i]->setFont(valueFont);
        lblValue[i] = new QLabel(QStringLiteral("%1#").arg(i + 1), Frame2);
        lblValue[i]->setObjectName(QStringLiteral("lblValue(%1)").arg(i));
        lblValue[i]->setFont(valueFont);
        place(lblValue[i], numberX[column], y);
        lblDanWei[i] = new QLabel(QStringLiteral("℃"), Frame2);
        lblDanWei[i]->setObjectName(QStringLiteral("lblDanWei(%1)").arg(i));
        lblDanWei[i]->setFont(valueFont);
        place(lblDanWei[i], i == 7 ? 13680 : unitX[column], y);
    }

    txtOutPut = textBox(page, QStringLiteral("txtOutPut"), QString(), 120, 3360, 15135, 2295);
    txtOutPut->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    Frame11 = frame(page, QStringLiteral("Frame11"), QStringLiteral("数据读出"), 120, 5760, 15135, 1695);
    CheckSave = new QCheckBox(QStringLiteral("存储数据"), Frame11);
    CheckSave->setObjectName(QStringLiteral("CheckSave"));
    CheckSave->setChecked(true);
    place(CheckSave, 2400, 240, 1095, 255);
    label(Frame11, QStringLiteral("存储时间间隔"), 3600, 240, QStringLiteral("Label8(5)"));
    txtTimerSet[1] = textBox(Frame11, QStringLiteral("txtTimerSet(1)"), QStringLiteral("3"), 4800, 240, 375, 270);
    label(Frame11, QStringLiteral("s"), 5400, 240, QStringLiteral("Label8(6)"));
    label(Frame11, QStringLiteral("刷新时长(ms)"), 1320, 960, QStringLiteral("Label8(4)"));
    txtTimerSet[0] = textBox(Frame11, QStringLiteral("txtTimerSet(0)"), QStringLiteral("1000"), 2520, 960, 615, 270);
    comDoOnce = button(Frame11, QStringLiteral("comDoOnce"), QStringLiteral("单次采集"), 7320, 720, 975, 615);
    cmdOneM = button(Frame11, QStringLiteral("cmdOneM"), QStringLiteral("循环采集"), 8760, 720, 1215, 615);
    cmdStopOnce = button(Frame11, QStringLiteral("cmdStopOnce"), QStringLiteral("停止采集"), 10560, 720, 1095, 615);
    cmdGetAndSave = button(Frame11, QStringLiteral("cmdGetAndSave"), QStringLiteral("采集并存储"), 12120, 720, 1215, 615);
}

void frmMain::buildPage1(QWidget *page)
{
    label(page, QStringLiteral("文件路径"), 120, 480, QStringLiteral("Label1"));
    txtFilePath = textBox(page, QStringLiteral("txtFilePath"), QString(), 960, 480, 13215, 270);
    TxtHistory = new QPlainTextEdit(page);
    TxtHistory->setObjectName(QStringLiteral("TxtHistory"));
    TxtHistory->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    place(TxtHistory, 120, 840, 14055, 6615);
    CommandChangeFile = button(page, QStringLiteral("CommandChangeFile"), QStringLiteral("选择文件"), 14280, 1440, 975, 375);
    cmdClearTxt = button(page, QStringLiteral("cmdClearTxt"), QStringLiteral("清空文件"), 14280, 1920, 975, 375);
    cmdOpenFile = button(page, QStringLiteral("cmdOpenFile"), QStringLiteral("打开文件"), 14280, 2400, 975, 375);
    CmdToExcel = button(page, QStringLiteral("CmdToExcel"), QStringLiteral("生成TXT"), 14280, 2880, 975, 375);
}

void frmMain::buildPage2(QWidget *page)
{
    frame3 = frame(page, QStringLiteral("frame3"), QStringLiteral("校正参数读取与写入"), 0, 480, 15375, 4695);
    const QColor red(Qt::red);
    QFont heading(QStringLiteral("黑体"));
    heading.setPointSizeF(14.25);
    for (const auto &[caption, y] : {std::pair{QStringLiteral("低阻"), 480}, std::pair{QStringLiteral("高阻"), 2160}}) {
        QLabel *h = label(frame3, caption, 600, y);
        h->setFont(heading);
        h->setStyleSheet(QStringLiteral("color: red"));
        h->adjustSize();
        rule(frame3, 120, y + 360, 1800, y + 360 + 15, red);
    }
    label(frame3, QStringLiteral("0度时"), 240, 960);
    label(frame3, QStringLiteral("电阻"), 240, 1200);
    txtLow = textBox(frame3, QStringLiteral("txtLow"), QStringLiteral("100"), 720, 1200, 615, 270);
    label(frame3, QStringLiteral("325.2度时"), 240, 2640);
    label(frame3, QStringLiteral("高值"), 240, 3000);
    txtHigh = textBox(frame3, QStringLiteral("txtHigh"), QStringLiteral("220"), 720, 3000, 615, 270);
    txtHigh->setEnabled(false);

    const QColor ruleColor(0x80, 0x80, 0x80);
    for (int k = 0; k <= 8; ++k)
        rule(frame3, 1800, 240 + 480 * k, 14760, 240 + 480 * k + 15, ruleColor);
    for (int x : {1800, 2520, 14760})
        rule(frame3, x, 240, x + 15, 4080, ruleColor);

    for (int i = 0; i < 8; ++i) {
        const int y = 360 + 480 * i;
        label(frame3, QStringLiteral("通道%1").arg(i + 1), 1920, y);
        Label2[i] = label(frame3, QStringLiteral("电阻100欧时"), 2760, y, QStringLiteral("Label2(%1)").arg(i));
        txtValueR[i] = textBox(frame3, QStringLiteral("txtValueR(%1)").arg(i), QStringLiteral("0"), 3960, y, 615, 270, true);
        cmdReadR[i] = button(frame3, QStringLiteral("cmdReadR(%1)").arg(i), QStringLiteral("读参数"), 4680, y, 855, 255);
        Label10[i] = label(frame3, i < 7 ? QStringLiteral("电阻127欧时") : QStringLiteral("电阻221欧时"), 5700, y,
                           QStringLiteral("Label10(%1)").arg(i));
        txtValueR[8 + i] = textBox(frame3, QStringLiteral("txtValueR(%1)").arg(8 + i), QStringLiteral("0"), 6960, y, 615,
                                   270, true);
        cmdReadR[8 + i] = button(frame3, QStringLiteral("cmdReadR(%1)").arg(8 + i), QStringLiteral("读参数"), 7560, y,
                                 1095, 255);
        cmdCatalute[i] = button(frame3, QStringLiteral("cmdCatalute(%1)").arg(i), QStringLiteral("计算参数"), 8640, y,
                                1215, 255);
        label(frame3, QStringLiteral("斜率"), 9975, y);
        txtAlarmValue[i] = textBox(frame3, QStringLiteral("txtAlarmValue(%1)").arg(i), QStringLiteral("0"), 10440, y,
                                   855, 270);
        CmdWriteAlarmValue[i] = button(frame3, QStringLiteral("CmdWriteAlarmValue(%1)").arg(i), QStringLiteral("写斜率"),
                                       11340, y, 735, 255);
        label(frame3, QStringLiteral("偏移量"), 12195, y);
        txtAlarmValue[8 + i] = textBox(frame3, QStringLiteral("txtAlarmValue(%1)").arg(8 + i), QStringLiteral("0"),
                                       12840, y, 615, 270);
        Command5[i] = button(frame3, QStringLiteral("Command5(%1)").arg(i), QStringLiteral("写偏移量"), 13560, y, 975, 255);
    }
    cmdReadAllL[0] = button(frame3, QStringLiteral("cmdReadAllL(0)"), QStringLiteral("批量读"), 4680, 4200, 855, 375);
    cmdReadAllL[1] = button(frame3, QStringLiteral("cmdReadAllL(1)"), QStringLiteral("批量读"), 7680, 4200, 855, 375);
    cmdCataluteALL = button(frame3, QStringLiteral("cmdCataluteALL"), QStringLiteral("批量计算"), 8760, 4200, 1095, 375);
    CmdWriteAll = button(frame3, QStringLiteral("CmdWriteAll"), QStringLiteral("批量定入斜率"), 10440, 4200, 1815, 375);
    CmdWriteAlld = button(frame3, QStringLiteral("CmdWriteAlld"), QStringLiteral("批量定入斜率"), 12840, 4200, 1815, 375);
    // The wizard sits in the free space left of the batch buttons; its run checks the station at the click.
    cmdWizard = button(frame3, QStringLiteral("cmdWizard"), QStringLiteral("校准向导"), 2280, 4200, 1575, 375);
    connect(cmdWizard, &QPushButton::clicked, this, [this] {
        const std::optional<std::uint8_t> station = acquisition::StationOf(txtStationID->text());
        if (!station)
            return MsgBox(this, acquisition::kMsgStation);
        auto *dialog = new wizard::CalibrationWizard(*Bus, Gate, m_programDir, this);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setStation(*station);
        dialog->open();
    });

    Frame7 = frame(page, QStringLiteral("Frame7"), QStringLiteral("参数读取与导入导出"), 120, 5160, 15255, 2175);
    txtset = new QPlainTextEdit(Frame7);
    txtset->setObjectName(QStringLiteral("txtset"));
    txtset->setLineWrapMode(QPlainTextEdit::NoWrap);
    txtset->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    place(txtset, 120, 240, 5055, 1815);
    label(Frame7, QStringLiteral("当前通道"), 5880, 240);
    txtChannel = textBox(Frame7, QStringLiteral("txtChannel"), QStringLiteral("1"), 6720, 240, 615, 270);
    cmdReadAlarm = button(Frame7, QStringLiteral("cmdReadAlarm"), QStringLiteral("读参数"), 7200, 1080, 1575, 495);
    cmdReadAll = button(Frame7, QStringLiteral("cmdReadAll"), QStringLiteral("批量读出"), 9285, 1080, 1575, 495);
    Command1 = button(Frame7, QStringLiteral("Command1"), QStringLiteral("从文件导入"), 11355, 1080, 1575, 495);
    cmdSaveFile = button(Frame7, QStringLiteral("cmdSaveFile"), QStringLiteral("存储成文件"), 13440, 1080, 1575, 495);
    // Export and import stay behind hidden buttons; nothing shows them.
    Command1->setVisible(false);
    cmdSaveFile->setVisible(false);
}

void frmMain::buildPage3(QWidget *page)
{
    const QFont font = songFont(15.75);
    // The texts have no names of their own; these tell them apart.
    const auto text = [&](const char *name, const QString &caption, int x, int y, int w, int h, Qt::Alignment align) {
        auto *l = new QLabel(caption, page);
        l->setObjectName(QString::fromLatin1(name));
        l->setFont(font);
        l->setWordWrap(true);
        l->setAlignment(align);
        place(l, x, y, w, h);
        return l;
    };
    // The second line tells where the settings and the log are; a long folder
    // is shortened in the middle and shown whole in the tooltip.
    const QString folder = QDir::toNativeSeparators(datafolder::Shown(m_programDir));
    const QString where = QStringLiteral("文件目录：");
    const QString shownFolder =
        QFontMetrics(font).elidedText(folder, Qt::ElideMiddle, px(8895) - QFontMetrics(font).horizontalAdvance(where));
    QLabel *notice = text("lblAbout", QStringLiteral("八通道PT100采集、记录与标定。请先设置串口并保存。\n") + where + shownFolder,
                          3240, 1200, 8895, 1215, Qt::AlignLeft | Qt::AlignTop);
    notice->setToolTip(QDir::toNativeSeparators(m_programDir));
    notice->setTextInteractionFlags(Qt::TextSelectableByMouse);
    rule(page, 600, 2400, 15000, 2415, QColor(0x60, 0x60, 0x60));
    text("leftHeading", QStringLiteral("模块接线"), 720, 2640, 5055, 375, Qt::AlignLeft | Qt::AlignVCenter);
    text("rightHeading", QStringLiteral("状态指示"), 8160, 2640, 5055, 375, Qt::AlignLeft | Qt::AlignVCenter);
    Picture1 = new QLabel(page);
    Picture1->setObjectName(QStringLiteral("Picture1"));
    Picture1->setPixmap(pictures::Wiring());
    Picture1->setFrameShape(QFrame::Box);
    place(Picture1, 600, 3000, 5460, 3780);
    Picture3 = new QLabel(page);
    Picture3->setObjectName(QStringLiteral("Picture3"));
    Picture3->setPixmap(pictures::LampLegend());
    place(Picture3, 8160, 3000, 3735, 3735);
    text("leftPictureText", QStringLiteral("八路PT100三线制输入，RS-485通讯"), 600, 6840, 5460, 375, Qt::AlignLeft | Qt::AlignVCenter);
    text("rightPictureText", QStringLiteral("红：未连接  黄：等待应答  绿：已应答"), 8040, 6840, 6000, 375, Qt::AlignLeft | Qt::AlignVCenter);
    SSTab1->setCurrentPage(3);
}

void frmMain::wireEvents()
{
    connect(Combo1, &ComboBox::Click, this, &frmMain::Combo1_Click);
    connect(cmdCom, &QPushButton::clicked, this, &frmMain::cmdCom_Click);
    WireBus();
    connect(MSComm1, &SerialLink::deviceLost, this, &frmMain::onDeviceLost);
    connect(MSComm1, &SerialLink::deviceRestored, this, &frmMain::OpenOnComm);
    connect(MSComm1, &SerialLink::openChanged, cmdFindModule, &QWidget::setEnabled);
    connect(cmdFindModule, &QToolButton::clicked, this, &frmMain::cmdFindModule_Click);
    connect(MSComm1, &SerialLink::portsChanged, this, &frmMain::ShowPortDevices);
    connect(MSComm1, &SerialLink::portsProblem, this, [this](const QString &text) { MsgBox(this, text); });

    connect(this, &frmMain::temperatureReading, pageTrend, &trend::TrendPage::addReading);
    connect(comDoOnce, &QPushButton::clicked, this, &frmMain::comDoOnce_Click);
    connect(cmdOneM, &QPushButton::clicked, this, &frmMain::cmdOneM_Click);
    connect(cmdStopOnce, &QPushButton::clicked, this, &frmMain::cmdStopOnce_Click);
    connect(cmdGetAndSave, &QPushButton::clicked, this, &frmMain::cmdGetAndSave_Click);
    connect(Acquisition, &acquisition::AcquisitionController::ticked, this,
            [this] { lblCounter->setText(acquisition::NextCounter(lblCounter->text())); });
    connect(Acquisition, &acquisition::AcquisitionController::readingQueued, this, &frmMain::MarkTemperaturesWaiting);
    connect(Acquisition, &acquisition::AcquisitionController::readingTaken, this, &frmMain::ShowTemperatureReading);
    connect(Timer2, &VbTimer::Timer, this, &frmMain::Dosave);
    connect(txtFilePath, &QLineEdit::returnPressed, this, &frmMain::TakeLogPath);
    // Unticked by the operator, the box stops the log it stands for.
    connect(CheckSave, &QCheckBox::clicked, this, [this](bool checked) {
        if (!checked)
            Acquisition->stopLogging();
    });
    connect(CommandChangeFile, &QPushButton::clicked, this, &frmMain::CommandChangeFile_Click);
    connect(cmdClearTxt, &QPushButton::clicked, this, &frmMain::cmdClearTxt_Click);
    connect(cmdOpenFile, &QPushButton::clicked, this, &frmMain::cmdOpenFile_Click);
    connect(CmdToExcel, &QPushButton::clicked, this, &frmMain::CmdToExcel_Click);

    for (int i = 0; i < 16; ++i)
        connect(cmdReadR[i], &QPushButton::clicked, this, [this, i] { cmdReadR_Click(i); });
    for (int j = 0; j < 2; ++j)
        connect(cmdReadAllL[j], &QPushButton::clicked, this, [this, j] { cmdReadAllL_Click(j); });
    for (int k = 0; k < 8; ++k) {
        connect(cmdCatalute[k], &QPushButton::clicked, this, [this, k] { cmdCatalute_Click(k); });
        connect(CmdWriteAlarmValue[k], &QPushButton::clicked, this, [this, k] { CmdWriteAlarmValue_Click(k); });
        connect(Command5[k], &QPushButton::clicked, this, [this, k] { Command5_Click(k); });
    }
    // A value typed over a red (old) one is the operator's own: black.
    for (auto *boxes : {&txtValueR, &txtAlarmValue})
        for (QLineEdit *box : *boxes)
            connect(box, &QLineEdit::textEdited, this, [box] { SetForeColor(box, Qt::black); });
    connect(cmdCataluteALL, &QPushButton::clicked, this, &frmMain::cmdCataluteALL_Click);
    connect(CmdWriteAll, &QPushButton::clicked, this, &frmMain::CmdWriteAll_Click);
    connect(CmdWriteAlld, &QPushButton::clicked, this, &frmMain::CmdWriteAlld_Click);
    WireCalibration();

    connect(cmdReadAlarm, &QPushButton::clicked, this, &frmMain::cmdReadAlarm_Click);
    connect(cmdReadAll, &QPushButton::clicked, this, &frmMain::cmdReadAll_Click);
    WireParameters();
    connect(cmdSaveFile, &QPushButton::clicked, this, &frmMain::cmdSaveFile_Click);
    connect(Command1, &QPushButton::clicked, this, &frmMain::Command1_Click);
}

// ---- Shared helpers ---------------------------------------------------------

void frmMain::BringToFront(QLabel *lamp)
{
    lamp->raise();
}

QLabel *frmMain::FrontLamp() const
{
    // raise() moves a child to the end of its parent's list: the last lamp
    // there is the one on top.
    const QObjectList &children = Picture2->children();
    for (auto it = children.crbegin(); it != children.crend(); ++it)
        if (auto *lamp = qobject_cast<QLabel *>(*it))
            return lamp;
    return nullptr;
}

void frmMain::SetForeColor(QLineEdit *box, const QColor &color)
{
    QPalette palette = box->palette();
    palette.setColor(QPalette::Text, color);
    box->setPalette(palette);
}

QColor frmMain::ForeColor(const QLineEdit *box) { return box->palette().color(QPalette::Text); }

void frmMain::MarkTemperaturesWaiting()
{
    for (QLineEdit *box : txtValue)
        SetForeColor(box, Qt::red);
}

QString frmMain::DialogInitDir() const { return m_programDir + QStringLiteral("/txt/"); }

QString frmMain::DefaultLogPath() const { return m_programDir + QStringLiteral("/dataGet.txt"); }

// ---- Start-up -----------------------------------------------------------------

void frmMain::Form_Load()
{
    const QString commPath = QDir(m_programDir).filePath(QStringLiteral("comm.set"));
    const QString modPath = QDir(m_programDir).filePath(QStringLiteral("ModSet.set"));
    const settings::CommRead comm = settings::ReadCommSet(commPath);
    StoredPort = comm.values.port;
    StoredBaud = comm.values.baud;
    const settings::ModRead mod = settings::ReadModSet(modPath);

    if (txtFilePath->text().isEmpty())
        txtFilePath->setText(DefaultLogPath());
    TakeLogPath();
    txtStationID->setText(QString::number(mod.values.station));
    txtDataLength->setText(QString::number(mod.values.dataLength));

    // The port is configured while closed. A stored value it refuses is
    // replaced by the design value, and the operator is told so below.
    const settings::CommSettings design;
    settings::CommRefusals refused;
    if (!MSComm1->setCommPort(StoredPort)) {
        refused.port = true;
        refused.refusedPort = StoredPort;
        StoredPort = design.port;
        MSComm1->setCommPort(StoredPort);
    }
    MSComm1->setInputMode(1);
    MSComm1->setInputLen(0);
    MSComm1->setInBufferCount(0);
    MSComm1->setOutBufferCount(0);
    MSComm1->setSThreshold(0);
    MSComm1->setRThreshold(1);
    MSComm1->setInputMode(1);
    if (!MSComm1->setSettings(QString::number(StoredBaud) + QStringLiteral(",N,8,1"))) {
        refused.baud = true;
        refused.refusedBaud = StoredBaud;
        StoredBaud = design.baud;
        MSComm1->setSettings(QString::number(StoredBaud) + QStringLiteral(",N,8,1"));
    }

    for (int i : {0, 1})
        if (Combo2->itemText(i).toInt() == StoredBaud)
            Combo2->setCurrentIndex(i);

    const QString wanted = QStringLiteral("COM%1").arg(StoredPort);
    for (int i = 0; i < Combo1->count(); ++i) {
        if (Combo1->itemText(i) == wanted) {
            Combo1->setListIndex(i); // opens the port through Combo1_Click
            break;
        }
    }
    ShowPortDevices();

    reportSettingsProblems(settings::CommReport(commPath, comm, refused), settings::ModReport(modPath, mod));
}

void frmMain::reportSettingsProblems(const QString &commReport, const QString &modReport)
{
    QStringList lines;
    for (const QString &line : {commReport, modReport})
        if (!line.isEmpty())
            lines << line;
    if (lines.isEmpty())
        return;
    // Told once the window is up, so the operator sees what it concerns.
    const QString text = lines.join(QLatin1Char('\n'));
    QTimer::singleShot(0, this, [this, text] { MsgBox(this, text); });
}

// ---- Port choice and saving -------------------------------------------------

namespace {
const QString kPortBusy = QStringLiteral("所选的串行端口已被其他设备所使用!");
}

void frmMain::OpenOnComm()
{
    MSComm1->setRThreshold(1);
    MSComm1->setInputMode(1);
}

bool frmMain::OpenChosenPort()
{
    MSComm1->setPortOpen(true);
    ShowPortDevices();
    if (!MSComm1->PortOpen()) {
        // The lamp tells the truth: whatever was open before is closed now.
        BringToFront(imgNotConnected);
        MsgBox(this, kPortBusy + QLatin1Char('\n') + OpenFailureText(MSComm1->LastFailure()), kTitleInfo,
               MessageIcon::Warning);
        return false;
    }
    OpenOnComm();
    return true;
}

void frmMain::Combo1_Click()
{
    PortChanging();
    if (MSComm1->PortOpen())
        MSComm1->setPortOpen(false);
    MSComm1->setCommPort(Combo1->ListIndex() + 1);
    OpenChosenPort();
}

void frmMain::cmdCom_Click()
{
    PortChanging();
    if (MSComm1->PortOpen())
        MSComm1->setPortOpen(false);
    MSComm1->setCommPort(Combo1->ListIndex() + 1);
    StoredPort = static_cast<std::int16_t>(MSComm1->CommPort());
    const int baudIndex = Combo2->ListIndex() >= 0 ? Combo2->ListIndex() : 0;
    StoredBaud = static_cast<std::int16_t>(Combo2->itemText(baudIndex).toInt());
    MSComm1->setSettings(QString::number(StoredBaud) + QStringLiteral(",N,8,1"));
    if (!OpenChosenPort())
        return;
    const QString path = QDir(m_programDir).filePath(QStringLiteral("comm.set"));
    const QString failure = settings::WriteCommSet(path, StoredPort, StoredBaud);
    if (!failure.isEmpty()) {
        MsgBox(this, QStringLiteral("串口设置未能保存到 %1：%2。下次启动仍使用原来的设置。").arg(path, failure));
        return;
    }
    MsgBox(this, QStringLiteral("串口设置保存成功"));
}

void frmMain::onDeviceLost()
{
    BringToFront(imgNotConnected);
    // What txtOutPut shows is no longer what the module says.
    Acquisition->forget();
    if (!txtOutPut->text().isEmpty())
        SetForeColor(txtOutPut, Qt::gray);
}

void frmMain::PortChanging()
{
    // The batch ends first, so that it is named for the port change (and
    // says which channels it did not get to), not for its cancelled request.
    EndBatchForPortChange();
    Bus->cancelAll();
    if (dlgFindModule)
        ClearFoundModules();
    Acquisition->forget();
    BringToFront(imgNotConnected);
    MarkTemperaturesWaiting();
    if (!txtOutPut->text().isEmpty())
        SetForeColor(txtOutPut, Qt::gray);
}

void frmMain::ShowPortDevices()
{
    for (int i = 0; i < Combo1->count(); ++i)
        Combo1->setListText(i, MSComm1->PortLabel(i + 1));
    const QString chosen = MSComm1->PortLabel(MSComm1->CommPort());
    Combo1->setToolTip(chosen.isEmpty() ? QStringLiteral("COM%1").arg(MSComm1->CommPort()) : chosen);
}
