// The network module's one entry point (device/network_module.h): the network line, the name
// lookups and the identity of a host's addresses, the parts of Vantrel that need Qt Network.
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QHostInfo>

#include "device/network/host_lookup.h"
#include "device/network/network_line.h"
#include "device/network_module.h"

namespace vantrel {
namespace {

QList<QHostAddress> Addresses(const QStringList& texts) {
    QList<QHostAddress> addresses;
    for (const QString& text : texts) {
        addresses << QHostAddress(text);
    }
    return addresses;
}

std::unique_ptr<SerialLine> MakeLine(const NetworkTarget& target, const QStringList& addresses) {
    return MakeNetworkLineOf(target, Addresses(addresses));
}

HostAddresses LookUp(const QString& host, std::chrono::milliseconds within) {
    const NameLookup lookup = LookUpName(host, QDeadlineTimer(within));
    HostAddresses found;
    found.ended = lookup.info.has_value();
    if (lookup.info && lookup.info->error() == QHostInfo::NoError) {
        for (const QHostAddress& address : lookup.info->addresses()) {
            found.addresses << address.toString();
        }
    }
    return found;
}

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
QString HostIdentity(const QStringList& addresses) {
    QStringList written;
    for (const QString& text : addresses) {
        const QHostAddress address(text);
        written << (address.isNull() ? text.toLower() : Canonical(address).toString());
    }
    written.sort();
    written.removeDuplicates();
    return written.join(u',');
}

constexpr NetworkModule kModule{kNetworkModuleVersion, &MakeLine, &LookUp, &HostIdentity};

}  // namespace
}  // namespace vantrel

extern "C" __attribute__((visibility("default"))) const vantrel::NetworkModule*
vantrel_network_module() {
    return &vantrel::kModule;
}
