/*
 * Turns a COM number or a device path into a PortTarget, and opens a session on it unless the
 * mapping failed.
 */
#include "tools/cli/port_target.h"

#include "device/outcome.h"
#include "device/port_mapping.h"
#include "settings/settings_file.h"

namespace vantrel {

PortTarget TargetForPort(int portNumber) {
    const MappedPort mapped = DevicePathForPort(portNumber, SettingsFilePath());
    return {mapped.devicePath, ComPortLabel(portNumber), mapped.failure, mapped.inSettings};
}

PortTarget TargetForDevice(const QString& path) {
    // The empty failure lets OpenPort go ahead; inSettings keeps its default, false, as no mapping
    // was consulted.
    return {path, path, {}};
}

std::unique_ptr<PortSession> OpenPort(const PortTarget& port, TransactionTrace* trace) {
    if (!port.failure.isEmpty()) {
        return nullptr;  // nothing is opened: the fall-back device may be another one
    }
    return std::make_unique<PortSession>(port.target, trace);
}

}  // namespace vantrel
