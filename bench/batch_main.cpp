// vantrel-bench-batch: a production line's batch, 100 devices on 4 paced simulated ports (25
// each, all three commands) as one vantrel-cli --batch, against the wire time of its busiest
// port plus the start of the process. bench/run builds it and calls it with the paths of its
// helpers.
#include <sched.h>
#include <sys/mount.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/series.h"
#include "device/commands.h"

namespace vantrel::bench {
namespace {

constexpr double kTarget = 1.10;  // times the busiest port's wire time, plus the process start
constexpr int kPorts = 4;
constexpr int kDevicesPerPort = 25;

[[noreturn]] void Die(const std::string& message) {
    std::fprintf(stderr, "vantrel-bench-batch: %s\n", message.c_str());
    std::exit(1);
}

struct Options {
    QString devsim;
    QString cli;
    int runs = 5;
    int starts = 20;
    bool lockFolderMounted = false;
};

// A paced simulated line with 25 devices, reached through a link; its log is thrown away.
class Line {
public:
    Line(const Options& options, const QString& link) : m_link(link) {
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.start(options.devsim,
                        {QStringLiteral("--id"), QStringLiteral("1-%1").arg(kDevicesPerPort),
                         QStringLiteral("--pace"), QStringLiteral("--link"), link,
                         QStringLiteral("--exit-on-eof")});
        const QDeadlineTimer deadline(10000);
        while (!QFileInfo(link).isSymLink()) {
            if (deadline.hasExpired()) {
                Die("vantrel-devsim placed no link");
            }
            QThread::msleep(5);
        }
    }
    ~Line() {
        m_process.terminate();
        m_process.waitForFinished(5000);
    }
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    const QString& Link() const { return m_link; }

private:
    QString m_link;
    QProcess m_process;
};

// Start to end of the program, in ms; its exit status must be 0.
double Timed(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) {
        Die(program.toStdString() + " did not finish");
    }
    const double elapsed = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    if (process.exitCode() != 0) {
        Die(program.toStdString() + " ended with status " + std::to_string(process.exitCode()));
    }
    return elapsed;
}

// For --lock-folder-in-memory: a tmpfs over the lock folder, as a desktop Debian has it (/run is a
// tmpfs there), seen by this process and its children alone. Done first thing, while the process
// has one thread (a mount namespace can only be left by a process of one thread). Gives why not.
std::optional<std::string> PutLockFolderInMemory() {
    if (LockFolderInMemory()) {
        return std::nullopt;
    }
    char folder[PATH_MAX];
    if (::realpath(kLockFolder, folder) == nullptr) {
        return std::string(kLockFolder) + ": " + std::strerror(errno);
    }
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", folder, "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) {
        return std::string("a tmpfs on ") + folder +
               " in a mount namespace of our own: " + std::strerror(errno);
    }
    return std::nullopt;
}

std::optional<Options> ParseArguments(const QStringList& arguments) {
    Options options;
    for (qsizetype at = 1; at + 1 < arguments.size(); at += 2) {
        const QString& name = arguments[at];
        const QString& value = arguments[at + 1];
        if (name == u"--devsim") {
            options.devsim = value;
        } else if (name == u"--cli") {
            options.cli = value;
        } else if (name == u"--runs") {
            options.runs = value.toInt();
        } else if (name == u"--starts") {
            options.starts = value.toInt();
        } else {
            return std::nullopt;
        }
    }
    if (arguments.size() % 2 == 0 || options.devsim.isEmpty() || options.cli.isEmpty() ||
        options.runs < 1 || options.starts < 1) {
        return std::nullopt;
    }
    return options;
}

void Row(const char* what, const Series& series, const std::string& target,
         const std::string& ratio, const char* met) {
    std::printf("| %-46s | %4zu | %9.1f | %9.1f | %9.1f | %-32s | %-7s | %-3s |\n", what,
                series.values.size(), series.Median(), series.Min(), series.Max(), target.c_str(),
                ratio.c_str(), met);
}

