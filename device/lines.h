// Which kind of line a target names: a serial port reached over the network
// (rfc2217://HOST:PORT, tcp://HOST:PORT), or else a serial device of this machine.
#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>
#include <cstdint>
#include <memory>

#include "device/serial_line.h"

namespace vantrel {

// The line for target (a network port, or a device path as QSerialPort takes it), not yet open.
// A network port given by a host name connects to addresses when some are given (those that
// PlaceOfLine found), without looking the name up again; with none, its open looks it up.
std::unique_ptr<SerialLine> LineForTarget(const QString& target,
                                          const QList<QHostAddress>& addresses = {});

// What the line of target leads to: the same text for two names of one device (the device
// file and a link to it, two links to one adapter), so that a caller never has one device open
// twice at once. For a device file, its device number; for a path that is none (yet), the path
// with its links resolved as far as they go. For a network port, the endpoints its open would
// connect to and the port number, whatever the scheme, so that two targets are one port only
// when they lead to the same server: a literal address in its one written form (an IPv4-mapped
// IPv6 address, [::ffff:127.0.0.1], is the IPv4 address it maps; [::1] is not 127.0.0.1, where
// another server may listen), a host name by the whole set of the addresses its lookup gives (a
// name that gives 127.0.0.1 alone is 127.0.0.1; localhost giving 127.0.0.1 and ::1 is neither of
// the two). A name is looked up once in the process, all lookups together waiting at most 2.5 s;
// a name not resolved by then stands for itself, and its open will say why it fails.
QString LineIdentity(const QString& target);

// A line's identity (LineIdentity) with, for a network port given by a host name, the addresses
// its lookup gave, in the order it gave them: what LineForTarget may connect to without a
// further lookup. None for anything else, or for a name not resolved in time.
struct LinePlace {
    QString identity;
    QList<QHostAddress> addresses;
};
LinePlace PlaceOfLine(const QString& target);

// The identity (LineIdentity) of a network port on a host of these addresses, in any order.
QString NetworkPortIdentity(const QList<QHostAddress>& addresses, std::uint16_t port);

}  // namespace vantrel
