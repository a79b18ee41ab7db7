#include <QApplication>
#include <QIcon>

#include "device/standard_descriptors.h"
#include "ui/tform1.h"

int main(int argc, char** argv) {
    if (!vantrel::OpenClosedStandardDescriptors()) {
        return 71;  // EX_OSERR: not even /dev/null to be had
    }
    QApplication application(argc, argv);
    // The application icon, for the window and its task bar button; the desktop file name
    // lets a Wayland shell match the window to the menu entry and its icon.
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        icon.addFile(QStringLiteral(":/icons/vantrel-%1.png").arg(size), QSize(size, size));
    }
    QApplication::setWindowIcon(icon);
    QGuiApplication::setDesktopFileName(QStringLiteral("vantrel"));

    vantrel::TForm1 form1;
    form1.show();
    return QApplication::exec();
}
