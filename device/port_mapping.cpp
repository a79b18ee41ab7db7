#include "device/port_mapping.h"

#include <QDir>
#include <QSettings>
#include <QStringList>
#include <QTemporaryFile>
#include <optional>
#include <vector>

#include "device/device_log.h"
#include "settings/errors.h"
#include "settings/settings_file.h"

namespace vantrel {
namespace {

#ifndef Q_OS_WIN
MappedPort Failed(QString why) {
    return {QString(), std::move(why), true};
}

// The value one line of the file gives a key, as QSettings reads it: the line is read alone, in
// a section of its own.
QString ValueOfLine(const QByteArray& line) {
    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/vantrel-settings-XXXXXX.ini"));
    if (!file.open() || file.write("[PORTS]\n" + line + "\n") < 0 || !file.flush()) {
        return QString::fromUtf8(line);
    }
    const SettingsSnapshot snapshot(file.fileName());
    const QStringList keys = [&] {
        snapshot.settings().beginGroup(kPortsSection);
        QStringList found = snapshot.settings().childKeys();
        snapshot.settings().endGroup();
        return found;
    }();
    if (keys.size() != 1) {
        return QString::fromUtf8(line);
    }
    try {
        return StoredText(keys.front(), snapshot.settings().value(kPortsSection + QLatin1Char('/') +
                                                                  keys.front()));
    } catch (const ERegistryException&) {
        return QString::fromUtf8(line);
    }
}

// A key written more than once in [PORTS] with different values: QSettings keeps one of them
// without a word, so the section's lines are read here as they stand. Gives the failure, or an
// empty text. A section written twice ([PORTS] ... [ports]) is one section.
QString MappedTwiceInLines(const QByteArray& bytes, const QString& name) {
    std::vector<QByteArray> lines;  // the lines that give name a value, as they are written
    bool inPorts = false;
    for (QByteArray line : bytes.split('\n')) {
        line = line.trimmed();
        if (line.startsWith('[')) {
            const qsizetype close = line.indexOf(']');
            inPorts = close > 0 && QString::fromUtf8(line.mid(1, close - 1).trimmed())
                                           .compare(kPortsSection, Qt::CaseInsensitive) == 0;
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (!inPorts || equals <= 0) {
            continue;
        }
        if (QString::fromUtf8(line.left(equals).trimmed()).compare(name, Qt::CaseInsensitive) ==
            0) {
            lines.push_back(line);
        }
    }
    for (std::size_t at = 1; at < lines.size(); ++at) {
        const QByteArray value = lines[at].mid(lines[at].indexOf('=') + 1).trimmed();
        const QByteArray first = lines[0].mid(lines[0].indexOf('=') + 1).trimmed();
        if (value == first) {
            continue;
        }
        // Written differently; the same value all the same ("/dev/a" and /dev/a)?
        const QString firstText = ValueOfLine(lines[0]);
        const QString text = ValueOfLine(lines[at]);
        if (firstText != text) {
            return QStringLiteral("%1 is mapped twice, to %2 and to %3").arg(name, firstText, text);
        }
    }
    return {};
}

MappedPort MapPort(int portNumber, const QString& settingsFile) {
    const QString name = QStringLiteral("COM%1").arg(portNumber);
    const SettingsSnapshot file(settingsFile);
    if (file.state() == SettingsSnapshot::State::Unreadable || file.damaged()) {
        return Failed(QStringLiteral("the settings file %1 cannot be read (%2), so the mapping "
                                     "of %3 is unknown")
                          .arg(settingsFile, file.problem(), name));
    }
    if (const QString twice = MappedTwiceInLines(file.bytes(), name); !twice.isEmpty()) {
        return Failed(twice);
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
        return {*mapped, {}, true};
    }
    // The usual Linux naming: COM1 is the first on-board port, /dev/ttyS0.
    return {QStringLiteral("/dev/ttyS%1").arg(portNumber - 1), {}, false};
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
        qCWarning(lcDevice).noquote()
            << "COM" << portNumber << "cannot be used -" << mapped.failure;
    }
    return mapped;
#endif
}

}  // namespace vantrel
