// vantrel-line [FILE]: the production-line window, with FILE opened when given.
#include <malloc.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>

#include "device/standard_descriptors.h"
#include "line/line_window.h"

int main(int argc, char** argv) {
    if (!vantrel::OpenClosedStandardDescriptors()) {
        return 71;  // EX_OSERR: not even /dev/null to be had
    }
#ifdef M_ARENA_MAX
    // The ports' threads share two malloc arenas, as the command line's do: each of its own
    // would reserve 64 MiB of address space.
    mallopt(M_ARENA_MAX, 2);
#endif
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vantrel-line"));
    QApplication::setApplicationVersion(QStringLiteral(VANTREL_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("The production-line window of Vantrel: runs a batch file of devices."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("The batch file to open."),
                                 QStringLiteral("[FILE]"));
    parser.process(application);
    if (parser.positionalArguments().size() > 1) {
        parser.showHelp(64);
    }

    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        icon.addFile(QStringLiteral(":/icons/vantrel-%1.png").arg(size), QSize(size, size));
    }
    QApplication::setWindowIcon(icon);
    // Lets a Wayland shell match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("vantrel-line"));

    vantrel::LineWindow window;
    window.show();
    if (!parser.positionalArguments().isEmpty()) {
        window.OpenFile(parser.positionalArguments().front());
    }
    return QApplication::exec();
}
