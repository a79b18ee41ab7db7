#include "tools/cli/batch_run.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QFile>
#include <QThread>
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "device/lines.h"
#include "device/network_target.h"
#include "device/port_target.h"
#include "tools/cli/batch_file.h"
#include "tools/cli/console.h"
#include "tools/cli/stop_signals.h"

namespace vantrel {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kProgressEvery{200};
// Ports side by side at most; the others wait their turn in file order.
constexpr std::size_t kMostPortsAtOnce = 64;
// A port's thread needs little: a small stack keeps 64 of them cheap under a memory limit.
constexpr uint kPortThreadStack = 512 * 1024;
// The address space a port's thread takes doing its work: its stack and guard page (516 KiB), and
// what it allocates: Qt's event dispatcher, the port's objects, its messages, about 55 KiB
// measured on a serial port or a network one, open or not, and 210 KiB on a network port whose
// server floods it (bytes or telnet options without end). With room to spare beyond that.
constexpr std::size_t kPortThreadSpace = 1024 * 1024;
// The address space kept beside the ports' threads for the run's own work on the main thread:
// the rows' lines, the report's, the progress line.
constexpr std::size_t kRunSpace = 4 * 1024 * 1024;
// How often a wait for a reader of a FIFO report looks again.
constexpr int kReaderPollMs = 100;
// The rows missing from a report that are named by their lines; the others are counted.
constexpr std::size_t kMostLackedLinesNamed = 20;

// Standard error is shared by the progress line (main thread) and the warnings the port threads
// log: a warning clears the progress line first, so that it is not written into it.
std::mutex g_console;
bool g_progressShown = false;  // guarded by g_console

// Allocates nothing, so that it works when memory has run out too.
void ClearProgressLocked() {
    if (g_progressShown) {
        static constexpr char kClear[] = "\r\033[K";
        WriteWhole(STDERR_FILENO, kClear, sizeof kClear - 1);
        g_progressShown = false;
    }
}

// Qt calls it where nothing may be thrown (a QDebug's destructor): a message that cannot be
// written for want of memory is said to be lost, in words that need none.
void ConsoleMessage(QtMsgType type, const QMessageLogContext& context,
                    const QString& message) noexcept {
    {
        const std::lock_guard lock(g_console);
        ClearProgressLocked();
        try {
            PrintLine(stderr, qFormatLogMessage(type, context, message));
        } catch (const std::bad_alloc&) {
            static constexpr char kLost[] = "vantrel-cli: a message lost (out of memory)\n";
            WriteWhole(STDERR_FILENO, kLost, sizeof kLost - 1);
        }
    }
    if (type == QtFatalMsg) {
        std::abort();
    }
}

// The message handler of the run, restoring the one before it.
class ConsoleMessages {
public:
    ConsoleMessages() : m_before(qInstallMessageHandler(&ConsoleMessage)) {}
    ~ConsoleMessages() { qInstallMessageHandler(m_before); }
    ConsoleMessages(const ConsoleMessages&) = delete;
    ConsoleMessages& operator=(const ConsoleMessages&) = delete;

private:
    QtMessageHandler m_before;
};

QString ErrnoText(int errorNumber) {
    return QString::fromLocal8Bit(std::strerror(errorNumber));
}

// Whether path is a character device that sysfs says is a terminal or a serial port (its class
// is tty), told without opening it: opening a serial port would raise its DTR and RTS lines.
// False too for a device sysfs does not know (a pseudo-terminal's slave, say).
bool TerminalBySysfs(const QByteArray& path) {
    struct stat status {};
    if (::stat(path.constData(), &status) != 0 || !S_ISCHR(status.st_mode)) {
        return false;
    }
    const QByteArray subsystem = QByteArray("/sys/dev/char/") +
                                 QByteArray::number(major(status.st_rdev)) + ':' +
                                 QByteArray::number(minor(status.st_rdev)) + "/subsystem";
    char target[PATH_MAX];
    const ssize_t size = ::readlink(subsystem.constData(), target, sizeof target - 1);
    return size > 0 && QByteArrayView(target, size).endsWith("/tty");
}

// The report, written through a descriptor of its own: a FIFO's reader is waited for, and every
// wait ends on a stop. A file holds whole rows only.
class ReportFile {
public:
    enum class Opening { Opened, Failed, Stopped, Terminal };

    ReportFile() = default;
    ~ReportFile() {
        if (m_descriptor >= 0) {
            ::close(m_descriptor);
        }
    }
    ReportFile(const ReportFile&) = delete;
    ReportFile& operator=(const ReportFile&) = delete;

