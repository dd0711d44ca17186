#pragma once
// The page "趋势曲线": the eight temperatures as curves, live while they are
// read and from any log file, with the picture and the numbers for a report.
// Fed through addReading(); the window only places it and connects that.

#include <QDateTime>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <array>
#include <memory>
#include <optional>

#include "alarm/Alarm.h"
#include "app/CommonDialog.h"
#include "trend/CsvImport.h"
#include "trend/LogReader.h"

class QAction;
class QCheckBox;
class QComboBox;
class QCustomPlot;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace trend {

class CsvExport;
class CsvImportDialog;
class LimitsDialog;
class LogFollower;
class LogLoader;
class TrendCurve;
class TrendHover;
class TrendLimits;
class TrendMarkers;
class TrendNotes;
class TrendSeries;
class TrendZoom;

class TrendPage : public QWidget {
    Q_OBJECT
public:
    // Seven days at one reading a second.
    static constexpr qsizetype kLiveReadings = 600000;

    explicit TrendPage(QWidget *parent = nullptr);
    ~TrendPage() override;

    // Where the file dialogs start.
    void setDialogFolder(const QString &folder) { m_dialogFolder = folder; }
    // The program's data folder (datafolder::ForThisProgram()): the notes of
    // logs from elsewhere and the last CSV import choice are kept there.
    // Without one, neither is written anywhere.
    void setDataFolder(const QString &folder) { m_dataFolder = folder; }
    QString dataFolder() const { return m_dataFolder; }
    // The file that keeps the last CSV import choice.
    static QString CsvChoicePath(const QString &dataFolder);

    std::array<QCheckBox *, kChannels> chkChannel{};
    QPushButton *cmdOpenLog = nullptr;
    QPushButton *cmdLive = nullptr;
    QPushButton *cmdSavePicture = nullptr;
    QPushButton *cmdExportCsv = nullptr;
    // "报警限值": the limits table (LimitsDialog).
    QPushButton *cmdLimits = nullptr;
    // The temperature axis: automatic over everything, automatic over the
    // readings in view, or the limits typed in the two boxes.
    enum ValueAxis { ValueAxisAll = 0, ValueAxisVisible = 1, ValueAxisFixed = 2 };
    QComboBox *cboValueAxis = nullptr;
    QLineEdit *txtValueMin = nullptr;
    QLineEdit *txtValueMax = nullptr;
    // "最近": the span of time that follows the newest reading (everything,
    // a minute, ten, an hour, a day, or the minutes typed); "跟随" returns to
    // it after a zoom or pan by hand.
    enum Span { SpanAll = 0, SpanMinute, SpanTenMinutes, SpanHour, SpanDay, SpanCustom };
    QComboBox *cboSpan = nullptr;
    QSpinBox *spnSpanMinutes = nullptr;
    QPushButton *cmdFollow = nullptr;
    // The span followed, in seconds (0: everything).
    double followedSpan() const;
    QLabel *lblMarkers = nullptr;
    QPushButton *cmdClearMarkers = nullptr;
    QPushButton *cmdCopyStats = nullptr;
    QTableWidget *tblStats = nullptr;
    QLabel *lblStatus = nullptr;
    QProgressBar *progress = nullptr;
    QCustomPlot *plot = nullptr;

    static QColor ChannelColor(int channel);

    const TrendSeries &live() const { return *m_live; }
    // The readings on show: the live ones or the loaded log's.
    const TrendSeries *shown() const;
    bool showingLive() const { return m_showingLive; }
    bool isLoading() const;
    bool isExporting() const;
    TrendZoom *zoom() const { return m_zoom; }
    TrendHover *hover() const { return m_hover; }
    TrendMarkers *markers() const { return m_markers; }
    TrendNotes *notes() const { return m_notes; }
    TrendLimits *limitItem() const { return m_limitItem; }
    // The alarm limits drawn and counted (none: no limit).
    const alarms::ModuleLimits &limits() const { return m_limits; }
    void setLimits(const alarms::ModuleLimits &limits);
    // The dialogs open now (null when none is).
    LimitsDialog *limitsDialog() const;
    CsvImportDialog *csvImportDialog() const;
    TrendCurve *curve(int channel) const { return m_curves[channel]; }
    // The channel whose curve is drawn on top with the others faded (-1: none).
    int frontChannel() const { return m_front; }
    // A channel's legend entry (its check box) menu: "置于最前", "使用右侧纵轴".
    QAction *frontAction(int channel) const { return m_frontAction[channel]; }
    QAction *rightAxisAction(int channel) const { return m_rightAction[channel]; }
    // True while a loaded log is followed as it grows.
    bool isFollowing() const;
    // The marker table as text (tab between cells), as "复制统计" copies it.
    QString statsText() const;

