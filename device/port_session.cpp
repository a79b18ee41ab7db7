#include "device/port_session.h"

#include <QDeadlineTimer>

#include "device/device_log.h"
#include "device/lines.h"

namespace vantrel {
namespace {

QByteArray Bytes(std::span<const std::uint8_t> bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<qsizetype>(bytes.size()));
}

}  // namespace

PortSession::PortSession(const QString& target, TransactionTrace* trace,
                         const SessionBounds& bounds)
    : PortSession(LineForTarget(target), target, trace, bounds) {}

PortSession::PortSession(std::unique_ptr<SerialLine> line, const QString& target,
                         TransactionTrace* trace, const SessionBounds& bounds)
    : m_line(std::move(line)),
      m_trace(trace),
      m_bounds(bounds),
      m_started(std::chrono::steady_clock::now()) {
    if (m_trace != nullptr) {
        *m_trace = TransactionTrace{};
    }
    m_line->SetBounds(m_bounds);
    QString reason;
    m_open = m_line->Open(&reason);
    if (!m_open) {
        qCWarning(lcDevice).noquote() << "Cannot open" << target << "-" << reason;
        StopClock();
    }
}

PortSession::~PortSession() {
    if (m_open) {
        m_line->Close();
        StopClock();
    }
}

TransactionOutcome PortSession::Exchange(const CommandFrame& frame, std::int32_t id) {
    if (m_exchanged) {
        m_line->DiscardInput();
    }
    m_exchanged = true;
    m_line->Write(frame);
    const LineRead reply = m_line->Read(kReplySize, QDeadlineTimer(m_bounds.reply));
    m_line->StopReading();
    m_lineLost = m_lineLost || reply.lineLost;
    if (m_trace != nullptr) {
        m_trace->written = Bytes(frame);
        m_trace->received = Bytes(reply.bytes);
    }
    return AcceptReply(reply.bytes, id) ? TransactionOutcome::ReplyAccepted
                                        : TransactionOutcome::ReplyRejected;
}

void PortSession::StopClock() {
    if (m_trace != nullptr) {
        m_trace->openToClose = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - m_started);
    }
}

}  // namespace vantrel
