// The address of a serial port on the network, as the settings file, vantrel-cli --device and a
// batch file write it: rfc2217://HOST:PORT or tcp://HOST:PORT.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>

namespace vantrel {

enum class NetworkProtocol { Rfc2217, RawTcp };

struct NetworkTarget {
    NetworkProtocol protocol = NetworkProtocol::Rfc2217;
    QString host;  // a name, an IPv4 address, or an IPv6 address without its brackets
    std::uint16_t port = 0;

    bool operator==(const NetworkTarget&) const = default;
};

// Whether host (as ParseNetworkTarget gives it) is an IPv4 or IPv6 address rather than a name.
bool IsAddressText(const QString& host);

// Whether target names a network port: it starts with "rfc2217://" or "tcp://" (in any case),
// well formed or not.
bool IsNetworkTarget(const QString& target);

// Parses "rfc2217://HOST:PORT" or "tcp://HOST:PORT": HOST a name, an IPv4 address or an IPv6
// address in brackets, PORT 1 to 65535, nothing after it. On anything else gives nullopt and
// says what is wrong in reason, quoting the target (at most about 80 characters of it, and never
// a password written into it). A user name or password (USER@ or USER:PASSWORD@ before the
// host) is refused as such: the servers take no login.
std::optional<NetworkTarget> ParseNetworkTarget(const QString& target, QString* reason);

// What a network target leads to, the same text for two names of one server port (the scheme
// and the case of a name aside: "rfc2217://Hall2:4001" and "tcp://hall2:4001" are one port), so
// that a caller never has one port open twice at once; empty when target is not a well-formed
// network target. Names are not looked up here: LineIdentity (device/lines.h) does that, and is
// what tells whether two targets are one port.
QString NetworkIdentity(const QString& target);

}  // namespace vantrel
