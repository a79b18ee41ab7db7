// vantrel-cli --list-ports: which serial port is which, and the COM number that reaches it.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "device/port_target.h"

namespace vantrel {

struct ListedPort {
    QString path;             // the device file, /dev/ttyUSB0
    QString description;      // what the system tells of it: product, maker, serial number
    QStringList stableNames;  // its names under /dev/serial/by-id/, which survive re-plugging
};

// The serial ports this machine has (QSerialPortInfo), each with its stable names.
std::vector<ListedPort> SerialPorts();

// The listing: each port with its stable names and the COM numbers that reach it under the
// current [PORTS] (targetOfCom gives where COM n leads, as TargetForPort does); for a port that
// none reaches, the [PORTS] line to add to settingsPath. The line offers the lowest COM number
// that [PORTS] does not name at all, and whose usual device is none of the ports listed: never
// one mapped to another device (unplugged, on the network, or a mapping that cannot be used),
// which the line would map twice.
QStringList PortListing(const std::vector<ListedPort>& ports,
                        const std::function<PortTarget(int)>& targetOfCom,
                        const QString& settingsPath);

// Prints the listing for this machine; gives the exit status: 0, or 74 when standard output
// could not be written (and why, on standard error).
int ListPorts();

}  // namespace vantrel
