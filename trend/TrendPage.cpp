/*
 * Runs a temperature chart and its controls, over either the live readings held in memory or one
 * log or CSV file read by a loader. New readings, zooms and option changes mark the chart dirty
 * through requestRedraw; a single-shot timer then calls redraw, which sets the axis ranges and
 * replots, so a burst of changes costs one drawing. Opening a file only starts the loader: its
 * finished signal leads to onLoaded, which puts the new series into the curves and begins
 * following the log. m_showingLive decides which series is shown, and loading and exporting
 * exclude each other because they share the progress bar.
 */
#include "trend/TrendPage.h"

#include <QAction>
#include <QBuffer>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QTableWidget>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPdfWriter>
#include <QProgressBar>
#include <QPushButton>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QScreen>
#include <QSpinBox>
#include <QThreadPool>
#include <QVBoxLayout>
#include <cmath>
#include <qcustomplot.h>

#include "app/Messages.h"
#include "app/Numbers.h"
#include "app/SaveFile.h"
#include "app/DataFolder.h"
#include "trend/CsvExport.h"
#include "trend/CsvImportDialog.h"
#include "trend/LogFollower.h"
#include "trend/LogLoader.h"
#include "trend/MarkerStats.h"
#include "trend/TrendCurve.h"
#include "trend/TrendHover.h"
#include "trend/TrendLimits.h"
#include "trend/TrendMarkers.h"
#include "trend/TrendNotes.h"
#include "trend/TrendSeries.h"
#include "trend/TrendZoom.h"

namespace trend {

namespace {

// The floor keeps a time from being shown a second too late: 12.9996 s gives 12999 ms and so
// second 12, where rounding would give 13000 ms and second 13. The text is in local time.
QString TimeText(double secs)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(std::floor(secs * 1000.0))).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Takes the first and last readings as the ends, which holds because the series is kept in time
// order. The empty case must be caught first, as there is no reading 0 to ask for.
QString SpanText(const TrendSeries &series)
{
    if (series.isEmpty())
        return QStringLiteral("无数据");
    return QStringLiteral("%1 至 %2").arg(TimeText(series.time(0)), TimeText(series.time(series.size() - 1)));
}

QPixmap Swatch(const QColor &color)
{
    QPixmap pixmap(14, 4);
    pixmap.fill(color);
    return pixmap;
}

} // namespace

// The table is indexed without a check, so the channel must be from 0 to kChannels - 1. In
// particular the -1 that bringForward accepts for "no channel" must not reach it.
QColor TrendPage::ChannelColor(int channel)
{
    static const QColor colors[kChannels] = {QColor(0x1f, 0x77, 0xb4), QColor(0xff, 0x7f, 0x0e), QColor(0x2c, 0xa0, 0x2c),
                                             QColor(0xd6, 0x27, 0x28), QColor(0x94, 0x67, 0xbd), QColor(0x8c, 0x56, 0x4b),
                                             QColor(0xe3, 0x77, 0xc2), QColor(0x17, 0xbe, 0xcf)};
    return colors[channel];
}

