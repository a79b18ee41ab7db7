// A serial port reached over the network: a serial device server or ser2net, spoken to with the
// telnet COM-PORT-OPTION (rfc2217://HOST:PORT), which sets the far port's line as a local port's
// is set, or with raw TCP (tcp://HOST:PORT), which passes the bytes as they are and leaves the
// line settings to the server. The line itself lives in the network module
// (device/network_module.h), loaded on the first network port.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>

#include "device/network_target.h"
#include "device/serial_line.h"

namespace vantrel {

// The line for a network target, or nullptr when target is not one (a local device then). A
// malformed target still gives a line: its Open() fails with the reason, so a typing error never
// falls back to some other port; so does a network port when the network module cannot be
// loaded. A host name is looked up by the open, unless addresses are given: the open then
// connects to those, in their order, as if its lookup had found them.
std::unique_ptr<SerialLine> MakeNetworkLine(const QString& target,
                                            const QStringList& addresses = {});

}  // namespace vantrel
