#include "settings/settings_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringDecoder>
#include <QStringList>
#include <QVariant>
#include <utility>
#include <vector>

#include "settings/errors.h"
#include "settings/number_texts.h"

namespace vantrel {
namespace {

std::function<void(const QString&)>& BeforeWriteHook() {
    static std::function<void(const QString&)> hook;
    return hook;
}

QString Key(const QString& name) {
    return kSettingsSection + QLatin1Char('/') + name;
}

std::string Quoted(const QString& name) {
    return "'" + name.toStdString() + "'";
}

// The stored text of name; present is false when the value does not exist.
QString ReadStored(const QString& name, bool* present) {
    const std::unique_ptr<QSettings> settings = OpenSettings();
    // A file that exists but cannot be read: its values are there, but not to be had.
    if (settings->status() == QSettings::AccessError) {
        throw ERegistryException("Failed to get data for " + Quoted(name));
    }
    const QVariant value = settings->value(Key(name));
    *present = settings->contains(Key(name));
    if (!*present) {
        return {};
    }
    return StoredText(name, value);
}

// Creates the folder and the (empty) file of the store when they are missing. False when
// they are missing and cannot be made.
bool CreateStoreFile() {
#ifndef Q_OS_WIN
    const QString path = SettingsFilePath();
    const QFileInfo file(path);
    if (file.exists()) {
        return true;
    }
    if (!QDir().mkpath(file.absolutePath())) {
        return false;
    }
    QFile created(path);
    return created.open(QIODevice::WriteOnly | QIODevice::NewOnly) || QFileInfo::exists(path);
#else
    return true;
#endif
}

// A name beside the store that holds no file yet: vantrel.ini.damaged, .damaged.2, ...
QString UnusedAsideName(const QString& path) {
    QString aside = path + QStringLiteral(".damaged");
    for (int n = 2; QFileInfo::exists(aside); ++n) {
        aside = path + QStringLiteral(".damaged.") + QString::number(n);
    }
    return aside;
}

// Binary bytes, NULs or invalid UTF-8: not a file that QSettings can rewrite faithfully.
bool FileLooksDamaged() {
    QFile file(SettingsFilePath());
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray bytes = file.readAll();
    for (const char byte : bytes) {
        const auto code = static_cast<unsigned char>(byte);
        if (code < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') {
            return true;
        }
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    [[maybe_unused]] const QString text = decoder.decode(bytes);
    return decoder.hasError();
}

// Keeps a damaged file beside the store (vantrel.ini.damaged) and starts a new file with the
// values of the program's own sections that could be read from it, pending ones included. A
// damaged file is never overwritten: QSettings would either refuse to write over it (every
// later save failing, so the window could never be closed) or rewrite its bytes mangled.
bool SetAsideDamagedFile(std::unique_ptr<QSettings>& settings) {
#ifdef Q_OS_WIN
    Q_UNUSED(settings);
    return false;
#else
    std::vector<std::pair<QString, QVariant> > readable;
    for (const QString& group : {kSettingsSection, kPortsSection}) {
        settings->beginGroup(group);
        for (const QString& key : settings->childKeys()) {
            readable.emplace_back(group + QLatin1Char('/') + key, settings->value(key));
        }
        settings->endGroup();
    }
    settings.reset();
    const QString path = SettingsFilePath();
    const bool movedAside = QFile::rename(path, UnusedAsideName(path));
    settings = OpenSettings();
    if (movedAside) {
        for (const auto& [key, value] : readable) {
            settings->setValue(key, value);
        }
    }
    return movedAside;
#endif
}

}  // namespace

std::unique_ptr<QSettings> OpenSettings() {
#ifdef Q_OS_WIN
    return std::make_unique<QSettings>(SettingsFilePath(), QSettings::NativeFormat);
#else
    return std::make_unique<QSettings>(SettingsFilePath(), QSettings::IniFormat);
#endif
}

SettingsStore::SettingsStore() {
    // The file appears at the first start, so the operator finds it to add a port mapping;
    // a failure here is not an error (the first save reports it).
    CreateStoreFile();
}

std::int32_t SettingsStore::ReadIntegerValue(const QString& name, std::int32_t fallback) {
    bool present = false;
    const QString text = ReadStored(name, &present);
    if (!present) {
        return fallback;
    }
    return ReadInteger(text.toStdString()).value_or(fallback);
}

QString SettingsStore::ReadTextValue(const QString& name, const QString& fallback) {
    bool present = false;
    QString text = ReadStored(name, &present);
    return present ? text : fallback;
}

void SettingsStore::WriteIntegerValue(const QString& name, std::int32_t number) {
    WriteTextValue(name, QString::fromStdString(IntegerText(number)));
}

void SettingsStore::WriteTextValue(const QString& name, const QString& text) {
    if (BeforeWriteHook()) {
        BeforeWriteHook()(name);
    }
    if (!CreateStoreFile()) {
        throw ERegistryException("Failed to create key " + kSettingsSection.toStdString());
    }
    std::unique_ptr<QSettings> settings = OpenSettings();
    if (FileLooksDamaged() && !SetAsideDamagedFile(settings)) {
        throw ERegistryException("Failed to set data for " + Quoted(name));
    }
    // Always a string: an integer would become a number type (REG_DWORD on Windows).
    settings->setValue(Key(name), text);
    // Each value is made durable before the next, so a failure names the value it hit.
    // QSettings replaces the file atomically (a temporary file renamed over it).
    settings->sync();
    // The new file started by the set-aside already holds the pending value.
    if (settings->status() == QSettings::FormatError && SetAsideDamagedFile(settings)) {
        settings->sync();
    }
    if (settings->status() != QSettings::NoError) {
        throw ERegistryException("Failed to set data for " + Quoted(name));
    }
}

void SettingsStore::SetBeforeWriteHook(std::function<void(const QString&)> hook) {
    BeforeWriteHook() = std::move(hook);
}

void LoadSettings(SettingsFields& fields) {
    SettingsStore store;
    fields.SetComPort(store.ReadIntegerValue(QStringLiteral("COMPORT"), 1));
    fields.SetDeviceId(store.ReadIntegerValue(QStringLiteral("ID"), 1));
    fields.SetUpLimit(store.ReadIntegerValue(QStringLiteral("UPLIMIT"), 20));
    fields.SetDownLimit(store.ReadIntegerValue(QStringLiteral("DOWNLIMIT"), 0));
    const QString offset = store.ReadTextValue(QStringLiteral("OFFSET"), QStringLiteral("0"));
    const std::optional<long double> number =
        ReadDecimal(offset.toStdString(), CurrentSeparators().decimal);
    if (!number) {
        throw InvalidFloatError(offset.toStdString());
    }
    fields.SetOffset(*number);
}

void SaveSettings(const SettingsFields& fields) {
    SettingsStore store;
    store.WriteIntegerValue(QStringLiteral("COMPORT"), fields.ComPort());
    store.WriteIntegerValue(QStringLiteral("ID"), fields.DeviceId());
    store.WriteIntegerValue(QStringLiteral("UPLIMIT"), fields.UpLimit());
    store.WriteIntegerValue(QStringLiteral("DOWNLIMIT"), fields.DownLimit());
    store.WriteTextValue(
        QStringLiteral("OFFSET"),
        QString::fromStdString(GeneralFormat(fields.Offset(), CurrentSeparators().decimal)));
}

}  // namespace vantrel