    // Opens path for writing, emptied when it is a file. A FIFO with no reader yet is waited
    // for until one comes or the program is stopping. A terminal or a serial device is refused
    // before anything is written to it: the CSV would go onto a line, perhaps the very port
    // being configured. why tells the reason of Failed.
    Opening Open(const QString& path, QString* why) {
        const QByteArray name = QFile::encodeName(path);
        if (TerminalBySysfs(name)) {
            return Opening::Terminal;
        }
        for (;;) {
            m_descriptor = ::open(name.constData(),
                                  O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
            if (m_descriptor >= 0) {
                break;
            }
            const int error = errno;
            struct stat status {};
            // ENXIO: a FIFO that no one reads yet (or a socket, or a device without its driver)
            if (error != ENXIO || ::stat(name.constData(), &status) != 0 ||
                !S_ISFIFO(status.st_mode)) {
                *why = ErrnoText(error);
                return Opening::Failed;
            }
            pollfd stop{StopDescriptor(), POLLIN, 0};
            if (Stopping() || ::poll(&stop, 1, kReaderPollMs) > 0) {
                return Opening::Stopped;
            }
        }
        // What sysfs does not tell (a pseudo-terminal), the descriptor does.
        if (::isatty(m_descriptor) != 0) {
            return Opening::Terminal;
        }
        struct stat status {};
        m_regular = ::fstat(m_descriptor, &status) == 0 && S_ISREG(status.st_mode);
        if (m_regular && ::ftruncate(m_descriptor, 0) != 0) {
            *why = ErrnoText(errno);
            return Opening::Failed;
        }
        return Opening::Opened;
    }

    // Writes a row's lines (or the header); false with why when they could not all be written.
    // A file gets them in one write, and what went in of lines that did not fit (a full disk, a
    // limit on the file's size) is cut off again: the file ends with its last whole row.
    bool WriteRow(const QString& text, QString* why) {
        const QByteArray bytes = text.toUtf8();
        if (!m_regular) {
            // Anything else (a FIFO, /dev/null) as it takes them: a FIFO takes up to 4096 bytes
            // at once whole or not at all.
            if (!WriteWhole(m_descriptor, bytes.constData(),
                            static_cast<std::size_t>(bytes.size()))) {
                *why = WriteErrorText(errno);
                return false;
            }
            return true;
        }
        const char* data = bytes.constData();
        auto left = static_cast<std::size_t>(bytes.size());
        while (left > 0) {
            const ssize_t written = ::write(m_descriptor, data, left);
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                *why = ErrnoText(written < 0 ? errno : ENOSPC);
                if (::ftruncate(m_descriptor, m_whole) != 0) {
                    *why += QStringLiteral(
                                " (and its last row, cut short, could not be taken "
                                "out: %1)")
                                .arg(ErrnoText(errno));
                }
                return false;
            }
            data += written;
            left -= static_cast<std::size_t>(written);
        }
        m_whole += bytes.size();
        return true;
    }

private:
    int m_descriptor = -1;
    bool m_regular = false;
    off_t m_whole = 0;  // where a regular file's last whole row ends
};

// The address space the program has mapped now; none when /proc cannot tell.
std::optional<std::size_t> AddressSpaceInUse() {
    std::FILE* statm = std::fopen("/proc/self/statm", "re");
    if (statm == nullptr) {
        return std::nullopt;
    }
    unsigned long pages = 0;
    const bool read = std::fscanf(statm, "%lu", &pages) == 1;
    std::fclose(statm);
    if (!read) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(pages) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// The limit on the address space (ulimit -v); none when there is none.
std::optional<std::size_t> AddressSpaceLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(limit.rlim_cur);
}

// How many ports' threads a limit on the address space leaves room for, each with
// kPortThreadSpace, once kRunSpace is kept for the run's own work. A thread started beyond that
// would take the room that it and the others need to do their work, and a thread of Qt's that
// finds no memory ends the program (GLib aborts, an exception on a QThread terminates). None
// when it cannot be told how much is in use.
std::optional<std::size_t> PortThreadsWithin(std::size_t limit) {
    const std::optional<std::size_t> used = AddressSpaceInUse();
    if (!used) {
        return std::nullopt;
    }
    const std::size_t left = limit > *used ? limit - *used : 0;
    return left > kRunSpace ? (left - kRunSpace) / kPortThreadSpace : 0;
}

// The limit on the address space, with glibc's malloc arenas set for the run before anything
// else, the planning's name lookups included, starts a thread.
std::optional<std::size_t> ArenasForTheRun() {
    const std::optional<std::size_t> limit = AddressSpaceLimit();
#ifdef M_ARENA_MAX
    // glibc gives threads malloc arenas of their own, each reserving 64 MiB of address space:
    // two shared by all keep the run's memory bounded. Under a limit on the address space, one:
    // a second would take 64 MiB of it for little, or, where it does not fit, have each
    // allocation of a thread that asks for it mapped on its own.
    mallopt(M_ARENA_MAX, limit ? 1 : 2);
#endif
    return limit;
}

// Says that memory ran out on a port's thread and stops the run with kExitSystem: the commands
// in flight finish, nothing more is sent. Said once, in words that need no memory.
void StopForWantOfMemory() noexcept {
    static std::atomic<bool> said{false};
    StopForFailure(kExitSystem);
    if (!said.exchange(true)) {
        static constexpr char kWhy[] =
            "vantrel-cli: out of memory on a port's thread (a limit on memory); nothing more is "
            "sent\n";
        const std::lock_guard lock(g_console);
        ClearProgressLocked();
        WriteWhole(STDERR_FILENO, kWhy, sizeof kWhy - 1);
    }
}

// Whether report names the batch file itself, by the same path, a symbolic link or a hard link.
bool IsTheBatchFile(const QString& report, const QString& batch) {
    struct stat reportStatus {};
    struct stat batchStatus {};
    // "-" is standard input, which may be the report's file too (< report.csv).
    const bool batchKnown = batch == u"-"
                                ? ::fstat(STDIN_FILENO, &batchStatus) == 0
                                : ::stat(QFile::encodeName(batch).constData(), &batchStatus) == 0;
    return batchKnown && ::stat(QFile::encodeName(report).constData(), &reportStatus) == 0 &&
           reportStatus.st_dev == batchStatus.st_dev && reportStatus.st_ino == batchStatus.st_ino;
}

struct CommandResult {
    const BatchCommand* command;
    TransactionOutcome outcome;
    int attempts;  // frames written
    // every attempt, from the first write (or the open, when this command opened the port) to
    // the last reply's judgement
    std::chrono::milliseconds time;
    bool tried = false;  // an open or a frame was tried: false for one a stop kept back
};

struct RowResult {
    std::vector<CommandResult> done;
    bool settled = false;  // done, or given up for a stop signal
};

// The rows that use one device, in file order.
using PortQueue = std::vector<std::size_t>;

// A network port given by a host name with the addresses that its lookup found (PlaceOfLine:
// each name once in the run, all within the bound of the lookups together): its opens connect to
// those without a lookup of their own, which would take a thread beside the ports' that no limit
// on tasks or memory was reckoned with. A name not resolved in time is looked up at its open.
// The run's own lookups: each run has the whole bound and knows no name from an earlier one.
PortTarget Placed(PortTarget port, NameLookups& lookups) {
    if (port.failure.isEmpty() && IsNetworkTarget(port.target)) {
        port.addresses = PlaceOfLine(port.target, &lookups).addresses;
    }
    return port;
}

// Where each row's port leads; each COM number is mapped once.
std::vector<PortTarget> PortTargets(const std::vector<BatchRow>& rows, NameLookups& lookups) {
    std::vector<PortTarget> ports;
    std::map<int, PortTarget> mapped;
    for (const BatchRow& row : rows) {
        if (!row.portNumber) {
            ports.push_back(Placed(TargetForDevice(row.devicePath), lookups));
            continue;
        }
        if (!mapped.contains(*row.portNumber)) {
            mapped[*row.portNumber] = Placed(TargetForPort(*row.portNumber), lookups);
        }
        ports.push_back(mapped[*row.portNumber]);
    }
    return ports;
}

// The rows grouped by the device their port leads to, in the order of their first rows; two
// names of one device are one port, and so are two network targets that lead to the same
// endpoints (LineIdentity).
std::vector<PortQueue> PortQueues(const std::vector<PortTarget>& ports, NameLookups& lookups) {
    std::vector<PortQueue> queues;
    std::map<QString, std::size_t> byIdentity;
    for (std::size_t at = 0; at < ports.size(); ++at) {
        const PortTarget& port = ports[at];
        // A port whose mapping cannot be used leads nowhere: a queue of its own.
        const QString identity = port.failure.isEmpty() ? LineIdentity(port.target, &lookups)
                                                        : QStringLiteral("unusable ") + port.label;
        const auto [found, added] = byIdentity.emplace(identity, queues.size());
        if (added) {
            queues.emplace_back();
        }
        queues[found->second].push_back(at);
    }
    return queues;
}

// A port's run: its session, held from its first command to the end of its rows, and how long
// an open may keep trying after the line was lost.
struct PortRun {
    std::unique_ptr<PortSession> session;
    // Set once the line is lost (an adapter re-enumerating, a server restarting) or an open
    // failed with tries left: the next opens keep trying until then. Spent, it is not set again
    // until the port opens: a port that is gone for good costs its wait once, not on every
    // command.
    std::optional<QDeadlineTimer> reopenUntil;
    bool reopenSpent = false;
};

// How long the opens after a lost line or a failed open keep trying, and how often.
constexpr std::chrono::milliseconds kReopenPatience{5000};
constexpr std::chrono::milliseconds kReopenEvery{100};
// How often one command may find its line lost before its frame could go, without spending a
// try: a server that takes each connection and closes it at once cannot keep us here.
constexpr int kMostFreeReopens = 3;

// Waits until the time for the next open, or until the program is stopping; false then.
bool PauseBeforeReopen() {
    pollfd stop{StopDescriptor(), POLLIN, 0};
    return !Stopping() && ::poll(&stop, 1, static_cast<int>(kReopenEvery.count())) == 0;
}

// A session on port: opened once, or, while the port's patience lasts, again every
// kReopenEvery until it opens. None when it could not be opened.
std::unique_ptr<PortSession> OpenPatiently(const PortTarget& target, PortRun& port) {
    for (;;) {
        std::unique_ptr<PortSession> session = OpenPort(target);
        if (session && session->IsOpen()) {
            port.reopenUntil.reset();
            port.reopenSpent = false;
            return session;
        }
        session.reset();  // its claim released before the next try
        if (!port.reopenUntil || port.reopenUntil->hasExpired()) {
            if (port.reopenUntil) {
                port.reopenUntil.reset();
                port.reopenSpent = true;
            }
            return nullptr;
        }
        if (!PauseBeforeReopen()) {
            return nullptr;
        }
    }
}

// From now on, the port's opens keep trying for a while (unless that was spent already).
void BePatient(PortRun& port) {
    if (!port.reopenUntil && !port.reopenSpent) {
        port.reopenUntil = QDeadlineTimer(kReopenPatience);
    }
}

// One command with its retries, on the port's session: opened here when there is none yet (the
// first command of the port's run), or afresh when the line was lost or the open failed; such
// an open keeps trying for a while (kReopenPatience) for a line that comes back. Retries after a
// missing or rejected reply re-send on the open session. The frame comes from the file, so it is
// the same every time. A try is a frame written or an open that failed; its attempts count only
// the frames written. A line found lost before the frame could reach the device is opened again
// without spending a try, for as long as the port's patience lasts.
// Memory that runs out on the way (a limit on it) stops the run: the command then counts as
// failed as far as it got, with the frames it wrote.
CommandResult RunCommand(const PortTarget& target, const BatchRow& row, const BatchCommand& command,
                         int retries, PortRun& port) {
    const Clock::time_point started = Clock::now();
    CommandResult result{&command, TransactionOutcome::PortOpenFailed, 0, {}, false};
    try {
        const CommandFrame frame = BuildCommandFrame(command.command, row.id, command.value);
        int tries = 0;
        int freeReopens = 0;
        while (!Stopping()) {
            result.tried = true;
            if (!port.session || !port.session->IsOpen() || port.session->LineLost()) {
                port.session.reset();  // closed, and its claim released, before it is opened again
                port.session = OpenPatiently(target, port);
                if (!port.session) {
                    if (++tries > retries) {
                        break;
                    }
                    BePatient(port);
                    continue;
                }
            }
            const TransactionOutcome outcome = port.session->Exchange(frame, row.id);
            if (port.session->LineLost()) {
                BePatient(port);
            }
            if (!port.session->FrameSent()) {
                if (port.session->LineLost() && port.reopenUntil &&
                    freeReopens++ < kMostFreeReopens) {
                    continue;  // nothing reached the device: try again on the line reopened
                }
                if (result.attempts == 0) {
                    result.outcome = TransactionOutcome::ReplyRejected;
                }
                if (++tries > retries) {
                    break;
                }
                continue;
            }
            ++result.attempts;
            result.outcome = outcome;
            if (outcome == TransactionOutcome::ReplyAccepted || ++tries > retries) {
                break;
            }
        }
    } catch (const std::bad_alloc&) {
        if (result.attempts > 0) {
            result.outcome = TransactionOutcome::ReplyRejected;
        }
        StopForWantOfMemory();
    }
    result.time = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    return result;
}

class BatchRun {
public:
    BatchRun(const std::vector<BatchRow>& rows, const BatchOptions& options, ReportFile* report)
        : m_rows(rows),
          m_options(options),
          m_report(report),
          m_addressSpaceLimit(ArenasForTheRun()),
          m_ports(PortTargets(rows, m_lookups)),
          m_queues(PortQueues(m_ports, m_lookups)),
          m_results(rows.size()) {
        // Room for every result now: a port's thread then records one without allocating.
        for (std::size_t at = 0; at < rows.size(); ++at) {
            m_results[at].done.reserve(rows[at].commands.size());
        }
    }

