#include "tools/devsim/device_link.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace vantrel::devsim {
namespace {

// What the link at path points to, or nullopt when path is no link.
std::optional<std::string> LinkTarget(const std::string& path) {
    std::string target(4096, '\0');
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0) {
        return std::nullopt;
    }
    target.resize(static_cast<std::size_t>(length));
    return target;
}

// Whether the link at path may be pointed at device: it is missing, or a link to device itself
// or a former device of ours (ours), or to no live device. Gives the reason when not.
bool MayTake(const std::string& path, const std::string& ours, std::string* error) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        if (errno == ENOENT) {
            return true;
        }
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISLNK(status.st_mode)) {
        *error = path + " exists and is not a symbolic link; not replacing it";
        return false;
    }
    const std::optional<std::string> target = LinkTarget(path);
    struct stat device {};
    if (target && *target != ours && ::stat(path.c_str(), &device) == 0 &&
        S_ISCHR(device.st_mode)) {
        *error = path + " is a link to " + *target +
                 ", a live device (another vantrel-devsim?); not taking it";
        return false;
    }
    return true;
}

bool Point(const std::string& path, const std::string& device, std::string* error) {
    // A free path gets the link directly: symlink() fails rather than replace what another
    // simulator placed meanwhile. Otherwise a new link is renamed over the old one.
    if (::symlink(device.c_str(), path.c_str()) == 0) {
        return true;
    }
    if (errno == EEXIST) {
        const std::string temporary = path + ".tmp" + std::to_string(::getpid());
        ::unlink(temporary.c_str());
        if (::symlink(device.c_str(), temporary.c_str()) == 0 &&
            ::rename(temporary.c_str(), path.c_str()) == 0) {
            return true;
        }
        const int failure = errno;
        ::unlink(temporary.c_str());
        errno = failure;
    }
    *error = "link " + path + ": " + std::strerror(errno);
    return false;
}

}  // namespace

std::optional<DeviceLink> DeviceLink::Place(const std::string& path, const std::string& device,
                                            std::string* error) {
    if (!MayTake(path, device, error) || !Point(path, device, error)) {
        return std::nullopt;
    }
    return DeviceLink(path, device);
}

DeviceLink::DeviceLink(DeviceLink&& other) noexcept
    : m_path(std::move(other.m_path)), m_device(std::exchange(other.m_device, {})) {}

DeviceLink& DeviceLink::operator=(DeviceLink&& other) noexcept {
    if (this != &other) {
        this->~DeviceLink();
        m_path = std::move(other.m_path);
        m_device = std::exchange(other.m_device, {});
    }
    return *this;
}

DeviceLink::~DeviceLink() {
    // Another simulator may have taken the path after our device went away: its link stays.
    if (!m_device.empty() && LinkTarget(m_path) == m_device) {
        ::unlink(m_path.c_str());
    }
}

}  // namespace vantrel::devsim
