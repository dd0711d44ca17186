// The trend page with large data:
//   1. a generated log of 10 MB and of 100 MB (one reading a second, as the
//      logging writes it in the current locale): time from "打开记录" until
//      the curves are drawn, the longest stall of the window's event loop
//      meanwhile (and how much of it the window thread spent on a core and
//      waiting for one), and the peak memory growth against the file's size;
//   2. redrawing that log on a chart of 1000 x 328 px (the page sized for
//      it): everything in view, zoomed by wheel steps to an hour, panned, and
//      dragged with the mouse (median and longest of each);
//   3. the live history at 600 000 readings: memory held, and the cost of
//      one reading while the page is hidden;
//   4. the same readings as another program's CSV of the same size (';',
//      decimal comma, "dd.MM.yyyy HH:mm:ss", as a spreadsheet writes it):
//      the layout guessed from its first bytes, and the file read into
//      curves alone, beside the log's figure of 1;
//   5. with --dialog-close (and nothing else): the file dialog CommonDialog
//      shows (Qt's own, as offscreen) over a folder of 200 and of 20 000
//      files, accepted: how long the window thread is held from the
//      acceptance until the dialog with its file system model is gone;
//      and a log chosen on the trend page in that dialog, over the same
//      folders, as the dialog was (made and destroyed for each choice) and as
//      it is (one per window, kept): from the click on "打开" to the drawn
//      curves, how soon the window answered first, its longest stall
//      meanwhile, and its longest stall in the second after.
// Usage: bench_trend [--sizes=10,100] [--live=600000] [--redraws=10] [--log=FILE] [--dialog-close [--look=1000]]
//        (prints figures only; --redraws: how often everything in view is redrawn,
//        more for a profiler; --log: this log, made of the first size if it does not
//        exist, and kept; --look: how long the operator looks at the dialog before
//        choosing, in ms; the log chosen in it is of the first size)

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <functional>
#include <cstdio>
#include <ctime>
#include <qcustomplot.h>

#include "acquisition/LogFile.h"
#include "app/CommonDialog.h"
#include "bench/BenchSupport.h"
#include "trend/LogLoader.h"
#include "trend/TrendPage.h"
#include "trend/TrendSeries.h"
#include "trend/TrendZoom.h"

