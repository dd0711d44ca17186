// The real file dialog behind CommonDialog, offscreen, answered as the
// operator answers it: one dialog per window, kept between questions, that
// still lists what came into its folder since it was last shown, starts each
// question with an empty name, takes each question's kind and extension, is
// not watching any folder while it is hidden, and goes with its window.

#include <QtTest>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QTemporaryDir>
#include <functional>

#include "app/CommonDialog.h"

namespace {

// Answers the next file dialog once `ready` says it is, with `answer`; gives
// up (cancels) after ten seconds, so that a fault fails the test instead of
// hanging it.
class Operator : public QObject {
public:
    std::function<bool(QFileDialog &)> ready = [](QFileDialog &) { return true; };
    std::function<void(QFileDialog &)> answer;
    QPointer<QFileDialog> seen;
    bool gaveUp = false;

    Operator()
    {
        m_timer.setInterval(20);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            QFileDialog *dialog = nullptr;
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *d = qobject_cast<QFileDialog *>(w); d && d->isVisible())
                    dialog = d;
            if (!dialog)
                return;
            seen = dialog;
            if (m_clock.elapsed() > 10000) {
                gaveUp = true;
                m_timer.stop();
                dialog->reject();
            } else if (ready(*dialog)) {
                m_timer.stop();
                answer(*dialog);
            }
        });
    }
    void start()
    {
        gaveUp = false;
        m_clock.start();
        m_timer.start();
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
};

// The names the dialog's list shows in the folder it shows.
QStringList Listed(QFileDialog &dialog)
{
    auto *view = dialog.findChild<QListView *>(QStringLiteral("listView"));
    QStringList names;
    if (!view)
        return names;
    const QModelIndex root = view->rootIndex();
    for (int row = 0; row < view->model()->rowCount(root); ++row)
        names << view->model()->index(row, 0, root).data().toString();
    return names;
}

void Choose(QFileDialog &dialog, const QString &name)
{
    dialog.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(name);
    static_cast<QDialog &>(dialog).accept(); // as its "打开" or "保存" button does
}

// inotify watches this process holds, as the kernel lists them.
int FolderWatches()
{
    int watches = 0;
    const QDir fds(QStringLiteral("/proc/self/fdinfo"));
    for (const QString &fd : fds.entryList(QDir::Files)) {
        QFile info(fds.filePath(fd));
        if (info.open(QIODevice::ReadOnly))
            watches += int(info.readAll().count("inotify wd:"));
    }
    return watches;
}

void Touch(const QString &path) { QVERIFY(QFile(path).open(QIODevice::WriteOnly)); }

} // namespace

class tst_CommonDialog : public QObject {
    Q_OBJECT

    QTemporaryDir m_config;

private slots:
    void initTestCase()
    {
        // Qt keeps the dialog's own state (its last folder, its columns) in
        // the user's configuration; here it goes to a folder of the test's.
        qputenv("XDG_CONFIG_HOME", m_config.path().toLocal8Bit());
        qputenv("HOME", m_config.path().toLocal8Bit());
    }