    int Run() {
        const ConsoleMessages messages;
        const std::optional<std::size_t>& addressSpaceLimit = m_addressSpaceLimit;
        // The port's objects are made, used and closed on the thread that takes its queue.
        std::vector<std::unique_ptr<QThread>> workers;
        workers.reserve(kMostPortsAtOnce);
        const std::size_t wanted = std::min(m_queues.size(), kMostPortsAtOnce);
        const std::optional<std::size_t> roomFor =
            addressSpaceLimit ? PortThreadsWithin(*addressSpaceLimit) : std::nullopt;
        const std::size_t asked = std::min(wanted, roomFor.value_or(kMostPortsAtOnce));
        try {
            while (workers.size() < asked) {
                std::unique_ptr<QThread> worker(QThread::create([this] { Work(); }));
                worker->setStackSize(kPortThreadStack);
                worker->start();
                if (!worker->isRunning() && !worker->isFinished()) {
                    break;  // no thread to be had (a limit on tasks or memory); Qt has said why
                }
                workers.push_back(std::move(worker));
            }
        } catch (const std::bad_alloc&) {
            // no memory for one more thread: the ones started take the ports' turns
        }
        if (workers.empty() && !m_queues.empty()) {
            PrintLine(stderr, QStringLiteral("vantrel-cli: cannot start a thread for the ports "
                                             "(a limit on processes or memory); nothing sent"));
            StopForFailure(kExitSystem);
            Work();  // settles every row, none sent
        } else if (workers.size() < wanted) {
            // Fewer asked for than wanted: the limit on memory; fewer had than asked for: one
            // on tasks (or memory all the same).
            const QString why =
                workers.size() == asked
                    ? QStringLiteral("no room for more threads within the limit on memory")
                    : QStringLiteral("no more threads to be had");
            PrintLine(stderr, QStringLiteral("vantrel-cli: %1 port(s) at a time only (%2); the "
                                             "others wait their turn")
                                  .arg(workers.size())
                                  .arg(why));
        }
        std::size_t printed = 0;
        {
            std::unique_lock lock(m_mutex);
            while (printed < m_rows.size()) {
                m_changed.wait_for(lock, kProgressEvery);
                printed = PrintSettled(printed);
                ShowProgress();
            }
        }
        for (const std::unique_ptr<QThread>& worker : workers) {
            worker->wait();
        }
        const std::lock_guard lock(g_console);
        ClearProgressLocked();
        return Status();
    }

private:
    // Takes the ports' queues one after another, in file order, until none is left. A port is
    // held from its first command to the end of its rows, on one session (opened again only
    // after a lost line or a failed open), and closed before the next queue is taken. Once the
    // program is stopping, the rows are settled without sending anything.
    void Work() {
        for (;;) {
            std::size_t taken = 0;
            {
                const std::lock_guard lock(m_mutex);
                if (m_nextQueue == m_queues.size()) {
                    return;
                }
                taken = m_nextQueue++;
            }
            PortRun port;
            for (const std::size_t at : m_queues[taken]) {
                RunRow(at, port);
            }
        }
    }

