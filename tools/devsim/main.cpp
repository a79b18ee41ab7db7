// vantrel-devsim: a simulated device on a pseudo-terminal, for the tests, the demo and the
// benchmarks. Linux only: it needs posix_openpt and signalfd.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "tools/devsim/request_parser.h"
#include "tools/devsim/simulated_device.h"

namespace vantrel::devsim {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 64;

// 9600 baud 8N1: a start bit, 8 data bits and a stop bit per byte.
constexpr std::chrono::nanoseconds kByteTime{1'000'000'000 / 960};
// In hang-up mode, how long the first bytes of the answer stay on a live line before it dies.
constexpr std::chrono::milliseconds kHangUpPause{50};

constexpr char kHelp[] =
    R"(Usage: vantrel-devsim [--id N] [--mode MODE] [--pace] [--link PATH] [--exit-on-eof] [--stamp]

A simulated Vantrel device on a pseudo-terminal. Point a program at the printed path (or at the
link) as its serial port. The device answers each well-formed request frame for its ID with
01 ID 02 06 XX 00 (XX: the code of the frame's first field); frames for another ID get no answer.

  --id N          the device's ID, 1 to 255 (default 1); several devices on one line (a
                  multi-drop bus) as a list of IDs and ranges: 1,2,5 or 1-25
  --mode MODE     ok (default), or a fault:
                    silent    never answers
                    nak       answers 01 ID 02 15 XX 00
                    wrong-id  answers with the ID after its own
                    short     sends only the first 5 bytes of the answer
                    long      sends the answer and one byte more (AA)
                    slow      answers after 3 seconds; dropped when no client holds the port
                              (in exclusive mode) by then, as a real port drops what comes in
                              while closed
                    garbage   answers 6 bytes of noise
                    hangup    sends 3 bytes, then hangs up the line: the client sees the port
                              vanish. The device then opens a new pseudo-terminal, prints a new
                              PTY line and moves the link to it.
  --pace          spend the wire time of 9600 baud 8N1 (1/960 s) on every byte received and sent
  --link PATH     also place a symbolic link to the pseudo-terminal at PATH (removed on exit)
  --exit-on-eof   end when standard input reaches its end (a harness that dies takes us along)
  --stamp         after each TX line, a line STAMP <ns>: the CLOCK_MONOTONIC time at which the
                  last byte was written, for measuring how soon a client sees the reply
  --help, --version

Output, one line each, flushed at once:
  PTY <path>          the pseudo-terminal to open (first line; again after a hang-up)
  RX <hex bytes>      a request frame heard
  JUNK <hex bytes>    bytes heard that belong to no frame
  UPLIMIT <n>, DOWNLIMIT <n>, OFFSET <x>
                      the value a frame for this device set (limits as signed bytes, the
                      offset from its low and high bytes); FIELD <code> <digits> for a field
                      whose digits are not a byte value
  TX <hex bytes>      bytes sent
  DROP <hex bytes>    an answer that found the port closed: nobody hears it
  HANGUP              the line was hung up
Ends on SIGINT, SIGTERM or SIGHUP with status 0.
)";

struct Options {
    std::set<std::uint8_t> ids = {1};
    Mode mode = Mode::Ok;
    bool pace = false;
    std::string link;
    bool exitOnEof = false;
    bool stamp = false;
};

void Say(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void Complain(const std::string& message) {
    std::fprintf(stderr, "vantrel-devsim: %s\n", message.c_str());
}

std::string Hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (const std::uint8_t byte : bytes) {
        if (!text.empty()) {
            text += ' ';
        }
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

std::string SystemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// Gives nullopt (after saying why) for bad arguments; exits for --help and --version.
std::optional<Options> ParseArguments(int argc, char** argv) {
    Options options;
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    for (std::size_t at = 0; at < args.size(); ++at) {
        const std::string_view arg = args[at];
        const auto value = [&]() -> std::optional<std::string_view> {
            if (at + 1 >= args.size()) {
                Complain("option " + std::string(arg) + " needs a value");
                return std::nullopt;
            }
            return args[++at];
        };
        if (arg == "--help" || arg == "-h") {
            std::fputs(kHelp, stdout);
            std::exit(kExitOk);
        } else if (arg == "--version") {
            std::printf("vantrel-devsim %s\n", VANTREL_VERSION);
            std::exit(kExitOk);
        } else if (arg == "--pace") {
            options.pace = true;
        } else if (arg == "--exit-on-eof") {
            options.exitOnEof = true;
        } else if (arg == "--stamp") {
            options.stamp = true;
        } else if (arg == "--id") {
            const auto text = value();
            if (!text) {
                return std::nullopt;
            }
            const std::optional<std::set<std::uint8_t>> ids = IdsFromText(*text);
            if (!ids) {
                Complain(
                    "--id must be an integer from 1 to 255, or a list of them and ranges "
                    "(1,2,5 or 1-25), not '" +
                    std::string(*text) + "'");
                return std::nullopt;
            }
            options.ids = *ids;
        } else if (arg == "--mode") {
            const auto text = value();
            if (!text) {
                return std::nullopt;
            }
            const std::optional<Mode> mode = ModeFromName(*text);
            if (!mode) {
                Complain("unknown --mode '" + std::string(*text) + "' (see --help)");
                return std::nullopt;
            }
            options.mode = *mode;
        } else if (arg == "--link") {
            const auto text = value();
            if (!text || text->empty()) {
                return std::nullopt;
            }
            options.link = *text;
        } else {
            Complain("unknown argument '" + std::string(arg) + "' (see --help)");
            return std::nullopt;
        }
    }
    return options;
}

class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int descriptor) : m_descriptor(descriptor) {}
    FileDescriptor(FileDescriptor&& other) noexcept
        : m_descriptor(std::exchange(other.m_descriptor, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            Reset();
            m_descriptor = std::exchange(other.m_descriptor, -1);
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { Reset(); }

    int get() const { return m_descriptor; }
    bool valid() const { return m_descriptor >= 0; }
    void Reset() {
        if (m_descriptor >= 0) {
            ::close(m_descriptor);
            m_descriptor = -1;
        }
    }

private:
    int m_descriptor = -1;
};

// The device's end of the line (the master) and the path the client opens (the slave).
struct PseudoTerminal {
    FileDescriptor master;
    // Our own hold on the slave: without it, the master reads EIO whenever no client has the
    // port open. It also keeps the slave's settings: raw mode is set here, before any client
    // opens it, so no echo or newline translation ever touches a frame (the ID byte may be 0x0A
    // or 0x0D, and 0x13, a field code, is XOFF).
    FileDescriptor slave;
    std::string slavePath;
    // Opens and closes of the slave by clients (ours came before the watch). A real port drops
    // its input when its last user closes it, and hears nothing while nobody has it open; our
    // hold on the slave would keep both, so the simulator follows its clients.
    FileDescriptor clientEvents;
};

std::optional<PseudoTerminal> OpenPseudoTerminal() {
    PseudoTerminal line;
    line.master = FileDescriptor(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!line.master.valid()) {
        Complain(SystemError("posix_openpt"));
        return std::nullopt;
    }
    char path[256];
    if (::grantpt(line.master.get()) != 0 || ::unlockpt(line.master.get()) != 0 ||
        ::ptsname_r(line.master.get(), path, sizeof path) != 0) {
        Complain(SystemError("pseudo-terminal set-up"));
        return std::nullopt;
    }
    line.slavePath = path;
    line.slave = FileDescriptor(::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC));
    termios settings{};
    if (!line.slave.valid() || ::tcgetattr(line.slave.get(), &settings) != 0) {
        Complain(SystemError(line.slavePath));
        return std::nullopt;
    }
    ::cfmakeraw(&settings);
    ::cfsetispeed(&settings, B9600);
    ::cfsetospeed(&settings, B9600);
    if (::tcsetattr(line.slave.get(), TCSANOW, &settings) != 0) {
        Complain(SystemError(line.slavePath));
        return std::nullopt;
    }
    line.clientEvents = FileDescriptor(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!line.clientEvents.valid() ||
        ::inotify_add_watch(line.clientEvents.get(), path,
                            IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
        Complain(SystemError("inotify " + line.slavePath));
        return std::nullopt;
    }
    return line;
}

class Simulator {
public:
    Simulator(Options options, int signalDescriptor)
        : m_options(std::move(options)),
          m_signals(signalDescriptor),
          m_device(m_options.ids, m_options.mode) {}

    ~Simulator() {
        if (m_linked) {
            ::unlink(m_options.link.c_str());
        }
    }

    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    int Run() {
        if (!m_options.link.empty()) {
            struct stat status {};
            if (::lstat(m_options.link.c_str(), &status) == 0 && !S_ISLNK(status.st_mode)) {
                Complain(m_options.link + " exists and is not a symbolic link; not replacing it");
                return kExitFailure;
            }
        }
        if (!OpenLine()) {
            return kExitFailure;
        }
        while (!m_stopping) {
            pollfd watched[4] = {{m_line.master.get(), POLLIN, 0},
                                 {m_signals, POLLIN, 0},
                                 {-1, 0, 0},
                                 {m_line.clientEvents.get(), POLLIN, 0}};
            if (m_options.exitOnEof) {
                watched[2] = {STDIN_FILENO, POLLIN, 0};
            }
            if (::poll(watched, 4, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                Complain(SystemError("poll"));
                return kExitFailure;
            }
            if (watched[1].revents != 0 || (watched[2].revents != 0 && StdinEnded())) {
                break;
            }
            if (watched[3].revents != 0) {
                FollowClients();
            }
            if (watched[0].revents != 0 && !Hear()) {
                return kExitFailure;
            }
        }
        return kExitOk;
    }

private:
    bool StdinEnded() {
        char ignored[256];
        return ::read(STDIN_FILENO, ignored, sizeof ignored) <= 0;
    }

    bool OpenLine() {
        std::optional<PseudoTerminal> line = OpenPseudoTerminal();
        if (!line) {
            return false;
        }
        m_line = std::move(*line);
        m_held = false;
        m_parser = RequestParser{};
        if (!m_options.link.empty()) {
            // Replaced in one step, so a client never finds the link missing or half made.
            const std::string temporary = m_options.link + ".tmp" + std::to_string(::getpid());
            ::unlink(temporary.c_str());
            if (::symlink(m_line.slavePath.c_str(), temporary.c_str()) != 0 ||
                ::rename(temporary.c_str(), m_options.link.c_str()) != 0) {
                Complain(SystemError("link " + m_options.link));
                ::unlink(temporary.c_str());
                return false;
            }
            m_linked = true;
        }
        Say("PTY " + m_line.slavePath);
        return true;
    }

    // Sleeps until the given time, or until a signal asks us to stop (then gives false).
    bool WaitUntil(Clock::time_point until) {
        while (!m_stopping) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
            if (left.count() <= 0) {
                return true;
            }
            pollfd watched{m_signals, POLLIN, 0};
            if (::poll(&watched, 1, static_cast<int>(left.count())) > 0) {
                m_stopping = true;
            }
        }
        return false;
    }

    // poll's millisecond grain is coarse next to a byte's 1.04 ms: the pace sleeps to the
    // microsecond and looks for a stop signal after each byte.
    bool PaceUntil(Clock::time_point until) {
        std::this_thread::sleep_until(until);
        pollfd watched{m_signals, POLLIN, 0};
        if (::poll(&watched, 1, 0) > 0) {
            m_stopping = true;
        }
        return !m_stopping;
    }

    // Follows whether a client holds the line. Our clients take the port in exclusive mode
    // while they have it open, so the flag tells, where inotify's events (merged when alike)
    // only say that something happened. When the holder lets go, what it left unread (a late
    // answer, bytes beyond the reply) goes, as a real port's input does with its last user.
    void FollowClients() {
        alignas(inotify_event) char events[4096];
        while (::read(m_line.clientEvents.get(), events, sizeof events) > 0) {
        }
        int exclusive = 0;
        if (::ioctl(m_line.slave.get(), TIOCGEXCL, &exclusive) != 0) {
            return;  // a kernel without the query: nothing is dropped
        }
        if (m_held && exclusive == 0) {
            ::tcflush(m_line.slave.get(), TCIFLUSH);
        }
        m_held = exclusive != 0;
    }

    bool Hear() {
        std::uint8_t buffer[256];
        const ssize_t count = ::read(m_line.master.get(), buffer, sizeof buffer);
        if (count < 0 && (errno == EINTR || errno == EAGAIN)) {
            return true;
        }
        if (count <= 0) {
            Complain(SystemError("read " + m_line.slavePath));
            return false;
        }
        if (m_options.pace) {
            // The bytes came at once over the pseudo-terminal; on the wire the last one would be
            // in only after 10 bits each, and not before the line was free of the previous ones.
            m_receiverFreeAt =
                std::max(m_receiverFreeAt, Clock::now()) + kByteTime * static_cast<int>(count);
            if (!PaceUntil(m_receiverFreeAt)) {
                return true;
            }
        }
        m_parser.Feed(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(count)));
        while (std::optional<HeardItem> item = m_parser.Next()) {
            if (const auto* skipped = std::get_if<SkippedBytes>(&*item)) {
                Say("JUNK " + Hex(skipped->bytes));
                continue;
            }
            const auto& frame = std::get<RequestFrame>(*item);
            Say("RX " + Hex(frame.bytes));
            const Handling handling = m_device.Handle(frame);
            for (const std::string& line : handling.valueLines) {
                Say(line);
            }
            if (handling.answer && !Send(*handling.answer)) {
                return m_stopping || OpenLine();  // hung up: a new line, as if plugged in again
            }
            if (m_stopping) {
                break;
            }
        }
        return true;
    }

    // Gives false when the line was hung up (or a signal came while sending).
    bool Send(const Answer& answer) {
        if (!WaitUntil(Clock::now() + answer.delay)) {
            return false;
        }
        const std::size_t count =
            std::min(answer.bytes.size(), answer.hangUpAfter.value_or(answer.bytes.size()));
        const std::span<const std::uint8_t> bytes(answer.bytes.data(), count);
        FollowClients();
        if (answer.delay.count() > 0 && !m_held) {
            Say("DROP " + Hex(bytes));
            return true;
        }
        // Taken as the last byte goes into the line, before the write: once written, the client
        // may well run before we do.
        Clock::time_point lastByteOut = Clock::now();
        if (m_options.pace) {
            const Clock::time_point start = Clock::now();
            for (std::size_t at = 0; at < count; ++at) {
                if (!PaceUntil(start + kByteTime * static_cast<int>(at + 1))) {
                    return false;
                }
                lastByteOut = Clock::now();
                WriteAll(bytes.subspan(at, 1));
            }
        } else {
            WriteAll(bytes);
        }
        Say("TX " + Hex(bytes));
        if (m_options.stamp) {
            Say("STAMP " + std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                              lastByteOut.time_since_epoch())
                                              .count()));
        }
        if (!answer.hangUpAfter) {
            return true;
        }
        WaitUntil(Clock::now() + kHangUpPause);
        // Closing the master hangs up every open slave: the client's reads end, its writes fail.
        m_line.master.Reset();
        m_line.slave.Reset();
        Say("HANGUP");
        return false;
    }

