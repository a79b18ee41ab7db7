#include "device/name_lookup.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <system_error>
#include <thread>

namespace vantrel {
namespace {

std::atomic<int> g_running{0};  // lookups whose threads have not ended yet

}  // namespace

NameLookup LookUpName(const QString& host, const QDeadlineTimer& deadline) {
    const NameLookup unended{std::nullopt, true, QStringLiteral("the name lookup did not end")};
    if (deadline.hasExpired()) {
        return unended;
    }
    if (g_running.fetch_add(1) >= kMostNameLookups) {
        g_running.fetch_sub(1);
        return {std::nullopt, false,
                QStringLiteral("%1 earlier name lookups have not ended").arg(kMostNameLookups)};
    }
    auto promise = std::make_shared<std::promise<QHostInfo>>();
    std::future<QHostInfo> result = promise->get_future();
    try {
        std::thread([promise, host] {
            promise->set_value(QHostInfo::fromName(host));
            g_running.fetch_sub(1);
        }).detach();
    } catch (const std::system_error&) {
        g_running.fetch_sub(1);
        return {std::nullopt, false,
                QStringLiteral("no thread to be had for the name lookup (a limit on processes "
                               "or memory)")};
    }
    const bool ended = deadline.isForever()
                           ? (result.wait(), true)
                           : result.wait_for(std::chrono::milliseconds(std::max<qint64>(
                                 deadline.remainingTime(), 0))) == std::future_status::ready;
    if (!ended) {
        return unended;
    }
    return {result.get(), false, {}};
}

}  // namespace vantrel
