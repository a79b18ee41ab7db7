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
#include <QHostAddress>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vantrel::bench {

// count TCP ports of 127.0.0.1 that no one listens on just now, all different; empty when there
// are not so many. Each is held while the next is asked for: a port let go at once is often the
// kernel's next pick (about one set of 64 in four would have two alike).
inline std::vector<std::uint16_t> FreeLoopbackPorts(std::size_t count) {
    std::vector<std::unique_ptr<QTcpServer>> probes;
    std::vector<std::uint16_t> ports;
    while (ports.size() < count) {
        probes.push_back(std::make_unique<QTcpServer>());
        if (!probes.back()->listen(QHostAddress::LocalHost, 0)) {
            return {};
        }
        ports.push_back(probes.back()->serverPort());
    }
    return ports;
}

// Whether something listens on 127.0.0.1:port, seen in the kernel's table, not by connecting.
inline bool ListeningOnLoopback(std::uint16_t port) {
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray local =
        "0100007F:" + QByteArray::number(port, 16).toUpper().rightJustified(4, '0') + " ";
    const QByteArray rows = table.readAll();
    const qsizetype at = rows.indexOf(local);
    return at >= 0 && rows.mid(at + local.size() + 14, 2) == "0A";  // remote address, state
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
