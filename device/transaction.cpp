#include "device/transaction.h"

#include <QDeadlineTimer>
#include <QSerialPort>
#include <array>
#include <optional>
#include <span>

#include "device/device_log.h"
#include "device/port_claim.h"

namespace vantrel {
namespace {

using Clock = std::chrono::steady_clock;

// A frame of 8 or 12 bytes leaves in about 12 ms at 9600 baud, and with flow control off nothing
// on a working line holds it back. A line whose output was stopped (an XOFF left by an earlier
// user) or a pseudo-terminal that nobody reads can hold it back for good, and the window must not
// freeze on that: after this long the transaction goes on to the read, as after a failed write.
constexpr std::chrono::milliseconds kWriteGuard{2500};

#ifdef Q_OS_UNIX
// The file QSerialPort opens for a port name: a path as it is, any other name under /dev.
QString SystemLocation(const QString& devicePath) {
    if (devicePath.startsWith(u'/') || devicePath.startsWith(u"./") ||
        devicePath.startsWith(u"../")) {
        return devicePath;
    }
    return QStringLiteral("/dev/") + devicePath;
}
#endif

void SetUpLine(QSerialPort& port) {
    // Results not examined: on a pseudo-terminal the modem-line calls fail, and a line that did
    // not take its settings shows up as a device that does not answer.
    port.setBaudRate(QSerialPort::Baud9600);
    port.setDataBits(QSerialPort::Data8);
    port.setParity(QSerialPort::NoParity);
    port.setStopBits(QSerialPort::OneStop);
    port.setFlowControl(QSerialPort::NoFlowControl);
    port.setDataTerminalReady(false);
    port.setRequestToSend(false);
}

void WriteWhole(QSerialPort& port, const CommandFrame& frame) {
    port.clearError();
    port.write(reinterpret_cast<const char*>(frame.data()), static_cast<qint64>(frame.size()));
    const QDeadlineTimer guard(kWriteGuard);
    while (port.bytesToWrite() > 0 && !guard.hasExpired()) {
        if (!port.waitForBytesWritten(static_cast<int>(guard.remainingTime()))) {
            break;  // a dead line; the read will tell
        }
    }
}

struct Reply {
    std::array<std::uint8_t, kReplySize> bytes{};
    std::size_t count = 0;
    bool lineLost = false;  // the port failed under the read: it vanished or hung up

    std::span<const std::uint8_t> received() const { return {bytes.data(), count}; }
};

// Reads up to kReplySize bytes, returning as soon as they are in or when kReplyTimeout has passed
// since the read began. Never takes a byte beyond the reply: what follows is not ours to judge.
Reply ReadReply(QSerialPort& port) {
    port.clearError();
    const QDeadlineTimer deadline(kReplyTimeout);
    Reply reply;
    std::size_t& have = reply.count;
    while (have < kReplySize) {
        if (port.bytesAvailable() > 0) {
            const qint64 got = port.read(reinterpret_cast<char*>(reply.bytes.data() + have),
                                         static_cast<qint64>(kReplySize - have));
            if (got < 0) {
                break;
            }
            have += static_cast<std::size_t>(got);
            continue;
        }
        if (deadline.hasExpired()) {
            break;
        }
        if (!port.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
            // A line whose other end has gone (an adapter pulled out, a closed pseudo-terminal)
            // makes every wait fail at once with an error: that ends the read, or it would spin
            // until the deadline.
            const QSerialPort::SerialPortError error = port.error();
            if (error != QSerialPort::NoError && error != QSerialPort::TimeoutError) {
                reply.lineLost = true;
                break;
            }
            port.clearError();
        }
    }
    return reply;
}

}  // namespace

QString ComPortLabel(int portNumber) {
    return QStringLiteral("COM %1").arg(portNumber);
}

QString OutcomeText(TransactionOutcome outcome, const QString& portLabel) {
    switch (outcome) {
        case TransactionOutcome::PortOpenFailed:
            return QStringLiteral("Error opening %1 !").arg(portLabel);
        case TransactionOutcome::ReplyRejected:
            return QStringLiteral("Error getting response!");
        case TransactionOutcome::ReplyAccepted:
            return QStringLiteral("Response OK");
    }
    return {};
}

DialogKind OutcomeDialogKind(TransactionOutcome outcome) {
    return outcome == TransactionOutcome::ReplyAccepted ? DialogKind::Information
                                                        : DialogKind::Error;
}

void RunTransaction(const QString& devicePath, const TransactionSteps& steps,
                    TransactionTrace* trace) {
    const Clock::time_point started = Clock::now();
    if (trace != nullptr) {
        *trace = TransactionTrace{};
    }
    const auto stopClock = [&] {
        if (trace != nullptr) {
            trace->openToClose =
                std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started);
        }
    };
    const auto openFailed = [&](const QString& reason) {
        qCWarning(lcDevice).noquote() << "Cannot open" << devicePath << "-" << reason;
        stopClock();
        steps.report(TransactionOutcome::PortOpenFailed);
    };

    // Declared before the port, so the lock outlives it: released only after the port is closed.
#ifdef Q_OS_UNIX
    QString reason;
    const std::optional<PortClaim> claim = PortClaim::Take(SystemLocation(devicePath), &reason);
    if (!claim) {
        openFailed(reason);
        return;
    }
#endif

    // Closes itself on every way out, after the report; its lock file and TIOCEXCL go with it.
    QSerialPort port(devicePath);
    if (!port.open(QIODevice::ReadWrite)) {
        openFailed(port.errorString());
        return;
    }
    SetUpLine(port);

    const CommandFrame frame = steps.obtainFrame();
    WriteWhole(port, frame);

    if (trace != nullptr) {
        trace->written = QByteArray(reinterpret_cast<const char*>(frame.data()),
                                    static_cast<qsizetype>(frame.size()));
    }

    const Reply reply = ReadReply(port);
    if (trace != nullptr) {
        trace->received = QByteArray(reinterpret_cast<const char*>(reply.bytes.data()),
                                     static_cast<qsizetype>(reply.count));
    }
    if (reply.lineLost) {
        // A port that vanished protects nothing by staying open, and its read notifier would
        // fire without pause for as long as the outcome box runs its event loop.
        port.close();
    }

    const bool accepted = AcceptReply(reply.received(), steps.deviceId());
    steps.report(accepted ? TransactionOutcome::ReplyAccepted : TransactionOutcome::ReplyRejected);
    port.close();
    stopClock();
}

}  // namespace vantrel
