// The floor for any Qt Widgets window: an application object and one empty top-level widget of
// the main window's size, ending at its first paint. With the argument "--label" it also shows
// one line of text, the floor for a window that shows any text at all.
#include <QApplication>
#include <QLabel>
#include <QWidget>

#include "bench/first_paint.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    vantrel::bench::Stamp("APP");
    QWidget window;
    window.setWindowTitle(QStringLiteral("Floor"));
    window.setFixedSize(361, 167);
    if (QApplication::arguments().contains(QStringLiteral("--label"))) {
        auto* label = new QLabel(QStringLiteral("COM Port :"), &window);
        label->move(16, 16);
    }
    vantrel::bench::Stamp("BUILT");
    const vantrel::bench::FirstPaint marker(&window);
    window.show();
    return QApplication::exec();
}