    void RunRow(std::size_t at, PortRun& port) {
        const BatchRow& row = m_rows[at];
        for (const BatchCommand& command : row.commands) {
            if (Stopping()) {
                break;
            }
            const CommandResult result =
                RunCommand(m_ports[at], row, command, m_options.retries, port);
            if (!result.tried) {
                break;  // not sent: stopped before it was tried
            }
            const std::lock_guard lock(m_mutex);
            m_results[at].done.push_back(result);  // its room reserved: allocates nothing
            if (result.outcome != TransactionOutcome::ReplyAccepted) {
                ++m_failed;
                m_changed.notify_one();  // the progress line counts it now
            }
        }
        const std::lock_guard lock(m_mutex);
        m_results[at].settled = true;
        ++m_settled;
        m_changed.notify_one();
    }

    // Prints the rows that are settled, from `from` on, as far as file order allows; gives the
    // first row not printed. Once the last is printed, names the rows whose commands were sent
    // but are missing from a report that could not take them. Called with the lock held.
    std::size_t PrintSettled(std::size_t from) {
        const std::size_t before = from;
        for (; from < m_rows.size() && m_results[from].settled; ++from) {
            const BatchRow& row = m_rows[from];
            const RowResult& result = m_results[from];
            WriteReport(row, result);
            PrintRowLine(RowLine(row, result, m_ports[from].label));
        }
        if (from == m_rows.size() && from > before && m_reportLacks > 0) {
            QStringList named;
            for (std::size_t at = 0; at < std::min(m_reportLacks, kMostLackedLinesNamed); ++at) {
                named << QString::number(m_lackedLines[at]);
            }
            if (m_reportLacks > kMostLackedLinesNamed) {
                named << QStringLiteral("%1 more").arg(m_reportLacks - kMostLackedLinesNamed);
            }
            const QString last = named.takeLast();
            const QString lines =
                named.isEmpty()
                    ? QStringLiteral("line ") + last
                    : QStringLiteral("lines %1 and %2").arg(named.join(QStringLiteral(", ")), last);
            const std::lock_guard console(g_console);
            ClearProgressLocked();
            PrintLine(stderr, QStringLiteral("vantrel-cli: the report %1 lacks %2 of the batch "
                                             "file, whose commands were sent (standard output "
                                             "tells their outcomes)")
                                  .arg(m_options.reportPath, lines));
        }
        return from;
    }

