#include "line/line_settings.h"

#include <QDir>
#include <QStandardPaths>
#include <algorithm>

namespace vantrel {
namespace {

const QString kRetries = QStringLiteral("LINE/RETRIES");
const QString kRecent = QStringLiteral("LINE/RECENT");
const QString kReportFolder = QStringLiteral("LINE/REPORTFOLDER");

}  // namespace

// Beside vantrel.ini, found as the main window's store finds it: the folder is looked up each
// time (QSettings' own user scope keeps the first one it saw), so the demo and the tests can
// point XDG_CONFIG_HOME elsewhere.
LineSettings::LineSettings()
    : m_settings(std::make_unique<QSettings>(
          QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
              QStringLiteral("/vantrel-line.ini"),
          QSettings::IniFormat)) {}

int LineSettings::Retries() const {
    bool ok = false;
    const int retries = m_settings->value(kRetries).toString().toInt(&ok);
    return ok ? std::clamp(retries, 0, 100) : 0;
}

void LineSettings::SetRetries(int retries) {
    m_settings->setValue(kRetries, QString::number(retries));
    m_settings->sync();
}

QStringList LineSettings::RecentFiles() const {
    QStringList files = m_settings->value(kRecent).toStringList();
    files.removeAll(QString());
    return files.mid(0, kMostRecentFiles);
}

void LineSettings::NoteRecentFile(const QString& path) {
    QStringList files = RecentFiles();
    files.removeAll(path);
    files.prepend(path);
    m_settings->setValue(kRecent, files.mid(0, kMostRecentFiles));
    m_settings->sync();
}

QString LineSettings::ReportFolder() const {
    const QString folder = m_settings->value(kReportFolder).toString();
    return folder.isEmpty() ? QDir::homePath() : folder;
}

void LineSettings::SetReportFolder(const QString& folder) {
    m_settings->setValue(kReportFolder, folder);
    m_settings->sync();
}

}  // namespace vantrel