    void WriteAll(std::span<const std::uint8_t> bytes) {
        while (!bytes.empty()) {
            const ssize_t written = ::write(m_line.master.get(), bytes.data(), bytes.size());
            if (written < 0) {
                if (errno == EINTR) {
                    continue;
                }
                Complain(SystemError("write " + m_line.slavePath));
                return;
            }
            bytes = bytes.subspan(static_cast<std::size_t>(written));
        }
    }

    Options m_options;
    int m_signals;
    SimulatedDevice m_device;
    RequestParser m_parser;
    PseudoTerminal m_line;
    bool m_held = false;  // a client has the line open in exclusive mode
    bool m_linked = false;
    bool m_stopping = false;
    Clock::time_point m_receiverFreeAt{};
};

}  // namespace
}  // namespace vantrel::devsim

int main(int argc, char** argv) {
    using namespace vantrel::devsim;
    const std::optional<Options> options = ParseArguments(argc, argv);
    if (!options) {
        return kExitUsage;
    }
    // The stop signals arrive through a descriptor, so every wait can watch for them and the
    // link is removed on the way out.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    if (::sigprocmask(SIG_BLOCK, &stopSignals, nullptr) != 0) {
        Complain(SystemError("sigprocmask"));
        return kExitFailure;
    }
    const int signalDescriptor = ::signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (signalDescriptor < 0) {
        Complain(SystemError("signalfd"));
        return kExitFailure;
    }
    ::signal(SIGPIPE, SIG_IGN);  // a reader of our output that went away is not our end
    const FileDescriptor signalHolder(signalDescriptor);
    Simulator simulator(*options, signalDescriptor);
    return simulator.Run();
}
