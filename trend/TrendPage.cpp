#include "trend/TrendPage.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPdfWriter>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QVBoxLayout>
#include <cmath>
#include <qcustomplot.h>

#include "app/Messages.h"
#include "trend/CsvExport.h"
#include "trend/LogLoader.h"
#include "trend/TrendHover.h"
#include "trend/TrendSeries.h"
#include "trend/TrendZoom.h"

namespace trend {

namespace {

QString TimeText(double secs)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(std::floor(secs * 1000.0))).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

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

QColor TrendPage::ChannelColor(int channel)
{
    static const QColor colors[kChannels] = {QColor(0x1f, 0x77, 0xb4), QColor(0xff, 0x7f, 0x0e), QColor(0x2c, 0xa0, 0x2c),
                                             QColor(0xd6, 0x27, 0x28), QColor(0x94, 0x67, 0xbd), QColor(0x8c, 0x56, 0x4b),
                                             QColor(0xe3, 0x77, 0xc2), QColor(0x17, 0xbe, 0xcf)};
    return colors[channel];
}

TrendPage::TrendPage(QWidget *parent)
    : QWidget(parent), m_live(std::make_shared<TrendSeries>(kLiveReadings))
{
    setObjectName(QStringLiteral("TrendPage"));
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
    const auto button = [this, controls](const char *name, const QString &caption, const QString &description) {
        auto *b = new QPushButton(caption, this);
        b->setObjectName(QString::fromLatin1(name));
        b->setAccessibleName(caption);
        b->setAccessibleDescription(description);
        controls->addWidget(b);
        return b;
    };
    cmdOpenLog = button("cmdOpenLog", QStringLiteral("打开记录"), QStringLiteral("选择一个记录文件并显示其曲线"));
    cmdLive = button("cmdLive", QStringLiteral("实时"), QStringLiteral("回到实时曲线"));
    cmdSavePicture = button("cmdSavePicture", QStringLiteral("保存图片"), QStringLiteral("将当前图表保存为PNG或PDF"));
    cmdExportCsv = button("cmdExportCsv", QStringLiteral("导出CSV"), QStringLiteral("将可见时间段的数据导出为CSV文件"));
    column->addLayout(controls);

    plot = new QCustomPlot(this);
    plot->setObjectName(QStringLiteral("plot"));
    plot->setAccessibleName(QStringLiteral("温度趋势图"));
    plot->setNoAntialiasingOnDrag(true);
    plot->setPlottingHint(QCP::phFastPolylines, true);
    auto ticker = QSharedPointer<QCPAxisTickerDateTime>::create();
    ticker->setDateTimeFormat(QStringLiteral("HH:mm:ss"));
    plot->xAxis->setTicker(ticker);
    plot->xAxis->setLabel(QStringLiteral("时间"));
    plot->yAxis->setLabel(QStringLiteral("温度（℃）"));
    plot->yAxis->setRange(0, 100);
    const double now = QDateTime::currentMSecsSinceEpoch() / 1000.0;
    plot->xAxis->setRange(now - 60, now);
    for (int c = 0; c < kChannels; ++c) {
        QCPGraph *graph = plot->addGraph();
        graph->setName(QStringLiteral("通道%1").arg(c + 1));
        // One pixel wide without antialiasing: the raster engine's fast line
        // path, which keeps a redraw of a million points per curve short.
        graph->setPen(QPen(ChannelColor(c), 1));
        graph->setAntialiased(false);
        graph->setAdaptiveSampling(true);
        graph->setData(m_live->curve(c));
    }
    column->addWidget(plot, 1);

    auto *statusRow = new QHBoxLayout;
    lblStatus = new QLabel(this);
    lblStatus->setObjectName(QStringLiteral("lblStatus"));
    lblStatus->setAccessibleName(QStringLiteral("趋势状态"));
    lblStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);
    statusRow->addWidget(lblStatus, 1);
    progress = new QProgressBar(this);
    progress->setObjectName(QStringLiteral("progress"));
    progress->setAccessibleName(QStringLiteral("读取进度"));
    progress->setRange(0, 100);
    progress->setMaximumWidth(200);
    progress->hide();
    statusRow->addWidget(progress);
    column->addLayout(statusRow);

