#include "line/line_settings.h"

#include <QDir>
#include <algorithm>

namespace vantrel {
namespace {

const QString kRetries = QStringLiteral("LINE/RETRIES");
const QString kRecent = QStringLiteral("LINE/RECENT");
const QString kReportFolder = QStringLiteral("LINE/REPORTFOLDER");

}  // namespace

// The organisation's name alone, as the main window's store has it, names the file: with the
// program's name as organisation it is vantrel-line.ini in the same folder as vantrel.ini.
LineSettings::LineSettings()
    : m_settings(std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                             QStringLiteral("vantrel-line"))) {}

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