namespace {

// Makes VmHWM start again from the current resident size (Linux 4.0 on).
bool ResetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

// A log of at least `bytes` bytes written as the logging writes it: all
// eight channels, channel 5 open now and then, and now and then a line
// without values (no reply).
QString WriteLog(const QString &path, qint64 bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    const QLocale locale;
    QDateTime t(QDate(2024, 3, 1), QTime(0, 0));
    QByteArray block;
    qint64 written = 0;
    for (qint64 i = 0; written + block.size() < bytes; ++i) {
        QString output;
        if (i % 997 != 0)
            for (int c = 0; c < 8; ++c) {
                if (c == 4 && (i / 3600) % 5 == 0)
                    continue;
                const double v = 20.0 + 5 * c + 3 * std::sin((i + 400 * c) / 1800.0) + (i * 7919 % 11) * 0.1;
                output += QStringLiteral("%1#:%2 ").arg(c + 1).arg(locale.toString(v, 'f', 1));
            }
        block += logfile::LogLine(logfile::TimeStamp(t, locale), output).toUtf8();
        t = t.addSecs(1);
        if (block.size() > (1 << 20)) {
            written += file.write(block);
            block.clear();
        }
    }
    written += file.write(block);
    return path;
}

// The readings WriteLog writes, as a spreadsheet's CSV of at least `bytes`.
QString WriteCsv(const QString &path, qint64 bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    QDateTime t(QDate(2024, 3, 1), QTime(0, 0));
    QByteArray block("\xEF\xBB\xBFZeit;K1;K2;K3;K4;K5;K6;K7;K8\r\n");
    qint64 written = 0;
    for (qint64 i = 0; written + block.size() < bytes; ++i) {
        block += t.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")).toLatin1();
        for (int c = 0; c < 8; ++c) {
            block += ';';
            if (i % 997 == 0 || (c == 4 && (i / 3600) % 5 == 0))
                continue;
            const double v = 20.0 + 5 * c + 3 * std::sin((i + 400 * c) / 1800.0) + (i * 7919 % 11) * 0.1;
            block += QByteArray::number(v, 'f', 1).replace('.', ',');
        }
        block += "\r\n";
        t = t.addSecs(1);
        if (block.size() > (1 << 20)) {
            written += file.write(block);
            block.clear();
        }
    }
    written += file.write(block);
    return path;
}

void DialogCloseFigures(const QString &folder, int files)
{
    const QString dir = QDir(folder).filePath(QStringLiteral("many-%1").arg(files));
    QDir().mkpath(dir);
    for (int i = 0; i < files; ++i) {
        QFile f(QDir(dir).filePath(QStringLiteral("log-%1.txt").arg(i, 5, 10, QLatin1Char('0'))));
        if (!f.open(QIODevice::WriteOnly))
            return;
    }
    for (int round = 0; round < 3; ++round) {
        // The dialog CommonDialog's real provider makes, shown without its
        // own event loop here so that the bench can accept it.
        QElapsedTimer clock;
        double acceptMs = 0;
        {
            QFileDialog dialog(nullptr, QStringLiteral("打开记录"), dir,
                               QtFilter(QStringLiteral("记录文件 (*.txt)|*.txt|所有文件（*）|*.*")));
            dialog.setAcceptMode(QFileDialog::AcceptOpen);
            dialog.setFileMode(QFileDialog::ExistingFile);
            dialog.setOption(QFileDialog::DontConfirmOverwrite);
            dialog.open();
            // Listed for a while, as an operator looks before choosing.
            QEventLoop look;
            QTimer::singleShot(round == 0 ? 1000 : 100, &look, &QEventLoop::quit);
            look.exec();
            dialog.selectFile(QDir(dir).filePath(QStringLiteral("log-00042.txt")));
            clock.start();
            static_cast<QDialog &>(dialog).accept(); // as its "打开" button does
            acceptMs = clock.nsecsElapsed() / 1e6;
        } // destroyed, with its file system model, as when ask() returns
        const double heldMs = clock.nsecsElapsed() / 1e6;
        std::printf("real file dialog over %d files, accepted after %d ms: accept %.1f ms, accept and close %.1f ms "
                    "(the window thread held)\n",
                    files, round == 0 ? 1000 : 100, acceptMs, heldMs);
    }
}

// Every figure is drawn on a chart of this size, whatever rows the page puts
// around it: a row that needs more width or height than before would
// otherwise change the number of pixels drawn, and with it the figures.
const QSize kChart(1000, 328);

// Shows the page sized so that its chart is kChart (as near as the page's
// rows allow; the size reached is printed with the figures).
void ShowWithChart(trend::TrendPage &page)
{
    page.resize(1000, 440);
    page.show();
    QApplication::processEvents();
    page.resize(page.size() + kChart - page.plot->size());
    QApplication::processEvents();
}

// The file dialog as it was: made for each question and destroyed with its
// file system model when the answer is taken.
class DialogMadeEachTime : public DialogProvider {
public:
    std::optional<QString> ask(QWidget *parent, const DialogRequest &request) override
    {
        QFileDialog dialog(parent, request.title, request.initDir, QtFilter(request.filter));
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        return dialog.selectedFiles().constFirst();
    }
    bool confirmOverwrite(QWidget *, const QString &) override { return true; }
};

// Chooses `path` in the next file dialog shown, `lookMs` after it appeared,
// as a click on its "打开" button does, and calls `chosen` just before.
class Chooser : public QObject {
public:
    Chooser(QString path, int lookMs, std::function<void()> chosen)
        : m_path(std::move(path)), m_lookMs(lookMs), m_chosen(std::move(chosen))
    {
        m_poll.setInterval(10);
        connect(&m_poll, &QTimer::timeout, this, [this] {
            QFileDialog *dialog = nullptr;
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *d = qobject_cast<QFileDialog *>(w); d && d->isVisible())
                    dialog = d;
            if (!dialog)
                return;
            if (!m_shown.isValid())
                m_shown.start();
            if (m_shown.elapsed() < m_lookMs)
                return;
            m_poll.stop();
            // Typed into the name box, as the operator does (selectFile
            // leaves the box alone while it has the focus).
            dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(m_path);
            m_chosen();
            static_cast<QDialog *>(dialog)->accept();
            if (dialog->isVisible())
                std::printf("the dialog did not take %s\n", qPrintable(m_path));
        });
        m_poll.start();
    }

private:
    QString m_path;
    int m_lookMs;
    std::function<void()> m_chosen;
    QTimer m_poll;
    QElapsedTimer m_shown;
};

