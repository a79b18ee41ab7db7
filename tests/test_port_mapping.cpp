#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>
#include <ostream>

#include "device/port_mapping.h"
#include "fixtures/rows.h"

namespace vantrel {
namespace {

struct MappingRow {
    const char* name;
    int port;
    const char* expected;
};

// Rows print as their names in test listings.
void PrintTo(const MappingRow& row, std::ostream* out) {
    *out << row.name;
}

class PortMapping : public testing::TestWithParam<MappingRow> {};

// One settings file for every row, as the window's store would have it.
TEST_P(PortMapping, DevicePath) {
    const QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("vantrel.ini"));
    {
        QSettings settings(path, QSettings::IniFormat);
        settings.setValue(QStringLiteral("SETTINGS/COMPORT"), QStringLiteral("3"));
        settings.setValue(QStringLiteral("PORTS/COM3"), QStringLiteral("/dev/ttyUSB0"));
        settings.setValue(QStringLiteral("PORTS/COM12"), QStringLiteral("/tmp/vantrel dev"));
        settings.setValue(QStringLiteral("PORTS/COM4"), QString());
        settings.setValue(QStringLiteral("SETTINGS/COM5"), QStringLiteral("/dev/ttyACM0"));
    }
    const QSettings settings(path, QSettings::IniFormat);
    EXPECT_EQ(DevicePathForPort(GetParam().port, settings), GetParam().expected);
}

#ifdef Q_OS_WIN
INSTANTIATE_TEST_SUITE_P(Rows, PortMapping,
                         testing::Values(MappingRow{"First", 1, "\\\\.\\COM1"},
                                         MappingRow{"MappedElsewhereIgnored", 3, "\\\\.\\COM3"},
                                         MappingRow{"TwoDigits", 12, "\\\\.\\COM12"}),
                         testing_support::RowName());
#else
INSTANTIATE_TEST_SUITE_P(Rows, PortMapping,
                         testing::Values(MappingRow{"FirstIsTtyS0", 1, "/dev/ttyS0"},
                                         MappingRow{"LastIsTtyS15", 16, "/dev/ttyS15"},
                                         MappingRow{"Mapped", 3, "/dev/ttyUSB0"},
                                         MappingRow{"MappedPathKeptAsItIs", 12, "/tmp/vantrel dev"},
                                         MappingRow{"EmptyValueFallsBack", 4, "/dev/ttyS3"},
                                         MappingRow{"OnlySectionPortsCounts", 5, "/dev/ttyS4"}),
                         testing_support::RowName());
#endif

TEST(PortMapping, MissingSettingsFileFallsBack) {
    const QTemporaryDir folder;
    const QSettings settings(folder.filePath(QStringLiteral("none.ini")), QSettings::IniFormat);
#ifdef Q_OS_WIN
    EXPECT_EQ(DevicePathForPort(2, settings), "\\\\.\\COM2");
#else
    EXPECT_EQ(DevicePathForPort(2, settings), "/dev/ttyS1");
#endif
}

}  // namespace
}  // namespace vantrel
