// The first-paint marker shared by the two start-up programs: once the window has had its first
// paint event and the event loop comes round again (the whole first frame painted and flushed),
// prints "PAINT <CLOCK_MONOTONIC ns>" and ends the program. Stamp() marks the steps before it
// ("APP" once the application object exists, "BUILT" once the window does).
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdio>

namespace vantrel::bench {

inline void Stamp(const char* step) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    std::printf(
        "%s %lld\n", step,
        static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
    std::fflush(stdout);
}

class FirstPaint : public QObject {
public:
    explicit FirstPaint(QWidget* window) : m_window(window) { window->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_window && event->type() == QEvent::Paint && !m_seen) {
            m_seen = true;
            QTimer::singleShot(0, [] {
                Stamp("PAINT");
                QCoreApplication::quit();
            });
        }
        return false;
    }

private:
    QWidget* m_window;
    bool m_seen = false;
};

}  // namespace vantrel::bench
