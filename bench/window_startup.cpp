// Vantrel's window as app/main.cpp starts it, ending at its first paint: the start-up whose
// time and peak memory the benchmark compares with the floor program.
#include <QApplication>

#include "bench/first_paint.h"
#include "ui/application_icon.h"
#include "ui/tform1.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    vantrel::bench::Stamp("APP");
    // As the program does before it makes its window: the icon read on a thread while the
    // application font loads (its file, FreeType face and shaping), which an empty floor window
    // never needs; timed on its own ("first text"). The window's labels would load the font a
    // moment later.
    vantrel::SetApplicationIcon(QStringLiteral("vantrel"));
    vantrel::bench::Stamp("FONTS");
    vantrel::TForm1 form1;
    vantrel::bench::Stamp("BUILT");
    const vantrel::bench::FirstPaint marker(&form1);
    form1.show();
    return QApplication::exec();
}
