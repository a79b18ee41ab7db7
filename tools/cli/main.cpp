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

#include "device/commands.h"
#include "device/port_session.h"
#include "settings/number_texts.h"
#include "tools/cli/port_target.h"

namespace vantrel {
namespace {

constexpr int kExitAccepted = 0;
constexpr int kExitRejected = 1;
constexpr int kExitPortOpenFailed = 2;
constexpr int kExitUsage = 64;  // EX_USAGE

// %1 the port numbers, %2 the IDs, %3 the limits, %4 the offsets.
constexpr char kHelp[] = R"(Usage: vantrel-cli (--port N | --device PATH) --id ID
                   (--up-limit V | --down-limit V | --offset X) [--trace]

Sends one command to the device and prints the outcome: "Response OK", "Error getting
response!" or "Error opening <port> !".

  --port N          COM port %1; on Linux the device named by COMn in section [PORTS] of
                    $XDG_CONFIG_HOME/vantrel.ini (~/.config/vantrel.ini), else /dev/ttyS<N-1>
  --device PATH     the serial device itself, for example /dev/ttyUSB0
  --id ID           the device's ID, %2
  --up-limit V      set the up limit, %3
  --down-limit V    set the down limit, %3
  --offset X        set the offset, %4 in steps of 0.1, with a full stop as decimal
                    separator whatever the locale
  --trace           print the frame written, the bytes received and the time from opening the
                    port to closing it on standard error
  --help, --version

Integers may be written in decimal or in hex ($1F, 0x1F). Exit status: 0 the device
acknowledged, 1 no or a wrong reply, 2 the port could not be opened, 64 bad arguments.
)";

QString Range(const IntegerRange& range) {
    return QString::fromStdString(RangeText(range));
}

QString Range(Command command) {
    return QString::fromStdString(RangeText(command));
}

QString HelpText() {
    return QString::fromLatin1(kHelp).arg(Range(kPortNumbers), Range(kDeviceIds),
                                          Range(Command::UpLimit), Range(Command::Offset));
}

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

std::int32_t IntegerArgument(const QString& option, const QString& text,
                             const IntegerRange& range) {
    const std::optional<std::int32_t> value = ReadInteger(text.toStdString());
    if (!value || !range.Contains(*value)) {
        throw UsageError(QStringLiteral("%1 must be an integer from %2, not '%3'")
                             .arg(option, Range(range), text));
    }
    return *value;
}

CommandValue CommandArgument(const CommandSpec& spec, const QString& text) {
    const QString option = QString::fromLatin1(spec.option);
    if (spec.kind == ValueKind::Integer) {
        return IntegerArgument(option, text, spec.range);
    }
    // One decimal place: ten times the value is a whole number, up to the representation error
    // of the reading (far below this bound).
    const std::optional<long double> value = ReadDecimal(text.toStdString(), '.');
    constexpr long double kGridTolerance = 1e-9L;
    if (value) {
        const long double tenths = std::nearbyint(*value * 10.0L);
        if (std::fabs(*value * 10.0L - tenths) <= kGridTolerance &&
            spec.range.Contains(static_cast<std::int64_t>(tenths))) {
            return tenths / 10.0L;
        }
    }
    throw UsageError(QStringLiteral("%1 must be a number from %2 with at most one decimal "
                                    "place (full stop as separator), not '%3'")
                         .arg(option, Range(spec.command), text));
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
        throw UsageError(QStringLiteral("give exactly one of --port N (%1) and --device PATH")
                             .arg(Range(kPortNumbers)));
    }
    if (!given("--id")) {
        throw UsageError(QStringLiteral("--id (%1) is missing").arg(Range(kDeviceIds)));
    }
    const CommandSpec* chosen = nullptr;
    int commandsGiven = 0;
    for (const Command command : kCommands) {
        if (given(SpecOf(command).option)) {
            chosen = &SpecOf(command);
            ++commandsGiven;
        }
    }
    if (commandsGiven != 1) {
        throw UsageError(QStringLiteral("give exactly one of --up-limit V, --down-limit V (%1) "
                                        "and --offset X (%2)")
                             .arg(Range(Command::UpLimit), Range(Command::Offset)));
    }

    if (given("--port")) {
        request.port = IntegerArgument(QStringLiteral("--port"), values[QStringLiteral("--port")],
                                       kPortNumbers);
    } else {
        request.device = values[QStringLiteral("--device")];
        if (request.device.isEmpty()) {
            throw UsageError(QStringLiteral("--device needs a path"));
        }
    }
    request.id =
        IntegerArgument(QStringLiteral("--id"), values[QStringLiteral("--id")], kDeviceIds);
    request.frame =
        BuildCommandFrame(chosen->command, request.id,
                          CommandArgument(*chosen, values[QString::fromLatin1(chosen->option)]));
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

int ExitStatus(TransactionOutcome outcome) {
    switch (outcome) {
        case TransactionOutcome::ReplyAccepted:
            return kExitAccepted;
        case TransactionOutcome::ReplyRejected:
            return kExitRejected;
        case TransactionOutcome::PortOpenFailed:
            break;
    }
    return kExitPortOpenFailed;
}

int Run(const QStringList& arguments) {
    if (arguments.contains(QStringLiteral("--help")) || arguments.contains(QStringLiteral("-h"))) {
        std::fputs(HelpText().toLocal8Bit().constData(), stdout);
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

    const PortTarget port =
        request.port ? TargetForPort(*request.port) : TargetForDevice(request.device);
    TransactionTrace trace;
    TransactionOutcome outcome = TransactionOutcome::PortOpenFailed;
    {
        const std::unique_ptr<PortSession> session = OpenPort(port, &trace);
        if (session->IsOpen()) {
            outcome = session->Exchange(request.frame, request.id);
        }
        // Told while the port is still held, as the window does.
        PrintLine(stdout, OutcomeText(outcome, port.label));
    }

    if (request.trace) {
        PrintLine(stderr, QStringLiteral("device %1").arg(port.target));
        PrintLine(stderr, QStringLiteral("written %1").arg(HexBytes(trace.written)));
        PrintLine(stderr, QStringLiteral("received %1").arg(HexBytes(trace.received)));
        PrintLine(stderr,
                  QStringLiteral("open-to-close %1 ms")
                      .arg(static_cast<double>(trace.openToClose.count()) / 1000.0, 0, 'f', 3));
    }
    return ExitStatus(outcome);
}

}  // namespace
}  // namespace vantrel

int main(int argc, char** argv) {
    // The serial port's notifiers want an application object, even without an event loop.
    const QCoreApplication application(argc, argv);
    return vantrel::Run(QCoreApplication::arguments());
}
