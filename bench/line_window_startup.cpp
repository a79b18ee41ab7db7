// The production-line window as line/main.cpp starts it with no file, ending at its first
// paint: the start-up whose time and peak memory the benchmark compares with its floor
// (vantrel-bench-floor --controls vantrel-line) and with the main window's.
#include <malloc.h>

#include <QApplication>
#include <QFontMetrics>

#include "bench/first_paint.h"
#include "line/line_window.h"
#include "ui/application_icon.h"

int main(int argc, char** argv) {
#ifdef M_ARENA_MAX
    mallopt(M_ARENA_MAX, 2);  // as line/main.cpp sets it
#endif
    QApplication application(argc, argv);
    vantrel::bench::Stamp("APP");
    // The application font loaded on its own, to be timed on its own, as the main window's
    // program does (the window's first label would load it a moment later).
    [[maybe_unused]] const int height = QFontMetrics(QApplication::font()).height();
    vantrel::bench::Stamp("FONTS");
    vantrel::SetApplicationIcon(QStringLiteral("vantrel-line"));
    vantrel::LineWindow window;
    vantrel::bench::Stamp("BUILT");
    const vantrel::bench::FirstPaint marker(&window);
    window.show();
    return QApplication::exec();
}
