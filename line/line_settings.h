// The line window's own settings: a QSettings INI file beside the main window's, never its
// [SETTINGS]. On Linux $XDG_CONFIG_HOME/vantrel-line.ini; on Windows vantrel-line.ini in the
// user's application data folder.
#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>
#include <memory>

namespace vantrel {

inline constexpr int kMostRecentFiles = 8;

class LineSettings {
public:
    LineSettings();

    int Retries() const;
    void SetRetries(int retries);
    // Most recent first, at most kMostRecentFiles.
    QStringList RecentFiles() const;
    void NoteRecentFile(const QString& path);
    // Where reports go unless the operator picks another folder; the home folder at first.
    QString ReportFolder() const;
    void SetReportFolder(const QString& folder);

    QString FileName() const { return m_settings->fileName(); }

private:
    std::unique_ptr<QSettings> m_settings;
};

}  // namespace vantrel