// The order matters: widgets get their first values, then the helpers are made on the finished
// plot, and the signals are connected last. Setting a combo box after its connection would run
// handlers that use m_zoom before it exists. The three update calls at the end fill in texts that
// depend on the helpers.
TrendPage::TrendPage(QWidget *parent)
    : QWidget(parent), m_live(std::make_shared<TrendSeries>(kLiveReadings))
{
    setObjectName(QStringLiteral("TrendPage"));
    setAcceptDrops(true);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);

    auto *controls = new QHBoxLayout;
    for (int c = 0; c < kChannels; ++c) {
        auto *box = new QCheckBox(QStringLiteral("通道%1").arg(c + 1), this);
        box->setObjectName(QStringLiteral("chkChannel(%1)").arg(c));
        box->setAccessibleName(QStringLiteral("通道%1").arg(c + 1));
        box->setAccessibleDescription(QStringLiteral("显示或隐藏通道%1的曲线").arg(c + 1));
        box->setChecked(true);
        box->setIcon(QIcon(Swatch(ChannelColor(c))));
        QPalette palette = box->palette();
        palette.setColor(QPalette::WindowText, ChannelColor(c).darker(115));
        box->setPalette(palette);
        chkChannel[c] = box;
        controls->addWidget(box);
    }
    controls->addStretch(1);
    // Appends to the row it is given, so the order of the calls is the order on the screen. The
    // marker row further down uses it too, hence the row parameter.
    const auto button = [this](QBoxLayout *row, const char *name, const QString &caption, const QString &description) {
        auto *b = new QPushButton(caption, this);
        b->setObjectName(QString::fromLatin1(name));
        b->setAccessibleName(caption);
        b->setAccessibleDescription(description);
        row->addWidget(b);
        return b;
    };
    cmdOpenLog = button(controls, "cmdOpenLog", QStringLiteral("打开记录"), QStringLiteral("选择一个记录文件并显示其曲线"));
    cmdLive = button(controls, "cmdLive", QStringLiteral("实时"), QStringLiteral("回到实时曲线"));
    cmdSavePicture =
        button(controls, "cmdSavePicture", QStringLiteral("保存图片"), QStringLiteral("将当前图表保存为PNG或PDF"));
    cmdExportCsv =
        button(controls, "cmdExportCsv", QStringLiteral("导出CSV"), QStringLiteral("将可见时间段的数据导出为CSV文件"));
    column->addLayout(controls);

    auto *axisRow = new QHBoxLayout;
    auto *axisLabel = new QLabel(QStringLiteral("纵轴"), this);
    axisRow->addWidget(axisLabel);
    cboValueAxis = new QComboBox(this);
    cboValueAxis->setObjectName(QStringLiteral("cboValueAxis"));
    // The items must stay in the order of ValueAxis, because redraw casts the current index to
    // that type.
    cboValueAxis->addItems({QStringLiteral("全部数据自动"), QStringLiteral("可见范围自动"), QStringLiteral("固定范围")});
    cboValueAxis->setCurrentIndex(ValueAxisVisible);
    cboValueAxis->setAccessibleName(QStringLiteral("纵轴范围"));
    axisLabel->setBuddy(cboValueAxis);
    axisRow->addWidget(cboValueAxis);
    // The boxes start disabled because the axis starts in the visible-range mode; the handler of
    // cboValueAxis enables them for the fixed mode.
    const auto limitBox = [this, axisRow](const char *name, const QString &caption) {
        auto *label = new QLabel(caption, this);
        axisRow->addWidget(label);
        auto *box = new QLineEdit(this);
        box->setObjectName(QString::fromLatin1(name));
        box->setAccessibleName(caption);
        box->setMaximumWidth(80);
        box->setEnabled(false);
        label->setBuddy(box);
        axisRow->addWidget(box);
        return box;
    };
    txtValueMin = limitBox("txtValueMin", QStringLiteral("下限"));
    txtValueMax = limitBox("txtValueMax", QStringLiteral("上限"));
    auto *spanLabel = new QLabel(QStringLiteral("最近"), this);
    axisRow->addWidget(spanLabel);
    cboSpan = new QComboBox(this);
    cboSpan->setObjectName(QStringLiteral("cboSpan"));
    // The order is tied to the table in followedSpan, which is indexed by the current item, and to
    // SpanAll, SpanDay and SpanCustom. A new span has to be added in both places.
    cboSpan->addItems({QStringLiteral("全部"), QStringLiteral("1分钟"), QStringLiteral("10分钟"), QStringLiteral("1小时"),
                       QStringLiteral("1天"), QStringLiteral("自定义")});
    cboSpan->setAccessibleName(QStringLiteral("最近时间段"));
    cboSpan->setAccessibleDescription(QStringLiteral("跟随最新读数时显示的时间段"));
    spanLabel->setBuddy(cboSpan);
    axisRow->addWidget(cboSpan);
    spnSpanMinutes = new QSpinBox(this);
    spnSpanMinutes->setObjectName(QStringLiteral("spnSpanMinutes"));
    // From one minute to 527040 minutes, which is a leap year of 366 days.
    spnSpanMinutes->setRange(1, 60 * 24 * 366);
    spnSpanMinutes->setValue(30);
    spnSpanMinutes->setSuffix(QStringLiteral(" 分钟"));
    spnSpanMinutes->setAccessibleName(QStringLiteral("自定义时间段（分钟）"));
    spnSpanMinutes->setEnabled(false);
    axisRow->addWidget(spnSpanMinutes);
    cmdFollow = new QPushButton(QStringLiteral("跟随"), this);
    cmdFollow->setObjectName(QStringLiteral("cmdFollow"));
    cmdFollow->setAccessibleName(cmdFollow->text());
    axisRow->addWidget(cmdFollow);
    // The hint takes what the controls leave and wraps there, so that the
    // row never needs more than the page's width.
    auto *hint = new QLabel(QStringLiteral("单击坐标轴：只缩放该轴　Shift+拖动：框选放大　双击纵轴：适应　Ctrl+左/右键：标记A/B"), this);
    hint->setObjectName(QStringLiteral("lblHint"));
    hint->setEnabled(false);
    hint->setWordWrap(true);
    axisRow->addWidget(hint, 1);
    column->addLayout(axisRow);

    plot = new QCustomPlot(this);
    plot->setObjectName(QStringLiteral("plot"));
    plot->setAccessibleName(QStringLiteral("温度趋势图"));
    plot->setNoAntialiasingOnDrag(true);
    plot->setPlottingHint(QCP::phFastPolylines, true);
    // The axis shares this ticker; redraw fetches it back from the axis and changes its format to
    // suit the width of the view.
    auto ticker = QSharedPointer<QCPAxisTickerDateTime>::create();
    ticker->setDateTimeFormat(QStringLiteral("HH:mm:ss"));
    plot->xAxis->setTicker(ticker);
    plot->xAxis->setLabel(QStringLiteral("时间"));
    plot->yAxis->setLabel(QStringLiteral("温度（℃）"));
    plot->yAxis->setRange(0, 100);
    const double now = QDateTime::currentMSecsSinceEpoch() / 1000.0;
    // The last minute stands until there are readings: redraw leaves the time axis alone while the
    // shown series is empty.
    plot->xAxis->setRange(now - 60, now);
    // A curve brought forward is drawn on a layer above the others.
    plot->addLayer(QStringLiteral("front"), plot->layer(QStringLiteral("main")), QCustomPlot::limAbove);
    // The right axis has no tick labels by default. They are switched on here once, while the axis
    // itself stays hidden until setRightAxis moves a curve to it.
    plot->yAxis2->setTickLabels(true);
    // The curves share the one live series through a shared pointer, so a single append in
    // addReading reaches all of them. display later exchanges the series in every curve together.
    for (int c = 0; c < kChannels; ++c) {
        auto *curve = new TrendCurve(plot->xAxis, plot->yAxis, c);
        curve->setName(QStringLiteral("通道%1").arg(c + 1));
        curve->setPen(QPen(ChannelColor(c), 1));
        curve->setSeries(m_live);
        m_curves[c] = curve;
    }
    m_limitItem = new TrendLimits(plot, m_curves);
    m_limitItem->setVisible(false);
    column->addWidget(plot, 1);

    auto *markerRow = new QHBoxLayout;
    lblMarkers = new QLabel(this);
    lblMarkers->setObjectName(QStringLiteral("lblMarkers"));
    lblMarkers->setAccessibleDescription(QStringLiteral("标记A与标记B"));
    lblMarkers->setTextInteractionFlags(Qt::TextSelectableByMouse);
    markerRow->addWidget(lblMarkers, 1);
    // Beside the statistics, which count the time beyond the limits (the
    // row above is as wide as the page already).
    cmdLimits = button(markerRow, "cmdLimits", QStringLiteral("报警限值"),
                       QStringLiteral("填写或从记录器配置读取各通道的报警限值，在图上画出并统计超限时间"));
    cmdClearMarkers = button(markerRow, "cmdClearMarkers", QStringLiteral("清除标记"), QStringLiteral("去掉标记A和标记B"));
    cmdCopyStats = button(markerRow, "cmdCopyStats", QStringLiteral("复制统计"),
                          QStringLiteral("将两个标记之间的统计表以文本复制到剪贴板"));
    column->addLayout(markerRow);

    const QStringList header = MarkerStatsHeader();
    tblStats = new QTableWidget(0, int(header.size()), this);
    tblStats->setObjectName(QStringLiteral("tblStats"));
    tblStats->setAccessibleName(QStringLiteral("标记统计"));
    tblStats->setAccessibleDescription(QStringLiteral("每个显示的通道在标记A与标记B之间的数值与统计"));
    tblStats->setHorizontalHeaderLabels(header);
    tblStats->verticalHeader()->hide();
    tblStats->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tblStats->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Leaves room for the header and eight rows, one for each channel, with four pixels to spare:
    // a header of 25 and rows of 30 pixels give 25 + 240 + 4 = 269. The table so cannot squeeze
    // the chart further.
    tblStats->setMaximumHeight(tblStats->horizontalHeader()->sizeHint().height() + 8 * tblStats->verticalHeader()->defaultSectionSize() + 4);
    tblStats->hide();
    auto *copy = new QAction(tblStats);
    copy->setShortcut(QKeySequence::Copy);
    // The shortcut works while the table or a child of it has the focus, so copying in the text
    // fields stays as it is. It goes through the button's click, which does nothing while the
    // button is disabled, that is while the table has no rows.
    copy->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    tblStats->addAction(copy);
    connect(copy, &QAction::triggered, cmdCopyStats, &QPushButton::click);
    column->addWidget(tblStats);

    auto *statusRow = new QHBoxLayout;
    lblStatus = new QLabel(this);
    lblStatus->setObjectName(QStringLiteral("lblStatus"));
    // No accessible name of its own: a screen reader reads what it says.
    lblStatus->setAccessibleDescription(QStringLiteral("趋势页状态"));
    lblStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);
    statusRow->addWidget(lblStatus, 1);
    progress = new QProgressBar(this);
    progress->setObjectName(QStringLiteral("progress"));
    progress->setAccessibleName(QStringLiteral("读取进度"));
    progress->setRange(0, 100);
    progress->setMaximumWidth(200);
    progress->hide();
    statusRow->addWidget(progress);
    // The row keeps the bar's height while it is hidden: the chart is not
    // resized, so not drawn twice into fresh buffers, when a load ends.
    lblStatus->setMinimumHeight(progress->sizeHint().height());
    column->addLayout(statusRow);

    m_zoom = new TrendZoom(plot);
    // Hover and markers get functions rather than a series, since the shown series changes with
    // each load and each return to live. They ask the page at the moment they need a reading.
    m_hover = new TrendHover(plot, [this] { return shown(); });
    m_markers = new TrendMarkers(plot, [this](double time, int step) { return snapToReading(time, step); });
    m_notes = new TrendNotes(plot);
    m_loader = new LogLoader(this);
    m_export = new CsvExport(this);
    m_follower = new LogFollower(this);

    // Drawing is held to the screen's frame rate, and only while shown.
    const QScreen *screen = QGuiApplication::primaryScreen();
    // Without a screen, or with a reported rate of 1 Hz or less, 60 Hz is assumed; this also keeps
    // a zero rate out of the division below.
    const double rate = screen && screen->refreshRate() > 1 ? screen->refreshRate() : 60.0;
    m_frame.setSingleShot(true);
    // A frame's length in whole milliseconds, held between 8 and 50: 60 Hz gives 16, 144 Hz gives
    // 6 and is raised to 8, and 10 Hz gives 100 and is lowered to 50.
    m_frame.setInterval(std::clamp(int(1000.0 / rate), 8, 50));
    connect(&m_frame, &QTimer::timeout, this, &TrendPage::redraw);

    // The check boxes are the legend: their menu brings a curve forward or
    // puts it on the right axis.
    for (int c = 0; c < kChannels; ++c) {
        chkChannel[c]->setContextMenuPolicy(Qt::ActionsContextMenu);
        auto *front = new QAction(QStringLiteral("置于最前"), chkChannel[c]);
        front->setCheckable(true);
        // Connected to triggered, not toggled, because bringForward sets the check marks of all
        // these actions itself. That emits toggled but not triggered, so the handler does not call
        // itself.
        connect(front, &QAction::triggered, this, [this, c](bool on) { bringForward(on ? c : -1); });
        chkChannel[c]->addAction(front);
        auto *right = new QAction(QStringLiteral("使用右侧纵轴"), chkChannel[c]);
        right->setCheckable(true);
        // setRightAxis sets this same action's check mark. When called from code it therefore runs
        // once more through toggled, and stops there because the mark no longer changes.
        connect(right, &QAction::toggled, this, [this, c](bool on) { setRightAxis(c, on); });
        chkChannel[c]->addAction(right);
        m_frontAction[c] = front;
        m_rightAction[c] = right;
    }
    connect(plot, &QCustomPlot::plottableClick, this, [this](QCPAbstractPlottable *plottable, int, QMouseEvent *event) {
        const auto *curve = qobject_cast<TrendCurve *>(plottable);
        // Clicks with a modifier are left out because Ctrl with a click places a marker. A plain
        // click on the curve already in front puts the curves back to equal standing.
        if (curve && event->button() == Qt::LeftButton && event->modifiers() == Qt::NoModifier)
            bringForward(m_front == curve->channel() ? -1 : curve->channel());
    });
    for (int c = 0; c < kChannels; ++c)
        connect(chkChannel[c], &QCheckBox::toggled, this, [this, c](bool on) {
            m_curves[c]->setVisible(on);
            // A hidden curve no longer counts in the fit, so the axis over all data is due again
            // although no reading changed. The statistics list just the checked channels and are
            // rebuilt too.
            m_valuesStale = true;
            requestRedraw();
            updateStats();
        });
    connect(cmdOpenLog, &QPushButton::clicked, this, &TrendPage::cmdOpenLog_Click);
    connect(cmdLive, &QPushButton::clicked, this, &TrendPage::cmdLive_Click);
    connect(cmdSavePicture, &QPushButton::clicked, this, &TrendPage::cmdSavePicture_Click);
    connect(cmdExportCsv, &QPushButton::clicked, this, &TrendPage::cmdExportCsv_Click);
    connect(cmdLimits, &QPushButton::clicked, this, &TrendPage::cmdLimits_Click);
    connect(m_zoom, &TrendZoom::showAllRequested, this, &TrendPage::requestRedraw);
    connect(m_zoom, &TrendZoom::followingChanged, this, &TrendPage::updateFollowing);
    connect(m_zoom, &TrendZoom::axisSelected, this, &TrendPage::updateFollowing);
    // The temperature axis zoomed or dragged by hand: those limits hold.
    connect(plot->yAxis, qOverload<const QCPRange &>(&QCPAxis::rangeChanged), this, [this](const QCPRange &range) {
        // The m_inRedraw test separates the user's changes from redraw's own. Without it an
        // automatic fit would be taken for limits chosen by hand, and would switch the axis to the
        // fixed mode.
        if (!m_inRedraw && m_zoom->valueAxisSelected())
            setFixedValues(range.lower, range.upper);
    });
    connect(m_zoom, &TrendZoom::everythingRequested, this, [this] { cboSpan->setCurrentIndex(SpanAll); });
    connect(cmdFollow, &QPushButton::clicked, m_zoom, &TrendZoom::showAll);
    connect(cboSpan, &QComboBox::currentIndexChanged, this, [this](int span) {
        spnSpanMinutes->setEnabled(span == SpanCustom);
        // The same call as the follow button's: choosing a span gives up a zoomed or panned view,
        // and redraw then computes the range from followedSpan.
        m_zoom->showAll();
        updateFollowing();
    });
    connect(spnSpanMinutes, &QSpinBox::valueChanged, this, [this] {
        if (cboSpan->currentIndex() == SpanCustom) {
            m_zoom->showAll();
            updateFollowing();
        }
    });
    connect(m_zoom, &TrendZoom::panEnded, this, &TrendPage::requestRedraw);
    connect(m_zoom, &TrendZoom::fitValuesRequested, this, [this] {
        // Setting a combo box to the index it already has emits nothing, so in the visible mode
        // the redraw is asked for directly. From another mode the index change asks for it.
        m_valuesStale = true;
        if (cboValueAxis->currentIndex() == ValueAxisVisible)
            requestRedraw();
        cboValueAxis->setCurrentIndex(ValueAxisVisible);
    });
    connect(m_zoom, &TrendZoom::valuesChosen, this, &TrendPage::setFixedValues);
    connect(cboValueAxis, &QComboBox::currentIndexChanged, this, [this](int mode) {
        txtValueMin->setEnabled(mode == ValueAxisFixed);
        txtValueMax->setEnabled(mode == ValueAxisFixed);
        // On entering the fixed mode the two boxes are read at once. If they are empty or make no
        // sense, applyValueLimits fills them from the limits last held or from the axis as it
        // stands.
        if (mode == ValueAxisFixed)
            applyValueLimits();
        m_valuesStale = true;
        requestRedraw();
    });
    connect(txtValueMin, &QLineEdit::editingFinished, this, &TrendPage::applyValueLimits);
    connect(txtValueMax, &QLineEdit::editingFinished, this, &TrendPage::applyValueLimits);
    connect(m_markers, &TrendMarkers::changed, this, &TrendPage::updateStats);
    connect(cmdClearMarkers, &QPushButton::clicked, m_markers, &TrendMarkers::clear);
    connect(cmdCopyStats, &QPushButton::clicked, this, [this] {
        if (QClipboard *clipboard = QGuiApplication::clipboard())
            clipboard->setText(statsText());
    });
    connect(m_notes, &TrendNotes::changed, this, [this] {
        // The notes are part of the chart's accessible description, which updateFollowing
        // composes, so it has to be refreshed along with the picture.
        updateFollowing();
        requestRedraw();
    });
    connect(m_notes, &TrendNotes::saveFailed, this, [this](const QString &why) {
        MsgBox(this, QStringLiteral("备注未能保存到 %1：%2").arg(QDir::toNativeSeparators(m_notes->filePath()), why));
    });
    connect(m_follower, &LogFollower::grew, this, &TrendPage::onLogGrew);
    connect(m_follower, &LogFollower::replaced, this, &TrendPage::rereadLog);
    // A zoom or pan refits the temperature axis to what is in view.
    connect(plot->xAxis, qOverload<const QCPRange &>(&QCPAxis::rangeChanged), this, [this] {
        // redraw moves this axis itself while following. Without the test each such move would ask
        // for another frame, and the chart would keep drawing though nothing new had arrived.
        if (!m_inRedraw)
            requestRedraw();
    });
    connect(m_loader, &LogLoader::progress, progress, &QProgressBar::setValue);
    connect(m_loader, &LogLoader::finished, this, &TrendPage::onLoaded);
    connect(m_export, &CsvExport::progress, progress, &QProgressBar::setValue);
    connect(m_export, &CsvExport::finished, this, [this](const QString &failure) {
        // Reached for success and failure alike, so the buttons come back in both cases. Listeners
        // of csvExported get an empty text for success and the reason otherwise.
        setBusy(false);
        if (!failure.isEmpty())
            MsgBox(this, QStringLiteral("CSV文件未能生成：%1").arg(failure));
        emit csvExported(failure);
    });
    updateStatus();
    updateStats();
    updateFollowing();
}