int Run(const Options& options) {
    const QTemporaryDir folder;
    // The settings file of the runs, away from the user's ([PORTS] is not used: the file names
    // the links).
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder.path()));
    std::vector<std::unique_ptr<Line>> lines;
    for (int port = 0; port < kPorts; ++port) {
        lines.push_back(
            std::make_unique<Line>(options, folder.filePath(QStringLiteral("port%1").arg(port))));
    }
    // Rows of the four ports one after the other, as a line of cabinets would list them.
    QByteArray text = "port,id,up_limit,down_limit,offset\n";
    std::size_t busiestBytes = 0;
    for (int device = 0; device < kPorts * kDevicesPerPort; ++device) {
        const int id = device / kPorts + 1;
        const int up = device % 101;
        const int down = -(device % 101);
        const long double offset = static_cast<long double>(device % 301 - 150) / 10.0L;
        text += QStringLiteral("%1,%2,%3,%4,%5\n")
                    .arg(lines[static_cast<std::size_t>(device % kPorts)]->Link())
                    .arg(id)
                    .arg(up)
                    .arg(down)
                    .arg(static_cast<double>(offset), 0, 'f', 1)
                    .toUtf8();
        if (device % kPorts == 0) {
            for (const Command command : kCommands) {
                const CommandValue value =
                    command == Command::Offset
                        ? CommandValue{offset}
                        : CommandValue{command == Command::UpLimit ? up : down};
                busiestBytes += BuildCommandFrame(command, id, value).size() + kReplySize;
            }
        }
    }
    const QString file = folder.filePath(QStringLiteral("devices.csv"));
    QFile batch(file);
    if (!batch.open(QIODevice::WriteOnly) || batch.write(text) != text.size()) {
        Die("cannot write the batch file");
    }
    batch.close();
    const QString report = folder.filePath(QStringLiteral("report.csv"));
    const QStringList arguments = {QStringLiteral("--batch"), file, QStringLiteral("--report"),
                                   report};

    Timed(options.cli, {QStringLiteral("--version")});  // the libraries into the page cache
    Timed(options.cli, arguments);
    Series batches, starts;
    for (int run = 0; run < options.runs; ++run) {
        batches.Add(Timed(options.cli, arguments));
        QFile written(report);
        if (!written.open(QIODevice::ReadOnly) ||
            written.readAll().count(",ok,1,") != kPorts * kDevicesPerPort * 3) {
            Die("the report does not show every command acknowledged at the first attempt");
        }
    }
    Series lockFiles;
    for (int start = 0; start < options.starts; ++start) {
        starts.Add(Timed(options.cli, {QStringLiteral("--version")}));
        if (const std::optional<LockFileCost> lock = TakeLockFile()) {
            lockFiles.Add(lock->createMs + lock->removeMs);
        }
    }

    const double wire = static_cast<double>(busiestBytes) * kByteMs;
    const double target = kTarget * wire + starts.Median();
    const double ratio = (batches.Median() - starts.Median()) / wire;
    utsname system{};
    ::uname(&system);
    std::printf("Vantrel batch benchmark, %s, %s %s, %ld cores, Qt %s, lock folder on %s%s\n\n",
                QDateTime::currentDateTimeUtc()
                    .toString(QStringLiteral("yyyy-MM-dd HH:mm 'UTC'"))
                    .toStdString()
                    .c_str(),
                system.sysname, system.release, ::sysconf(_SC_NPROCESSORS_ONLN), qVersion(),
                LockFolderFileSystem().c_str(),
                options.lockFolderMounted ? " (mounted for this run)" : "");
    std::printf("| %-46s | %4s | %9s | %9s | %9s | %-32s | %-7s | %-3s |\n", "measurement", "runs",
                "median", "min", "max", "target", "ratio", "met");
    std::printf(
        "|%s|%s|%s|%s|%s|%s|%s|%s|\n", std::string(48, '-').c_str(), std::string(6, '-').c_str(),
        std::string(11, '-').c_str(), std::string(11, '-').c_str(), std::string(11, '-').c_str(),
        std::string(34, '-').c_str(), std::string(9, '-').c_str(), std::string(5, '-').c_str());
    const bool met = batches.Median() <= target;
    Row("100 devices on 4 ports, whole run (ms)", batches,
        "<= " + Format(target, 1) + " (1.10 x wire + start)", Format(ratio, 3) + "x",
        met ? "yes" : "NO");
    Row("process start and end: vantrel-cli --version", starts, "(comparison)", "", "");
    std::printf(
        "\nBusiest port: %d devices, %zu bytes on the wire (requests and replies) = %s ms at 9600 "
        "baud 8N1.\nRatio: (whole run - process start) / busiest port's wire time.\n",
        kDevicesPerPort, busiestBytes, Format(wire, 1).c_str());
    const int commands = kDevicesPerPort * static_cast<int>(kCommands.size());
    std::printf(
        "Each command takes and removes QSerialPort's lock file: alone, %s ms (min %s, max %s) "
        "here, so %s ms over the busiest port's %d commands.\n",
        Format(lockFiles.Median(), 2).c_str(), Format(lockFiles.Min(), 2).c_str(),
        Format(lockFiles.Max(), 2).c_str(), Format(lockFiles.Median() * commands, 1).c_str(),
        commands);
    return met ? 0 : 2;
}

}  // namespace
}  // namespace vantrel::bench

int main(int argc, char** argv) {
    // Acted on before anything else, since it must come before any thread starts.
    std::vector<char*> arguments(argv, argv + argc);
    const auto flag = std::find_if(arguments.begin(), arguments.end(), [](const char* argument) {
        return std::strcmp(argument, "--lock-folder-in-memory") == 0;
    });
    bool mounted = false;
    if (flag != arguments.end()) {
        arguments.erase(flag);
        mounted = !vantrel::bench::LockFolderInMemory();
        if (const std::optional<std::string> why = vantrel::bench::PutLockFolderInMemory()) {
            std::fprintf(stderr, "vantrel-bench-batch: cannot put the lock folder in memory: %s\n",
                         why->c_str());
            return 3;
        }
    }
    int count = static_cast<int>(arguments.size());
    arguments.push_back(nullptr);
    QCoreApplication application(count, arguments.data());
    auto options = vantrel::bench::ParseArguments(QCoreApplication::arguments());
    if (!options) {
        std::fprintf(stderr,
                     "Usage: vantrel-bench-batch --devsim PATH --cli PATH [--runs N] [--starts N] "
                     "[--lock-folder-in-memory]\n"
                     "(bench/run passes these)\n");
        return 64;
    }
    options->lockFolderMounted = mounted;
    return vantrel::bench::Run(*options);
}
