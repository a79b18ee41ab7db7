/*
 * Turns an exchange's outcome into the operator's message; the port label appears only in the open
 * failure.
 */
#include "device/outcome.h"

namespace vantrel {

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
    // Reached only by a value outside the enumerators, which gives an empty text.
    return {};
}

}  // namespace vantrel
