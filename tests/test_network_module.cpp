// The network line is a module of its own, loaded on the first network port: a program that uses
// local ports only (the window, a vantrel-cli command or batch on a local device) maps neither it
// nor Qt Network and the libraries that come with it. A network port without its module fails to
// open, saying why, as any other port that cannot be opened; local ports are not touched by it.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <fstream>
#include <sstream>
#include <string>

#include "fixtures/cli.h"
#include "fixtures/devsim.h"
#include "fixtures/folder.h"
#include "fixtures/rows.h"

namespace vantrel {
namespace {

using testing_support::Cli;
using testing_support::CliRun;
using testing_support::Devsim;
using testing_support::DevsimOptions;
using testing_support::Folder;
using testing_support::PrintTo;
using testing_support::RowName;

// Mapped by a program that has loaded the network line, and by nothing else of ours.
const char* const kNetworkLibraries[] = {
    "vantrel-network.so", "libQt6Network", "libgssapi", "libkrb5", "libproxy", "libresolv"};

std::string MapsOf(qint64 processId) {
    std::ifstream maps("/proc/" + std::to_string(processId) + "/maps");
    std::ostringstream text;
    text << maps.rdbuf();
    return text.str();
}

void ExpectNoNetworkLibraries(const std::string& maps) {
    ASSERT_NE(maps.find("libQt6Core"), std::string::npos) << "the maps were not read";
    for (const char* library : kNetworkLibraries) {
        EXPECT_EQ(maps.find(library), std::string::npos) << library << " is mapped";
    }
}

// A TCP server on 127.0.0.1 that the system accepts connections for and that never answers: a
// network command on it waits its 2.5 s for the reply.
class SilentServer {
public:
    SilentServer() {
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        EXPECT_EQ(::bind(m_socket, reinterpret_cast<sockaddr*>(&address), size), 0);
        EXPECT_EQ(::listen(m_socket, 8), 0);
        EXPECT_EQ(::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &size), 0);
        m_port = ntohs(address.sin_port);
    }
    ~SilentServer() { ::close(m_socket); }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    QString Url(const char* scheme = "tcp") const {
        return QStringLiteral("%1://127.0.0.1:%2").arg(QString::fromLatin1(scheme)).arg(m_port);
    }

private:
    int m_socket = -1;
    int m_port = 0;
};

const QStringList kUpLimit = {QStringLiteral("--id"), QStringLiteral("1"),
                              QStringLiteral("--up-limit"), QStringLiteral("20")};

// How a local command is given: on its own, or as a batch.
struct LocalRow {
    const char* name;
    bool batch;
};

class LocalCommand : public testing::TestWithParam<LocalRow> {};

// Read while the command waits on a silent device: everything it will ever load is mapped by then.
TEST_P(LocalCommand, MapsNoNetworkLibrary) {
    Devsim device(DevsimOptions().Mode(u"silent"));
    ASSERT_TRUE(device.IsRunning());
    Folder folder;
    const Cli cli;
    const std::unique_ptr<QProcess> process =
        GetParam().batch
            ? cli.Start({QStringLiteral("--batch"),
                         folder.Write(QStringLiteral("port,id,up_limit\n%1,1,20\n")
                                          .arg(device.SlavePath())
                                          .toUtf8())})
            : cli.Start(QStringList{QStringLiteral("--device"), device.SlavePath()} + kUpLimit);
    ASSERT_TRUE(process->waitForStarted());
    ASSERT_FALSE(device.WaitForLine(u"RX ").isEmpty());
    ExpectNoNetworkLibraries(MapsOf(process->processId()));
    EXPECT_EQ(Cli::Finish(*process).exitCode, 1);
}

INSTANTIATE_TEST_SUITE_P(Rows, LocalCommand,
                         testing::Values(LocalRow{"Single", false}, LocalRow{"Batch", true}),
                         RowName());

// The same look shows the module once a network port is used: what the tests above miss is
// really not there.
TEST(NetworkCommand, LoadsTheModule) {
    const SilentServer server;
    const Cli cli;
    const std::unique_ptr<QProcess> process =
        cli.Start(QStringList{QStringLiteral("--device"), server.Url()} + kUpLimit);
    ASSERT_TRUE(process->waitForStarted());
    std::string maps;
    QElapsedTimer clock;
    clock.start();
    // Until both are mapped, while the command waits on the silent server (2.5 s once
    // connected): on a busy machine the start alone may take seconds. The loader maps the module
    // before the libraries it needs, so a look between the two sees the module alone.
    const auto bothMapped = [&maps] {
        return maps.find("vantrel-network.so") != std::string::npos &&
               maps.find("libQt6Network") != std::string::npos;
    };
    while (!bothMapped() && clock.elapsed() < 10000 && process->state() == QProcess::Running) {
        QThread::msleep(20);
        maps = MapsOf(process->processId());
    }
    EXPECT_NE(maps.find("vantrel-network.so"), std::string::npos);
    EXPECT_NE(maps.find("libQt6Network"), std::string::npos);
    EXPECT_EQ(Cli::Finish(*process).exitCode, 1);
}

// The window, shown on the offscreen platform.
TEST(Window, MapsNoNetworkLibrary) {
#ifdef VANTREL_WINDOW
    const QTemporaryDir config;
    QProcess window;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    window.setProcessEnvironment(environment);
    window.start(QCoreApplication::applicationDirPath() + QStringLiteral("/" VANTREL_WINDOW), {});
    ASSERT_TRUE(window.waitForStarted());
    // Its platform is loaded once the application stands; the window is shown soon after.
    QElapsedTimer clock;
    clock.start();
    while (MapsOf(window.processId()).find("libqoffscreen") == std::string::npos &&
           clock.elapsed() < 10000) {
        QThread::msleep(20);
    }
    QThread::msleep(500);
    ASSERT_EQ(window.state(), QProcess::Running) << window.readAllStandardError().toStdString();
    ExpectNoNetworkLibraries(MapsOf(window.processId()));
    window.terminate();
    if (!window.waitForFinished(5000)) {
        window.kill();
        window.waitForFinished(5000);
    }
#else
    GTEST_SKIP() << "built without the window";
#endif
}

// What the network module's folder holds in a broken install, and what the open then says.
struct BrokenInstallRow {
    const char* name;
    QByteArray moduleFile;  // written as vantrel-network.so; empty: no module at all
    const char* reason;
};

class BrokenInstall : public testing::TestWithParam<BrokenInstallRow> {};

TEST_P(BrokenInstall, NetworkPortFailsToOpenSayingWhyLocalPortsWork) {
    const BrokenInstallRow& row = GetParam();
    const QTemporaryDir modules;
    if (!row.moduleFile.isEmpty()) {
        QFile file(modules.filePath(QStringLiteral("vantrel-network.so")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(row.moduleFile);
    }
    Cli cli;
    cli.SetEnvironment(QStringLiteral("VANTREL_NETWORK_MODULE_DIR"), modules.path());
    const SilentServer server;
    Devsim device;
    ASSERT_TRUE(device.IsRunning());

    for (const char* scheme : {"tcp", "rfc2217"}) {
        const QString url = server.Url(scheme);
        const CliRun run = cli.Run(QStringList{QStringLiteral("--device"), url} + kUpLimit);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.out, QStringLiteral("Error opening %1 !\n").arg(url));
        EXPECT_TRUE(
            run.err.contains(QStringLiteral("Cannot open %1 - the network module").arg(url)))
            << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QString::fromLatin1(row.reason))) << run.err.toStdString();
    }