    // Standard output that cannot be written (a reader that has gone) stops the run as Ctrl+C
    // does; the report goes on.
    void PrintRowLine(const QString& line) {
        if (!m_outputWorks) {
            return;
        }
        const std::lock_guard console(g_console);
        ClearProgressLocked();
        if (!PrintLine(stdout, line)) {
            m_outputWorks = false;
            const QString why = WriteErrorText(errno);
            StopForFailure(kExitOutput);
            PrintLine(stderr, QStringLiteral("vantrel-cli: cannot write standard output: %1; "
                                             "nothing more is sent")
                                  .arg(why));
        }
    }

    QString RowLine(const BatchRow& row, const RowResult& result, const QString& portLabel) const {
        QStringList parts;
        for (std::size_t at = 0; at < row.commands.size(); ++at) {
            const BatchCommand& command = row.commands[at];
            QString part = QStringLiteral("%1 %2 ").arg(
                QLatin1String(TraitsOf(command.command).name), command.valueText);
            if (at < result.done.size()) {
                const CommandResult& done = result.done[at];
                part += QLatin1String(OutcomeWord(done.outcome));
                if (done.attempts > 1) {
                    part += QStringLiteral(" (%1 attempts)").arg(done.attempts);
                }
            } else {
                part += QStringLiteral("not sent (interrupted)");
            }
            parts << part;
        }
        return QStringLiteral("line %1: %2, ID %3: %4")
            .arg(row.line)
            .arg(portLabel, row.idText,
                 parts.isEmpty() ? QStringLiteral("nothing to send") : parts.join(u", "));
    }