void ChosenLogFigures(const QString &folder, int files, int megabytes, int lookMs)
{
    const QString dir = QDir(folder).filePath(QStringLiteral("many-%1").arg(files));
    const QString path = QDir(dir).filePath(QStringLiteral("log-%1MB.txt").arg(megabytes));
    if (!QFileInfo::exists(path) && WriteLog(path, qint64(megabytes) << 20).isEmpty())
        return;
    DialogMadeEachTime madeEachTime;
    for (const bool kept : {false, true}) {
        trend::TrendPage page;
        page.setDialogFolder(dir);
        ShowWithChart(page);
        setDialogProvider(kept ? nullptr : &madeEachTime);
        for (int round = 0; round < 2; ++round) {
            // A 5 ms beat from the click on "打开" on: the first beat is when
            // the window first answered, the longest gap its longest stall.
            QElapsedTimer clock, beat;
            qint64 longestGap = 0, firstAnswer = -1, afterGap = 0;
            bool drawn = false;
            QTimer heart;
            heart.setInterval(5);
            QObject::connect(&heart, &QTimer::timeout, [&] {
                const qint64 gap = beat.restart();
                if (firstAnswer < 0)
                    firstAnswer = gap;
                qint64 &worst = drawn ? afterGap : longestGap;
                worst = std::max(worst, gap);
            });
            Chooser chooser(path, lookMs, [&] {
                clock.start();
                beat.start();
                heart.start();
            });
            QEventLoop loop;
            QObject::connect(&page, &trend::TrendPage::logLoaded, &loop, &QEventLoop::quit, Qt::QueuedConnection);
            QTimer::singleShot(0, &page, [&page] { page.cmdOpenLog->click(); });
            loop.exec();
            page.plot->repaint();
            const double drawnMs = clock.nsecsElapsed() / 1e6;
            longestGap = std::max(longestGap, beat.restart());
            drawn = true;
            // The second after the drawn curves: whatever was put off lands here.
            QEventLoop after;
            QTimer::singleShot(1000, &after, &QEventLoop::quit);
            after.exec();
            afterGap = std::max(afterGap, beat.elapsed());
            heart.stop();
            std::printf("log %d MB chosen in the file dialog over %d files (%s, %s): click on 打开 to drawn curves "
                        "%.0f ms; window first answered after %lld ms, longest window stall %lld ms; "
                        "longest stall in the second after %lld ms\n",
                        megabytes, files, kept ? "kept per window" : "made and destroyed each time",
                        round == 0 ? "first choice" : "second choice", drawnMs, firstAnswer, longestGap, afterGap);
            QObject::disconnect(&page, &trend::TrendPage::logLoaded, &loop, nullptr);
        }
        setDialogProvider(nullptr);
    }
}

void CsvFigures(const QString &folder, int megabytes)
{
    const QString path = WriteCsv(QDir(folder).filePath(QStringLiteral("export-%1MB.csv").arg(megabytes)),
                                  qint64(megabytes) << 20);
    QElapsedTimer clock;
    clock.start();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const trend::CsvPreview preview = trend::PreviewCsv(file.read(trend::kHeadBytes), false);
    const double guessMs = clock.nsecsElapsed() / 1e6;
    clock.restart();
    const trend::LoadedLog log = trend::LoadLog(path, QLocale(), {}, trend::LoadWorkers(), &preview.layout);
    std::printf("csv %d MB: layout guessed in %.1f ms (%s); read into curves alone in %.0f ms (%lld lines read, %lld skipped)\n",
                megabytes, guessMs, preview.problem.isEmpty() ? "readable" : qPrintable(preview.problem),
                clock.nsecsElapsed() / 1e6, log.counts.read, log.counts.skipped);
    QFile::remove(path);
}

struct Spread {
    double median = 0;
    double longest = 0;
};

Spread Of(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.back()};
}

