#include <QApplication>

#include "app/frmMain.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tq7140k"));
    frmMain window;
    window.show();
    return app.exec();
}
