// Which device a COM port number stands for.
#pragma once

#include <QString>

namespace vantrel {

struct MappedPort {
    QString devicePath;  // what to open; empty when the mapping failed
    QString failure;     // why it failed, for the log; empty on success
};

// On Windows, port n is "\\.\COMn". Elsewhere it is the value "COMn" of the section "PORTS" of
// the settings file (see SettingsFilePath()), section and name matched without regard to case
// as the registry matches them, for example COM3=/dev/ttyUSB0; and /dev/ttyS<n-1> when the file
// or the value does not exist. The value is passed on as it is written, also when it is not an
// absolute path.
//
// A mapping that exists but cannot be used fails, and so does a settings file that exists but
// cannot be read, since the mapping is then unknown: never a fall-back to /dev/ttyS<n-1>, which
// may be another device. The failure is also logged under "vantrel.device".
MappedPort DevicePathForPort(int portNumber, const QString& settingsFile);

}  // namespace vantrel
