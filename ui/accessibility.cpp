#include "ui/accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

#include "ui/tform1.h"

namespace vantrel {
namespace {

QAccessibleInterface* WindowFactory(const QString& className, QObject* object) {
    // Asked for each class of the object from the most derived one down: only the main
    // window's own class answers, so every other widget keeps Qt's interface.
    if (className != QLatin1StringView(TForm1::staticMetaObject.className()) ||
        !object->isWidgetType()) {
        return nullptr;
    }
    // A top-level widget's interface is named by its window title.
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
}

}  // namespace

void InstallAccessibility() {
    QAccessible::installFactory(WindowFactory);
}

}  // namespace vantrel
