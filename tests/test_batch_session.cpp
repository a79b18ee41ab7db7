// vantrel-cli --batch holds each port for the whole run of its rows: one open, then every
// command, then one close. What that must not cost: a byte left on the line spoiling the next
// reply, a port lost mid-run staying lost, another program slipping in between two commands.
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QTcpServer>
#include <QThread>
#include <memory>
#include <optional>

#include "device/commands.h"
#include "device/port_session.h"
#include "fixtures/cli.h"
#include "fixtures/devsim.h"
#include "fixtures/far_device.h"
#include "fixtures/folder.h"
#include "fixtures/rows.h"
#include "fixtures/ser2net.h"

namespace vantrel {
namespace {

using testing_support::Cli;
using testing_support::CliRun;
using testing_support::Devsim;
using testing_support::DevsimOptions;
using testing_support::Far;
using testing_support::Folder;
using testing_support::Hex;
using testing_support::RowName;
using testing_support::Ser2net;
using testing_support::Ser2netBridge;
using testing_support::Way;

QString Frame(Command command, int id, const CommandValue& value) {
    return QString::fromStdString(Hex(BuildCommandFrame(command, id, value)));
}

// Three rows of three commands on one port, as a batch file.
constexpr char kThreeRows[] =
    "port,id,up_limit,down_limit,offset\n"
    "PORT,1,20,-5,1.5\n"
    "PORT,1,21,-6,-0.5\n"
    "PORT,1,22,-7,0.1\n";

QStringList ThreeRowsFrames() {
    QStringList frames;
    const int ups[] = {20, 21, 22};
    const int downs[] = {-5, -6, -7};
    const long double offsets[] = {1.5L, -0.5L, 0.1L};
    for (int row = 0; row < 3; ++row) {
        frames << Frame(Command::UpLimit, 1, ups[row]) << Frame(Command::DownLimit, 1, downs[row])
               << Frame(Command::Offset, 1, offsets[row]);
    }
    return frames;
}

QString ThreeRowsOutput(const QString& port) {
    return QStringLiteral(
               "line 2: %1, ID 1: up_limit 20 ok, down_limit -5 ok, offset 1.5 ok\n"
               "line 3: %1, ID 1: up_limit 21 ok, down_limit -6 ok, offset -0.5 ok\n"
               "line 4: %1, ID 1: up_limit 22 ok, down_limit -7 ok, offset 0.1 ok\n")
        .arg(port);
}

struct WayRow {
    std::string name;
    Way way;
};

const WayRow kWays[] = {{"Local", Way::Local}, {"Rfc2217", Way::Rfc2217}, {"RawTcp", Way::RawTcp}};

class BatchSession : public testing::TestWithParam<WayRow> {};

// A device that sends one byte more after every reply (AA): left on the line, it would be the
// first byte of the next reply and every command after the first would be rejected.
TEST_P(BatchSession, ByteAfterEachReplyDoesNotSpoilTheNext) {
    Far far(GetParam().way, DevsimOptions().Mode(u"long"));
    ASSERT_FALSE(far.Target().isEmpty());
    Folder folder;
    const QString file =
        folder.Write(QByteArray(kThreeRows).replace("PORT", far.Target().toUtf8()));

    const CliRun run = Cli().Run({"--batch", file});

    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, ThreeRowsOutput(far.Target()));
    EXPECT_EQ(far.Device().ReceivedFrames(), ThreeRowsFrames());
}

// The port is opened once for its three rows and closed once, after the last, as the device
// sees it. (ser2net opens its device without exclusive mode, so devsim cannot tell its opens;
// through a server, the refused second connection below shows the session held.)
TEST(BatchSessionLocal, OneOpenAndOneCloseForThePortsRows) {
    Devsim device;
    ASSERT_TRUE(device.IsRunning());
    Folder folder;
    const QString file =
        folder.Write(QByteArray(kThreeRows).replace("PORT", device.SlavePath().toUtf8()));

    const CliRun run = Cli().Run({"--batch", file});

    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(device.ReceivedFrames(), ThreeRowsFrames());
    EXPECT_EQ(device.WaitForLine(u"CLOSE"), "CLOSE");
    const QStringList lines = device.Lines();
    EXPECT_EQ(lines.filter(QStringLiteral("OPEN")).size(), 1) << lines.join(u'\n').toStdString();
    EXPECT_EQ(lines.filter(QStringLiteral("CLOSE")).size(), 1) << lines.join(u'\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Ways, BatchSession, testing::ValuesIn(kWays), RowName());

// Raw TCP has no negotiation in which a server could turn a second user away: ser2net closes
// that connection, but only after the open.
class BatchSessionHeld : public testing::TestWithParam<WayRow> {};

// Between two commands of a run another program's open of the port is refused: the port is
// held from the first frame to the last reply (and through a device server, the connection).
TEST_P(BatchSessionHeld, AnotherOpenDuringTheRunIsRefused) {
    QLoggingCategory::setFilterRules(QStringLiteral("vantrel.device.warning=false"));
    // Each answer 150 ms after its frame: nine commands give the other opens a second to try.
    Far far(GetParam().way, DevsimOptions().Delay(150));
    ASSERT_FALSE(far.Target().isEmpty());
    Folder folder;
    const QString file =
        folder.Write(QByteArray(kThreeRows).replace("PORT", far.Target().toUtf8()));

    const Cli cli;
    const std::unique_ptr<QProcess> process = cli.Start({"--batch", file});
    ASSERT_FALSE(far.Device().WaitForLine(u"RX ").isEmpty());
    int tries = 0;
    int taken = 0;
    QElapsedTimer clock;
    clock.start();
    // Until the ninth frame is heard; the run holds the port at least until its reply.
    while (far.Device().ReceivedFrames().size() < 9 && clock.elapsed() < 10000) {
        ++tries;
        if (PortSession(far.Target()).IsOpen()) {
            ++taken;
        }
        QThread::msleep(5);
    }
    const CliRun run = Cli::Finish(*process);

    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(far.Device().ReceivedFrames(), ThreeRowsFrames());
    EXPECT_GT(tries, 20);
    EXPECT_EQ(taken, 0);
    QLoggingCategory::setFilterRules({});
}

INSTANTIATE_TEST_SUITE_P(Ways, BatchSessionHeld,
                         testing::Values(WayRow{"Local", Way::Local},
                                         WayRow{"Rfc2217", Way::Rfc2217}),
                         RowName());

// A device that hangs the line up in the middle of every reply, and comes back on a new
// pseudo-terminal behind the same link (an adapter pulled out and plugged in again): the next
// command opens the port afresh and is heard, where a session kept on the lost line would send
// into nothing: rejected unheard, or the run would hang. A command that comes before the device
// is back finds no port (open_failed), which on a busy machine may be every one after the first
// hang-up; the one after it opens afresh again. The three rows four times over, so that the
// device is back in time for some of them on all but the busiest machine.
TEST(BatchSessionLost, PortLostMidRunIsOpenedAfreshForTheNextCommand) {
    constexpr int kTimes = 4;
    Folder folder;
    const QString link = folder.Path(QStringLiteral("ttyLink"));
    Devsim device(DevsimOptions().Mode(u"hangup").Link(link));
    ASSERT_TRUE(device.IsRunning());
    const QByteArray rows = QByteArray(kThreeRows).replace("PORT", link.toUtf8());
    const qsizetype header = rows.indexOf('\n') + 1;
    const QString file = folder.Write(rows + rows.mid(header).repeated(kTimes - 1));

    const CliRun run = Cli().Run({"--batch", file});

    EXPECT_TRUE(run.exitCode == 1 || run.exitCode == 2) << run.exitCode;
    const QString outcomes = QString(run.out).remove(link);
    EXPECT_EQ(outcomes.count(QStringLiteral(" rejected")) +
                  outcomes.count(QStringLiteral(" open_failed")),
              9 * kTimes)
        << run.out.toStdString();
    // Each frame heard is the next of the file's (some perhaps never sent), and the device hung
    // up on each.
    const QStringList heard = device.ReceivedFrames();
    QStringList all;
    for (int time = 0; time < kTimes; ++time) {
        all << ThreeRowsFrames();
    }
    qsizetype next = 0;
    for (const QString& frame : heard) {
        next = all.indexOf(frame, next);
        ASSERT_GE(next, 0) << frame.toStdString();
        ++next;
    }
    EXPECT_GE(heard.size(), 1) << run.out.toStdString();
    EXPECT_EQ(device.Lines().filter(QStringLiteral("HANGUP")).size(), heard.size());
    // Every rejected command was heard and hung up on: none went into the lost line.
    EXPECT_EQ(outcomes.count(QStringLiteral(" rejected")), heard.size());
    RecordProperty("frames_heard", static_cast<int>(heard.size()));
}

// ---- Network ports: one port only where the opens meet one server

// Whether a server can listen on ::1 here (a machine may have IPv6 turned off).
bool Ipv6LoopbackUsable() {
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHostIPv6, 0);
}

// Two servers on one port number, one listening on 127.0.0.1 and one on ::1: two ports, run side
// by side, each row's frames heard by its own server's device, as a single command's are. Taken
// for one port, all rows went to the server of the port's first row.
TEST(BatchNetworkPorts, LoopbacksOfTheTwoFamiliesAreTwoServers) {
    if (!Ipv6LoopbackUsable()) {
        GTEST_SKIP() << "::1 cannot be bound on this machine";
    }
    Devsim onIpv4;
    Devsim onIpv6;
    ASSERT_TRUE(onIpv4.IsRunning() && onIpv6.IsRunning());
    const Ser2net server({
        {Ser2netBridge::Protocol::RawTcp, onIpv4.SlavePath()},
        {Ser2netBridge::Protocol::RawTcp, onIpv6.SlavePath(), QStringLiteral("9600n81"),
         QStringLiteral("::1"), std::size_t{0}},
    });
    ASSERT_TRUE(server.IsRunning());
    const QString ipv4 = server.Url(0);
    const QString ipv6 = server.Url(1);
    ASSERT_EQ(ipv6, QStringLiteral("tcp://[::1]:%1").arg(server.Port(0)));
    Folder folder;
    const QString file = folder.Write(QStringLiteral("port,id,up_limit\n"
                                                     "%1,1,11\n"
                                                     "%2,1,22\n"
                                                     "%1,1,33\n"
                                                     "%2,1,44\n")
                                          .arg(ipv6, ipv4)
                                          .toUtf8());

    const CliRun checked = Cli().Run({"--batch", file, "--check"});
    const CliRun run = Cli().Run({"--batch", file});

    EXPECT_TRUE(checked.out.startsWith(QStringLiteral("%1: 4 row(s) on 2 port(s)").arg(file)))
        << checked.out.toStdString();
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out.count(QStringLiteral("up_limit")), 4) << run.out.toStdString();
    EXPECT_EQ(onIpv6.ReceivedFrames(),
              QStringList({Frame(Command::UpLimit, 1, 11), Frame(Command::UpLimit, 1, 33)}));
    EXPECT_EQ(onIpv4.ReceivedFrames(),
              QStringList({Frame(Command::UpLimit, 1, 22), Frame(Command::UpLimit, 1, 44)}));
}

// Host names from a hosts file of the test's own, bound over /etc/hosts in a mount namespace of
// the run's own: a name is the port of all its addresses. A name whose only address is
// 127.0.0.1 is 127.0.0.1's port; a name of two addresses is neither's, nor that of a name of one
// of them; [::1] is not 127.0.0.1, [::ffff:127.0.0.1] is.
TEST(BatchNetworkPorts, NamesAreThePortsOfAllTheirAddresses) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root: a mount namespace with a hosts file of its own";
    }
    Folder folder;
    const QString hosts = folder.Write(
        "127.0.0.1 localhost\n"
        "127.0.0.1 one.vantrel.test\n"
        "127.0.0.1 two.vantrel.test\n"
        "127.0.0.2 two.vantrel.test\n"
        "127.0.0.2 other.vantrel.test\n",
        QStringLiteral("hosts"));
    const QString file = folder.Write(
        "port,id,up_limit\n"
        "tcp://127.0.0.1:7000,1,5\n"
        "tcp://one.vantrel.test:7000,1,5\n"
        "rfc2217://two.vantrel.test:7000,1,5\n"
        "tcp://[::1]:7000,1,5\n"
        "tcp://[::ffff:127.0.0.1]:7000,1,5\n"
        "tcp://TWO.vantrel.test:7000,1,5\n"
        "tcp://other.vantrel.test:7000,1,5\n"
        "tcp://127.0.0.2:7000,1,5\n");
    QProcess process;
    process.start(QStringLiteral("unshare"),
                  {QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"),
                   QStringLiteral("mount --bind \"$0\" /etc/hosts && exec \"$@\""), hosts,
                   testing_support::CliProgram(), QStringLiteral("--batch"), file,
                   QStringLiteral("--check")});
    ASSERT_TRUE(process.waitForFinished(15000));
    const QString out = QString::fromUtf8(process.readAllStandardOutput());

    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    const QString one = QStringLiteral("1 command(s), 0.015 s on the wire");
    EXPECT_EQ(out, QStringLiteral("%1: 8 row(s) on 4 port(s), 8 command(s), at 9600 baud\n"
                                  "port tcp://127.0.0.1:7000: 3 row(s), 3 command(s), 0.044 s on "
                                  "the wire\n"
                                  "port rfc2217://two.vantrel.test:7000: 2 row(s), 2 command(s), "
                                  "0.029 s on the wire\n"
                                  "port tcp://[::1]:7000: 1 row(s), %2\n"
                                  "port tcp://other.vantrel.test:7000: 2 row(s), 2 command(s), "
                                  "0.029 s on the wire\n"
                                  "expected time: 0.044 s on the wire (the busiest port's)\n")
                       .arg(file, one));
}

