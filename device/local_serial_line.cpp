#include "device/local_serial_line.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <QSysInfo>
#include <cerrno>
#include <cstring>

namespace vantrel {
namespace {

// What the port may hold once the reply has been judged. A device that keeps sending (a flood,
// or a USB device far faster than 9600 baud) then fills this and no more: QSerialPort stops
// reading when its buffer is full, and the rest waits in the driver, which has a bound of its own.
constexpr qint64 kAfterReplyBuffer = 64;

// 9600 baud 8N1 without flow control. Set before the open, QSerialPort puts these into the
// line's settings at once as it opens; set after, each one is a read and a write of them.
void ChooseLineSettings(QSerialPort& port) {
    port.setBaudRate(QSerialPort::Baud9600);
    port.setDataBits(QSerialPort::Data8);
    port.setParity(QSerialPort::NoParity);
    port.setStopBits(QSerialPort::OneStop);
    port.setFlowControl(QSerialPort::NoFlowControl);
}

void LowerModemLines(QSerialPort& port) {
    // Results not examined: on a pseudo-terminal the modem-line calls fail.
    port.setDataTerminalReady(false);
    port.setRequestToSend(false);
}

// What a process's first open of a port looks up once and for all, done when the line is made,
// before the port is claimed, so that a fresh process (a single vantrel-cli command) holds the
// port no longer than a warm one: the texts of QSerialPort's lock file (the application's name,
// the host name, the machine's and the boot's IDs), the temporary folder among its lock folders,
// and the C library's message catalogue, which the first strerror() looks for on disk
// (QSerialPort asks for the text of every failed call: on a pseudo-terminal the modem-line
// calls fail).
void PrepareFirstOpen() {
    static const bool prepared = [] {
        (void)QCoreApplication::applicationName();
        (void)QSysInfo::machineHostName();
        (void)QSysInfo::machineUniqueId();
        (void)QSysInfo::bootUniqueId();
        (void)QStandardPaths::writableLocation(QStandardPaths::TempLocation);
        (void)std::strerror(ENOTTY);
        return true;
    }();
    (void)prepared;
}

}  // namespace

QString SystemLocation(const QString& devicePath) {
#ifdef Q_OS_UNIX
    if (devicePath.startsWith(u'/') || devicePath.startsWith(u"./") ||
        devicePath.startsWith(u"../")) {
        return devicePath;
    }
    return QStringLiteral("/dev/") + devicePath;
#else
    return devicePath;
#endif
}

LocalSerialLine::LocalSerialLine(QString devicePath)
    : m_devicePath(std::move(devicePath)), m_port(m_devicePath) {
    PrepareFirstOpen();
    ChooseLineSettings(m_port);
}

LocalSerialLine::~LocalSerialLine() {
    Close();
}

bool LocalSerialLine::Open(QString* reason) {
#ifdef Q_OS_UNIX
    m_claim = PortClaim::Take(SystemLocation(m_devicePath), reason);
    if (!m_claim) {
        return false;
    }
#endif
    if (!m_port.open(QIODevice::ReadWrite)) {
        *reason = m_port.errorString();
        Close();
        return false;
    }
    LowerModemLines(m_port);
    return true;
}

void LocalSerialLine::Write(std::span<const std::uint8_t> frame) {
    m_port.clearError();
    m_port.write(reinterpret_cast<const char*>(frame.data()), static_cast<qint64>(frame.size()));
    AwaitWritten(m_port, Bounds().writeGuard);
}

LineRead LocalSerialLine::Read(std::size_t count, const QDeadlineTimer& deadline) {
    m_port.clearError();
    LineRead read;
    read.bytes.resize(count);
    std::size_t have = 0;
    while (have < count) {
        if (m_port.bytesAvailable() > 0) {
            const qint64 got = m_port.read(reinterpret_cast<char*>(read.bytes.data() + have),
                                           static_cast<qint64>(count - have));
            if (got < 0) {
                break;
            }
            have += static_cast<std::size_t>(got);
            continue;
        }
        if (deadline.hasExpired()) {
            break;
        }
        if (!m_port.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
            // A line whose other end has gone (an adapter pulled out, a closed pseudo-terminal)
            // makes every wait fail at once with an error: that ends the read, or it would spin
            // until the deadline.
            const QSerialPort::SerialPortError error = m_port.error();
            if (error != QSerialPort::NoError && error != QSerialPort::TimeoutError) {
                read.lineLost = true;
                break;
            }
            m_port.clearError();
        }
    }
    read.bytes.resize(have);
    if (read.lineLost) {
        // A port that vanished protects nothing by staying open, and its read notifier would
        // fire without pause for as long as the caller reports (an outcome box runs an event
        // loop). The claim stays until Close.
        m_port.close();
    }
    return read;
}

void LocalSerialLine::StopReading() {
    m_port.setReadBufferSize(kAfterReplyBuffer);
}

void LocalSerialLine::DiscardInput() {
    m_port.setReadBufferSize(0);
    // Qt's buffer and the driver's input queue alike.
    m_port.clear(QSerialPort::Input);
    m_port.clearError();
}

void LocalSerialLine::Close() {
    m_port.close();
#ifdef Q_OS_UNIX
    m_claim.reset();
#endif
}

}  // namespace vantrel
