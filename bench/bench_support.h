// What the benchmark programs share beside their series: how a figure is written, the wire time
// of a byte, and the cost of QSerialPort's lock file.
#pragma once

#include <unistd.h>

#include <QElapsedTimer>
#include <QLockFile>
#include <QString>
#include <cstdio>
#include <optional>
#include <string>

namespace vantrel::bench {

// 9600 baud 8N1: ten bits a byte, in ms.
inline constexpr double kByteMs = 10.0 * 1000.0 / 9600.0;

// value with the given number of decimals.
inline std::string Format(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// What QSerialPort's lock file costs on this machine: QSerialPort takes it with QLockFile in the
// first writable lock folder (/var/lock, that is /run/lock) and QLockFile makes it durable
// (fdatasync) before the port is opened; the close removes it. Taken the same way, alone.
struct LockFileCost {
    double createMs = 0;
    double removeMs = 0;
};

// Nullopt when no lock file can be taken in /var/lock.
inline std::optional<LockFileCost> TakeLockFile() {
    const QString path = QStringLiteral("/var/lock/LCK..vantrel-bench-%1").arg(::getpid());
    QElapsedTimer timer;
    timer.start();
    QLockFile lock(path);
    if (!lock.tryLock()) {
        return std::nullopt;
    }
    LockFileCost cost;
    cost.createMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    timer.restart();
    lock.unlock();
    cost.removeMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    return cost;
}

}  // namespace vantrel::bench
