#include "device/name_lookup.h"

#include <algorithm>

#include "device/network_module.h"

namespace vantrel {

NameLookups::NameLookups(std::chrono::milliseconds budget) : m_budget(budget) {}

NameLookups& NameLookups::ProcessDefault() {
    static NameLookups lookups;
    return lookups;
}

NameLookups::Host NameLookups::HostOf(const QString& name) {
    const QString key = name.toLower();
    const std::lock_guard lock(m_mutex);
    if (const auto known = m_hosts.find(key); known != m_hosts.end()) {
        return known->second;
    }
    Host host{key, {}};
    if (const NetworkModule* module = LoadedNetworkModule()) {
        const auto started = std::chrono::steady_clock::now();
        const HostAddresses found =
            module->lookUp(key, std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::max(m_budget - m_waited, std::chrono::nanoseconds(0))));
        m_waited += std::chrono::steady_clock::now() - started;
        if (found.ended && !found.addresses.isEmpty()) {
            host = {module->hostIdentity(found.addresses), found.addresses};
        }
    }
    m_hosts.emplace(key, host);
    return host;
}

}  // namespace vantrel
