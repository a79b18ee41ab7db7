// The symbolic link vantrel-devsim places at a path of the user's choice (--link), pointing at
// its pseudo-terminal. Two simulators given the same path must not take it from each other.
#pragma once

#include <optional>
#include <string>

namespace vantrel::devsim {

class DeviceLink {
public:
    // Places a link at path to device. Refused, with the reason in *error, when something other
    // than a link is there, or a link to a live device other than this one (another simulator's
    // pseudo-terminal, a real port): that link belongs to someone else. A link to nothing (left
    // by a simulator that was killed) is replaced. The link appears in one step, so a client
    // never finds it missing or half made.
    static std::optional<DeviceLink> Place(const std::string& path, const std::string& device,
                                           std::string* error);

    DeviceLink(DeviceLink&& other) noexcept;
    DeviceLink& operator=(DeviceLink&& other) noexcept;
    DeviceLink(const DeviceLink&) = delete;
    DeviceLink& operator=(const DeviceLink&) = delete;
    // Removes the link only when it still points at this device.
    ~DeviceLink();

    const std::string& path() const { return m_path; }

private:
    DeviceLink(std::string path, std::string device)
        : m_path(std::move(path)), m_device(std::move(device)) {}

    std::string m_path;
    std::string m_device;  // empty once moved from
};

}  // namespace vantrel::devsim
