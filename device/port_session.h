// One device command on a port, as an object: the constructor opens the port, Exchange carries
// one frame and judges the reply, the caller then reports while the port is still held, and the
// destructor closes it, on every path (a report that throws included).
//
//   PortSession session(target);
//   TransactionOutcome outcome = TransactionOutcome::PortOpenFailed;
//   if (session.IsOpen()) {
//       outcome = session.Exchange(frameBuiltNow, id);  // values read after the open
//   }
//   Report(outcome);  // the port is still open and held here
//   // closed when session goes
#pragma once

#include <QString>
#include <chrono>
#include <cstdint>
#include <memory>

#include "device/frames.h"
#include "device/outcome.h"
#include "device/serial_line.h"

namespace vantrel {

class PortSession {
public:
    // Opens target exclusively at 9600 8N1, no flow control, DTR and RTS off. A failed open is
    // logged with its reason (category vantrel.device); nothing is held then. When trace is
    // given, it is filled as the session goes, openToClose once the port is closed.
    explicit PortSession(const QString& target, TransactionTrace* trace = nullptr);
    // The same over a line of the caller's making (not yet open).
    PortSession(std::unique_ptr<SerialLine> line, const QString& target,
                TransactionTrace* trace = nullptr);
    ~PortSession();
    PortSession(const PortSession&) = delete;
    PortSession& operator=(const PortSession&) = delete;

    bool IsOpen() const { return m_open; }

    // Only on an open session, once: writes frame whole, reads up to 6 bytes, returning as soon
    // as the 6th is in or 2500 ms after the read began, and judges them against id. From then
    // on the port stays held, but what the device sends is no longer kept beyond a small bound.
    TransactionOutcome Exchange(const CommandFrame& frame, std::int32_t id);

private:
    void StopClock();

    std::unique_ptr<SerialLine> m_line;
    TransactionTrace* m_trace;
    std::chrono::steady_clock::time_point m_started;
    bool m_open = false;
};

}  // namespace vantrel
