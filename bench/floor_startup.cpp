// The floor for any Qt Widgets window: an application object and one empty top-level widget of
// the main window's size, ending at its first paint.
#include <QApplication>
#include <QWidget>

#include "bench/first_paint.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Floor"));
    window.setFixedSize(361, 167);
    const vantrel::bench::FirstPaint marker(&window);
    window.show();
    return QApplication::exec();
}
