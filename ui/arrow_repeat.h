// The press-and-hold of a spin field's arrow button: the step repeats 400 ms after the press
// and then every 100 ms while the arrow stays pressed with the pointer over it.
#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>

namespace vantrel {

class ArrowRepeat : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kFirstDelay{400};
    static constexpr std::chrono::milliseconds kNextDelay{100};

    // step makes one step (+1 up, -1 down) and returns false when it failed, which ends the
    // repeat.
    explicit ArrowRepeat(std::function<bool(int direction)> step, QObject* parent = nullptr);

    // The left button went down on an arrow (+1 up, -1 down), the pointer over it.
    void Press(int direction);
    // The press ends without a step of its own (the field steps on a release over the arrow).
    void Release();
    void SetPointerOver(bool over);

    // +1 or -1 while an arrow is held, 0 otherwise.
    int PressedDirection() const { return m_direction; }
    bool PointerOver() const { return m_pointerOver; }

    // What happens when the pending delay has passed: one step while the pointer is over the
    // held arrow, then the next delay. Tests call it to stand in for the passing time.
    void Fire();
    // The delay until the next Fire, while an arrow is held.
    std::chrono::milliseconds PendingDelay() const { return m_timer.intervalAsDuration(); }

private:
    std::function<bool(int)> m_step;
    QTimer m_timer;
    int m_direction = 0;
    bool m_pointerOver = false;
};

}  // namespace vantrel
