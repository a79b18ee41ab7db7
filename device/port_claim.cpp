/*
 * Claims a serial device in three steps on one descriptor: open it, refuse it if exclusive mode is
 * set, then take the flock. Any step that fails writes its reason and gives nullopt. Open and
 * unexpected lock errors get their text from errno through OpenFailureReason.
 */
#include "device/port_claim.h"

#include <QFile>
#include <cerrno>
#include <system_error>
#include <utility>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#endif

namespace vantrel {

QString OpenFailureReason(int errorNumber) {
    QString reason = QString::fromStdString(std::generic_category().message(errorNumber));
#ifdef Q_OS_UNIX
    if (errorNumber == EACCES || errorNumber == EPERM) {
        reason += QStringLiteral(
            " (serial ports usually belong to the group 'dialout': add the user to it with "
            "'sudo usermod -aG dialout $USER' and log in again)");
    }
#endif
    return reason;
}

#ifdef Q_OS_UNIX

std::optional<PortClaim> PortClaim::Take(const QString& systemPath, QString* reason) {
    const QByteArray path = QFile::encodeName(systemPath);
    // Non-blocking, or the open of a modem line would wait for carrier; no controlling terminal.
    FileDescriptor owned(::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!owned.valid()) {
        *reason = OpenFailureReason(errno);
        return std::nullopt;
    }
    // Read before the move below, which leaves owned without the descriptor.
    const int descriptor = owned.get();
    PortClaim claim(std::move(owned));
#ifdef TIOCGEXCL
    // Stays 0 when the query fails, so a device that cannot answer it still goes on to the lock.
    int exclusive = 0;
    if (::ioctl(descriptor, TIOCGEXCL, &exclusive) == 0 && exclusive != 0) {
        *reason = QStringLiteral("another program holds the port in exclusive mode");
        return std::nullopt;
    }
#endif
    // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting for its holder.
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        *reason = errno == EWOULDBLOCK ? QStringLiteral("another program holds a lock on the port")
                                       : OpenFailureReason(errno);
        return std::nullopt;
    }
    return claim;
}

#endif

}  // namespace vantrel