    // Loads a log without asking for it, as "打开记录" does after the dialog.
    // A file that is not our log (another program's CSV) opens the import
    // dialog; one that cannot be read as text is refused with a message.
    void openLogFile(const QString &path);
    // Loads another program's CSV as `layout` reads it (what "导入" does).
    void importCsvFile(const QString &path, const CsvLayout &layout);
    // Writes what "导出CSV" / "保存图片" write, to the given path.
    void exportCsvTo(const QString &path);
    void savePictureTo(const QString &path);
    // Draws now what is pending (normally done at the next frame).
    void redraw();

public slots:
    // One temperature read outcome; a channel without value gets a gap.
    void addReading(const QDateTime &when, const std::array<std::optional<double>, 8> &celsius);

signals:
    // A load ended: the chart shows the log, or the failure was reported.
    void logLoaded();
    // An export ended (empty failure: written).
    void csvExported(const QString &failure);

protected:
    void showEvent(QShowEvent *event) override;
    // A log file dropped on the page is opened as "打开记录" opens it.
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void cmdOpenLog_Click();
    void cmdLive_Click();
    void cmdSavePicture_Click();
    void cmdExportCsv_Click();
    void cmdLimits_Click();
    void onLoaded();
    void askCsvLayout(const QString &path, const QByteArray &head, bool headIsWholeFile);
    void display(const std::shared_ptr<TrendSeries> &series);
    void requestRedraw();
    void updateStatus();
    void updateFollowing();
    void bringForward(int channel); // -1: none
    void setRightAxis(int channel, bool on);
    void updateStats();
    void setBusy(bool busy);
    void applyValueLimits();
    void setFixedValues(double lower, double upper);
    void rereadLog();
    void onLogGrew(const std::vector<Reading> &readings, const LogCounts &counts);
    std::optional<double> snapToReading(double time, int step) const;
    QString loadedSummary() const;

    std::shared_ptr<TrendSeries> m_live;
    std::shared_ptr<TrendSeries> m_loaded;
    bool m_showingLive = true;
    QString m_loadedPath;
    bool m_loadedCsv = false; // the log shown is an imported CSV
    LogCounts m_loadedCounts;
    bool m_rereading = false; // the followed log is read again after a truncation
    std::array<TrendCurve *, kChannels> m_curves{};
    std::optional<std::pair<double, double>> m_fixedValues;
    TrendMarkers *m_markers = nullptr;
    TrendNotes *m_notes = nullptr;
    LogFollower *m_follower = nullptr;
    CommonDialog m_dialog{this};
    QString m_dialogFolder;
    QString m_dataFolder;
    TrendLimits *m_limitItem = nullptr;
    alarms::ModuleLimits m_limits{};
    QPointer<LimitsDialog> m_limitsDialog;
    QPointer<CsvImportDialog> m_csvDialog;
    LogLoader *m_loader = nullptr;
    CsvExport *m_export = nullptr;
    TrendZoom *m_zoom = nullptr;
    TrendHover *m_hover = nullptr;
    QTimer m_frame;
    bool m_dirty = false;
    // The readings or the curves shown changed since the temperature axis was fitted.
    bool m_valuesStale = true;
    int m_front = -1; // the channel drawn on top, the others faded
    std::array<QAction *, kChannels> m_frontAction{};
    std::array<QAction *, kChannels> m_rightAction{};
    bool m_inRedraw = false;
};

} // namespace trend