    CliRun run = cli.Run(QStringList{QStringLiteral("--device"), device.SlavePath()} + kUpLimit);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, "Response OK\n");

    // A batch: the network port's command is open_failed, the local port's goes through.
    Folder folder;
    run = cli.Run({QStringLiteral("--batch"),
                   folder.Write(QStringLiteral("port,id,up_limit\n%1,1,20\n%2,1,20\n")
                                    .arg(server.Url(), device.SlavePath())
                                    .toUtf8()),
                   QStringLiteral("--report"), folder.Path(QStringLiteral("report.csv"))});
    EXPECT_EQ(run.exitCode, 2) << run.err.toStdString();
    const QString report = folder.ReadText(QStringLiteral("report.csv"));
    EXPECT_TRUE(
        report.contains(QStringLiteral("2,%1,1,up_limit,20,open_failed,0,").arg(server.Url())))
        << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("3,%1,1,up_limit,20,ok,1,").arg(device.SlavePath())))
        << report.toStdString();
    EXPECT_EQ(device.ReceivedFrames().size(), 2);
}

INSTANTIATE_TEST_SUITE_P(Rows, BrokenInstall,
                         testing::Values(BrokenInstallRow{"ModuleMissing", {}, "is not installed"},
                                         BrokenInstallRow{"ModuleNotALibrary",
                                                          "not a shared library\n",
                                                          "cannot be loaded"}),
                         RowName());

}  // namespace
}  // namespace vantrel
