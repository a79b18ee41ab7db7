// Which kind of line a target names. Today every target is a serial device of this machine;
// the place where a serial port reached over the network will be told apart.
#pragma once

#include <QString>
#include <memory>

#include "device/serial_line.h"

namespace vantrel {

// The line for target (a device path as QSerialPort takes it), not yet open.
std::unique_ptr<SerialLine> LineForTarget(const QString& target);

// What the line of target leads to: the same text for two names of one device (the device
// file and a link to it, two links to one adapter), so that a caller never has one device open
// twice at once. For a device file, its device number; for a path that is none (yet), the path
// with its links resolved as far as they go.
QString LineIdentity(const QString& target);

}  // namespace vantrel