    // A report that cannot be written stops the run as Ctrl+C does; the rows whose commands were
    // sent but did not go into it, that one and those after it, are noted.
    void WriteReport(const BatchRow& row, const RowResult& result) {
        if (m_options.reportPath.isEmpty() || result.done.empty()) {
            return;
        }
        if (m_report != nullptr) {
            QString lines;
            for (const CommandResult& done : result.done) {
                const QStringList cells = {
                    QString::number(row.line),
                    ReportCell(row.portText),
                    ReportCell(row.idText),
                    QLatin1String(TraitsOf(done.command->command).name),
                    ReportCell(done.command->valueText),
                    QLatin1String(OutcomeWord(done.outcome)),
                    QString::number(done.attempts),
                    QString::number(done.time.count()),
                };
                lines += cells.join(u',') + u'\n';
            }
            QString why;
            if (m_report->WriteRow(lines, &why)) {
                return;
            }
            m_report = nullptr;
            StopForFailure(kExitOutput);
            const std::lock_guard console(g_console);
            ClearProgressLocked();
            PrintLine(stderr, QStringLiteral("vantrel-cli: cannot write the report %1: %2; "
                                             "nothing more is sent")
                                  .arg(m_options.reportPath, why));
        }
        if (m_reportLacks < kMostLackedLinesNamed) {
            m_lackedLines[m_reportLacks] = row.line;
        }
        ++m_reportLacks;
    }

    // Rows done of all, the failures as they happen, the time: on a terminal only, on one line
    // redrawn. Called with the lock held.
    void ShowProgress() {
        if (!m_progress) {
            return;
        }
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - m_started).count();
        const QString line = QStringLiteral("\r\033[K%1 of %2 rows done, %3 failed, %4:%5")
                                 .arg(m_settled)
                                 .arg(m_rows.size())
                                 .arg(m_failed)
                                 .arg(seconds / 60)
                                 .arg(seconds % 60, 2, 10, QLatin1Char('0'));
        const std::lock_guard console(g_console);
        PrintText(stderr, line);
        g_progressShown = true;
    }

    int Status() const {
        if (Stopping()) {
            return StoppedStatus();
        }
        TransactionOutcome worst = TransactionOutcome::ReplyAccepted;
        for (const RowResult& result : m_results) {
            for (const CommandResult& done : result.done) {
                worst = WorseOutcome(worst, done.outcome);
            }
        }
        return ExitStatus(worst);
    }

