// Which device file a COM port number stands for.
#pragma once

#include <QString>

class QSettings;

namespace vantrel {

// On Windows, port n is "\\.\COMn". Elsewhere it is the value "COMn" of the section "PORTS" in
// settings when present (for example COM3=/dev/ttyUSB0), else /dev/ttyS<n-1>.
QString DevicePathForPort(int portNumber, const QSettings& settings);

}  // namespace vantrel
