// vantrel-cli: one device command from a shell, with the window's frames, transaction, port
// mapping and messages.
#include <QCoreApplication>
#include <QStringList>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>

#include "device/frames.h"
#include "device/port_mapping.h"
#include "device/transaction.h"
#include "settings/number_texts.h"
#include "settings/settings_file.h"

namespace vantrel {
namespace {

constexpr int kExitAccepted = 0;
constexpr int kExitRejected = 1;
constexpr int kExitPortOpenFailed = 2;
constexpr int kExitUsage = 64;  // EX_USAGE

constexpr char kHelp[] = R"(Usage: vantrel-cli (--port N | --device PATH) --id ID
                   (--up-limit V | --down-limit V | --offset X) [--trace]

Sends one command to the device and prints the outcome: "Response OK", "Error getting
response!" or "Error opening <port> !".

  --port N          COM port 1 to 16; on Linux the device named by COMn in section [PORTS] of
                    $XDG_CONFIG_HOME/vantrel.ini (~/.config/vantrel.ini), else /dev/ttyS<N-1>
  --device PATH     the serial device itself, for example /dev/ttyUSB0
  --id ID           the device's ID, 1 to 255
  --up-limit V      set the up limit, -100 to 100
  --down-limit V    set the down limit, -100 to 100
  --offset X        set the offset, -15.0 to 15.0 in steps of 0.1, with a full stop as decimal
                    separator whatever the locale
  --trace           print the frame written, the bytes received and the time from opening the
                    port to closing it on standard error
  --help, --version

Integers may be written in decimal or in hex ($1F, 0x1F). Exit status: 0 the device
acknowledged, 1 no or a wrong reply, 2 the port could not be opened, 64 bad arguments.
)";

struct Request {
    std::optional<int> port;
    QString device;
    std::int32_t id = 0;
    CommandFrame frame;
    bool trace = false;
};

class UsageError {
public:
    explicit UsageError(QString message) : m_message(std::move(message)) {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

std::int32_t IntegerArgument(const QString& option, const QString& text, std::int32_t low,
                             std::int32_t high) {
    const std::optional<std::int32_t> value = ReadInteger(text.toStdString());
    if (!value || *value < low || *value > high) {
        throw UsageError(QStringLiteral("%1 must be an integer from %2 to %3, not '%4'")
                             .arg(option)
                             .arg(low)
                             .arg(high)
                             .arg(text));
    }
    return *value;
}

long double OffsetArgument(const QString& text) {
    const std::optional<long double> value = ReadDecimal(text.toStdString(), '.');
    // One decimal place: ten times the value is a whole number, up to the representation error
    // of the reading (far below this bound).
    constexpr long double kGridTolerance = 1e-9L;
    if (value) {
        const long double tenths = std::nearbyint(*value * 10.0L);
        if (std::fabs(*value * 10.0L - tenths) <= kGridTolerance && tenths >= -150.0L &&
            tenths <= 150.0L) {
            return tenths / 10.0L;
        }
    }
    throw UsageError(
        QStringLiteral("--offset must be a number from -15.0 to 15.0 with at most one decimal "
                       "place (full stop as separator), not '%1'")
            .arg(text));
}

Request ParseArguments(const QStringList& arguments) {
    static const QStringList kValueOptions = {
        QStringLiteral("--port"),     QStringLiteral("--device"),     QStringLiteral("--id"),
        QStringLiteral("--up-limit"), QStringLiteral("--down-limit"), QStringLiteral("--offset"),
    };
    std::map<QString, QString> values;
    Request request;
    for (qsizetype at = 1; at < arguments.size(); ++at) {
        QString option = arguments[at];
        if (option == u"--trace") {
            request.trace = true;
            continue;
        }
        std::optional<QString> value;
        if (const qsizetype equals = option.indexOf(u'='); option.startsWith(u"--") && equals > 0) {
            value = option.mid(equals + 1);
            option.truncate(equals);
        }
        if (!kValueOptions.contains(option)) {
            throw UsageError(QStringLiteral("unknown argument '%1'").arg(arguments[at]));
        }
        if (!value) {
            if (at + 1 >= arguments.size()) {
                throw UsageError(QStringLiteral("%1 needs a value").arg(option));
            }
            value = arguments[++at];
        }
        if (!values.emplace(option, *value).second) {
            throw UsageError(QStringLiteral("%1 is given more than once").arg(option));
        }
    }

    const auto given = [&](const char* option) { return values.contains(QLatin1String(option)); };
    if (given("--port") == given("--device")) {
        throw UsageError(
            QStringLiteral("give exactly one of --port N (1 to 16) and --device PATH"));
    }
    if (!given("--id")) {
        throw UsageError(QStringLiteral("--id (1 to 255) is missing"));
    }
    if (int(given("--up-limit")) + int(given("--down-limit")) + int(given("--offset")) != 1) {
        throw UsageError(QStringLiteral(
            "give exactly one of --up-limit V, --down-limit V (-100 to 100) and --offset X "
            "(-15.0 to 15.0)"));
    }

    if (given("--port")) {
        request.port =
            IntegerArgument(QStringLiteral("--port"), values[QStringLiteral("--port")], 1, 16);
    } else {
        request.device = values[QStringLiteral("--device")];
        if (request.device.isEmpty()) {
            throw UsageError(QStringLiteral("--device needs a path"));
        }
    }
    request.id = IntegerArgument(QStringLiteral("--id"), values[QStringLiteral("--id")], 1, 255);
    if (given("--up-limit")) {
        const std::int32_t limit = IntegerArgument(QStringLiteral("--up-limit"),
                                                   values[QStringLiteral("--up-limit")], -100, 100);
        request.frame = BuildLimitFrame(request.id, FieldCode::UpLimit, limit);
    } else if (given("--down-limit")) {
        const std::int32_t limit = IntegerArgument(
            QStringLiteral("--down-limit"), values[QStringLiteral("--down-limit")], -100, 100);
        request.frame = BuildLimitFrame(request.id, FieldCode::DownLimit, limit);
    } else {
        request.frame =
            BuildOffsetFrame(request.id, OffsetArgument(values[QStringLiteral("--offset")]));
    }
    return request;
}

QString HexBytes(const QByteArray& bytes) {
    return bytes.isEmpty() ? QStringLiteral("(none)")
                           : QString::fromLatin1(bytes.toHex(' ').toUpper());
}

void PrintLine(std::FILE* stream, const QString& line) {
    std::fputs(line.toLocal8Bit().constData(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

int Run(const QStringList& arguments) {
    if (arguments.contains(QStringLiteral("--help")) || arguments.contains(QStringLiteral("-h"))) {
        std::fputs(kHelp, stdout);
        return kExitAccepted;
    }
    if (arguments.contains(QStringLiteral("--version"))) {
        PrintLine(stdout, QStringLiteral("vantrel-cli " VANTREL_VERSION));
        return kExitAccepted;
    }

    Request request;
    try {
        request = ParseArguments(arguments);
    } catch (const UsageError& error) {
        PrintLine(stderr, QStringLiteral("vantrel-cli: ") + error.message());
        PrintLine(stderr, QStringLiteral("Try 'vantrel-cli --help'."));
        return kExitUsage;
    }

    QString devicePath = request.device;
    QString portLabel = request.device;
    if (request.port) {
        const MappedPort mapped = DevicePathForPort(*request.port, SettingsFilePath());
        devicePath = mapped.devicePath;
        portLabel = ComPortLabel(*request.port);
        if (!mapped.failure.isEmpty()) {
            // Nothing is opened: the fall-back device may be another one.
            PrintLine(stdout, OutcomeText(TransactionOutcome::PortOpenFailed, portLabel));
            if (request.trace) {
                PrintLine(stderr, QStringLiteral("device (none: %1)").arg(mapped.failure));
            }
            return kExitPortOpenFailed;
        }
    }

    int status = kExitUsage;
    TransactionTrace trace;
    TransactionSteps steps;
    steps.obtainFrame = [&] { return request.frame; };
    steps.deviceId = [&] { return request.id; };
    steps.report = [&](TransactionOutcome outcome) {
        PrintLine(stdout, OutcomeText(outcome, portLabel));
        switch (outcome) {
            case TransactionOutcome::ReplyAccepted:
                status = kExitAccepted;
                break;
            case TransactionOutcome::ReplyRejected:
                status = kExitRejected;
                break;
            case TransactionOutcome::PortOpenFailed:
                status = kExitPortOpenFailed;
                break;
        }
    };
    RunTransaction(devicePath, steps, &trace);

    if (request.trace) {
        PrintLine(stderr, QStringLiteral("device %1").arg(devicePath));
        PrintLine(stderr, QStringLiteral("written %1").arg(HexBytes(trace.written)));
        PrintLine(stderr, QStringLiteral("received %1").arg(HexBytes(trace.received)));
        PrintLine(stderr,
                  QStringLiteral("open-to-close %1 ms")
                      .arg(static_cast<double>(trace.openToClose.count()) / 1000.0, 0, 'f', 3));
    }
    return status;
}

}  // namespace
}  // namespace vantrel

int main(int argc, char** argv) {
    // The serial port's notifiers want an application object, even without an event loop.
    const QCoreApplication application(argc, argv);
    return vantrel::Run(QCoreApplication::arguments());
}
