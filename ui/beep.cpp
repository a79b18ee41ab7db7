/*
 * Sends each beep to a replaceable function while one is set, and to the application's own beep
 * otherwise.
 */
#include "ui/beep.h"

#include <QApplication>
#include <utility>

namespace vantrel {
namespace {

std::function<void()>& Hook() {
    static std::function<void()> hook;
    return hook;
}

}  // namespace

void Beep() {
    if (Hook()) {
        Hook()();
    } else {
        QApplication::beep();
    }
}

void SetBeepHook(std::function<void()> hook) {
    Hook() = std::move(hook);
}

}  // namespace vantrel
