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

QString NameLookupUnended() {
    return QStringLiteral("the name lookup did not end");
}

std::optional<QHostInfo> LookUpName(const QString& host, const QDeadlineTimer& deadline,
                                    QString* whyNot) {
    if (deadline.hasExpired()) {
        *whyNot = NameLookupUnended();
        return std::nullopt;
    }
    if (g_running.fetch_add(1) >= kMostNameLookups) {
        g_running.fetch_sub(1);
        *whyNot = QStringLiteral("%1 earlier name lookups have not ended").arg(kMostNameLookups);
        return std::nullopt;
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
        *whyNot = QStringLiteral(
            "no thread to be had for the name lookup (a limit on processes "
            "or memory)");
        return std::nullopt;
    }
    const bool ended = deadline.isForever()
                           ? (result.wait(), true)
                           : result.wait_for(std::chrono::milliseconds(std::max<qint64>(
                                 deadline.remainingTime(), 0))) == std::future_status::ready;
    if (!ended) {
        *whyNot = NameLookupUnended();
        return std::nullopt;
    }
    return result.get();
}

}  // namespace vantrel
