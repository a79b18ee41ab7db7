#include "device/port_mapping.h"

#include <QSettings>

namespace vantrel {

QString DevicePathForPort(int portNumber, const QSettings& settings) {
#ifdef Q_OS_WIN
    Q_UNUSED(settings);
    // The device namespace for every number, not only above 9.
    return QStringLiteral("\\\\.\\COM%1").arg(portNumber);
#else
    const QString mapped = settings.value(QStringLiteral("PORTS/COM%1").arg(portNumber)).toString();
    if (!mapped.isEmpty()) {
        return mapped;
    }
    // The usual Linux naming: COM1 is the first on-board port, /dev/ttyS0.
    return QStringLiteral("/dev/ttyS%1").arg(portNumber - 1);
#endif
}

}  // namespace vantrel
