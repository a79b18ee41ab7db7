// Two pieces of start-up work side by side: one on a thread of its own, the other on the
// calling thread meanwhile.
#pragma once

#include <functional>
#include <system_error>
#include <thread>

namespace vantrel {

// Runs there on a thread of its own while here runs on this thread, and returns once both are
// done; when no thread can be had, here and then there, one after the other, on this thread.
inline void RunBeside(const std::function<void()>& there, const std::function<void()>& here) {
    std::thread thread;
    try {
        thread = std::thread(there);
    } catch (const std::system_error&) {
    }
    here();
    if (thread.joinable()) {
        thread.join();
    } else {
        there();
    }
}

}  // namespace vantrel
