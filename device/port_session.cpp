#include "device/port_session.h"

#include <QDeadlineTimer>
#include <algorithm>
#include <utility>

#include "device/device_log.h"
#include "device/lines.h"

namespace vantrel {
namespace {

// How much one look at the line takes in while dropping what it holds.
constexpr std::size_t kDropChunk = 256;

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
    m_open = m_line->Open(&m_openFailure);
    if (!m_open) {
        qCWarning(lcDevice).noquote() << "Cannot open" << target << "-" << m_openFailure;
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
    m_frameSent = false;
    if (m_exchanged) {
        m_line->DiscardInput();
        // A look at the line without waiting tells whether it is still there.
        bool lost = m_line->ReadSome(kDropChunk, QDeadlineTimer(0)).lineLost;
        if (!lost && !m_lastAccepted) {
            lost = !Settle();
        }
        if (lost) {
            m_lineLost = true;
            m_lastAccepted = false;
            if (m_trace != nullptr) {
                m_trace->written.clear();
                m_trace->received.clear();
            }
            return TransactionOutcome::ReplyRejected;
        }
    }
    const bool afterAnother = std::exchange(m_exchanged, true);
    const auto written = std::chrono::steady_clock::now();
    const bool left = m_line->Write(frame);
    const LineRead reply =
        ReadReply(written, frame.size(), QDeadlineTimer(m_bounds.reply), afterAnother);
    m_line->StopReading();
    m_lineLost = m_lineLost || reply.lineLost;
    m_frameSent = left && (!reply.lineLost || !reply.bytes.empty() ||
                           std::chrono::steady_clock::now() >= written + WireTime(frame.size()));
    if (m_trace != nullptr) {
        m_trace->written = m_frameSent ? Bytes(frame) : QByteArray();
        m_trace->received = Bytes(reply.bytes);
    }
    m_lastAccepted = AcceptReply(reply.bytes, id);
    return m_lastAccepted ? TransactionOutcome::ReplyAccepted : TransactionOutcome::ReplyRejected;
}

bool PortSession::Settle() {
    const QDeadlineTimer bound(m_bounds.settle);
    QDeadlineTimer quiet(m_bounds.settleQuiet);
    while (!quiet.hasExpired() && !bound.hasExpired()) {
        const LineRead dropped =
            m_line->ReadSome(kDropChunk, quiet.deadline() < bound.deadline() ? quiet : bound);
        if (dropped.lineLost) {
            return false;
        }
        if (!dropped.bytes.empty()) {
            quiet = QDeadlineTimer(m_bounds.settleQuiet);
        }
    }
    return true;
}

LineRead PortSession::ReadReply(std::chrono::steady_clock::time_point written,
                                std::size_t frameSize, const QDeadlineTimer& deadline,
                                bool afterAnother) {
    // The device has the frame whole at `heard` at the earliest; by any later moment, at most
    // one byte a byte's time can have come from it since. What the line delivered beyond that
    // count came before the answer could start: the bytes first in line, as the line keeps
    // their order. Read late (a busy machine), the count only grows, so a byte of the answer is
    // never dropped.
    const auto heard = written + WireTime(frameSize);
    LineRead reply;
    std::vector<std::uint8_t>& kept = reply.bytes;
    while (kept.size() < kReplySize) {
        const LineRead got = m_line->ReadSome(kDropChunk, deadline);
        kept.insert(kept.end(), got.bytes.begin(), got.bytes.end());
        const auto now = std::chrono::steady_clock::now();
        const std::size_t possible =
            now <= heard ? 0 : static_cast<std::size_t>((now - heard) / kByteTime);
        if (kept.size() > possible) {
            kept.erase(kept.begin(),
                       kept.begin() + static_cast<std::ptrdiff_t>(kept.size() - possible));
        }
        if (afterAnother) {
            kept.erase(kept.begin(), std::find(kept.begin(), kept.end(), kReplyStart));
        }
        if (got.lineLost) {
            reply.lineLost = true;
            break;
        }
        if (deadline.hasExpired()) {
            break;
        }
    }
    kept.resize(std::min(kept.size(), kReplySize));
    return reply;
}

void PortSession::StopClock() {
    if (m_trace != nullptr) {
        m_trace->openToClose = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - m_started);
    }
}

}  // namespace vantrel
