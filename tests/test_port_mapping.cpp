#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <future>

#include "device/port_mapping.h"
#include "fixtures/rows.h"

namespace vantrel {
namespace {

using testing_support::PrintTo;
using testing_support::RowName;

// What stands at the settings file's path.
enum class Place { File, Missing, Fifo, Folder, DanglingLink, LinkToFile };

struct MappingRow {
    const char* name;
    Place place;
    QByteArray bytes;  // the file's bytes (Place::File and Place::LinkToFile)
    int port;
    const char* expected;  // the device path, or nullptr when the mapping must fail
    const char* reason;    // part of the failure's reason
};

// A UTF-16 file, as a Windows editor saves it: a byte-order mark, then two bytes a character.
QByteArray Utf16(const char* text) {
    QByteArray bytes("\xff\xfe");
    for (const char* at = text; *at != '\0'; ++at) {
        bytes.append(*at).append('\0');
    }
    return bytes;
}

// Lays out the settings file as the row says. The mapping must not block on it (a FIFO has no
// writer): it runs on a thread and is given a bounded time.
MappedPort MapInPlace(const MappingRow& row, const QTemporaryDir& folder) {
    const QString path = folder.filePath(QStringLiteral("vantrel.ini"));
    const QString target = folder.filePath(QStringLiteral("dotfiles/vantrel.ini"));
    const auto write = [&](const QString& where) {
        QDir().mkpath(QFileInfo(where).absolutePath());
        QFile file(where);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(row.bytes);
    };
    switch (row.place) {
        case Place::File:
            write(path);
            break;
        case Place::Missing:
            break;
        case Place::Fifo:
            EXPECT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
            break;
        case Place::Folder:
            EXPECT_TRUE(QDir().mkpath(path));
            break;
        case Place::DanglingLink:
            EXPECT_TRUE(QFile::link(target, path));
            break;
        case Place::LinkToFile:
            write(target);
            EXPECT_TRUE(QFile::link(target, path));
            break;
    }
    std::future<MappedPort> mapping =
        std::async(std::launch::async, [&] { return DevicePathForPort(row.port, path); });
    if (mapping.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "the mapping blocked on " << path.toStdString();
        // A writer releases a reader blocked on the FIFO, so the test can end.
        ::close(::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK));
    }
    return mapping.get();
}

class PortMapping : public testing::TestWithParam<MappingRow> {};

TEST_P(PortMapping, DevicePathOrFailure) {
    const QTemporaryDir folder;
    const MappedPort mapped = MapInPlace(GetParam(), folder);
    if (GetParam().expected != nullptr) {
        EXPECT_EQ(mapped.devicePath, GetParam().expected);
        EXPECT_EQ(mapped.failure, "");
    } else {
        // Never the fall-back device when a mapping was meant.
        EXPECT_EQ(mapped.devicePath, "");
        EXPECT_TRUE(mapped.failure.contains(QLatin1String(GetParam().reason)))
            << mapped.failure.toStdString();
    }
}

#ifdef Q_OS_WIN
INSTANTIATE_TEST_SUITE_P(
    Rows, PortMapping,
    testing::Values(MappingRow{"First", Place::Missing, {}, 1, "\\\\.\\COM1", nullptr},
                    MappingRow{"MappedElsewhereIgnored", Place::File,
                               "[PORTS]\nCOM3=/dev/ttyUSB0\n", 3, "\\\\.\\COM3", nullptr},
                    MappingRow{"TwoDigits", Place::Missing, {}, 12, "\\\\.\\COM12", nullptr}),
    RowName());
#else
const QByteArray kPorts =
    "[SETTINGS]\nCOMPORT=3\n\n[PORTS]\nCOM3=/dev/ttyUSB0\n"
    "COM12=/tmp/vantrel dev\n\n";

INSTANTIATE_TEST_SUITE_P(
    Rows, PortMapping,
    testing::Values(
        // No mapping meant: the usual Linux naming.
        MappingRow{"FirstIsTtyS0", Place::File, kPorts, 1, "/dev/ttyS0", nullptr},
        MappingRow{"LastIsTtyS15", Place::File, kPorts, 16, "/dev/ttyS15", nullptr},
        MappingRow{"OnlySectionPortsCounts", Place::File, "[SETTINGS]\nCOM5=/dev/ttyACM0\n", 5,
                   "/dev/ttyS4", nullptr},
        MappingRow{"MissingFile", Place::Missing, {}, 2, "/dev/ttyS1", nullptr},
        MappingRow{"DanglingLinkIsNoFileYet", Place::DanglingLink, {}, 2, "/dev/ttyS1", nullptr},
        // Mapped.
        MappingRow{"Mapped", Place::File, kPorts, 3, "/dev/ttyUSB0", nullptr},
        MappingRow{"MappedPathKeptAsItIs", Place::File, kPorts, 12, "/tmp/vantrel dev", nullptr},
        MappingRow{"LowerCaseKey", Place::File, "[PORTS]\ncom1=/dev/ttyUSB1\n", 1, "/dev/ttyUSB1",
                   nullptr},
        MappingRow{"LowerCaseSection", Place::File, "[ports]\nCOM1=/dev/ttyUSB1\n", 1,
                   "/dev/ttyUSB1", nullptr},
        MappingRow{"MixedCase", Place::File, "[Ports]\nCom1=/dev/ttyUSB1\n", 1, "/dev/ttyUSB1",
                   nullptr},
        MappingRow{"SameMappingTwice", Place::File, "[PORTS]\nCOM1=/dev/a\n[ports]\ncom1=/dev/a\n",
                   1, "/dev/a", nullptr},
        MappingRow{"UnquotedCommaInPath", Place::File, "[PORTS]\nCOM1=/path/with,comma/dev\n", 1,
                   "/path/with,comma/dev", nullptr},
        MappingRow{"QuotedCommaInPath", Place::File, "[PORTS]\nCOM1=\"/path/with,comma/dev\"\n", 1,
                   "/path/with,comma/dev", nullptr},
        MappingRow{"NetworkPortPassedOn", Place::File, "[PORTS]\nCOM1=rfc2217://127.0.0.1:4000\n",
                   1, "rfc2217://127.0.0.1:4000", nullptr},
        MappingRow{"LinkToTheFile", Place::LinkToFile, "[PORTS]\nCOM1=/dev/ttyUSB1\n", 1,
                   "/dev/ttyUSB1", nullptr},
        MappingRow{"CommentsAround", Place::File,
                   "; COM1 is the FTDI cable\n[PORTS]\n; was /dev/ttyUSB0\nCOM1=/dev/ttyUSB1\n", 1,
                   "/dev/ttyUSB1", nullptr},
        // Meant, but not usable: an open failure.
        MappingRow{"InvalidValue", Place::File, "[PORTS]\nCOM1=@Invalid()\n", 1, nullptr,
                   "[PORTS] COM1 names no device"},
        MappingRow{"EmptyValue", Place::File, "[PORTS]\nCOM1=\n", 1, nullptr,
                   "[PORTS] COM1 names no device"},
        MappingRow{"NotAString", Place::File, "[ports]\ncom1=@Point(1 2)\n", 1, nullptr,
                   "[ports] com1: Invalid data type for 'com1'"},
        MappingRow{"ByteArray", Place::File, "[PORTS]\nCOM1=@ByteArray(/dev/ttyUSB1)\n", 1, nullptr,
                   "Invalid data type for 'COM1'"},
        MappingRow{"MappedTwiceDifferently", Place::File,
                   "[PORTS]\nCOM1=/dev/a\n[ports]\ncom1=/dev/b\n", 1, nullptr,
                   "COM1 is mapped twice, to /dev/a and to /dev/b"},
        // The file cannot be read, so the mapping is unknown: also for a port it might not map.
        MappingRow{"Utf16File", Place::File, Utf16("[PORTS]\r\nCOM1=/dev/ttyUSB1\r\n"), 1, nullptr,
                   "UTF-16"},
        MappingRow{"Utf16FileOtherPort", Place::File, Utf16("[PORTS]\r\nCOM3=/dev/ttyUSB1\r\n"), 1,
                   nullptr, "UTF-16"},
        MappingRow{"InvalidUtf8", Place::File, "[PORTS]\nCOM1=/dev/tty\xff\n", 1, nullptr,
                   "not valid UTF-8"},
        MappingRow{"Fifo", Place::Fifo, {}, 1, nullptr, "not a regular file"},
        MappingRow{"Folder", Place::Folder, {}, 1, nullptr, "not a regular file"}),
    RowName());
#endif

}  // namespace
}  // namespace vantrel
