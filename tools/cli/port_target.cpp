#include "tools/cli/port_target.h"

#include <QSettings>
#include <QStandardPaths>

#include "device/port_mapping.h"
#include "device/transaction.h"

namespace vantrel {
namespace {

// A line that cannot be opened, for a port whose mapping could not be used: the session logs its
// reason as it logs a failed open's.
class UnusableLine : public SerialLine {
public:
    explicit UnusableLine(QString reason) : m_reason(std::move(reason)) {}

    bool Open(QString* reason) override {
        *reason = m_reason;
        return false;
    }
    void Write(std::span<const std::uint8_t>) override {}
    LineRead Read(std::size_t, const QDeadlineTimer&) override { return {}; }
    void StopReading() override {}
    void Close() override {}

private:
    QString m_reason;
};

}  // namespace

QString SettingsPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/vantrel.ini");
}

PortTarget TargetForPort(int portNumber) {
    const QSettings settings(SettingsPath(), QSettings::IniFormat);
    return {DevicePathForPort(portNumber, settings), ComPortLabel(portNumber), {}};
}

PortTarget TargetForDevice(const QString& path) {
    return {path, path, {}};
}

std::unique_ptr<PortSession> OpenPort(const PortTarget& port, TransactionTrace* trace) {
    if (!port.failure.isEmpty()) {
        return std::make_unique<PortSession>(std::make_unique<UnusableLine>(port.failure),
                                             port.label, trace);
    }
    return std::make_unique<PortSession>(port.target, trace);
}

}  // namespace vantrel
