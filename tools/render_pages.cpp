// Renders the main window with each of its five pages in front to PNG files,
// offscreen, so the layout can be checked without a display:
//   QT_QPA_PLATFORM=offscreen build/render_pages <output-folder>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QTemporaryDir>
#include <cstdio>

#include "app/TabStrip.h"
#include "app/frmMain.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(out);
    // A private program directory: no settings, no port, nothing touched.
    QTemporaryDir programDir;
    // Port 30 has no list entry and no device: the window renders with
    // "COM4" shown and no port touched.
    QFile comm(QDir(programDir.path()).filePath(QStringLiteral("comm.set")));
    if (comm.open(QIODevice::WriteOnly))
        comm.write("30,19200\r\n");
    comm.close();
    frmMain window(programDir.path());
    window.show();
    QApplication::processEvents();
    for (int page = 0; page < 5; ++page) {
        window.SSTab1->setCurrentPage(page);
        QApplication::processEvents();
        const QString file = QDir(out).filePath(QStringLiteral("page%1.png").arg(page));
        if (!window.grab().save(file)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            return 1;
        }
        std::printf("%s\n", qPrintable(file));
    }
    return 0;
}