    m_zoom = new TrendZoom(plot);
    m_hover = new TrendHover(plot, [this] { return shown(); });
    m_loader = new LogLoader(this);
    m_export = new CsvExport(this);

    // Drawing is held to the screen's frame rate, and only while shown.
    const QScreen *screen = QGuiApplication::primaryScreen();
    const double rate = screen && screen->refreshRate() > 1 ? screen->refreshRate() : 60.0;
    m_frame.setSingleShot(true);
    m_frame.setInterval(std::clamp(int(1000.0 / rate), 8, 50));
    connect(&m_frame, &QTimer::timeout, this, &TrendPage::redraw);

    for (int c = 0; c < kChannels; ++c)
        connect(chkChannel[c], &QCheckBox::toggled, this, [this, c](bool on) {
            plot->graph(c)->setVisible(on);
            requestRedraw();
        });
    connect(cmdOpenLog, &QPushButton::clicked, this, &TrendPage::cmdOpenLog_Click);
    connect(cmdLive, &QPushButton::clicked, this, &TrendPage::cmdLive_Click);
    connect(cmdSavePicture, &QPushButton::clicked, this, &TrendPage::cmdSavePicture_Click);
    connect(cmdExportCsv, &QPushButton::clicked, this, &TrendPage::cmdExportCsv_Click);
    connect(m_zoom, &TrendZoom::showAllRequested, this, &TrendPage::requestRedraw);
    // A zoom or pan refits the temperature axis to what is in view.
    connect(plot->xAxis, qOverload<const QCPRange &>(&QCPAxis::rangeChanged), this, [this] {
        if (!m_inRedraw)
            requestRedraw();
    });
    connect(m_loader, &LogLoader::progress, progress, &QProgressBar::setValue);
    connect(m_loader, &LogLoader::finished, this, &TrendPage::onLoaded);
    connect(m_export, &CsvExport::progress, progress, &QProgressBar::setValue);
    connect(m_export, &CsvExport::finished, this, [this](const QString &failure) {
        setBusy(false);
        if (!failure.isEmpty())
            MsgBox(this, QStringLiteral("CSV文件未能生成：%1").arg(failure));
        emit csvExported(failure);
    });
    updateStatus();
}

TrendPage::~TrendPage() = default;

const TrendSeries *TrendPage::shown() const { return m_showingLive ? m_live.get() : m_loaded.get(); }

bool TrendPage::isLoading() const { return m_loader->isLoading(); }

bool TrendPage::isExporting() const { return m_export->isExporting(); }

void TrendPage::addReading(const QDateTime &when, const std::array<std::optional<double>, 8> &celsius)
{
    std::array<double, kChannels> values;
    for (int c = 0; c < kChannels; ++c)
        values[c] = celsius[c] ? double(float(*celsius[c])) : std::nan("");
    m_live->append(when.toMSecsSinceEpoch() / 1000.0, values);
    if (m_showingLive)
        requestRedraw();
}

void TrendPage::requestRedraw()
{
    m_dirty = true;
    if (isVisible() && !m_frame.isActive())
        m_frame.start();
}

void TrendPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_dirty)
        requestRedraw();
}