TrendPage::~TrendPage() = default;

// Seconds to show while following, with 0 meaning from the first reading on. Item 2 gives 600, and
// the custom item with 30 minutes gives 1800. The clamp turns the -1 of an empty selection into
// item 0.
double TrendPage::followedSpan() const
{
    static constexpr double kSpans[] = {0, 60, 600, 3600, 86400};
    const int span = cboSpan->currentIndex();
    return span == SpanCustom ? spnSpanMinutes->value() * 60.0 : kSpans[std::clamp(span, 0, int(SpanDay))];
}

// Puts one channel in front and fades the others; -1 gives every curve its own colour and the main
// layer again. The fading is per component: (0x1f, 0x77, 0xb4), or (31, 119, 180), becomes (199,
// 221, 236). The check marks and descriptions are set here as well, so a click on a curve and the
// menu lead to the same state.
void TrendPage::bringForward(int channel)
{
    m_front = channel;
    for (int c = 0; c < kChannels; ++c) {
        const bool faded = channel >= 0 && c != channel;
        // Faded: the colour three quarters of the way to white, still opaque.
        const QColor color = ChannelColor(c);
        m_curves[c]->setPen(QPen(faded ? QColor((color.red() + 3 * 255) / 4, (color.green() + 3 * 255) / 4,
                                                (color.blue() + 3 * 255) / 4)
                                       : color,
                                 1));
        m_curves[c]->setLayer(c == channel ? plot->layer(QStringLiteral("front")) : plot->layer(QStringLiteral("main")));
        m_frontAction[c]->setChecked(c == channel);
        chkChannel[c]->setAccessibleDescription(c == channel ? QStringLiteral("通道%1的曲线在最前，其余淡化").arg(c + 1)
                                                             : QStringLiteral("显示或隐藏通道%1的曲线").arg(c + 1));
    }
    updateFollowing();
    requestRedraw();
}

