// Where a port of vantrel-cli leads: a COM number through the [PORTS] mapping, or a device
// path as it is. The one place the command line maps a COM number.
#pragma once

#include <QString>
#include <memory>

#include "device/port_session.h"

namespace vantrel {

struct PortTarget {
    QString target;   // the line to open; empty when the mapping could not be used
    QString label;    // "COM 3", or the path: the port's name in the messages
    QString failure;  // why the mapping could not be used, for the log
};

// The window's settings file, read for its [PORTS] section.
QString SettingsPath();

// COM portNumber as the window maps it.
PortTarget TargetForPort(int portNumber);

PortTarget TargetForDevice(const QString& path);

// A session on port, open unless the port could not be opened or its mapping could not be used;
// either way the reason is logged, and the outcome is the port-open failure.
std::unique_ptr<PortSession> OpenPort(const PortTarget& port, TransactionTrace* trace = nullptr);

}  // namespace vantrel