// This thread's time on a core and its time waiting in the run queue for
// one (/proc/thread-self/schedstat), in ms: what a stall of the window
// thread was made of.
std::pair<double, double> ThreadSchedMs()
{
    QFile f(QStringLiteral("/proc/thread-self/schedstat"));
    if (!f.open(QIODevice::ReadOnly))
        return {0, 0};
    const QList<QByteArray> parts = f.readAll().simplified().split(' ');
    if (parts.size() < 2)
        return {0, 0};
    return {parts[0].toDouble() / 1e6, parts[1].toDouble() / 1e6};
}

double ThreadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The file dialog answered with one path, as the operator chooses it.
class Answer : public DialogProvider {
public:
    explicit Answer(QString path) : m_path(std::move(path)) {}
    std::optional<QString> ask(QWidget *, const DialogRequest &) override { return m_path; }
    bool confirmOverwrite(QWidget *, const QString &) override { return true; }

private:
    QString m_path;
};

// CPU time of the window thread for each redraw, beside the wall time: on a
// machine shared with others the wall time includes waiting for a core.
std::vector<double> cpuMs;
int fullRedraws = 10;

double RedrawMs(trend::TrendPage &page)
{
    QElapsedTimer clock;
    const double cpu = ThreadCpuMs();
    clock.start();
    page.redraw();
    page.plot->repaint();
    cpuMs.push_back(ThreadCpuMs() - cpu);
    return clock.nsecsElapsed() / 1e6;
}

