// How one exchange with the device ends, and the texts that tell the operator.
#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>

namespace vantrel {

enum class TransactionOutcome { PortOpenFailed, ReplyRejected, ReplyAccepted };

inline constexpr std::chrono::milliseconds kReplyTimeout{2500};

// "COM 3" for port 3: the port's name in the open-failure message.
QString ComPortLabel(int portNumber);

// "Error opening <portLabel> !", "Error getting response!" or "Response OK".
QString OutcomeText(TransactionOutcome outcome, const QString& portLabel);

// What crossed the line, for diagnosis (vantrel-cli --trace).
struct TransactionTrace {
    QByteArray written;
    QByteArray received;
    std::chrono::microseconds openToClose{0};
};

}  // namespace vantrel