// Moves a curve between the two temperature axes. The right axis is visible as long as at least
// one curve uses it, and redraw fits it under that condition. Both axes gain or lose a curve's
// values by the move, so the fit is marked stale.
void TrendPage::setRightAxis(int channel, bool on)
{
    m_curves[channel]->setValueAxis(on ? plot->yAxis2 : plot->yAxis);
    m_rightAction[channel]->setChecked(on);
    const bool any = std::any_of(m_curves.begin(), m_curves.end(),
                                 [this](const TrendCurve *curve) { return curve->valueAxis() == plot->yAxis2; });
    plot->yAxis2->setVisible(any);
    QStringList names;
    for (int c = 0; c < kChannels; ++c)
        if (m_curves[c]->valueAxis() == plot->yAxis2)
            names << QStringLiteral("通道%1").arg(c + 1);
    plot->yAxis2->setLabel(QStringLiteral("右轴（℃）：%1").arg(names.join(QStringLiteral("、"))));
    m_valuesStale = true;
    updateFollowing();
    requestRedraw();
}

// Composes the texts that say what the chart shows, for the tool tip and for screen readers.
// Nothing calls it by itself when its sources change: code that alters the span, the front curve,
// the right axis, the notes or the limits has to call it afterwards.
void TrendPage::updateFollowing()
{
    const bool following = m_zoom->following();
    cmdFollow->setEnabled(!following);
    const QString what = cboSpan->currentIndex() == SpanAll ? QStringLiteral("全部读数")
                                                            : QStringLiteral("最近%1").arg(cboSpan->currentIndex() == SpanCustom
                                                                                            ? spnSpanMinutes->text()
                                                                                            : cboSpan->currentText());
    const QString state = following ? QStringLiteral("跟随最新读数，显示%1").arg(what)
                                    : QStringLiteral("手动缩放或平移的视图，按“跟随”回到%1").arg(what);
    cmdFollow->setAccessibleDescription(state);
    QString description = state;
    if (m_zoom->valueAxisSelected())
        description += QStringLiteral("；已选中纵轴：滚轮和拖动只作用于纵轴");
    if (m_front >= 0)
        description += QStringLiteral("；通道%1在最前").arg(m_front + 1);
    if (plot->yAxis2->visible())
        description += QStringLiteral("；") + plot->yAxis2->label();
    if (const QString notes = m_notes->summary(); !notes.isEmpty())
        description += QStringLiteral("；") + notes;
    if (const QString limits = DescribeLimits(m_limits); !limits.isEmpty())
        description += QStringLiteral("；报警限值（虚线，超限处加阴影）：") + limits;
    plot->setAccessibleDescription(description);
    cmdFollow->setToolTip(state);
}

// About a growing log file, not about the view: m_zoom->following() tells whether the chart keeps
// to the newest reading. The live curves count as not following.
bool TrendPage::isFollowing() const { return !m_showingLive && m_follower->isFollowing(); }

// A borrowed pointer, null when a log is to be shown but none is loaded. A later load replaces
// m_loaded, so it must not be kept beyond the current call.
const TrendSeries *TrendPage::shown() const { return m_showingLive ? m_live.get() : m_loaded.get(); }

bool TrendPage::isLoading() const { return m_loader->isLoading(); }

bool TrendPage::isExporting() const { return m_export->isExporting(); }

// A channel without a value is stored as NaN, so the eight channels stay aligned under one time.
// Values are rounded to single precision first: 25.1 is stored as 25.1000003815. Readings are
// appended even while a log is shown, and just the redraw is left out then, so the live curves are
// up to date on return.
void TrendPage::addReading(const QDateTime &when, const std::array<std::optional<double>, 8> &celsius)
{
    std::array<double, kChannels> values;
    for (int c = 0; c < kChannels; ++c)
        values[c] = celsius[c] ? double(float(*celsius[c])) : std::nan("");
    m_live->append(when.toMSecsSinceEpoch() / 1000.0, values);
    if (m_showingLive) {
        m_valuesStale = true;
        requestRedraw();
    }
}

// A running timer is not started again, so a steady stream of requests cannot push the frame ahead
// of itself. On a hidden page just the dirty mark is set; showEvent then asks for the frame.
void TrendPage::requestRedraw()
{
    m_dirty = true;
    if (isVisible() && !m_frame.isActive())
        m_frame.start();
}

namespace {
// The one local file a drop carries, or nothing.
QString DroppedFile(const QMimeData *data)
{
    if (!data || !data->hasUrls() || data->urls().size() != 1 || !data->urls().constFirst().isLocalFile())
        return {};
    return data->urls().constFirst().toLocalFile();
}
} // namespace

void TrendPage::dragEnterEvent(QDragEnterEvent *event)
{
    // A file is refused here while a load or an export runs. openLogFile tests the same again,
    // because it runs later, from a timer.
    if (!DroppedFile(event->mimeData()).isEmpty() && !isLoading() && !isExporting())
        event->acceptProposedAction();
}

void TrendPage::dropEvent(QDropEvent *event)
{
    const QString path = DroppedFile(event->mimeData());
    if (path.isEmpty())
        return;
    event->acceptProposedAction();
    // Opened after the drop has ended, so the dropping program is not held.
    QTimer::singleShot(0, this, [this, path] { openLogFile(path); });
}

void TrendPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_dirty)
        requestRedraw();
}

