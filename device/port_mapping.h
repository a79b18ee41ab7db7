// Which device a COM port number stands for.
#pragma once

#include <QString>

namespace vantrel {

struct MappedPort {
    QString devicePath;  // what to open; empty when the mapping failed
    QString failure;     // why it failed, for the log; empty on success
    // Whether the settings decide it: [PORTS] names the port (usable or not), or the file
    // cannot be read. Only a port number that they leave to the usual naming is free for a new
    // mapping.
    bool inSettings = false;
};

// On Windows, port n is "\\.\COMn". Elsewhere it is the value "COMn" of the section "PORTS" of
// the settings file (see SettingsFilePath()), section and name matched without regard to case
// as the registry matches them, for example COM3=/dev/ttyUSB0; and /dev/ttyS<n-1> when the file
// or the value does not exist. The value is passed on as it is written, also when it is not an
// absolute path.
//
// A key written twice in the section with different values is a mapping that cannot be used,
// as is the same port mapped in two spellings of the section's or the key's name ([PORTS] and
// [ports], COM3 and com3) to different devices; the same value twice is fine.
//
// A mapping that exists but cannot be used fails, and so does a settings file that exists but
// cannot be read, since the mapping is then unknown: never a fall-back to /dev/ttyS<n-1>, which
// may be another device. The failure is also logged under "vantrel.device".
MappedPort DevicePathForPort(int portNumber, const QString& settingsFile);

}  // namespace vantrel