void TrendPage::redraw()
{
    if (!isVisible())
        return;
    m_dirty = false;
    m_inRedraw = true;
    const TrendSeries *series = shown();
    if (m_zoom->following() && series && !series->isEmpty()) {
        double first = series->time(0), last = series->time(series->size() - 1);
        if (last - first < 60) {
            // Too few readings for a span of their own: the last minute.
            first = last - 60;
        }
        plot->xAxis->setRange(first, last + (last - first) * 0.01);
    }
    const QCPRange keys = plot->xAxis->range();
    auto ticker = plot->xAxis->ticker().dynamicCast<QCPAxisTickerDateTime>();
    if (ticker)
        ticker->setDateTimeFormat(keys.size() > 2 * 86400 ? QStringLiteral("MM-dd\nHH:mm")
                                                          : QStringLiteral("HH:mm:ss\nMM-dd"));
    // The temperature axis fits the visible curves in view; with every
    // reading in view the series knows the answer without a look at each.
    const bool everything = series && !series->isEmpty() && keys.lower <= series->time(0)
        && keys.upper >= series->time(series->size() - 1);
    QCPRange values;
    bool any = false;
    for (int c = 0; c < kChannels; ++c) {
        QCPGraph *graph = plot->graph(c);
        if (!graph->visible())
            continue;
        bool found = false;
        QCPRange r;
        if (everything) {
            const std::optional<QCPRange> known = series->valueRange(c);
            found = known.has_value();
            r = known.value_or(QCPRange());
        } else {
            r = graph->getValueRange(found, QCP::sdBoth, keys);
        }
        if (!found || std::isnan(r.lower) || std::isnan(r.upper))
            continue;
        values = any ? QCPRange(std::min(values.lower, r.lower), std::max(values.upper, r.upper)) : r;
        any = true;
    }
    if (any) {
        const double margin = std::max(0.5, values.size() * 0.05);
        plot->yAxis->setRange(values.lower - margin, values.upper + margin);
    }
    m_inRedraw = false;
    updateStatus();
    plot->replot();
}

void TrendPage::updateStatus()
{
    if (isLoading())
        return;
    if (m_showingLive)
        lblStatus->setText(QStringLiteral("实时曲线：%1 次读数，%2").arg(m_live->size()).arg(SpanText(*m_live)));
    else
        lblStatus->setText(m_loadedSummary);
}

void TrendPage::display(const TrendSeries *series)
{
    for (int c = 0; c < kChannels; ++c)
        plot->graph(c)->setData(series->curve(c));
    m_hover->hide();
    m_zoom->showAll();
}

void TrendPage::setBusy(bool busy)
{
    cmdOpenLog->setEnabled(!busy);
    cmdExportCsv->setEnabled(!busy);
    progress->setValue(0);
    progress->setVisible(busy);
}

void TrendPage::cmdOpenLog_Click()
{
    m_dialog.DialogTitle = QStringLiteral("打开记录");
    m_dialog.Filter = QStringLiteral("记录文件 (*.txt)|*.txt|所有文件（*）|*.*");
    m_dialog.InitDir = m_dialogFolder;
    m_dialog.Flags = dialog_flags::FileMustExist | dialog_flags::PathMustExist | dialog_flags::NoChangeDir
        | dialog_flags::HideReadOnly;
    if (!m_dialog.ShowOpen())
        return;
    openLogFile(m_dialog.FileName);
}

void TrendPage::openLogFile(const QString &path)
{
    if (isLoading() || isExporting())
        return;
    const QString failure = m_loader->start(path);
    if (!failure.isEmpty()) {
        MsgBox(this, QStringLiteral("无法打开记录 %1：%2").arg(QDir::toNativeSeparators(path), failure));
        emit logLoaded();
        return;
    }
    setBusy(true);
    progress->setToolTip(QStringLiteral("正在读取记录"));
    lblStatus->setText(QStringLiteral("正在读取记录 %1 …").arg(QDir::toNativeSeparators(path)));
}

