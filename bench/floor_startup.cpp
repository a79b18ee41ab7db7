// The floor for a Qt Widgets window: an application object and one top-level widget of the main
// window's size, ending at its first paint. With the argument "--label" it also shows one line of
// text, the floor for a window that shows any text at all. With "--controls WINDOW" it shows
// WINDOW's controls built plainly from stock Qt widgets (QLabel, QSpinBox, QDoubleSpinBox,
// QPushButton, a QFrame line) at the same geometry, with the same texts and ranges, and none of
// our classes: the floor that window is held against. A window is a table below: another
// window's floor is one more table in kWindows.
#include <QApplication>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QWidget>

#include "bench/first_paint.h"

namespace {

enum class Kind { Label, SpinBox, DecimalSpinBox, Button, Line };

struct Control {
    Kind kind;
    const char* text;  // a label's or a button's
    QRect place;
    int low;  // a spin box's range (a decimal one's in tenths)
    int high;
};

struct Window {
    const char* name;
    const char* title;
    QSize size;
    std::initializer_list<Control> controls;
};

// ui/tform1.cpp's controls.
const Window kMainWindow{"vantrel",
                         "Vantrel",
                         {361, 167},
                         {
                             {Kind::Label, "COM Port :", {16, 16, 52, 13}, 0, 0},
                             {Kind::Label, "ID :", {144, 16, 17, 13}, 0, 0},
                             {Kind::Line, "", {0, 64, 609, 17}, 0, 0},
                             {Kind::Label, "Up Limit :", {16, 80, 44, 13}, 0, 0},
                             {Kind::Label, "Down Limit :", {144, 80, 58, 13}, 0, 0},
                             {Kind::Label, "Offset :", {264, 80, 34, 13}, 0, 0},
                             {Kind::SpinBox, "", {16, 32, 81, 22}, 1, 16},
                             {Kind::SpinBox, "", {144, 32, 81, 22}, 1, 255},
                             {Kind::Button, "Set Limit", {16, 128, 81, 25}, 0, 0},
                             {Kind::Button, "Set Limit", {144, 128, 81, 25}, 0, 0},
                             {Kind::Button, "Set Offset", {264, 128, 81, 25}, 0, 0},
                             {Kind::DecimalSpinBox, "", {264, 96, 81, 22}, -150, 150},
                             {Kind::SpinBox, "", {16, 96, 81, 22}, -100, 100},
                             {Kind::SpinBox, "", {144, 96, 81, 22}, -100, 100},
                         }};

const Window* const kWindows[] = {&kMainWindow};

void Build(const Window& window, QWidget* into) {
    into->setWindowTitle(QString::fromLatin1(window.title));
    for (const Control& control : window.controls) {
        const QString text = QString::fromLatin1(control.text);
        QWidget* widget = nullptr;
        switch (control.kind) {
            case Kind::Label:
                widget = new QLabel(text, into);
                break;
            case Kind::SpinBox: {
                auto* box = new QSpinBox(into);
                box->setRange(control.low, control.high);
                widget = box;
                break;
            }
            case Kind::DecimalSpinBox: {
                auto* box = new QDoubleSpinBox(into);
                box->setDecimals(1);
                box->setSingleStep(0.1);
                box->setRange(control.low / 10.0, control.high / 10.0);
                widget = box;
                break;
            }
            case Kind::Button:
                widget = new QPushButton(text, into);
                break;
            case Kind::Line: {
                auto* line = new QFrame(into);
                line->setFrameShape(QFrame::HLine);
                widget = line;
                break;
            }
        }
        widget->setGeometry(control.place);
    }
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    vantrel::bench::Stamp("APP");
    QWidget window;
    window.setWindowTitle(QStringLiteral("Floor"));
    window.setFixedSize(kMainWindow.size);
    const QStringList arguments = QApplication::arguments();
    if (arguments.contains(QStringLiteral("--label"))) {
        auto* label = new QLabel(QStringLiteral("COM Port :"), &window);
        label->move(16, 16);
    }
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--controls"));
        at >= 0 && at + 1 < arguments.size()) {
        for (const Window* known : kWindows) {
            if (arguments[at + 1] == QString::fromLatin1(known->name)) {
                window.setFixedSize(known->size);
                Build(*known, &window);
            }
        }
    }
    vantrel::bench::Stamp("BUILT");
    const vantrel::bench::FirstPaint marker(&window);
    window.show();
    return QApplication::exec();
}
