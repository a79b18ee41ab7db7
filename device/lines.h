// Which kind of line a target names: a serial port reached over the network
// (rfc2217://HOST:PORT, tcp://HOST:PORT), or else a serial device of this machine.
#pragma once

#include <QString>
#include <memory>

#include "device/serial_line.h"

namespace vantrel {

// The line for target (a network port, or a device path as QSerialPort takes it), not yet open.
std::unique_ptr<SerialLine> LineForTarget(const QString& target);

// What the line of target leads to: the same text for two names of one device (the device
// file and a link to it, two links to one adapter), so that a caller never has one device open
// twice at once. For a device file, its device number; for a path that is none (yet), the path
// with its links resolved as far as they go. For a network port, its host's address and the port
// number, whatever the scheme: a name is looked up once in the process (localhost, 127.0.0.1 and
// [::ffff:127.0.0.1] are one host), all lookups together waiting at most 2.5 s; a name not
// resolved by then stands for itself, and its open will say why it fails.
QString LineIdentity(const QString& target);

}  // namespace vantrel