// --check: the plan of a good file, and nothing opened. A row of up limit, down limit and offset
// is 8 + 8 + 12 bytes out and 3 x 6 back, 46 bytes of 10 bits at 9600 baud: 47.9 ms.
TEST(BatchCheck, PrintsThePlanAndOpensNoPort) {
    Devsim first;
    Devsim second;
    ASSERT_TRUE(first.IsRunning() && second.IsRunning());
    Folder folder;
    const QString file = folder.Write(QStringLiteral("port,id,up_limit,down_limit,offset\n"
                                                     "%1,1,20,-5,1.5\n"
                                                     "%2,7,20,,\n"
                                                     "%1,2,,,-0.5\n")
                                          .arg(first.SlavePath(), second.SlavePath())
                                          .toUtf8());

    const CliRun run =
        Cli().Run({"--batch", file, "--check", "--report", folder.Path(QStringLiteral("r.csv"))});

    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, QStringLiteral("%3: 3 row(s) on 2 port(s), 5 command(s), at 9600 baud\n"
                                      "port %1: 2 row(s), 4 command(s), 0.067 s on the wire\n"
                                      "port %2: 1 row(s), 1 command(s), 0.015 s on the wire\n"
                                      "expected time: 0.067 s on the wire (the busiest port's)\n")
                           .arg(first.SlavePath(), second.SlavePath(), file));
    EXPECT_EQ(run.err, QString());
    EXPECT_FALSE(QFile::exists(folder.Path(QStringLiteral("r.csv"))));
    for (Devsim* device : {&first, &second}) {
        EXPECT_TRUE(device->Lines().filter(QStringLiteral("OPEN")).isEmpty());
        EXPECT_TRUE(device->ReceivedFrames().isEmpty());
        EXPECT_TRUE(PortSession(device->SlavePath()).IsOpen());
    }
}

