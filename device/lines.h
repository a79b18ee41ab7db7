// Which kind of line a target names. Today every target is a serial device of this machine;
// the place where a serial port reached over the network will be told apart.
#pragma once

#include <QString>
#include <memory>

#include "device/serial_line.h"

namespace vantrel {

// The line for target (a device path as QSerialPort takes it), not yet open.
std::unique_ptr<SerialLine> LineForTarget(const QString& target);

}  // namespace vantrel
