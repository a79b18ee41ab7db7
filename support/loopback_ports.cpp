#include "support/loopback_ports.h"

#include <QFile>
#include <QHostAddress>
#include <QList>
#include <QTcpServer>
#include <memory>

namespace vantrel::support {

std::vector<std::uint16_t> FreeLoopbackPorts(std::size_t count, QString* whyNot) {
    // Each probe listens until all are picked, so the kernel cannot give one port twice.
    std::vector<std::unique_ptr<QTcpServer>> probes;
    std::vector<std::uint16_t> ports;
    while (ports.size() < count) {
        probes.push_back(std::make_unique<QTcpServer>());
        if (!probes.back()->listen(QHostAddress::LocalHost, 0)) {
            if (whyNot != nullptr) {
                *whyNot = QStringLiteral("no free port on 127.0.0.1: %1")
                              .arg(probes.back()->errorString());
            }
            return {};
        }
        ports.push_back(probes.back()->serverPort());
    }
    return ports;
}

QByteArray ListeningSocket(const QString& address, std::uint16_t port) {
    const bool ipv6 = address.contains(u':');
    QFile table(ipv6 ? QStringLiteral("/proc/net/tcp6") : QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray local =
        (ipv6 ? QByteArray("00000000000000000000000001000000:") : QByteArray("0100007F:")) +
        QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    // A file of /proc has no size: read it whole, not up to its end as QFile sees it.
    for (const QByteArray& row : table.readAll().split('\n')) {
        // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode; 0A is LISTEN
        const QList<QByteArray> fields = row.simplified().split(' ');
        if (fields.size() > 9 && fields[1] == local && fields[3] == "0A") {
            return fields[9];
        }
    }
    return {};
}

}  // namespace vantrel::support
