// Ports of 127.0.0.1 (and ::1) for the servers that tests and benchmarks start: free ones to give
// a server, and whether a server listens on one yet, seen in the kernel's table.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

namespace vantrel::support {

// count TCP ports of 127.0.0.1 that no one listens on just now, all different; empty when there
// are not so many, with why in whyNot. Each is held while the next is asked for: a port let go at
// once is often the kernel's next pick (about one set of 64 in four would have two alike).
std::vector<std::uint16_t> FreeLoopbackPorts(std::size_t count, QString* whyNot = nullptr);

// The inode of the socket listening on address:port (127.0.0.1 or ::1), or empty, from the
// kernel's table: a test connection would make a serial server open its device and take the
// line's first connection.
QByteArray ListeningSocket(const QString& address, std::uint16_t port);

}  // namespace vantrel::support
