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
    bool Write(std::span<const std::uint8_t> frame) override;
    LineRead Read(std::size_t count, const QDeadlineTimer& deadline) override;
    LineRead ReadSome(std::size_t most, const QDeadlineTimer& deadline) override;
    void StopReading() override;
    void DiscardInput() override;
    void Close() override;

    // Bytes read from the device and held for the caller, not yet taken.
    qint64 BufferedBytes() const { return m_port.bytesAvailable(); }

private:
    // Waits for bytes until the deadline; false when the line is lost (an adapter pulled out, a
    // closed pseudo-terminal), which makes every wait fail at once with an error.
    bool AwaitBytes(const QDeadlineTimer& deadline);
    // Closes the port of a line found lost (the claim stays until Close).
    void LetGoOfLostPort();

    QString m_devicePath;
#ifdef Q_OS_UNIX
    // Declared before the port, so the lock outlives it: released only after the port is closed.
    std::optional<PortClaim> m_claim;
#endif
    // Its lock file and TIOCEXCL go with its close.
    QSerialPort m_port;
};

}  // namespace vantrel