    void keptDialogListsWhatCameSinceAndTakesEachQuestion()
    {
        QTemporaryDir folder;
        Touch(folder.filePath(QStringLiteral("a.txt")));
        QWidget window;
        window.show();
        CommonDialog dialog(&window);
        dialog.DialogTitle = QStringLiteral("打开记录");
        dialog.Filter = QStringLiteral("记录文件 (*.txt)|*.txt|所有文件（*）|*.*");
        dialog.InitDir = folder.path();

        Operator op;
        op.ready = [](QFileDialog &d) { return Listed(d).contains(QStringLiteral("a.txt")); };
        op.answer = [](QFileDialog &d) { Choose(d, QStringLiteral("a.txt")); };
        op.start();
        QVERIFY(dialog.ShowOpen());
        QVERIFY(!op.gaveUp);
        QCOMPARE(QFileInfo(dialog.FileName), QFileInfo(folder.filePath(QStringLiteral("a.txt"))));
        const QPointer<QFileDialog> first = op.seen;
        QVERIFY(first && !first->isVisible());
        // Hidden, it watches nothing: a folder changing now costs nothing.
        QCOMPARE(FolderWatches(), 0);

        // A file written while the dialog was hidden is listed when it is
        // shown again, and the name chosen before is not offered again.
        Touch(folder.filePath(QStringLiteral("b.txt")));
        QString nameAtStart = QStringLiteral("unset");
        op.ready = [&](QFileDialog &d) {
            if (nameAtStart == QStringLiteral("unset"))
                nameAtStart = d.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->text();
            return Listed(d).contains(QStringLiteral("b.txt"));
        };
        op.answer = [](QFileDialog &d) { Choose(d, QStringLiteral("b.txt")); };
        op.start();
        QVERIFY(dialog.ShowOpen());
        QVERIFY2(!op.gaveUp, qPrintable(Listed(*op.seen).join(QLatin1Char(','))));
        QCOMPARE(op.seen, first);
        QCOMPARE(nameAtStart, QString());
        QCOMPARE(QFileInfo(dialog.FileName), QFileInfo(folder.filePath(QStringLiteral("b.txt"))));

        // The same dialog asked to save: its title, mode and extension are
        // this question's; cancelled, the name chosen before stays.
        dialog.DialogTitle = QStringLiteral("保存");
        dialog.Filter = QStringLiteral("txt|*.txt");
        dialog.DefaultExt = QStringLiteral("txt");
        QString title, suffix;
        QFileDialog::AcceptMode mode = QFileDialog::AcceptOpen;
        op.ready = [](QFileDialog &) { return true; };
        op.answer = [&](QFileDialog &d) {
            title = d.windowTitle();
            suffix = d.defaultSuffix();
            mode = d.acceptMode();
            d.reject();
        };
        op.start();
        QVERIFY(!dialog.ShowSave());
        QCOMPARE(title, QStringLiteral("保存"));
        QCOMPARE(suffix, QStringLiteral("txt"));
        QCOMPARE(mode, QFileDialog::AcceptSave);
        QCOMPARE(QFileInfo(dialog.FileName), QFileInfo(folder.filePath(QStringLiteral("b.txt"))));

        // Saved under a new name; then an open question is an open one again.
        op.answer = [](QFileDialog &d) { Choose(d, QStringLiteral("new")); };
        op.start();
        QVERIFY(dialog.ShowSave());
        QCOMPARE(QFileInfo(dialog.FileName), QFileInfo(folder.filePath(QStringLiteral("new.txt"))));
        dialog.DefaultExt.clear();
        op.answer = [&](QFileDialog &d) {
            mode = d.acceptMode();
            suffix = d.defaultSuffix();
            d.reject();
        };
        op.start();
        QVERIFY(!dialog.ShowOpen());
        QCOMPARE(mode, QFileDialog::AcceptOpen);
        QCOMPARE(suffix, QString());
        QCOMPARE(op.seen, first);
    }

    void dialogGoesWithItsWindow()
    {
        QTemporaryDir folder;
        Touch(folder.filePath(QStringLiteral("a.txt")));
        Operator op;
        op.answer = [](QFileDialog &d) { d.reject(); };
        QPointer<QFileDialog> kept;
        {
            QWidget window;
            window.show();
            CommonDialog dialog(&window);
            dialog.InitDir = folder.path();
            op.start();
            QVERIFY(!dialog.ShowOpen());
            kept = op.seen;
            QVERIFY(kept);
            // Asked from a widget inside the window, the window's dialog answers.
            QWidget inside(&window);
            CommonDialog fromInside(&inside);
            fromInside.InitDir = folder.path();
            op.start();
            QVERIFY(!fromInside.ShowOpen());
            QCOMPARE(op.seen, kept);
        }
        QVERIFY(!kept);

        // Without a window the dialog is made for the question and gone after it.
        CommonDialog alone(nullptr);
        alone.InitDir = folder.path();
        op.answer = [](QFileDialog &d) { Choose(d, QStringLiteral("a.txt")); };
        op.start();
        QVERIFY(alone.ShowOpen());
        QCOMPARE(QFileInfo(alone.FileName), QFileInfo(folder.filePath(QStringLiteral("a.txt"))));
        QVERIFY(!op.seen);
    }
};

QTEST_MAIN(tst_CommonDialog)
#include "tst_commondialog.moc"