// More ports than run at once (64): the 65th waits for the first place that comes free.
TEST(BatchCheck, PortsBeyondSixtyFourWaitTheirTurn) {
    Folder folder;
    QByteArray text("port,id,up_limit\n");
    for (int port = 0; port < 65; ++port) {
        text += folder.Path(QStringLiteral("ttyNone%1").arg(port)).toUtf8() + ",1,20\n";
    }
    const QString file = folder.Write(text);

    const CliRun run = Cli().Run({"--batch", file, "--check"});

    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QStringList lines = run.out.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 67);
    EXPECT_EQ(lines.back(),
              QStringLiteral("expected time: 0.029 s on the wire (64 ports at a time)"));
}

struct BadFileRow {
    std::string name;
    QByteArray text;
};

class BatchCheckBadFile : public testing::TestWithParam<BadFileRow> {};

// A bad file: the same messages and status as a run of it.
TEST_P(BatchCheckBadFile, SameMessagesAsARun) {
    Folder folder;
    const QString file = folder.Write(GetParam().text);

    const CliRun checked = Cli().Run({"--batch", file, "--check"});
    const CliRun run = Cli().Run({"--batch", file});

    EXPECT_EQ(checked.exitCode, 64);
    EXPECT_EQ(checked.out, QString());
    EXPECT_FALSE(checked.err.isEmpty());
    EXPECT_EQ(checked.err, run.err);
    EXPECT_EQ(run.exitCode, 64);
}

INSTANTIATE_TEST_SUITE_P(Rows, BatchCheckBadFile,
                         testing::Values(BadFileRow{"IdOutOfRange", "port,id,up_limit\n3,999,1\n"},
                                         BadFileRow{"UnknownColumn", "port,id,speed\n3,1,1\n"},
                                         BadFileRow{"NoHeader", ""}),
                         RowName());

}  // namespace
}  // namespace vantrel
