// What the benchmark programs share beside their series: how a figure is written, the wire time
// of a byte, and the cost of QSerialPort's lock file.
#pragma once

#include <sys/vfs.h>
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

// Where QSerialPort puts its lock files here: the first of its folders that is writable.
inline constexpr char kLockFolder[] = "/var/lock";

// The lock folder's file system, by the name df -T gives it for the usual ones.
inline std::string LockFolderFileSystem() {
    struct statfs folder {};
    if (::statfs(kLockFolder, &folder) != 0) {
        return "unknown";
    }
    switch (static_cast<unsigned long>(folder.f_type)) {
        case 0x01021994UL:
            return "tmpfs";
        case 0x858458F6UL:
            return "ramfs";
        case 0xEF53UL:
            return "ext4";
        case 0x58465342UL:
            return "xfs";
        case 0x9123683EUL:
            return "btrfs";
        case 0x794C7630UL:
            return "overlay";
        default:
            char name[32];
            std::snprintf(name, sizeof name, "type 0x%lx",
                          static_cast<unsigned long>(folder.f_type));
            return name;
    }
}

inline bool LockFolderInMemory() {
    const std::string kind = LockFolderFileSystem();
    return kind == "tmpfs" || kind == "ramfs";
}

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