// Sets the time axis first, then fits the temperature axes to it, then draws; the fit reads the
// time range, so the order cannot be turned round. On a hidden page it returns with m_dirty still
// set, which makes showEvent ask again. m_inRedraw is set while the ranges change, so that their
// signals are not taken for the user's doing.
void TrendPage::redraw()
{
    if (!isVisible())
        return;
    // Drawn now: a frame asked for before would draw the same again.
    m_frame.stop();
    m_dirty = false;
    m_inRedraw = true;
    const TrendSeries *series = shown();
    if (m_zoom->following() && series && !series->isEmpty()) {
        double first = series->time(0), last = series->time(series->size() - 1);
        // With a span of 600 s and the newest reading at 10000 the view is 9406 to 10006: the
        // width stays 600 and one hundredth of it is left free on the right.
        if (const double span = followedSpan(); span > 0) {
            // The chosen span, ending a little after the newest reading.
            plot->xAxis->setRange(last + span * 0.01 - span, last + span * 0.01);
        } else {
            // One reading at 1000 would give a range of no width. This makes it 940 to 1000, and
            // the gap on the right then extends it to 1000.6.
            if (last - first < 60) {
                // Too few readings for a span of their own: the last minute.
                first = last - 60;
            }
            plot->xAxis->setRange(first, last + (last - first) * 0.01);
        }
    }
    const QCPRange keys = plot->xAxis->range();
    auto ticker = plot->xAxis->ticker().dynamicCast<QCPAxisTickerDateTime>();
    // Above 172800 s, two days, the date leads and the seconds are dropped; below that the time
    // leads with its seconds.
    if (ticker)
        ticker->setDateTimeFormat(keys.size() > 2 * 86400 ? QStringLiteral("MM-dd\nHH:mm")
                                                          : QStringLiteral("HH:mm:ss\nMM-dd"));
    // The temperature axes: each curve answers from its pyramid.
    const auto mode = ValueAxis(cboValueAxis->currentIndex());
    // Joins the value ranges of the visible curves on one axis. An empty key range asks for the
    // whole series, otherwise just the part in view counts. Curves with nothing there are passed
    // over, and if none has a value the axis stays as it was.
    const auto fit = [this, &keys](QCPAxis *axis, ValueAxis mode) {
        QCPRange values;
        bool any = false;
        for (TrendCurve *curve : m_curves) {
            if (!curve->visible() || curve->valueAxis() != axis)
                continue;
            bool found = false;
            const QCPRange r = curve->getValueRange(found, QCP::sdBoth, mode == ValueAxisAll ? QCPRange() : keys);
            if (!found)
                continue;
            values = any ? QCPRange(std::min(values.lower, r.lower), std::max(values.upper, r.upper)) : r;
            any = true;
        }
        if (any) {
            // Five hundredths of the height, but at least 0.5 degrees, on both sides: 20 to 60
            // becomes 18 to 62, and a flat line at 25 gets 24.5 to 25.5 instead of a range without
            // height.
            const double margin = std::max(0.5, values.size() * 0.05);
            axis->setRange(values.lower - margin, values.upper + margin);
        }
    };
    // Over everything: only when the readings changed, never for a pan or a
    // zoom. Over the view: at each zoom step and at the end of a drag, not
    // at each of its steps. The right axis follows the same rule; with
    // fixed limits (the left axis's) it is fitted to the view.
    const auto due = [this](ValueAxis mode) { return mode == ValueAxisAll ? m_valuesStale : !m_zoom->panning(); };
    const bool stale = m_valuesStale;
    // In the fixed mode without limits yet, neither branch applies and the left axis keeps its
    // range.
    if (mode == ValueAxisFixed && m_fixedValues)
        plot->yAxis->setRange(m_fixedValues->first, m_fixedValues->second);
    else if (mode != ValueAxisFixed && due(mode))
        fit(plot->yAxis, mode);
    if (plot->yAxis2->visible()) {
        const ValueAxis right = mode == ValueAxisAll ? ValueAxisAll : ValueAxisVisible;
        m_valuesStale = stale;
        if (due(right))
            fit(plot->yAxis2, right);
    }
    // Cleared in every mode, even where the fit did not look at it. That loses nothing, because
    // changing the mode sets the mark again.
    m_valuesStale = false;
    m_inRedraw = false;
    updateStatus();
    plot->replot();
}

void TrendPage::updateStatus()
{
    // During a load the line holds the loader's message, which a redraw of the chart must not
    // overwrite. onLoaded calls this again, or has redraw do so, once the load is over.
    if (isLoading())
        return;
    if (m_showingLive)
        lblStatus->setText(QStringLiteral("实时曲线：%1 次读数，%2").arg(m_live->size()).arg(SpanText(*m_live)));
    else
        lblStatus->setText(loadedSummary());
}

// Empty until a file has been loaded. The counts are running totals: onLogGrew adds the lines of a
// followed log to those of the first read.
QString TrendPage::loadedSummary() const
{
    if (!m_loaded)
        return {};
    return QStringLiteral("%1%2 %3：读取 %4 行，跳过 %5 行，%6")
        .arg(isFollowing() ? QStringLiteral("跟随 ") : QString(),
             m_loadedCsv ? QStringLiteral("导入的CSV") : QStringLiteral("记录"), QFileInfo(m_loadedPath).fileName())
        .arg(m_loadedCounts.read)
        .arg(m_loadedCounts.skipped)
        .arg(SpanText(*m_loaded));
}

// Gives all curves a new series and returns the view to following. m_showingLive, and m_loaded for
// a log, must be set before, because updateStats takes its readings from shown(). The hover is
// hidden as it belongs to the series before.
void TrendPage::display(const std::shared_ptr<TrendSeries> &series)
{
    for (TrendCurve *curve : m_curves)
        curve->setSeries(series);
    m_valuesStale = true;
    m_hover->hide();
    m_zoom->showAll();
    updateStats();
}

// Finds the reading nearest to a time and goes step readings on from it, stopping at the ends:
// from the last of 100 readings a step of +1 stays on index 99. Step 0 is the plain snap. Without
// readings there is nothing to snap to and no time is returned.
std::optional<double> TrendPage::snapToReading(double time, int step) const
{
    const TrendSeries *series = shown();
    const qsizetype i = series ? NearestReading(*series, time) : -1;
    if (i < 0)
        return std::nullopt;
    return series->time(std::clamp<qsizetype>(i + step, 0, series->size() - 1));
}