    const std::vector<BatchRow>& m_rows;
    const BatchOptions& m_options;
    ReportFile* m_report;  // none once it could not be written
    // The rows missing from a report that could not take them: how many, the first ones' lines.
    std::size_t m_reportLacks = 0;
    std::array<int, kMostLackedLinesNamed> m_lackedLines{};
    const std::optional<std::size_t> m_addressSpaceLimit;  // set first: see ArenasForTheRun
    NameLookups m_lookups;                                 // the run's, before the ports
    const std::vector<PortTarget> m_ports;                 // each row's
    const std::vector<PortQueue> m_queues;
    const Clock::time_point m_started = Clock::now();
    const bool m_progress = ::isatty(STDERR_FILENO) != 0;
    bool m_outputWorks = true;

    std::mutex m_mutex;  // guards what follows
    std::condition_variable m_changed;
    std::size_t m_nextQueue = 0;
    std::vector<RowResult> m_results;
    std::size_t m_settled = 0;  // rows, as they settle
    int m_failed = 0;           // commands, as they fail
};

// Whether a spreadsheet takes text as a number: an optional sign, digits, an optional decimal
// part.
bool IsNumber(const QString& text) {
    qsizetype at = text.startsWith(u'-') || text.startsWith(u'+') ? 1 : 0;
    const auto digits = [&] {
        const qsizetype first = at;
        while (at < text.size() && text[at] >= u'0' && text[at] <= u'9') {
            ++at;
        }
        return at > first;
    };
    if (!digits()) {
        return false;
    }
    if (at < text.size() && text[at] == u'.') {
        ++at;
        if (!digits()) {
            return false;
        }
    }
    return at == text.size();
}

// The wire time of bytes at 9600 baud, 8N1: 10 bits a byte.
std::chrono::microseconds WireTime(std::size_t bytes) {
    constexpr std::int64_t kBitsPerByte = 10;
    constexpr std::int64_t kBaud = 9600;
    return std::chrono::microseconds(static_cast<std::int64_t>(bytes) * kBitsPerByte * 1'000'000 /
                                     kBaud);
}

QString Seconds(std::chrono::microseconds time) {
    return QString::number(static_cast<double>(time.count()) / 1e6, 'f', 3);
}

// The plan of a checked file, on standard output: a line per port in the order the ports run,
// then the whole run's time on the wire. Gives the exit status.
int PrintPlan(const QString& name, const std::vector<BatchRow>& rows) {
    NameLookups lookups;
    const std::vector<PortTarget> ports = PortTargets(rows, lookups);
    const std::vector<PortQueue> queues = PortQueues(ports, lookups);
    QStringList lines;
    std::size_t commands = 0;
    // Each port's wire time; the ports run kMostPortsAtOnce at a time at most, each next one
    // taking the place that comes free first.
    std::vector<std::chrono::microseconds> placeFreeAt(std::min(queues.size(), kMostPortsAtOnce));
    for (const PortQueue& queue : queues) {
        std::size_t portCommands = 0;
        std::size_t bytes = 0;
        for (const std::size_t at : queue) {
            const BatchRow& row = rows[at];
            for (const BatchCommand& command : row.commands) {
                ++portCommands;
                bytes +=
                    BuildCommandFrame(command.command, row.id, command.value).size() + kReplySize;
            }
        }
        commands += portCommands;
        const std::chrono::microseconds wire = WireTime(bytes);
        *std::min_element(placeFreeAt.begin(), placeFreeAt.end()) += wire;
        const PortTarget& port = ports[queue.front()];
        QString line = QStringLiteral("port %1: %2 row(s), %3 command(s), %4 s on the wire")
                           .arg(port.label)
                           .arg(queue.size())
                           .arg(portCommands)
                           .arg(Seconds(wire));
        if (!port.failure.isEmpty()) {
            line += QStringLiteral(" (cannot be opened: %1)").arg(port.failure);
        }
        lines << line;
    }
    const std::chrono::microseconds whole =
        placeFreeAt.empty() ? std::chrono::microseconds(0)
                            : *std::max_element(placeFreeAt.begin(), placeFreeAt.end());
    lines.prepend(QStringLiteral("%1: %2 row(s) on %3 port(s), %4 command(s), at 9600 baud")
                      .arg(name)
                      .arg(rows.size())
                      .arg(queues.size())
                      .arg(commands));
    lines << QStringLiteral("expected time: %1 s on the wire (%2)")
                 .arg(Seconds(whole),
                      queues.size() > kMostPortsAtOnce
                          ? QStringLiteral("%1 ports at a time").arg(kMostPortsAtOnce)
                          : QStringLiteral("the busiest port's"));
    for (const QString& line : lines) {
        if (!PrintLine(stdout, line)) {
            return OutputFailed();
        }
    }
    return kExitAccepted;
}

}  // namespace

