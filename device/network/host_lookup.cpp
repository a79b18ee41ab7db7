#include "device/network/host_lookup.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <system_error>
#include <thread>

#ifdef Q_OS_UNIX
#include <pthread.h>
#endif

namespace vantrel {
namespace {

std::atomic<int> g_running{0};  // lookups whose threads have not ended yet

// The stack of a lookup's thread: the resolver keeps its buffers on the heap, so a little does
// (as for a batch port's thread). The default, 8 MiB, would take much of a limit on the address
// space, and 64 lookups that a silent name server holds would take 512 MiB of it.
constexpr std::size_t kLookupStack = 512 * 1024;

struct Lookup {
    QString host;
    std::promise<QHostInfo> found;
};

void RunLookup(std::unique_ptr<Lookup> lookup) {
    lookup->found.set_value(QHostInfo::fromName(lookup->host));
    lookup.reset();
    g_running.fetch_sub(1);
}

#ifdef Q_OS_UNIX
void* RunLookupThread(void* lookup) {
    RunLookup(std::unique_ptr<Lookup>(static_cast<Lookup*>(lookup)));
    return nullptr;
}
#endif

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
    const NameLookup noThread{std::nullopt, false,
                              QStringLiteral("no thread to be had for the name lookup (a limit on "
                                             "processes or memory)")};
    auto lookup = std::make_unique<Lookup>();
    lookup->host = host;
    std::future<QHostInfo> result = lookup->found.get_future();
#ifdef Q_OS_UNIX
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kLookupStack);
    pthread_t thread{};
    const int error = pthread_create(&thread, &attributes, &RunLookupThread, lookup.get());
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        g_running.fetch_sub(1);
        return noThread;
    }
    lookup.release();  // the thread's now
#else
    std::thread thread;
    try {
        thread = std::thread(&RunLookup, std::move(lookup));
    } catch (const std::system_error&) {
        g_running.fetch_sub(1);
        return noThread;
    }
#endif
    const bool ended = deadline.isForever()
                           ? (result.wait(), true)
                           : result.wait_for(std::chrono::milliseconds(std::max<qint64>(
                                 deadline.remainingTime(), 0))) == std::future_status::ready;
    // A lookup that ended has its thread gone before the caller goes on (a thread that a limit
    // on tasks counts until then); one still running is left to end by itself.
#ifdef Q_OS_UNIX
    if (ended) {
        pthread_join(thread, nullptr);
    } else {
        pthread_detach(thread);
    }
#else
    if (ended) {
        thread.join();
    } else {
        thread.detach();
    }
#endif
    if (!ended) {
        return unended;
    }
    return {result.get(), false, {}};
}

}  // namespace vantrel