// Rebuilds the marker line and the table from nothing, so it can be called after any change to the
// markers, the checked channels, the limits or the series. Rows are made only with both markers
// set and a series shown; otherwise the table is hidden and the text tells how to place the
// markers.
void TrendPage::updateStats()
{
    const std::optional<double> a = m_markers->time(TrendMarkers::A), b = m_markers->time(TrendMarkers::B);
    const auto at = [](const std::optional<double> &t) { return t ? TimeText(*t) : QStringLiteral("未设置"); };
    QString text = QStringLiteral("标记A：%1　标记B：%2").arg(at(a), at(b));
    const TrendSeries *series = shown();
    tblStats->setRowCount(0);
    // The columns of the time beyond the limits while there are limits.
    const bool withLimits = std::any_of(m_limits.begin(), m_limits.end(), [](const alarms::Limits &l) { return l.any(); });
    // The header is set again when the number of columns changes, as it does with the first limit
    // set and the last one removed. Added columns have no header items of their own, and statsText
    // reads those.
    if (const QStringList header = MarkerStatsHeader(withLimits); tblStats->columnCount() != header.size()) {
        tblStats->setColumnCount(int(header.size()));
        tblStats->setHorizontalHeaderLabels(header);
    }
    if (a && b && series) {
        // The markers may stand in either order, and the distance is rounded to whole seconds.
        // 3725 s is written as 1:02:05; the hours are not limited to 24.
        const qint64 span = qint64(std::llround(std::abs(*b - *a)));
        text += QStringLiteral("　间隔 %1:%2:%3")
                    .arg(span / 3600)
                    .arg(span / 60 % 60, 2, 10, QLatin1Char('0'))
                    .arg(span % 60, 2, 10, QLatin1Char('0'));
        for (int c = 0; c < kChannels; ++c) {
            if (!chkChannel[c]->isChecked())
                continue;
            // The cells must match MarkerStatsHeader in number and order, the channel's name being
            // the first. Both get the same withLimits, or the values would stand under the wrong
            // headings.
            const QStringList cells = QStringList{QStringLiteral("通道%1").arg(c + 1)}
                + MarkerStatsCells(StatsBetween(*series, c, *a, *b, &m_limits[std::size_t(c)]), withLimits);
            const int row = tblStats->rowCount();
            tblStats->insertRow(row);
            for (int k = 0; k < cells.size(); ++k) {
                auto *item = new QTableWidgetItem(cells[k]);
                item->setTextAlignment(k == 0 ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignRight | Qt::AlignVCenter);
                tblStats->setItem(row, k, item);
            }
        }
    } else {
        text += QStringLiteral("　（Ctrl+左键放置A，Ctrl+右键放置B，或在图上按A、B键）");
    }
    const QString limits = DescribeLimits(m_limits);
    tblStats->setAccessibleDescription(
        limits.isEmpty() ? QStringLiteral("每个显示的通道在标记A与标记B之间的数值与统计")
                         : QStringLiteral("每个显示的通道在标记A与标记B之间的数值与统计；超上限、超下限为报警持续的秒数（%1）")
                               .arg(limits));
    tblStats->setVisible(tblStats->rowCount() > 0);
    cmdCopyStats->setEnabled(tblStats->rowCount() > 0);
    cmdClearMarkers->setEnabled(a || b);
    lblMarkers->setText(text);
    // Has to say the same as exportCsvTo does: the stretch between the markers when both are set,
    // else the visible one.
    cmdExportCsv->setAccessibleDescription(a && b ? QStringLiteral("将标记A与标记B之间的数据导出为CSV文件")
                                                  : QStringLiteral("将可见时间段的数据导出为CSV文件"));
}

