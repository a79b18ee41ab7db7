#include "ui/arrow_repeat.h"

#include <utility>

namespace vantrel {

ArrowRepeat::ArrowRepeat(std::function<bool(int direction)> step, QObject* parent)
    : QObject(parent), m_step(std::move(step)) {
    setObjectName(QStringLiteral("ArrowRepeat"));
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &ArrowRepeat::Fire);
}

void ArrowRepeat::Press(int direction) {
    m_direction = direction;
    m_pointerOver = true;
    m_timer.start(kFirstDelay);
}

void ArrowRepeat::Release() {
    m_timer.stop();
    m_direction = 0;
    m_pointerOver = false;
}

void ArrowRepeat::SetPointerOver(bool over) {
    m_pointerOver = m_direction != 0 && over;
}

void ArrowRepeat::Fire() {
    if (m_direction == 0) {
        return;
    }
    m_timer.stop();
    // The timer is re-armed only after the step: a step that fails shows a modal box, and the
    // repeat must not run on inside it.
    if (m_pointerOver && !m_step(m_direction)) {
        Release();
        return;
    }
    if (m_direction != 0) {
        m_timer.start(kNextDelay);
    }
}

}  // namespace vantrel
