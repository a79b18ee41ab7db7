// The settings store: the five values of the window, kept from one run to the next.
//
// On Linux the store is the INI file $XDG_CONFIG_HOME/vantrel.ini (default
// ~/.config/vantrel.ini), values in the group [SETTINGS]; on Windows the registry key
// HKEY_CURRENT_USER\vantrel\SETTINGS with string values. Every value is written as a string;
// integers as plain decimal text, the offset in the general format with the locale's decimal
// separator.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "settings/settings_file.h"

namespace vantrel {

// Values to write together: each name with its text.
using TextValues = std::vector<std::pair<QString, QString>>;

// One store object serves one load or one save, and each value access goes to the file
// afresh, so a failure names the value it failed on. A store reads and writes one section (on
// Windows, one key): the window's [SETTINGS] unless another is named, such as the
// production-line window's [LINE]. A write replaces that section's value lines alone; every
// other line of the file stays as it was.
class SettingsStore {
public:
    explicit SettingsStore(QString section = kSettingsSection);

    // The value's integer, or fallback when it is missing or not a valid integer text.
    std::int32_t ReadIntegerValue(const QString& name, std::int32_t fallback);
    // The value's text, also when empty; fallback only when the value is missing.
    QString ReadTextValue(const QString& name, const QString& fallback);
    void WriteIntegerValue(const QString& name, std::int32_t number);
    // Writes text as a string value and makes it durable before returning.
    void WriteTextValue(const QString& name, const QString& text);
    // Writes each value's text as a string value, all in one rewrite of the file made durable
    // before returning (on failure, none of them). A failure names the first value.
    void WriteTextValues(const TextValues& values);

    // Called before each value is written, with its name. Lets tests change the file system
    // between two writes, as a failing disk would.
    static void SetBeforeWriteHook(std::function<void(const QString& name)> hook);

private:
    QString m_section;
};

// What the store needs of the window's five fields.
class SettingsFields {
public:
    virtual ~SettingsFields() = default;
    virtual void SetComPort(std::int32_t value) = 0;
    virtual void SetDeviceId(std::int32_t value) = 0;
    virtual void SetUpLimit(std::int32_t value) = 0;
    virtual void SetDownLimit(std::int32_t value) = 0;
    virtual void SetOffset(long double value) = 0;
    virtual std::int32_t ComPort() const = 0;
    virtual std::int32_t DeviceId() const = 0;
    virtual std::int32_t UpLimit() const = 0;
    virtual std::int32_t DownLimit() const = 0;
    virtual long double Offset() const = 0;
};

// Hands each stored value to its field before the next is read. Throws ERegistryException or
// EConvertError; the values handed over before the error stay.
void LoadSettings(SettingsFields& fields);

// Takes each field's value just before its own write. Throws ERegistryException; the values
// written before the error stay written.
void SaveSettings(const SettingsFields& fields);

}  // namespace vantrel
