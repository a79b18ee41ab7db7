#include <QApplication>

#include "ui/tform1.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    vantrel::TForm1 form1;
    form1.show();
    return QApplication::exec();
}
