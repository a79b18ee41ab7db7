// Vantrel's window as app/main.cpp starts it, ending at its first paint: the start-up whose
// time and peak memory the benchmark compares with the floor program.
#include <QApplication>
#include <QFontMetrics>

#include "bench/first_paint.h"
#include "ui/application_icon.h"
#include "ui/tform1.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    vantrel::bench::Stamp("APP");
    // The first text measured loads the application font (its file, FreeType face and shaping),
    // which the empty floor window never needs: done here, on its own, to be timed on its own.
    // The window's labels would do it a moment later.
    [[maybe_unused]] const int height = QFontMetrics(QApplication::font()).height();
    vantrel::bench::Stamp("FONTS");
    vantrel::SetApplicationIcon(QStringLiteral("vantrel"));  // as app/main.cpp sets it
    vantrel::TForm1 form1;
    vantrel::bench::Stamp("BUILT");
    const vantrel::bench::FirstPaint marker(&form1);
    form1.show();
    return QApplication::exec();
}