// A cell of the report as RFC 4180 writes it: in quotes when it must be. A text a spreadsheet
// would take for a formula gets a single quote before it, which makes it text; a number stays
// a number.
QString ReportCell(const QString& text) {
    const QChar first = text.isEmpty() ? QChar() : text.front();
    const bool formula = first == u'=' || first == u'+' || first == u'-' || first == u'@' ||
                         first == u'\t' || first == u'\r';
    if (formula && !IsNumber(text)) {
        return QStringLiteral("\"'") + QString(text).replace(u'"', QStringLiteral("\"\"")) + u'"';
    }
    if (!text.contains(u',') && !text.contains(u'"') && !text.contains(u'\n') &&
        !text.contains(u'\r') && text.trimmed() == text) {
        return text;
    }
    return u'"' + QString(text).replace(u'"', QStringLiteral("\"\"")) + u'"';
}

int RunBatch(const BatchOptions& options) {
    if (!options.reportPath.isEmpty() && IsTheBatchFile(options.reportPath, options.file)) {
        PrintLine(stderr, QStringLiteral("vantrel-cli: the report %1 is the batch file %2 "
                                         "itself; nothing sent")
                              .arg(options.reportPath, BatchFileName(options.file)));
        return kExitUsage;
    }
    const QString name = BatchFileName(options.file);
    const BatchText text = ReadBatchText(options.file);
    if (text.stopSignal != 0) {
        PrintLine(
            stderr,
            QStringLiteral("vantrel-cli: %1: stopped while reading it; nothing sent").arg(name));
        return StopStatus(text.stopSignal);
    }
    if (!text.error.isEmpty()) {
        PrintLine(stderr,
                  QStringLiteral("vantrel-cli: %1: %2; nothing sent").arg(name, text.error));
        return kExitUsage;
    }
    const BatchCheck check = CheckBatch(text.bytes);
    if (!check.Good()) {
        for (const QString& error : check.errors) {
            PrintLine(stderr, name + QStringLiteral(": ") + error);
        }
        if (check.errorsNotShown > 0) {
            PrintLine(stderr,
                      QStringLiteral("%1: and %2 more").arg(name).arg(check.errorsNotShown));
        }
        PrintLine(stderr, QStringLiteral("vantrel-cli: %1: nothing sent").arg(name));
        return kExitUsage;
    }

    if (options.checkOnly) {
        return PrintPlan(name, check.rows);
    }

    // Nothing is created or emptied before the whole file is checked, nor after a stop.
    const auto stoppedBeforeSending = [&name] {
        PrintLine(stderr, QStringLiteral("vantrel-cli: %1: stopped; nothing sent").arg(name));
        return StoppedStatus();
    };
    if (Stopping()) {
        return stoppedBeforeSending();
    }
    ReportFile report;
    if (!options.reportPath.isEmpty()) {
        QString why;
        switch (report.Open(options.reportPath, &why)) {
            case ReportFile::Opening::Opened:
                break;
            case ReportFile::Opening::Stopped:  // while waiting for the FIFO's reader
                PrintLine(stderr, QStringLiteral("vantrel-cli: %1: stopped while waiting for a "
                                                 "reader; nothing sent")
                                      .arg(options.reportPath));
                return StoppedStatus();
            case ReportFile::Opening::Terminal:
                PrintLine(stderr, QStringLiteral("vantrel-cli: the report %1 is a terminal or a "
                                                 "serial device, which would put it onto a line; "
                                                 "nothing sent")
                                      .arg(options.reportPath));
                return kExitUsage;
            case ReportFile::Opening::Failed:
                PrintLine(stderr, QStringLiteral("vantrel-cli: cannot write the report %1: %2; "
                                                 "nothing sent")
                                      .arg(options.reportPath, why));
                return kExitOutput;
        }
        // A report that cannot be written is found now, before anything is sent.
        if (!report.WriteRow(QStringLiteral("line,port,id,command,value,outcome,attempts,ms\n"),
                             &why)) {
            PrintLine(stderr, QStringLiteral("vantrel-cli: cannot write the report %1: %2; "
                                             "nothing sent")
                                  .arg(options.reportPath, why));
            return kExitOutput;
        }
    }
    if (Stopping()) {
        return stoppedBeforeSending();
    }
    BatchRun run(check.rows, options, options.reportPath.isEmpty() ? nullptr : &report);
    return run.Run();
}

}  // namespace vantrel
