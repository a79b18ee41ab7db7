#include "device/network_target.h"

#include <QHostAddress>
#include <QStringView>
#include <algorithm>

namespace vantrel {
namespace {

constexpr QStringView kRfc2217Scheme = u"rfc2217://";
constexpr QStringView kTcpScheme = u"tcp://";

bool IsHostNameCharacter(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           c == u'-' || c == u'.' || c == u'_';
}

}  // namespace

bool IsNetworkTarget(const QString& target) {
    return target.startsWith(kRfc2217Scheme, Qt::CaseInsensitive) ||
           target.startsWith(kTcpScheme, Qt::CaseInsensitive);
}

std::optional<NetworkTarget> ParseNetworkTarget(const QString& target, QString* reason) {
    const auto fail = [&](const QString& why) -> std::optional<NetworkTarget> {
        *reason = QStringLiteral("'%1' is not a network port: %2").arg(target, why);
        return std::nullopt;
    };
    NetworkTarget parsed;
    QStringView rest(target);
    if (rest.startsWith(kRfc2217Scheme, Qt::CaseInsensitive)) {
        parsed.protocol = NetworkProtocol::Rfc2217;
        rest = rest.mid(kRfc2217Scheme.size());
    } else if (rest.startsWith(kTcpScheme, Qt::CaseInsensitive)) {
        parsed.protocol = NetworkProtocol::RawTcp;
        rest = rest.mid(kTcpScheme.size());
    } else {
        return fail(QStringLiteral("it must start with rfc2217:// or tcp://"));
    }

    QStringView portText;
    if (rest.startsWith(u'[')) {
        const qsizetype close = rest.indexOf(u']');
        if (close < 0) {
            return fail(QStringLiteral("the IPv6 address has no closing ']'"));
        }
        const QString address = rest.mid(1, close - 1).toString();
        if (QHostAddress check;
            !check.setAddress(address) || check.protocol() != QAbstractSocket::IPv6Protocol) {
            return fail(QStringLiteral("'%1' is not an IPv6 address").arg(address));
        }
        parsed.host = address;
        rest = rest.mid(close + 1);
        if (!rest.startsWith(u':')) {
            return fail(QStringLiteral("the port must follow the address, as [ADDRESS]:PORT"));
        }
        portText = rest.mid(1);
    } else {
        const qsizetype colon = rest.lastIndexOf(u':');
        if (colon < 0) {
            return fail(QStringLiteral("it needs a port, as HOST:PORT"));
        }
        const QStringView host = rest.left(colon);
        if (host.contains(u':')) {
            return fail(QStringLiteral("an IPv6 address goes in brackets, as [ADDRESS]:PORT"));
        }
        if (host.isEmpty()) {
            return fail(QStringLiteral("the host is missing"));
        }
        if (!std::all_of(host.begin(), host.end(), IsHostNameCharacter)) {
            return fail(QStringLiteral("'%1' is not a host name or address").arg(host));
        }
        parsed.host = host.toString();
        portText = rest.mid(colon + 1);
    }
    const bool digits = !portText.isEmpty() && portText.size() <= 5 &&
                        std::all_of(portText.begin(), portText.end(),
                                    [](QChar c) { return c >= u'0' && c <= u'9'; });
    const int port = digits ? portText.toInt() : 0;
    if (port < 1 || port > 65535) {
        return fail(
            QStringLiteral("the port must be a number from 1 to 65535, not '%1'").arg(portText));
    }
    parsed.port = static_cast<std::uint16_t>(port);
    return parsed;
}

}  // namespace vantrel
