#include "device/port_mapping.h"

#include <QSettings>
#include <QStringList>
#include <optional>

#include "device/device_log.h"
#include "settings/errors.h"
#include "settings/settings_file.h"

namespace vantrel {
namespace {

#ifndef Q_OS_WIN
MappedPort Failed(QString why) {
    return {QString(), std::move(why)};
}

MappedPort MapPort(int portNumber, const QString& settingsFile) {
    const QString name = QStringLiteral("COM%1").arg(portNumber);
    const SettingsSnapshot file(settingsFile);
    if (file.state() == SettingsSnapshot::State::Unreadable || file.damaged()) {
        return Failed(QStringLiteral("the settings file %1 cannot be read (%2), so the mapping "
                                     "of %3 is unknown")
                          .arg(settingsFile, file.problem(), name));
    }
    QSettings& settings = file.settings();
    std::optional<QString> mapped;
    for (const QString& section : settings.childGroups()) {
        if (section.compare(kPortsSection, Qt::CaseInsensitive) != 0) {
            continue;
        }
        settings.beginGroup(section);
        const QStringList keys = settings.childKeys();
        settings.endGroup();
        for (const QString& key : keys) {
            if (key.compare(name, Qt::CaseInsensitive) != 0) {
                continue;
            }
            const QString where = QStringLiteral("[%1] %2").arg(section, key);
            QString text;
            try {
                text = StoredText(key, settings.value(section + QLatin1Char('/') + key));
            } catch (const ERegistryException& error) {
                return Failed(where + QStringLiteral(": ") + QString::fromStdString(error.what()));
            }
            if (text.isEmpty()) {
                return Failed(where + QStringLiteral(" names no device"));
            }
            if (mapped && *mapped != text) {
                return Failed(
                    QStringLiteral("%1 is mapped twice, to %2 and to %3").arg(name, *mapped, text));
            }
            mapped = text;
        }
    }
    if (mapped) {
        return {*mapped, {}};
    }
    // The usual Linux naming: COM1 is the first on-board port, /dev/ttyS0.
    return {QStringLiteral("/dev/ttyS%1").arg(portNumber - 1), {}};
}
#endif

}  // namespace

MappedPort DevicePathForPort(int portNumber, const QString& settingsFile) {
#ifdef Q_OS_WIN
    Q_UNUSED(settingsFile);
    // The device namespace for every number, not only above 9.
    return {QStringLiteral("\\\\.\\COM%1").arg(portNumber), {}};
#else
    MappedPort mapped = MapPort(portNumber, settingsFile);
    if (!mapped.failure.isEmpty()) {
        qCWarning(lcDevice).noquote() << "Cannot open COM" << portNumber << "-" << mapped.failure;
    }
    return mapped;
#endif
}

}  // namespace vantrel