void LogFigures(const QString &given, const QString &folder, int megabytes)
{
    const QString path = !given.isEmpty() && QFileInfo::exists(given)
        ? given
        : WriteLog(given.isEmpty() ? QDir(folder).filePath(QStringLiteral("log-%1MB.txt").arg(megabytes)) : given,
                   qint64(megabytes) << 20);
    const qint64 size = QFileInfo(path).size();
    megabytes = int(size >> 20);
    {
        // The reader alone, on this thread with the page's parsing threads:
        // how much of the load is parsing.
        QElapsedTimer clock;
        clock.start();
        const trend::LoadedLog log = trend::LoadLog(path, QLocale(), {}, trend::LoadWorkers());
        std::printf("log %d MB: read into curves alone in %.0f ms (%lld lines read, %lld skipped)\n", megabytes,
                    clock.nsecsElapsed() / 1e6, log.counts.read, log.counts.skipped);
    }
    trend::TrendPage page;
    ShowWithChart(page);

    // A 5 ms beat measures how long the window thread was held at a time,
    // from the click on "打开记录" (the dialog answered at once) on.
    QElapsedTimer beat;
    qint64 longestGap = 0, longestEnded = 0, firstSecondGap = 0;
    // Of the longest stall: the window thread's time on a core, and waiting for one.
    std::pair<double, double> sched = ThreadSchedMs(), longestSched{0, 0};
    QElapsedTimer clock;
    QTimer heart;
    heart.setInterval(5);
    const auto gapEnded = [&](qint64 gap) {
        const std::pair<double, double> now = ThreadSchedMs();
        if (gap > longestGap) {
            longestGap = gap;
            longestEnded = clock.elapsed();
            longestSched = {now.first - sched.first, now.second - sched.second};
        }
        if (clock.elapsed() <= 1000)
            firstSecondGap = std::max(firstSecondGap, gap);
        sched = now;
    };
    QObject::connect(&heart, &QTimer::timeout, [&] { gapEnded(beat.restart()); });
    QEventLoop loop;
    QObject::connect(&page, &trend::TrendPage::logLoaded, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    Answer answer(path);
    setDialogProvider(&answer);
    ResetPeak();
    const long before = bench::StatusKb("VmRSS:");
    const double clickCpu = ThreadCpuMs();
    clock.start();
    beat.start();
    heart.start();
    page.cmdOpenLog->click();
    const double clickMs = clock.nsecsElapsed() / 1e6, clickCpuMs = ThreadCpuMs() - clickCpu;
    loop.exec();
    // The curves are on screen once the queued paint has run.
    page.plot->repaint();
    const double loadMs = clock.nsecsElapsed() / 1e6;
    gapEnded(beat.elapsed());
    heart.stop();
    setDialogProvider(nullptr);
    const long peak = bench::StatusKb("VmHWM:");
    const qsizetype readings = page.shown()->size();
    std::printf("status: %s\n", qPrintable(page.lblStatus->text()));
    std::printf("log %d MB (%lld bytes, %lld readings): loaded and drawn in %.0f ms; longest window stall %lld ms "
                "(ended at %lld ms; %.0f ms of it on a core, %.0f ms waiting for one); peak memory +%.0f MB (%.2f x the file)\n",
                megabytes, size, qint64(readings), loadMs, longestGap, longestEnded, longestSched.first,
                longestSched.second, (peak - before) / 1024.0,
                (peak - before) * 1024.0 / double(size));
    std::printf("  the click itself held the window %.1f ms (%.1f ms CPU); longest stall in the first second %lld ms\n",
                clickMs, clickCpuMs, firstSecondGap);
    std::printf("  chart drawn on: %d x %d px (the page %d x %d)\n", page.plot->width(), page.plot->height(), page.width(),
                page.height());

    cpuMs.clear();
    std::vector<double> all, zoom, pan;
    for (int i = 0; i < fullRedraws; ++i)
        all.push_back(RedrawMs(page));
    QCPAxis *x = page.plot->xAxis;
    // Wheel steps of the page's own factor around the middle, down to an hour.
    while (x->range().size() > 3600) {
        const QCPRange r = x->range();
        const double c = r.center(), half = r.size() * 0.85 / 2;
        page.zoom()->showRange(QCPRange(c - half, c + half));
        zoom.push_back(RedrawMs(page));
    }
    for (int i = 0; i < 20; ++i) {
        const QCPRange r = x->range();
        page.zoom()->showRange(QCPRange(r.lower - r.size() * 0.1, r.upper - r.size() * 0.1));
        pan.push_back(RedrawMs(page));
    }
    // Dragged by the mouse as the operator pans: a press, 20 moves of 20 px
    // each drawn, the release.
    std::vector<double> drag;
    {
        QWidget *w = page.plot;
        QPointF at = page.plot->axisRect()->rect().center();
        const auto send = [w, &at](QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons) {
            QMouseEvent e(type, at, w->mapToGlobal(at), button, buttons, Qt::NoModifier);
            QApplication::sendEvent(w, &e);
        };
        send(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
        for (int i = 0; i < 20; ++i) {
            at.rx() -= 20;
            send(QEvent::MouseMove, Qt::NoButton, Qt::LeftButton);
            drag.push_back(RedrawMs(page));
        }
        send(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);
        drag.push_back(RedrawMs(page));
    }
    const Spread a = Of(all), z = Of(zoom), p = Of(pan), d = Of(drag);
    const auto cpuOf = [](std::size_t from, std::size_t count) {
        return Of(std::vector<double>(cpuMs.begin() + qsizetype(from), cpuMs.begin() + qsizetype(from + count)));
    };
    const Spread ac = cpuOf(0, all.size()), zc = cpuOf(all.size(), zoom.size()),
                 pc = cpuOf(all.size() + zoom.size(), pan.size());
    std::printf("  redraw, everything in view (%lld points per curve): median %.1f ms, longest %.1f ms "
                "(CPU median %.1f ms, longest %.1f ms)\n",
                qint64(readings), a.median, a.longest, ac.median, ac.longest);
    std::printf("  redraw while zooming to an hour (%zu wheel steps): median %.1f ms, longest %.1f ms "
                "(CPU median %.1f ms, longest %.1f ms)\n",
                zoom.size(), z.median, z.longest, zc.median, zc.longest);
    std::printf("  redraw while panning an hour: median %.1f ms, longest %.1f ms (CPU median %.1f ms, longest %.1f ms)\n",
                p.median, p.longest, pc.median, pc.longest);
    const Spread dc = cpuOf(all.size() + zoom.size() + pan.size(), drag.size());
    std::printf("  redraw while dragging (20 steps of 20 px and the release): median %.1f ms, longest %.1f ms "
                "(CPU median %.1f ms, longest %.1f ms)\n",
                d.median, d.longest, dc.median, dc.longest);
    cpuMs.clear();
    std::fflush(stdout);
    if (given.isEmpty())
        QFile::remove(path);
}

void LiveFigures(qsizetype readings)
{
    trend::TrendPage page; // never shown: nothing is drawn
    const long before = bench::StatusKb("VmRSS:");
    const double cpuBefore = bench::CpuSeconds();
    QElapsedTimer clock;
    clock.start();
    QDateTime t(QDate(2024, 3, 1), QTime(0, 0));
    const qint64 start = t.toMSecsSinceEpoch();
    for (qsizetype i = 0; i < readings; ++i) {
        std::array<std::optional<double>, 8> values;
        for (int c = 0; c < 8; ++c)
            if (c != 4 || i % 7)
                values[c] = 20.0 + c + (i % 10) * 0.1;
        page.addReading(QDateTime::fromMSecsSinceEpoch(start + i * 1000), values);
    }
    const double cpu = bench::CpuSeconds() - cpuBefore;
    const long after = bench::StatusKb("VmRSS:");
    std::printf("live history, %lld readings added to the hidden page: %lld kept, %.1f MB allocated for them, "
                "resident +%.1f MB; %.2f us CPU per reading\n",
                qint64(readings), qint64(page.live().size()), page.live().allocatedBytes() / 1048576.0,
                (after - before) / 1024.0, cpu * 1e6 / double(readings));
}

const char kUsage[] =
    "Usage: bench_trend [--sizes=10,100] [--live=600000] [--redraws=10] [--log=FILE]\n"
    "       bench_trend --dialog-close [--sizes=MB] [--look=1000]\n"
    "  --sizes     logs of these sizes in MB, each generated, loaded from the click on \"打开记录\",\n"
    "              redrawn (on a chart of 1000 x 328 px) and read as a CSV of the same size\n"
    "  --live      readings added to the hidden page's live history\n"
    "  --redraws   how often everything in view is redrawn (more for a profiler)\n"
    "  --log       this log instead (made of the first size if it does not exist, and kept)\n"
    "  --dialog-close  the real file dialog over 200 and 20 000 files: its close, and a log of\n"
    "              the first size chosen in it from the click on \"打开\" to the drawn curves,\n"
    "              the dialog made each time and kept per window\n"
    "  --look      with --dialog-close: ms the dialog is looked at before the choice\n"
    "Prints figures only.\n";

} // namespace

int main(int argc, char *argv[])
{
    bench::DefaultToOffscreen();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QApplication app(argc, argv);
    bench::PrintingSink sink;
    QList<int> sizes{10, 100};
    qsizetype live = trend::TrendPage::kLiveReadings;
    QString given;
    bool dialogClose = false;
    int lookMs = 1000;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg.startsWith("--sizes=")) {
            sizes.clear();
            for (const QByteArray &s : arg.mid(8).split(','))
                sizes << s.toInt();
        } else if (arg.startsWith("--live=")) {
            live = arg.mid(7).toLongLong();
        } else if (arg.startsWith("--log=")) {
            given = QString::fromLocal8Bit(arg.mid(6));
        } else if (arg.startsWith("--look=")) {
            lookMs = arg.mid(7).toInt();
        } else if (arg == "--dialog-close") {
            dialogClose = true;
        } else if (arg.startsWith("--redraws=")) {
            fullRedraws = std::max(1, arg.mid(10).toInt());
        } else {
            // A mistyped option would otherwise run the whole default set.
            const bool help = arg == "--help" || arg == "-h";
            std::fputs(kUsage, help ? stdout : stderr);
            return help ? 0 : 2;
        }
    }
    QTemporaryDir folder;
    std::printf("QCustomPlot %s, Qt %s, platform %s\n", QCUSTOMPLOT_VERSION_STR, qVersion(),
                qPrintable(QGuiApplication::platformName()));
    if (dialogClose) {
        for (const int files : {200, 20000})
            DialogCloseFigures(folder.path(), files);
        for (const int files : {200, 20000})
            ChosenLogFigures(folder.path(), files, sizes.value(0, 10), lookMs);
        return 0;
    }
    LiveFigures(live);
    if (!given.isEmpty())
        sizes = sizes.mid(0, 1);
    for (int mb : sizes)
        LogFigures(given, folder.path(), mb);
    if (given.isEmpty())
        for (int mb : sizes)
            CsvFigures(folder.path(), mb);
    return 0;
}
