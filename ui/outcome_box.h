// The message box that tells the operator how a device command ended.
#pragma once

#include <QString>

#include "device/transaction.h"

class QWidget;

namespace vantrel {

// Modal: "Error" with the error icon or "Information" with the information icon, one OK
// button that Enter, Escape, Space and the close box all press.
void ShowOutcomeBox(QWidget* parent, TransactionOutcome outcome, const QString& portLabel);

}  // namespace vantrel