// The marker line, the headings and one line for each row, with tabs between cells so that a
// spreadsheet takes them apart. It relies on updateStats having put an item in each cell, as
// item() returns null for a cell that was never set.
QString TrendPage::statsText() const
{
    QStringList lines{lblMarkers->text()};
    QStringList header;
    for (int k = 0; k < tblStats->columnCount(); ++k)
        header << tblStats->horizontalHeaderItem(k)->text();
    lines << header.join(QLatin1Char('\t'));
    for (int r = 0; r < tblStats->rowCount(); ++r) {
        QStringList cells;
        for (int k = 0; k < tblStats->columnCount(); ++k)
            cells << tblStats->item(r, k)->text();
        lines << cells.join(QLatin1Char('\t'));
    }
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

void TrendPage::applyValueLimits()
{
    if (cboValueAxis->currentIndex() != ValueAxisFixed)
        return;
    const std::optional<double> lower = numbers::ParseNumber(txtValueMin->text());
    const std::optional<double> upper = numbers::ParseNumber(txtValueMax->text());
    // Written as a negated comparison so that equal limits, and NaN, are refused as well. With a
    // box left empty no message appears: that is the ordinary case on first entering the fixed
    // mode.
    if (!lower || !upper || !(*lower < *upper)) {
        // Until both limits make sense the axis stays where it is.
        if (!txtValueMin->text().trimmed().isEmpty() && !txtValueMax->text().trimmed().isEmpty())
            MsgBox(this, QStringLiteral("纵轴范围无效：下限和上限须为数字，且下限小于上限。"));
        const QCPRange now = plot->yAxis->range();
        // Earlier limits are kept in preference to the axis range, so a mistyped number brings the
        // last good pair back into the boxes. On the first entry an axis at 18 to 62 fills them
        // with 18 and 62.
        if (!m_fixedValues)
            m_fixedValues = std::make_pair(now.lower, now.upper);
        txtValueMin->setText(QString::number(m_fixedValues->first, 'g', 6));
        txtValueMax->setText(QString::number(m_fixedValues->second, 'g', 6));
        requestRedraw();
        return;
    }
    m_fixedValues = std::make_pair(*lower, *upper);
    requestRedraw();
}

// The boxes are written before the mode is changed, because that change runs applyValueLimits,
// which reads them. On that path the limits become the rounded ones, 18.4567 turning into 18.46.
// When the mode is fixed already no signal comes, so the redraw is asked for here and the exact
// values stay.
void TrendPage::setFixedValues(double lower, double upper)
{
    m_fixedValues = std::make_pair(lower, upper);
    txtValueMin->setText(QString::number(lower, 'f', 2));
    txtValueMax->setText(QString::number(upper, 'f', 2));
    if (cboValueAxis->currentIndex() != ValueAxisFixed)
        cboValueAxis->setCurrentIndex(ValueAxisFixed);
    else
        requestRedraw();
}

// Reads the shown log again after it was replaced. m_rereading carries that through the load:
// openLogFile then leaves the follower running, and onLoaded keeps the notes and a view set by
// hand. A retry begins at the top, so a return to the live curves in the meantime ends it.
void TrendPage::rereadLog()
{
    if (m_showingLive)
        return;
    if (isLoading() || isExporting()) {
        // Read it again once the running load or export is over.
        QTimer::singleShot(1000, this, &TrendPage::rereadLog);
        return;
    }
    m_rereading = true;
    openLogFile(m_loadedPath);
}

// Adds the new readings to the series the curves already hold, so nothing has to be handed to them
// again. In the mode over all data the fit is due, because a new reading may lie outside the
// present range.
void TrendPage::onLogGrew(const std::vector<Reading> &readings, const LogCounts &counts)
{
    if (!m_loaded)
        return;
    for (const Reading &r : readings)
        m_loaded->append(r);
    m_loadedCounts.read += counts.read;
    m_loadedCounts.skipped += counts.skipped;
    if (!m_showingLive) {
        m_valuesStale = true;
        requestRedraw();
    }
}

// Blocks opening and exporting together, since both use the one bar. The bar goes back to 0 at
// either end, so the next task does not start with the last one's value.
void TrendPage::setBusy(bool busy)
{
    cmdOpenLog->setEnabled(!busy);
    cmdExportCsv->setEnabled(!busy);
    progress->setValue(0);
    progress->setVisible(busy);
}

void TrendPage::cmdOpenLog_Click()
{
    // One dialog object serves opening, pictures and export, so each use sets its own title,
    // filter, folder and flags and must not count on what the last one left.
    m_dialog.DialogTitle = QStringLiteral("打开记录");
    m_dialog.Filter = QStringLiteral("记录文件 (*.txt)|*.txt|所有文件（*）|*.*");
    m_dialog.InitDir = m_dialogFolder;
    m_dialog.Flags = dialog_flags::FileMustExist | dialog_flags::PathMustExist | dialog_flags::NoChangeDir
        | dialog_flags::HideReadOnly;
    if (!m_dialog.ShowOpen())
        return;
    openLogFile(m_dialog.FileName);
}

// Starts the loader and returns; the result arrives in onLoaded. While a load or an export runs
// the call is ignored without a message. If the start fails, logLoaded is emitted even so, because
// it means that the attempt is over, not that it succeeded, and m_rereading is cleared so the next
// file is not taken for a reread.
void TrendPage::openLogFile(const QString &path)
{
    if (isLoading() || isExporting())
        return;
    if (!m_rereading)
        m_follower->stop();
    const QString failure = m_loader->start(path);
    if (!failure.isEmpty()) {
        MsgBox(this, QStringLiteral("无法打开记录 %1：%2").arg(QDir::toNativeSeparators(path), failure));
        m_rereading = false;
        emit logLoaded();
        return;
    }
    setBusy(true);
    progress->setToolTip(QStringLiteral("正在读取记录"));
    lblStatus->setText(QStringLiteral("正在读取记录 %1 …").arg(QDir::toNativeSeparators(path)));
}

// Decides what becomes of a finished read. A file that is no log leads to the CSV question, a
// failed CSV import leaves the chart alone, and a log that broke off is shown as far as it was
// read. The early exits call updateStatus, because the status line still says that a file is being
// read.
void TrendPage::onLoaded()
{
    setBusy(false);
    const QString path = m_loader->path();
    const bool csv = m_loader->csvLayout().has_value();
    LoadedLog log = m_loader->take();
    // Read and cleared in one step, so that none of the returns below can leave the mark set for
    // the next load.
    const bool rereading = std::exchange(m_rereading, false);
    // logLoaded is not emitted on this path by onLoaded itself: the attempt goes on in
    // askCsvLayout and ends with a refusal, a cancelled dialog or the import.
    if (log.notALog && !rereading) {
        askCsvLayout(path, log.head, log.headIsWholeFile);
        updateStatus();
        return;
    }
    if (csv && (!log.failure.isEmpty() || !log.series)) {
        // Refused whole: the chart keeps what it showed.
        MsgBox(this, QStringLiteral("无法导入 %1：%2").arg(QDir::toNativeSeparators(path),
                                                          log.failure.isEmpty() ? QStringLiteral("已取消") : log.failure));
        updateStatus();
        emit logLoaded();
        return;
    }
    if (!log.failure.isEmpty())
        MsgBox(this, (log.opened ? QStringLiteral("记录 %1 未能完整读取：%2") : QStringLiteral("无法打开记录 %1：%2"))
                         .arg(QDir::toNativeSeparators(path), log.failure));
    // A failure with no line read keeps the chart as it was. An empty log that was read without
    // failure does pass, and is shown and followed from its start.
    if (!log.series || (log.counts.read == 0 && !log.failure.isEmpty())) {
        updateStatus();
        emit logLoaded();
        return;
    }
    // The log shown before is let go by a worker: giving back the memory of
    // a large one takes the window's thread some milliseconds.
    std::shared_ptr<TrendSeries> before = std::exchange(m_loaded, std::move(log.series));
    m_loadedPath = path;
    m_loadedCsv = csv;
    m_loadedCounts = log.counts;
    lblStatus->setToolTip(QDir::toNativeSeparators(path));
    m_showingLive = false;
    // A log that grows is followed from where this read ended (a pipe is
    // read once, to its end).
    if (log.failure.isEmpty() && log.regular && !csv)
        m_follower->follow(path, log.bytes, log.identity);
    // A reread concerns the same path, so its notes are in place already and are not loaded again.
    if (!rereading) {
        const QString why = m_notes->showLog(path, m_dataFolder);
        if (!why.isEmpty())
            MsgBox(this, QStringLiteral("备注文件 %1 无法读取：%2。此记录的新备注不会保存。")
                             .arg(QDir::toNativeSeparators(NotesPathFor(path, m_dataFolder)), why));
    }
    // Both values are taken before display, whose showAll returns to following. A view zoomed or
    // panned by hand is put back afterwards, so a replaced log does not move it.
    const bool keepView = rereading && !m_zoom->following();
    const QCPRange view = plot->xAxis->range();
    display(m_loaded);
    // Placed after display, when the curves have let the old series go. A count of 1 means that
    // this is the last owner, so the memory is really freed on the worker; if something else still
    // holds the series, the release here is cheap.
    if (before && before.use_count() == 1)
        QThreadPool::globalInstance()->start([gone = std::move(before)]() mutable { gone.reset(); });
    if (keepView)
        m_zoom->showRange(view);
    // Draws at once instead of at the next frame, so on a visible page the listeners of logLoaded
    // find the new curves already drawn.
    redraw();
    emit logLoaded();
}

// Asks how to read a file that is no log. The dialog opens with a layout that suits the start of
// the file, and control returns at once: accepted or rejected carries on from there. A problem
// that still leaves some columns is not refused, as another choice in the dialog may solve it.
void TrendPage::askCsvLayout(const QString &path, const QByteArray &head, bool headIsWholeFile)
{
    const CsvPreview guess = PreviewCsv(head, headIsWholeFile);
    if (!guess.problem.isEmpty() && guess.columns == 0) {
        // Nothing a choice could make readable: refused at once.
        MsgBox(this, QStringLiteral("无法打开 %1：它不是温度记录，也不能作为CSV导入：%2。")
                         .arg(QDir::toNativeSeparators(path), guess.problem));
        emit logLoaded();
        return;
    }
    // The last choice, when it reads this file too; else the guess.
    CsvLayout start = guess.layout;
    bool separatorGuessed = true;
    if (!m_dataFolder.isEmpty()) {
        QFile kept(CsvChoicePath(m_dataFolder));
        if (kept.open(QIODevice::ReadOnly))
            if (const auto choice = ParseCsvLayoutJson(kept.read(64 * 1024))) {
                // The second value tells whether the separator was itself a guess last time. If so
                // this file's own guess takes its place: after a semicolon guessed for the last
                // file, a comma found here wins, while a separator chosen by the user is kept. The
                // result is used only if it reads this head without a problem.
                CsvLayout remembered = choice->first;
                if (choice->second)
                    remembered.separator = guess.layout.separator;
                if (PreviewCsv(head, headIsWholeFile, remembered).problem.isEmpty()) {
                    start = remembered;
                    separatorGuessed = choice->second;
                }
            }
    }
    auto *dialog = new CsvImportDialog(path, head, headIsWholeFile, start, separatorGuessed, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_csvDialog = dialog;
    connect(dialog, &QDialog::accepted, this, [this, dialog, path] {
        // The layout is copied while the dialog still exists. The import runs from the timer after
        // WA_DeleteOnClose may have destroyed the dialog, so the inner function captures the
        // values and not the dialog. Failing to save the choice gives a message but does not stop
        // the import.
        const CsvLayout layout = dialog->layout();
        if (!m_dataFolder.isEmpty()) {
            const QString why = savefile::WriteWhole(CsvChoicePath(m_dataFolder),
                                                     CsvLayoutJson(layout, dialog->separatorGuessed()));
            if (!why.isEmpty())
                MsgBox(this, QStringLiteral("导入设置未能保存（下次不会记住）：%1").arg(why));
        }
        // Started once the dialog has closed.
        QTimer::singleShot(0, this, [this, path, layout] { importCsvFile(path, layout); });
    });
    connect(dialog, &QDialog::rejected, this, [this] { emit logLoaded(); });
    dialog->open();
}

// One file for the whole data folder: the choice remembered is the last one made, whichever file
// it was made for.
QString TrendPage::CsvChoicePath(const QString &dataFolder)
{
    return QDir(dataFolder).filePath(QStringLiteral("trend-csv-import.json"));
}

// Runs like openLogFile but hands the loader a layout. onLoaded recognises a CSV by that layout,
// refuses it whole on an error and does not follow it for growth.
void TrendPage::importCsvFile(const QString &path, const CsvLayout &layout)
{
    if (isLoading() || isExporting())
        return;
    m_follower->stop();
    const QString failure = m_loader->start(path, QLocale(), layout);
    if (!failure.isEmpty()) {
        MsgBox(this, QStringLiteral("无法导入 %1：%2").arg(QDir::toNativeSeparators(path), failure));
        emit logLoaded();
        return;
    }
    setBusy(true);
    progress->setToolTip(QStringLiteral("正在导入CSV"));
    lblStatus->setText(QStringLiteral("正在导入CSV %1 …").arg(QDir::toNativeSeparators(path)));
}

LimitsDialog *TrendPage::limitsDialog() const { return m_limitsDialog; }

CsvImportDialog *TrendPage::csvImportDialog() const { return m_csvDialog; }

// The page keeps its own copy for the statistics and the descriptions, while the chart item gets
// one for drawing. Both have to change together, so this is the place to set limits, not m_limits
// itself.
void TrendPage::setLimits(const alarms::ModuleLimits &limits)
{
    m_limits = limits;
    m_limitItem->setLimits(limits);
    // Without limits the item is not drawn at all (a redraw costs what it did).
    m_limitItem->setVisible(std::any_of(limits.begin(), limits.end(), [](const alarms::Limits &l) { return l.any(); }));
    updateStats();
    updateFollowing();
    requestRedraw();
}

void TrendPage::cmdLimits_Click()
{
    // A second click brings the open dialog forward instead of making another. Nothing in this
    // method resets m_limitsDialog, so it has to be a pointer that clears itself when
    // WA_DeleteOnClose destroys the dialog.
    if (m_limitsDialog) {
        m_limitsDialog->raise();
        m_limitsDialog->activateWindow();
        return;
    }
    auto *dialog = new LimitsDialog(m_limits, m_dataFolder, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_limitsDialog = dialog;
    connect(dialog, &QDialog::accepted, this, [this, dialog] {
        if (const std::optional<alarms::ModuleLimits> limits = dialog->limits(nullptr))
            setLimits(*limits);
    });
    dialog->open();
}

// The loaded log stays in m_loaded but is no longer shown or followed. The flag is set before
// display, which computes the statistics from the shown series, and the empty path brings back the
// notes of the live curves.
void TrendPage::cmdLive_Click()
{
    m_follower->stop();
    m_showingLive = true;
    m_notes->showLog(QString());
    lblStatus->setToolTip(QString());
    display(m_live);
    redraw();
}

void TrendPage::cmdSavePicture_Click()
{
    m_dialog.DialogTitle = QStringLiteral("保存图片");
    m_dialog.Filter = QStringLiteral("PNG图片 (*.png)|*.png|PDF文档 (*.pdf)|*.pdf");
    m_dialog.InitDir = m_dialogFolder;
    m_dialog.Flags = dialog_flags::OverwritePrompt;
    if (!m_dialog.ShowSave())
        return;
    QString path = m_dialog.FileName;
    // Case does not matter, so a name ending in ".PDF" is left as it is. "trend.1" becomes
    // "trend.1.png", and the question about overwriting is then asked for that name.
    if (!path.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive) && !path.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive)) {
        // The dialog asked about the name as typed; the file written is this one.
        path += QStringLiteral(".png");
        if (QFileInfo::exists(path) && !dialogProvider().confirmOverwrite(this, path))
            return;
    }
    savePictureTo(path);
}

// A pending change is drawn first, so the picture shows the latest state. The folder tests come
// before any drawing and give a plainer reason than a failed write would; whatever goes wrong is
// collected in failure and reported once at the end.
void TrendPage::savePictureTo(const QString &path)
{
    if (m_dirty)
        redraw();
    const QFileInfo info(path);
    QString failure;
    if (info.isDir())
        failure = QStringLiteral("该路径是一个文件夹");
    else if (!info.absoluteDir().exists())
        failure = QStringLiteral("文件夹 %1 不存在").arg(QDir::toNativeSeparators(info.absolutePath()));
    if (failure.isEmpty()) {
        // Made in memory first (a chart is small), then written whole through
        // the save file, which reports a full disk and keeps the old file.
        QBuffer file;
        file.open(QIODevice::WriteOnly);
        const int w = plot->width(), h = plot->height();
        bool written = false;
        if (path.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive)) {
            // One page the chart's size, one point per pixel.
            QPdfWriter writer(&file);
            // At 72 dots an inch one unit of the painter is one point, so a chart of 800 by 600
            // fills its page of 800 by 600 points. At 144 it would cover a quarter of the page.
            writer.setResolution(72);
            writer.setPageSize(QPageSize(QSizeF(w, h), QPageSize::Point));
            writer.setPageMargins(QMarginsF(0, 0, 0, 0));
            writer.setTitle(QStringLiteral("温度趋势"));
            QCPPainter painter;
            if (painter.begin(&writer)) {
                plot->toPainter(&painter, w, h);
                // The PDF is complete in the buffer only after end(), so its result counts as
                // success and the data is not read before.
                written = painter.end();
            }
        } else {
            written = plot->toPixmap(w, h).save(&file, "PNG");
        }
        if (!written) {
            failure = QStringLiteral("图片未能生成");
        } else {
            const QString why = savefile::WriteWhole(path, file.data());
            if (!why.isEmpty())
                failure = QStringLiteral("写入失败，磁盘可能已满（%1）").arg(why);
        }
    }
    if (!failure.isEmpty())
        MsgBox(this, QStringLiteral("图片未能保存到 %1：%2").arg(QDir::toNativeSeparators(path), failure));
}

