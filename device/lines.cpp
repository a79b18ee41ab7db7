#include "device/lines.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "device/local_serial_line.h"
#include "device/network_line.h"

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <sys/sysmacros.h>
#endif

namespace vantrel {

std::unique_ptr<SerialLine> LineForTarget(const QString& target) {
    if (std::unique_ptr<SerialLine> network = MakeNetworkLine(target)) {
        return network;
    }
    return std::make_unique<LocalSerialLine>(target);
}

QString LineIdentity(const QString& target) {
    if (IsNetworkTarget(target)) {
        // A malformed one never opens: it is itself.
        const QString identity = NetworkIdentity(target);
        return identity.isEmpty() ? target : identity;
    }
    const QString path = SystemLocation(target);
#ifdef Q_OS_UNIX
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) == 0 && S_ISCHR(status.st_mode)) {
        return QStringLiteral("character device %1:%2")
            .arg(major(status.st_rdev))
            .arg(minor(status.st_rdev));
    }
#endif
    const QFileInfo file(path);
    const QString canonical = file.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(file.absoluteFilePath()) : canonical;
}

}  // namespace vantrel
