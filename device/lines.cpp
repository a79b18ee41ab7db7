#include "device/lines.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QHostInfo>
#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>

#include "device/local_serial_line.h"
#include "device/name_lookup.h"
#include "device/network_line.h"

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <sys/sysmacros.h>
#endif

namespace vantrel {
namespace {

// How long the name lookups of one process may keep the callers of LineIdentity waiting, all of
// them together: a batch file full of names must not wait on each in turn.
constexpr std::chrono::milliseconds kIdentityLookups{2500};

// An address in the one form that two names of it share: an IPv4-mapped IPv6 address
// (::ffff:127.0.0.1) as the IPv4 address it maps, and the loopback address of IPv6 as that of
// IPv4 (a server on this machine listens on both, or only one of them answers at all).
QHostAddress Canonical(const QHostAddress& address) {
    bool isIpv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIpv4);
    if (isIpv4) {
        return QHostAddress(ipv4);
    }
    if (address.isEqual(QHostAddress(QHostAddress::LocalHostIPv6))) {
        return QHostAddress(QHostAddress::LocalHost);
    }
    return address;
}

// The one address that stands for a host of several (localhost: 127.0.0.1 and ::1; a name with
// an IPv4 and an IPv6 address), whatever order the lookup gave them in: the lowest IPv4 address,
// or else the lowest IPv6 one.
QString HostIdentity(const QList<QHostAddress>& addresses) {
    std::optional<quint32> ipv4;
    QStringList ipv6;
    for (const QHostAddress& found : addresses) {
        const QHostAddress address = Canonical(found);
        if (address.protocol() == QAbstractSocket::IPv4Protocol) {
            ipv4 = std::min(ipv4.value_or(address.toIPv4Address()), address.toIPv4Address());
        } else {
            ipv6 << address.toString();
        }
    }
    if (ipv4) {
        return QHostAddress(*ipv4).toString();
    }
    std::sort(ipv6.begin(), ipv6.end());
    return ipv6.value(0);
}

// The addresses of each name, looked up once in the process. A lookup that has not ended when
// the time of all lookups together is spent is given up: its name then stands for itself, for
// good, so that the name never counts as two ports within one process.
class NameLookups {
public:
    static NameLookups& Instance() {
        static NameLookups lookups;
        return lookups;
    }

    // The host's identity: its address as HostIdentity gives it, or the name in lower case when
    // it cannot be resolved in time.
    QString HostOf(const QString& name) {
        const QString key = name.toLower();
        const std::lock_guard lock(m_mutex);
        if (const auto known = m_hosts.find(key); known != m_hosts.end()) {
            return known->second;
        }
        // Once the time is spent, no lookup starts at all.
        const auto started = std::chrono::steady_clock::now();
        const std::optional<QHostInfo> info =
            LookUpName(key,
                       QDeadlineTimer(std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::max(kIdentityLookups - m_waited, std::chrono::nanoseconds(0)))))
                .info;
        m_waited += std::chrono::steady_clock::now() - started;
        QString host = info && info->error() == QHostInfo::NoError ? HostIdentity(info->addresses())
                                                                   : QString();
        if (host.isEmpty()) {
            host = key;
        }
        m_hosts.emplace(key, host);
        return host;
    }

private:
    std::mutex m_mutex;
    std::map<QString, QString> m_hosts;
    std::chrono::nanoseconds m_waited{0};
};

QString NetworkLineIdentity(const QString& target) {
    QString reason;
    const std::optional<NetworkTarget> parsed = ParseNetworkTarget(target, &reason);
    if (!parsed) {
        return target;  // a malformed one never opens: it is itself
    }
    const QHostAddress literal(parsed->host);
    const QString host = literal.isNull() ? NameLookups::Instance().HostOf(parsed->host)
                                          : Canonical(literal).toString();
    return QStringLiteral("network port %1 %2").arg(host).arg(parsed->port);
}

}  // namespace

std::unique_ptr<SerialLine> LineForTarget(const QString& target) {
    if (std::unique_ptr<SerialLine> network = MakeNetworkLine(target)) {
        return network;
    }
    return std::make_unique<LocalSerialLine>(target);
}

QString LineIdentity(const QString& target) {
    if (IsNetworkTarget(target)) {
        return NetworkLineIdentity(target);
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
