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

// An address in the one form that two spellings of it share: an IPv4-mapped IPv6 address
// (::ffff:127.0.0.1) as the IPv4 address it maps, and an IPv6 address as Qt writes it (0:0::1 is
// ::1). The loopback addresses of the two families stay two: a server may listen on one alone,
// and another server on the other.
QHostAddress Canonical(const QHostAddress& address) {
    bool isIpv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIpv4);
    if (isIpv4) {
        return QHostAddress(ipv4);
    }
    return address;
}

// The addresses of a host as one text, whatever order the lookup gave them in and however often
// it gave one: a name stands for all the endpoints its open may connect to.
QString HostIdentity(const QList<QHostAddress>& addresses) {
    QStringList written;
    for (const QHostAddress& address : addresses) {
        written << Canonical(address).toString();
    }
    written.sort();
    written.removeDuplicates();
    return written.join(u',');
}

// What the lookup of a name gave: the host's identity (HostIdentity, or the name in lower case
// when it could not be resolved in time) and its addresses in the order the lookup gave them.
struct Host {
    QString identity;
    QList<QHostAddress> addresses;
};

// The addresses of each name, looked up once in the process. A lookup that has not ended when
// the time of all lookups together is spent is given up: its name then stands for itself, for
// good, so that the name never counts as two ports within one process.
class NameLookups {
public:
    static NameLookups& Instance() {
        static NameLookups lookups;
        return lookups;
    }

    Host HostOf(const QString& name) {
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
        Host host;
        if (info && info->error() == QHostInfo::NoError && !info->addresses().isEmpty()) {
            host = {HostIdentity(info->addresses()), info->addresses()};
        } else {
            host.identity = key;
        }
        m_hosts.emplace(key, host);
        return host;
    }

private:
    std::mutex m_mutex;
    std::map<QString, Host> m_hosts;
    std::chrono::nanoseconds m_waited{0};
};

LinePlace NetworkLinePlace(const QString& target) {
    QString reason;
    const std::optional<NetworkTarget> parsed = ParseNetworkTarget(target, &reason);
    if (!parsed) {
        return {target, {}};  // a malformed one never opens: it is itself
    }
    const QHostAddress literal(parsed->host);
    if (!literal.isNull()) {
        return {NetworkPortIdentity({literal}, parsed->port), {}};
    }
    const Host host = NameLookups::Instance().HostOf(parsed->host);
    return {QStringLiteral("network port %1 %2").arg(host.identity).arg(parsed->port),
            host.addresses};
}

}  // namespace

std::unique_ptr<SerialLine> LineForTarget(const QString& target,
                                          const QList<QHostAddress>& addresses) {
    if (std::unique_ptr<SerialLine> network = MakeNetworkLine(target, addresses)) {
        return network;
    }
    return std::make_unique<LocalSerialLine>(target);
}

QString NetworkPortIdentity(const QList<QHostAddress>& addresses, std::uint16_t port) {
    return QStringLiteral("network port %1 %2").arg(HostIdentity(addresses)).arg(port);
}

LinePlace PlaceOfLine(const QString& target) {
    if (IsNetworkTarget(target)) {
        return NetworkLinePlace(target);
    }
    return {LineIdentity(target), {}};
}

QString LineIdentity(const QString& target) {
    if (IsNetworkTarget(target)) {
        return NetworkLinePlace(target).identity;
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
