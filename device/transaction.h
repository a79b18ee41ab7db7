// One exchange with the device: open the port, send one frame, read the reply, report, close.
#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>

#include "device/frames.h"

namespace vantrel {

enum class TransactionOutcome { PortOpenFailed, ReplyRejected, ReplyAccepted };

enum class DialogKind { Error, Information };

inline constexpr std::chrono::milliseconds kReplyTimeout{2500};

// "COM 3" for port 3: the port's name in the open-failure message.
QString ComPortLabel(int portNumber);

// "Error opening <portLabel> !", "Error getting response!" or "Response OK".
QString OutcomeText(TransactionOutcome outcome, const QString& portLabel);

DialogKind OutcomeDialogKind(TransactionOutcome outcome);

// What crossed the line, for diagnosis (vantrel-cli --trace).
struct TransactionTrace {
    QByteArray written;
    QByteArray received;
    std::chrono::microseconds openToClose{0};
};

struct TransactionSteps {
    // Called once the port is open and set up; builds the frame from the values of that moment.
    std::function<CommandFrame()> obtainFrame;
    // The device ID the reply must carry, asked after the read.
    std::function<std::int32_t()> deviceId;
    // Called exactly once, with the port still open (and held) on every path that opened it.
    std::function<void(TransactionOutcome)> report;
};

// Opens devicePath exclusively at 9600 8N1, no flow control, DTR and RTS off; writes the frame;
// reads up to 6 bytes, returning as soon as the 6th is in, or 2500 ms after the read began;
// reports; closes. Returns after the port is closed.
void RunTransaction(const QString& devicePath, const TransactionSteps& steps,
                    TransactionTrace* trace = nullptr);

}  // namespace vantrel
