// Where a port of vantrel-cli leads: a COM number through the [PORTS] mapping, or a device
// path as it is. The one place the command line maps a COM number.
#pragma once

#include <QString>
#include <memory>

#include "device/port_session.h"

namespace vantrel {

struct PortTarget {
    QString target;           // the line to open; empty when the mapping could not be used
    QString label;            // "COM 3", or the path: the port's name in the messages
    QString failure;          // why the mapping could not be used, for the log
    bool inSettings = false;  // a COM number that [PORTS] maps (see MappedPort)
};

// COM portNumber as the window maps it, through [PORTS] of the settings file. A mapping that
// cannot be used is logged (category vantrel.device) and gives a failure.
PortTarget TargetForPort(int portNumber);

PortTarget TargetForDevice(const QString& path);

// A session on port, or none when its mapping could not be used. Either that or a session that
// is not open is the port-open failure; the reason has been logged.
std::unique_ptr<PortSession> OpenPort(const PortTarget& port, TransactionTrace* trace = nullptr);

}  // namespace vantrel
