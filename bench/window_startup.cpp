// Vantrel's window as app/main.cpp starts it, ending at its first paint: the start-up whose
// time and peak memory the benchmark compares with the floor program.
#include <QApplication>

#include "bench/first_paint.h"
#include "ui/tform1.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    vantrel::TForm1 form1;
    const vantrel::bench::FirstPaint marker(&form1);
    form1.show();
    return QApplication::exec();
}
