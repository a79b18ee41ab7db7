// What a network port's target text names: rfc2217://HOST:PORT or tcp://HOST:PORT, taken apart
// into the kind of connection, the host and the port, or the reason it is not one.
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

// Whether target names a network port: it starts with "rfc2217://" or "tcp://" (in any case),
// well formed or not.
bool IsNetworkTarget(const QString& target);

// Parses "rfc2217://HOST:PORT" or "tcp://HOST:PORT": HOST a name, an IPv4 address or an IPv6
// address in brackets, PORT 1 to 65535, nothing after it. On anything else gives nullopt and
// says what is wrong in reason.
std::optional<NetworkTarget> ParseNetworkTarget(const QString& target, QString* reason);

}  // namespace vantrel
