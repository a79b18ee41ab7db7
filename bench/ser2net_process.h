// ser2net as the benchmarks run it: a configuration of the caller's in a folder of its own, the
// server in the foreground, on ports of 127.0.0.1 only, stopped with the object.
//
//   Ser2netProcess ser2net;
//   const std::vector<std::uint16_t> ports = FreeLoopbackPorts(1);
//   const std::string failure = ser2net.Start(config, ports, std::chrono::seconds(5));
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/loopback_ports.h"

namespace vantrel::bench {

using support::FreeLoopbackPorts;

// Whether something listens on 127.0.0.1:port, seen in the kernel's table, not by connecting.
inline bool ListeningOnLoopback(std::uint16_t port) {
    return !support::ListeningSocket(QStringLiteral("127.0.0.1"), port).isEmpty();
}

class Ser2netProcess {
public:
    Ser2netProcess() = default;
    ~Ser2netProcess() {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    Ser2netProcess(const Ser2netProcess&) = delete;
    Ser2netProcess& operator=(const Ser2netProcess&) = delete;

    // Starts ser2net on config (its YAML) and waits until each of ports listens: gives why not,
    // or nothing once it is ready.
    std::string Start(const QString& config, const std::vector<std::uint16_t>& ports,
                      std::chrono::milliseconds wait) {
        const QString program = QStandardPaths::findExecutable(
            QStringLiteral("ser2net"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
        if (program.isEmpty()) {
            return "ser2net is not installed (bench/run installs it)";
        }
        QFile file(m_folder.filePath(QStringLiteral("ser2net.yaml")));
        if (!file.open(QIODevice::WriteOnly) || file.write(config.toUtf8()) < 0) {
            return "cannot write the ser2net configuration";
        }
        file.close();
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.start(program, {QStringLiteral("-n"), QStringLiteral("-u"), QStringLiteral("-P"),
                                  m_folder.filePath(QStringLiteral("ser2net.pid")),
                                  QStringLiteral("-c"), file.fileName()});
        if (!m_process.waitForStarted()) {
            return "ser2net did not start";
        }
        const QDeadlineTimer deadline(wait);
        for (const std::uint16_t port : ports) {
            while (!ListeningOnLoopback(port)) {
                if (deadline.hasExpired()) {
                    return "ser2net does not listen";
                }
                QThread::msleep(10);
            }
        }
        return {};
    }

    qint64 ProcessId() const { return m_process.processId(); }

private:
    QTemporaryDir m_folder;
    QProcess m_process;
};

}  // namespace vantrel::bench