void TrendPage::cmdExportCsv_Click()
{
    if (isLoading() || isExporting())
        return;
    m_dialog.DialogTitle = QStringLiteral("导出CSV");
    m_dialog.Filter = QStringLiteral("CSV文件 (*.csv)|*.csv");
    m_dialog.InitDir = m_dialogFolder;
    m_dialog.Flags = dialog_flags::OverwritePrompt;
    // ".csv" is added before the overwrite question, so it asks about the file written.
    m_dialog.DefaultExt = QStringLiteral("csv");
    const bool chosen = m_dialog.ShowSave();
    // Cleared whether or not a file was chosen, since the dialog object is shared and the
    // extension would otherwise be added to names in its other uses.
    m_dialog.DefaultExt.clear();
    if (!chosen)
        return;
    exportCsvTo(m_dialog.FileName);
}

// Exports the stretch between the markers, or the visible one. A pending redraw is done first
// because following may be about to move the time axis, whose range is read below.
void TrendPage::exportCsvTo(const QString &path)
{
    if (isLoading() || isExporting())
        return;
    if (m_dirty)
        redraw();
    // An owning pointer, not the borrowed one from shown(), so the export can keep its series
    // alive if the page switches to another one meanwhile.
    std::shared_ptr<TrendSeries> series = m_showingLive ? m_live : m_loaded;
    // Between the markers when both are set, else what is in view.
    QCPRange range = plot->xAxis->range();
    if (m_markers->bothSet())
        range = QCPRange(std::min(*m_markers->time(TrendMarkers::A), *m_markers->time(TrendMarkers::B)),
                         std::max(*m_markers->time(TrendMarkers::A), *m_markers->time(TrendMarkers::B)));
    // With no reading inside the limits both bounds give the same index. That is reported here,
    // before a file is created, and csvExported still tells listeners that the attempt is over.
    if (!series || series->lowerBound(range.lower) >= series->upperBound(range.upper)) {
        MsgBox(this, m_markers->bothSet() ? QStringLiteral("两个标记之间没有数据，未生成CSV文件。")
                                          : QStringLiteral("当前可见的时间段内没有数据，未生成CSV文件。"));
        emit csvExported(QStringLiteral("没有数据"));
        return;
    }
    const QString failure = m_export->start(path, series, range.lower, range.upper);
    if (!failure.isEmpty()) {
        MsgBox(this, QStringLiteral("CSV文件未能生成 %1：%2").arg(QDir::toNativeSeparators(path), failure));
        emit csvExported(failure);
        return;
    }
    // The export may be over by the time start returns. Setting the busy state then would come
    // after the finished handler had cleared it, and the bar and the disabled buttons would stay.
    if (m_export->isExporting()) {
        setBusy(true);
        progress->setToolTip(QStringLiteral("正在导出CSV"));
    }
}

} // namespace trend