void TrendPage::onLoaded()
{
    setBusy(false);
    const QString path = QDir::toNativeSeparators(m_loader->path());
    LoadedLog log = m_loader->take();
    if (!log.failure.isEmpty())
        MsgBox(this, QStringLiteral("记录 %1 未能完整读取：%2").arg(path, log.failure));
    if (log.counts.read == 0 && !log.failure.isEmpty()) {
        updateStatus();
        emit logLoaded();
        return;
    }
    auto loaded = std::make_shared<TrendSeries>();
    loaded->assign(std::move(log.curves), log.ranges);
    m_loaded = std::move(loaded);
    m_loadedPath = path;
    m_loadedSummary = QStringLiteral("记录 %1：读取 %2 行，跳过 %3 行，%4")
                          .arg(QFileInfo(path).fileName())
                          .arg(log.counts.read)
                          .arg(log.counts.skipped)
                          .arg(SpanText(*m_loaded));
    lblStatus->setToolTip(path);
    m_showingLive = false;
    display(m_loaded.get());
    redraw();
    emit logLoaded();
}

void TrendPage::cmdLive_Click()
{
    m_showingLive = true;
    lblStatus->setToolTip(QString());
    display(m_live.get());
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
    if (!path.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive) && !path.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive)) {
        // The dialog asked about the name as typed; the file written is this one.
        path += QStringLiteral(".png");
        if (QFileInfo::exists(path) && !dialogProvider().confirmOverwrite(this, path))
            return;
    }
    savePictureTo(path);
}

void TrendPage::savePictureTo(const QString &path)
{
    if (m_dirty)
        redraw();
    const QFileInfo info(path);
    QString failure;
    QSaveFile file(path);
    if (info.isDir())
        failure = QStringLiteral("该路径是一个文件夹");
    else if (!info.absoluteDir().exists())
        failure = QStringLiteral("文件夹 %1 不存在").arg(QDir::toNativeSeparators(info.absolutePath()));
    else if (!file.open(QIODevice::WriteOnly))
        failure = QStringLiteral("无法打开文件（%1）").arg(file.errorString());
    if (failure.isEmpty()) {
        const int w = plot->width(), h = plot->height();
        bool written = false;
        if (path.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive)) {
            // One page the chart's size, one point per pixel.
            QPdfWriter writer(&file);
            writer.setResolution(72);
            writer.setPageSize(QPageSize(QSizeF(w, h), QPageSize::Point));
            writer.setPageMargins(QMarginsF(0, 0, 0, 0));
            writer.setTitle(QStringLiteral("温度趋势"));
            QCPPainter painter;
            if (painter.begin(&writer)) {
                plot->toPainter(&painter, w, h);
                written = painter.end();
            }
        } else {
            written = plot->toPixmap(w, h).save(&file, "PNG");
        }
        if (!written)
            failure = QStringLiteral("写入失败（%1）").arg(file.errorString());
        else if (!file.commit())
            failure = QStringLiteral("写入失败，磁盘可能已满（%1）").arg(file.errorString());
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
    m_dialog.DefaultExt.clear();
    if (!chosen)
        return;
    exportCsvTo(m_dialog.FileName);
}

void TrendPage::exportCsvTo(const QString &path)
{
    if (isLoading() || isExporting())
        return;
    if (m_dirty)
        redraw();
    std::shared_ptr<TrendSeries> series = m_showingLive ? m_live : m_loaded;
    const QCPRange range = plot->xAxis->range();
    if (!series || series->lowerBound(range.lower) >= series->upperBound(range.upper)) {
        MsgBox(this, QStringLiteral("当前可见的时间段内没有数据，未生成CSV文件。"));
        emit csvExported(QStringLiteral("没有数据"));
        return;
    }
    const QString failure = m_export->start(path, series, range.lower, range.upper);
    if (!failure.isEmpty()) {
        MsgBox(this, QStringLiteral("CSV文件未能生成 %1：%2").arg(QDir::toNativeSeparators(path), failure));
        emit csvExported(failure);
        return;
    }
    if (m_export->isExporting()) {
        setBusy(true);
        progress->setToolTip(QStringLiteral("正在导出CSV"));
    }
}

} // namespace trend
