// The faults of the operator's fault table that no other test drives through the window: a
// serial port the user may not open, and a settings file or folder the user may not write.
// Root ignores file permissions, so these tests give up the file-access override for their
// own thread while the window works, as an ordinary user never had it.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QAbstractSpinBox>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <memory>

#include "fixtures/box_answerer.h"
#include "fixtures/devsim.h"
#include "fixtures/rows.h"
#include "fixtures/started_form.h"
#include "fixtures/temp_config.h"
#include "ui/tform1.h"

namespace vantrel {
namespace {

using testing_support::BoxAnswerer;
using testing_support::Devsim;
using testing_support::TempConfig;

// While it lives, the calling thread works under the file permissions as an ordinary user does:
// the capabilities that let root read, write and search past them are out of its effective set.
// They stay permitted, so they come back at the end.
class PermissionsApply {
public:
    PermissionsApply() {
        m_restorable = Capabilities(SYS_capget, m_saved);
        __user_cap_data_struct lowered[2] = {m_saved[0], m_saved[1]};
        lowered[0].effective &=
            ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
        Capabilities(SYS_capset, lowered);
    }
    ~PermissionsApply() {
        if (m_restorable) {
            Capabilities(SYS_capset, m_saved);
        }
    }
    PermissionsApply(const PermissionsApply&) = delete;
    PermissionsApply& operator=(const PermissionsApply&) = delete;

    // Whether a file of mode 000 is now really out of reach.
    static bool Hold(const QString& probeFolder) {
        const QString probe = probeFolder + QStringLiteral("/probe");
        QFile(probe).open(QIODevice::WriteOnly);
        ::chmod(QFile::encodeName(probe).constData(), 0);
        QFile file(probe);
        const bool refused = !file.open(QIODevice::ReadOnly);
        QFile::remove(probe);
        return refused;
    }

private:
    // capget and capset of the calling thread alone (pid 0).
    static bool Capabilities(long call, __user_cap_data_struct* data) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        return ::syscall(call, &header, data) == 0;
    }

    __user_cap_data_struct m_saved[2] = {};
    bool m_restorable = false;
};

void SetMode(const QString& path, mode_t mode) {
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0) << path.toStdString();
}

class FaultMatrix : public testing::Test {
protected:
    static std::unique_ptr<TForm1> Start() { return testing_support::StartForm1(); }
    static void ClickSetUpLimit(TForm1& form) {
        QTest::mouseClick(form.findChild<QPushButton*>(QStringLiteral("Button1")), Qt::LeftButton);
    }
    QString Saved(const char* key) const {
        return QSettings(m_config.IniPath(), QSettings::IniFormat)
            .value(QStringLiteral("SETTINGS/") + QLatin1String(key))
            .toString();
    }

    TempConfig m_config;
};

TEST_F(FaultMatrix, PortWithoutPermissionIsAnOpenErrorAndTheDeviceHearsNothing) {
    Devsim device;
    ASSERT_TRUE(device.IsRunning());
    m_config.WriteIni("[PORTS]\nCOM1=" + device.SlavePath().toUtf8() + "\n");
    const auto form = Start();
    BoxAnswerer answerer;

    SetMode(device.SlavePath(), 0);
    {
        const PermissionsApply asUser;
        if (!PermissionsApply::Hold(m_config.Folder())) {
            SetMode(device.SlavePath(), 0620);
            GTEST_SKIP() << "this process cannot give up its file-access override";
        }
        ClickSetUpLimit(*form);
    }
    // Access granted again (the operator joined the group 'dialout'): the same button works.
    SetMode(device.SlavePath(), 0620);
    ClickSetUpLimit(*form);

    ASSERT_EQ(answerer.Boxes().size(), 2u);
    EXPECT_EQ(answerer.Boxes()[0].caption, "Error");
    EXPECT_EQ(answerer.Boxes()[0].icon, QMessageBox::Critical);
    EXPECT_EQ(answerer.Boxes()[0].text, "Error opening COM 1 !");
    EXPECT_EQ(answerer.Boxes()[1].text, "Response OK");
    EXPECT_EQ(device.ReceivedFrames(), QStringList{"01 01 02 12 30 32 30 00"});
}

TEST_F(FaultMatrix, ReadOnlySettingsFileKeepsTheWindowOpenAndTheFileAsItWas) {
    m_config.WriteIni("[SETTINGS]\nCOMPORT=3\nUPLIMIT=-5\n");
    SetMode(m_config.IniPath(), 0444);
    const PermissionsApply asUser;
    if (!PermissionsApply::Hold(m_config.Folder())) {
        GTEST_SKIP() << "this process cannot give up its file-access override";
    }
    const QByteArray before = m_config.ReadIni();

    const auto form = Start();  // a read-only file loads as any other
    EXPECT_EQ(form->findChild<QAbstractSpinBox*>(QStringLiteral("PBSpinEdit1"))->text(), "-5");
    {
        BoxAnswerer answerer;
        EXPECT_FALSE(form->close());
        ASSERT_EQ(answerer.Boxes().size(), 1u);
        EXPECT_EQ(answerer.Boxes()[0].caption, "Vantrel v0.2");
        EXPECT_EQ(answerer.Boxes()[0].icon, QMessageBox::Critical);
        EXPECT_EQ(answerer.Boxes()[0].text, "Failed to set data for 'COMPORT'");
        EXPECT_TRUE(form->isVisible());
    }
    EXPECT_EQ(m_config.ReadIni(), before);

    // Made writable again, the next close saves and ends.
    SetMode(m_config.IniPath(), 0644);
    EXPECT_TRUE(form->close());
    EXPECT_EQ(Saved("UPLIMIT"), "-5");
}

TEST_F(FaultMatrix, ReadOnlySettingsFolderWithoutAFileIsAKeyError) {
    SetMode(m_config.Folder(), 0555);
    const PermissionsApply asUser;
    if (!PermissionsApply::Hold(QDir::tempPath())) {
        SetMode(m_config.Folder(), 0755);
        GTEST_SKIP() << "this process cannot give up its file-access override";
    }
    const auto form = Start();  // the defaults, without a word
    EXPECT_EQ(form->findChild<QAbstractSpinBox*>(QStringLiteral("PBSpinEdit1"))->text(), "20");
    {
        BoxAnswerer answerer;
        EXPECT_FALSE(form->close());
        EXPECT_EQ(answerer.Texts(), QStringList{"Failed to create key SETTINGS."});
        EXPECT_TRUE(form->isVisible());
    }
    EXPECT_FALSE(QFile::exists(m_config.IniPath()));

    SetMode(m_config.Folder(), 0755);
    EXPECT_TRUE(form->close());
    EXPECT_EQ(Saved("COMPORT"), "1");
}

}  // namespace
}  // namespace vantrel
