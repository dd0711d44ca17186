/*
 * Starts the tool in one of two ways. A command line asking for help or version text gets a plain
 * core application that prints and ends; otherwise the window application is built, its options
 * are checked, the data folder is chosen and the window runs until the event loop ends. Both ways
 * share the same naming and option setup, which must come before the parser runs, since its
 * version text uses the name and version set there.
 */
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <cstring>

#include "Version.h"
#include "app/DataFolder.h"
#include "app/Messages.h"
#include "app/frmMain.h"
#include "link/NetworkTransports.h"

namespace {

const QCommandLineOption kTestLogOption(
    QStringLiteral("test-log"),
    QStringLiteral("For testing only: start logging at once, as the button \"采集存储\" does, and close the window "
                   "after <seconds>."),
    QStringLiteral("seconds"));

void describe(QCommandLineParser &parser)
{
    parser.setApplicationDescription(
        QStringLiteral("TQ7140K 多通道PT100采集模块: reads, logs and calibrates the eight PT100 channels of a "
                       "TQ7140K on a serial line.\n\n"
                       "Files (comm.set, ModSet.set, dataGet.txt, txt/, comports.txt, ports/COM<n>) are kept in the program's own "
                       "folder when it holds a ModSet.set (a build or portable folder), otherwise in %1 "
                       "(created on the first start with the shipped ModSet.set).")
            .arg(QStringLiteral("$XDG_DATA_HOME/tq7140k, normally ~/.local/share/tq7140k")));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(kTestLogOption);
}

void name()
{
    // Without an organisation name the per-user folder is …/share/tq7140k itself.
    QCoreApplication::setOrganizationName(QString());
    QCoreApplication::setApplicationName(QStringLiteral("tq7140k"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TQ7140K_VERSION));
}

// Compares whole arguments, before any Qt object exists, so "-h" matches but a joined form such as
// "-hv" does not and takes the window path.
bool asksForTextOnly(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i)
        for (const char *option : {"-h", "-?", "--help", "--help-all", "-v", "--version"})
            if (std::strcmp(argv[i], option) == 0)
                return true;
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    // --help and --version must work without a display, where a window
    // application cannot even be created.
    if (asksForTextOnly(argc, argv)) {
        QCoreApplication app(argc, argv);
        name();
        QCommandLineParser parser;
        describe(parser);
        parser.process(app);
        return 0;
    }

    QApplication app(argc, argv);
    network::Register();
    name();
    QGuiApplication::setDesktopFileName(QStringLiteral("tq7140k"));
    QCommandLineParser parser;
    describe(parser);
    // Help, version and unknown options end the process inside this call, before a folder is
    // chosen or a window made.
    parser.process(app);
    int testLogSeconds = -1;
    if (parser.isSet(kTestLogOption)) {
        bool ok = false;
        testLogSeconds = parser.value(kTestLogOption).toInt(&ok);
        // 0, 3601 and "abc" all end with status 2; the upper limit gives 3600000 ms below, which
        // fits an int.
        if (!ok || testLogSeconds < 1 || testLogSeconds > 3600) {
            std::fputs("tq7140k: --test-log takes 1..3600 seconds\n", stderr);
            return 2;
        }
    }

    const datafolder::DataFolder folder = datafolder::ForThisProgram();
    frmMain window(folder.path);
    window.show();
    if (!folder.problem.isEmpty()) {
        std::fprintf(stderr, "tq7140k: %s\n", qPrintable(folder.problem));
        // Zero delay holds the box back until the event loop runs; the lambda keeps its own copy
        // of the text.
        QTimer::singleShot(0, &window, [&window, problem = folder.problem] { MsgBox(&window, problem); });
    }
    if (testLogSeconds > 0) {
        QTimer::singleShot(0, window.pageAcquisition->cmdGetAndSave, &QPushButton::click);
        // The seconds count from here, not from the first logged reading.
        QTimer::singleShot(testLogSeconds * 1000, &window, &QWidget::close);
    }
    return app.exec();
}
