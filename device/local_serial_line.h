// A serial device of this machine as the line of a port session: QSerialPort, with the flock
// claim taken first on Unix.
#pragma once

#include <QSerialPort>
#include <QString>
#include <optional>

#include "device/port_claim.h"
#include "device/serial_line.h"

namespace vantrel {

// The file QSerialPort opens for a port name: a path as it is, any other name under /dev (on
// Windows, the name).
QString SystemLocation(const QString& devicePath);

class LocalSerialLine : public SerialLine {
public:
    // devicePath as QSerialPort takes it: a path, or a name under /dev.
    explicit LocalSerialLine(QString devicePath);
    ~LocalSerialLine() override;

    bool Open(QString* reason) override;
    void Write(std::span<const std::uint8_t> frame) override;
    LineRead Read(std::size_t count, const QDeadlineTimer& deadline) override;
    void StopReading() override;
    void DiscardInput() override;
    void Close() override;

    // Bytes read from the device and held for the caller, not yet taken.
    qint64 BufferedBytes() const { return m_port.bytesAvailable(); }

private:
    QString m_devicePath;
#ifdef Q_OS_UNIX
    // Declared before the port, so the lock outlives it: released only after the port is closed.
    std::optional<PortClaim> m_claim;
#endif
    // Its lock file and TIOCEXCL go with its close.
    QSerialPort m_port;
};

}  // namespace vantrel
